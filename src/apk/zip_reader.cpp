/*
 * Reads ZIP archives from byte ranges the caller fetches: find_zip_end() locates the end record in
 * the file's last bytes, read_zip_directory() parses the central directory it points to,
 * find_zip_entry() picks an entry by name, zip_data_offset() checks that entry's local header and
 * gives where its data starts, and zip_entry_data() unpacks and verifies those bytes.
 * read_zip_directory_ends() salvages what records it can when only the two ends of a directory are
 * at hand. Each function that can fail returns nothing and, through refuse(), sets the optional
 * ZipFault; clear() resets it first. Zip64, multi-disk and encrypted archives are refused.
 */
#include "apk/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace korvantis {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// Sizes of the fixed parts of the local header, central record and end record, before their
// variable name, extra and comment fields.
constexpr qsizetype kLocalHeaderSize = 30;
constexpr qsizetype kCentralHeaderSize = 46;
constexpr qsizetype kEndRecordSize = 22;
// Largest comment a 16-bit length can state; it bounds how far back the end record is searched
// for.
constexpr qsizetype kMaxCommentSize = 0xffff;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
// Size of each of inflate's input and output buffers.
constexpr std::size_t kChunk = 64 * 1024;

using korvantis::zip_le16;
using korvantis::zip_le32;
constexpr auto le16 = zip_le16;
constexpr auto le32 = zip_le32;

// Sets the reason the caller asked for; the empty result of any of the functions below.
std::nullopt_t refuse(ZipFault *why, ZipFault fault)
{
    if (why)
        *why = fault;
    return std::nullopt;
}

// Resets the reason so that a success leaves no stale fault from an earlier call.
void clear(ZipFault *why)
{
    if (why)
        *why = ZipFault::None;
}

} // namespace

// Continues the CRC-32 given in `crc` over the bytes, so pieces can be chained; an empty piece
// returns `crc` unchanged without calling zlib.
std::uint32_t zip_crc32(const char *data, std::size_t size, std::uint32_t crc)
{
    if (size == 0)
        return crc;
    return std::uint32_t(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size));
}

// Raw deflate (negative window bits: no zlib or gzip wrapper), pulled from `source` and pushed to
// `sink` in 64 KiB pieces until the stream ends. `consumed` is the input the stream used, without
// bytes the source gave past its end.
InflateResult zip_inflate(const std::function<std::size_t(char *, std::size_t)> &source,
                          const std::function<bool(const char *, std::size_t)> &sink, std::int64_t max_output,
                          std::int64_t *consumed)
{
    *consumed = 0;
    // A negative cap counts as zero, so any output at all is TooLong.
    max_output = std::max<std::int64_t>(max_output, 0);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return InflateResult::Corrupt;
    std::vector<char> in(kChunk);
    std::vector<char> out(kChunk);
    std::int64_t fetched = 0;
    std::int64_t produced = 0;
    InflateResult result = InflateResult::Corrupt;
    for (;;) {
        if (z.avail_in == 0) {
            // The min keeps a source that claims more than the buffer from overrunning it.
            const std::size_t n = std::min(source(in.data(), in.size()), in.size());
            fetched += std::int64_t(n);
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = uInt(n);
        }
        // One byte of room past the cap: a stream that fills it gives more than allowed.
        const auto room = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), max_output - produced + 1));
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = room - z.avail_out;
        // Example: cap 10, nothing produced yet: room is 11; if zlib fills all 11, got 11 > 10 and
        // the result is TooLong before the sink sees any of it.
        if (std::int64_t(got) > max_output - produced) {
            result = InflateResult::TooLong;
            break;
        }
        produced += std::int64_t(got);
        if (got > 0 && !sink(out.data(), got)) {
            result = InflateResult::Refused;
            break;
        }
        if (rc == Z_STREAM_END) {
            result = InflateResult::Whole;
            break;
        }
        // Z_OK made progress; anything else cannot go on. With room left for output, zlib only reports
        // Z_BUF_ERROR when it had no input, which the source gave because its input was at an end.
        if (rc != Z_OK)
            break;
    }
    *consumed = fetched - std::int64_t(z.avail_in);
    inflateEnd(&z);
    return result;
}

