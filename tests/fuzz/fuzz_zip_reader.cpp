// The ZIP reader on any bytes, taken as a whole APK and read as the tool reads one from the screen: the
// end record from the last 16 KiB, the directory from the range it names, each entry's local header,
// then its data. Whatever the bytes, every range a function accepts lies inside the file, and an entry
// that unpacks has exactly its recorded size and CRC-32 and never more than the cap.
#include "apk/zip_reader.h"

#include "fuzz_support.h"

#include <algorithm>

namespace {

constexpr qsizetype kTail = 16 * 1024;
constexpr std::int64_t kMaxEntry = 1 << 20;
constexpr int kMaxEntriesRead = 64; // enough to reach every kind of record; keeps each run short

void check(const QByteArray &file)
{
    const QByteArrayView whole(file);
    const auto size = std::int64_t(file.size());
    korvantis::ZipFault why = korvantis::ZipFault::None;
    const auto end = korvantis::find_zip_end(whole.last(std::min(kTail, file.size())), size, &why);
    FUZZ_CHECK(end.has_value() == (why == korvantis::ZipFault::None));
    if (!end)
        return;
    FUZZ_CHECK(end->cd_offset >= 0 && end->cd_offset + end->cd_size <= end->record_offset);
    FUZZ_CHECK(end->record_offset + 22 <= size && end->record_offset >= size - kTail);

    // The directory's two ends, as the tool reads a long one: every record it gives lies before the
    // directory, and when the whole directory parses, each is one of its records.
    const QByteArrayView cd = whole.sliced(end->cd_offset, end->cd_size);
    const QList<korvantis::ZipEntry> ends =
        korvantis::read_zip_directory_ends(cd.first(std::min<qsizetype>(cd.size(), 1024)), cd.last(std::min<qsizetype>(cd.size(), 1024)), *end);
    for (const korvantis::ZipEntry &e : ends)
        FUZZ_CHECK(e.local_offset >= 0 && e.local_offset + 30 <= end->cd_offset);

    const auto entries = korvantis::read_zip_directory(cd, *end, size, &why);
    FUZZ_CHECK(entries.has_value() == (why == korvantis::ZipFault::None));
    if (!entries)
        return;
    FUZZ_CHECK(entries->size() == end->entries);
    for (const korvantis::ZipEntry &e : ends) {
        FUZZ_CHECK(std::any_of(entries->begin(), entries->end(), [&](const korvantis::ZipEntry &r) {
            return r.name == e.name && r.local_offset == e.local_offset && r.compressed_size == e.compressed_size;
        }));
    }
    int read = 0;
    for (const korvantis::ZipEntry &e : *entries) {
        if (++read > kMaxEntriesRead)
            break;
        FUZZ_CHECK(e.local_offset >= 0 && e.local_offset + 30 <= end->cd_offset);
        FUZZ_CHECK(korvantis::find_zip_entry(*entries, e.name) != nullptr);
        // As the tool fetches it: the fixed header and the name, cut short where the file ends.
        const qsizetype header = std::min<qsizetype>(30 + e.name.size(), file.size() - qsizetype(e.local_offset));
        const auto offset = korvantis::zip_data_offset(whole.sliced(e.local_offset, header), e, &why);
        if (!offset)
            continue;
        FUZZ_CHECK(*offset >= e.local_offset + 30 + e.name.size());
        if (*offset + e.compressed_size > end->cd_offset)
            continue;
        const auto data = korvantis::zip_entry_data(whole.sliced(*offset, e.compressed_size), e, kMaxEntry, &why);
        FUZZ_CHECK(data.has_value() == (why == korvantis::ZipFault::None));
        if (data) {
            FUZZ_CHECK(data->size() == qsizetype(e.size) && data->size() <= kMaxEntry);
            FUZZ_CHECK(korvantis::zip_crc32(data->constData(), std::size_t(data->size())) == e.crc32);
        }
    }
}

// The input as the data of a deflated entry with a made-up record, and as a stream fed in small pieces:
// the inflater on raw bytes, where the cap must hold whatever the stream claims.
void check_inflate(const QByteArray &bytes)
{
    korvantis::ZipEntry e;
    e.method = 8;
    e.compressed_size = std::uint32_t(bytes.size());
    e.size = 4096;
    korvantis::ZipFault why = korvantis::ZipFault::None;
    const auto data = korvantis::zip_entry_data(bytes, e, kMaxEntry, &why);
    FUZZ_CHECK(!data || data->size() == 4096);
    std::int64_t given = 0;
    std::int64_t consumed = 0;
    qsizetype at = 0;
    korvantis::zip_inflate(
        [&](char *buffer, std::size_t capacity) {
            // Small pieces, so that a stream is cut at every place over the runs.
            const qsizetype n = std::min<qsizetype>({bytes.size() - at, qsizetype(capacity), 7});
            std::copy_n(bytes.constData() + at, n, buffer);
            at += n;
            return std::size_t(n);
        },
        [&](const char *, std::size_t n) {
            given += std::int64_t(n);
            return true;
        },
        1000, &consumed);
    FUZZ_CHECK(given <= 1000 && consumed >= 0 && consumed <= bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    check(bytes);
    check_inflate(bytes);
    return 0;
}