std::optional<ZipEnd> find_zip_end(QByteArrayView tail, std::int64_t file_size, ZipFault *why)
{
    clear(why);
    const qsizetype n = tail.size();
    if (file_size < 0 || n > file_size || n < kEndRecordSize)
        return refuse(why, ZipFault::NoEnd);
    // The last signature from which a record and its comment reach exactly to the end of the file; a
    // signature inside a comment or inside data is passed over unless its length field happens to fit.
    const qsizetype lowest = std::max<qsizetype>(0, n - kEndRecordSize - kMaxCommentSize);
    qsizetype at = -1;
    // Scans backward from the last place a record fits, so the record nearest the end wins.
    // Example: tail of 100 bytes, comment length 10: a signature at 68 fits, as 68 + 22 + 10 =
    // 100.
    for (qsizetype p = n - kEndRecordSize; p >= lowest; --p) {
        const char *r = tail.data() + p;
        if (le32(r) == kEndSignature && p + kEndRecordSize + le16(r + 20) == n) {
            at = p;
            break;
        }
    }
    if (at < 0)
        return refuse(why, ZipFault::NoEnd);
    const char *r = tail.data() + at;
    // The record's offset in the file: file of 1000 bytes, tail of 100, record at 68 gives 968.
    const std::int64_t record_offset = file_size - n + at;
    const std::uint16_t disk = le16(r + 4);
    const std::uint16_t cd_disk = le16(r + 6);
    const std::uint16_t entries_here = le16(r + 8);
    const std::uint16_t entries = le16(r + 10);
    const std::uint32_t cd_size = le32(r + 12);
    const std::uint32_t cd_offset = le32(r + 16);
    // All-ones values stand for fields held in a Zip64 record.
    if (entries == 0xffff || cd_size == 0xffffffffu || cd_offset == 0xffffffffu)
        return refuse(why, ZipFault::Zip64);
    if (disk != 0 || cd_disk != 0 || entries_here != entries)
        return refuse(why, ZipFault::MultiDisk);
    // The directory has to end at or before the end record.
    if (std::int64_t(cd_offset) + cd_size > record_offset)
        return refuse(why, ZipFault::DirectoryOutside);
    return ZipEnd{cd_offset, cd_size, entries, record_offset};
}

// Parses one central record at `at`; on success sets `*next` past its name, extra and comment (46
// + 19 + 0 + 0 = 65 bytes for a 19-byte name), otherwise leaves it untouched.
std::optional<ZipEntry> read_zip_record(QByteArrayView cd, qsizetype at, qsizetype *next, ZipFault *why)
{
    clear(why);
    if (at < 0 || at > cd.size() || cd.size() - at < kCentralHeaderSize)
        return refuse(why, ZipFault::DirectoryCut);
    const char *c = cd.data() + at;
    if (le32(c) != kCentralSignature)
        return refuse(why, ZipFault::BadRecord);
    ZipEntry e;
    e.flags = le16(c + 8);
    e.method = le16(c + 10);
    e.crc32 = le32(c + 16);
    e.compressed_size = le32(c + 20);
    e.size = le32(c + 24);
    const qsizetype name_len = le16(c + 28);
    e.central_extra_len = le16(c + 30);
    const qsizetype record = kCentralHeaderSize + name_len + e.central_extra_len + le16(c + 32);
    e.local_offset = le32(c + 42);
    if (record > cd.size() - at)
        return refuse(why, ZipFault::DirectoryCut);
    // The entry's starting disk number.
    if (le16(c + 34) != 0)
        return refuse(why, ZipFault::MultiDisk);
    if (e.compressed_size == 0xffffffffu || e.size == 0xffffffffu || e.local_offset == 0xffffffffLL)
        return refuse(why, ZipFault::Zip64);
    e.name = cd.sliced(at + kCentralHeaderSize, name_len).toByteArray();
    *next = at + record;
    return e;
}

// `cd` has to be exactly the directory's bytes; each record has to parse and have a local header
// whose fixed part ends by the directory start, and the records have to fill `cd` with nothing
// left over.
std::optional<QList<ZipEntry>> read_zip_directory(QByteArrayView cd, const ZipEnd &end, std::int64_t file_size,
                                                  ZipFault *why)
{
    clear(why);
    if (end.cd_offset < 0 || end.cd_offset > file_size || end.cd_size > file_size - end.cd_offset)
        return refuse(why, ZipFault::DirectoryOutside);
    if (cd.size() != qsizetype(end.cd_size))
        return refuse(why, ZipFault::DirectoryCut);
    // Each record takes at least its fixed part: a count beyond that is refused before anything is kept.
    if (qsizetype(end.entries) * kCentralHeaderSize > cd.size())
        return refuse(why, ZipFault::DirectoryCut);
    QList<ZipEntry> entries;
    entries.reserve(end.entries);
    qsizetype at = 0;
    for (int i = 0; i < end.entries; ++i) {
        std::optional<ZipEntry> e = read_zip_record(cd, at, &at, why);
        if (!e)
            return std::nullopt;
        if (e->local_offset + kLocalHeaderSize > end.cd_offset)
            return refuse(why, ZipFault::EntryOutside);
        entries.append(std::move(*e));
    }
    if (at != cd.size())
        return refuse(why, ZipFault::DirectoryLeft);
    return entries;
}

// Reads records forward from the head until one fails or lies outside; then takes the first
// signature in the tail from which a run of records ends exactly at the tail's end, and appends
// that run. No fault is reported: what cannot be read is left out.
QList<ZipEntry> read_zip_directory_ends(QByteArrayView head, QByteArrayView tail, const ZipEnd &end)
{
    QList<ZipEntry> entries;
    const auto inside = [&](const ZipEntry &e) { return e.local_offset + kLocalHeaderSize <= end.cd_offset; };
    // Trims both views to the directory's size.
    head = head.first(std::min<qsizetype>(head.size(), end.cd_size));
    tail = tail.last(std::min<qsizetype>(tail.size(), end.cd_size));
    for (qsizetype at = 0; at < head.size();) {
        std::optional<ZipEntry> e = read_zip_record(head, at, &at);
        if (!e || !inside(*e))
            break;
        entries.append(std::move(*e));
    }
    // A signature met inside a name or extra field starts a run that does not end at the tail's
    // end, so the search moves one byte on.
    for (qsizetype from = 0; from + kCentralHeaderSize <= tail.size(); ++from) {
        if (le32(tail.data() + from) != kCentralSignature)
            continue;
        QList<ZipEntry> run;
        qsizetype at = from;
        while (at < tail.size()) {
            std::optional<ZipEntry> e = read_zip_record(tail, at, &at);
            if (!e || !inside(*e))
                break;
            run.append(std::move(*e));
        }
        if (at == tail.size()) {
            entries += run;
            break;
        }
    }
    return entries;
}

// Linear search by exact name bytes; the first match wins. The pointer stays valid while `entries`
// is not changed.
const ZipEntry *find_zip_entry(const QList<ZipEntry> &entries, QByteArrayView name)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [name](const ZipEntry &e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// The local name has to match the central one; the local extra length, which may differ from the
// central one, sets where data starts. Example: local offset 100, name 19, extra 4: 100 + 30 + 19
// + 4 = 153.
std::optional<std::int64_t> zip_data_offset(QByteArrayView local_header_bytes, const ZipEntry &e, ZipFault *why)
{
    clear(why);
    const QByteArrayView b = local_header_bytes;
    if (b.size() < kLocalHeaderSize || le32(b.data()) != kLocalSignature)
        return refuse(why, ZipFault::LocalHeader);
    const qsizetype name_len = le16(b.data() + 26);
    const qsizetype extra_len = le16(b.data() + 28);
    if (name_len != e.name.size() || b.size() - kLocalHeaderSize < name_len ||
        b.sliced(kLocalHeaderSize, name_len) != QByteArrayView(e.name))
        return refuse(why, ZipFault::LocalName);
    return e.local_offset + kLocalHeaderSize + name_len + extra_len;
}

// `data` has to be exactly the entry's compressed bytes, from zip_data_offset() on; only stored
// (0) and deflated (8) entries are read.
std::optional<QByteArray> zip_entry_data(QByteArrayView data, const ZipEntry &e, std::int64_t max_size, ZipFault *why)
{
    clear(why);
    if (e.flags & kFlagEncrypted)
        return refuse(why, ZipFault::Encrypted);
    if (e.method != 0 && e.method != 8)
        return refuse(why, ZipFault::Method);
    if (max_size < 0 || std::int64_t(e.size) > max_size)
        return refuse(why, ZipFault::TooLarge);
    if (data.size() != qsizetype(e.compressed_size))
        return refuse(why, ZipFault::SizeMismatch);

    QByteArray out;
    if (e.method == 0) {
        // A stored entry's two sizes have to agree.
        if (e.size != e.compressed_size)
            return refuse(why, ZipFault::SizeMismatch);
        out = data.toByteArray();
    } else {
        qsizetype at = 0;
        // Hands `data` out in pieces of at most the buffer's size, advancing `at`.
        auto source = [data, &at](char *buffer, std::size_t capacity) {
            const qsizetype n = std::min<qsizetype>(data.size() - at, qsizetype(capacity));
            std::copy_n(data.data() + at, n, buffer);
            at += n;
            return std::size_t(n);
        };
        // Grown as the stream gives bytes, never from the record's size alone.
        auto sink = [&out](const char *bytes, std::size_t n) {
            out.append(bytes, qsizetype(n));
            return true;
        };
        std::int64_t consumed = 0;
        switch (zip_inflate(source, sink, e.size, &consumed)) {
        case InflateResult::Whole:
            break;
        case InflateResult::TooLong:
            return refuse(why, ZipFault::SizeMismatch);
        case InflateResult::Corrupt:
        case InflateResult::Refused:
            return refuse(why, ZipFault::Corrupt);
        }
        // Bytes left after the stream's end count as corrupt.
        if (consumed != data.size())
            return refuse(why, ZipFault::Corrupt);
        if (out.size() != qsizetype(e.size))
            return refuse(why, ZipFault::SizeMismatch);
    }
    // The CRC is checked over the output for both methods.
    if (zip_crc32(out.constData(), std::size_t(out.size())) != e.crc32)
        return refuse(why, ZipFault::Crc);
    return out;
}

} // namespace korvantis
