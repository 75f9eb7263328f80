// The reader of APK sets (ZIPs of APK parts) on any bytes: the directory is judged without reading out
// of bounds, every part it accepts unpacks to exactly its recorded size and CRC or is refused with a
// reason, and the inflater never gives more than it is allowed. The input is also taken as a raw deflate
// stream, and as the data of a part that the writer stores and the reader must give back unchanged.
#include "apk/apk_set.h"

#include "fuzz_support.h"

#include <QBuffer>

namespace {

void check_index(const QByteArray &bytes)
{
    QBuffer zip;
    zip.setData(bytes);
    zip.open(QIODevice::ReadOnly);
    const korvantis::ApkSetIndex index = korvantis::read_apk_set_index(zip);
    using Kind = korvantis::ApkSetIndex::Kind;
    FUZZ_CHECK((index.kind == Kind::Set) == !index.parts.isEmpty());
    FUZZ_CHECK(index.kind == Kind::Set || index.kind == Kind::NotZip || !index.reason.isEmpty());
    std::int64_t total = 0;
    for (const korvantis::ApkSetPart &part : index.parts) {
        FUZZ_CHECK(korvantis::is_apk_set_part_name(part.name) && !part.name.contains(QLatin1Char('/')));
        FUZZ_CHECK(part.data_offset >= 30 && part.data_offset + part.compressed_size <= bytes.size());
        FUZZ_CHECK(part.method == 0 || part.method == 8);
        total += part.size;

        std::int64_t received = 0;
        std::uint32_t crc = 0;
        QString reason;
        const bool whole = korvantis::read_apk_set_part(
            zip, part,
            [&](const char *data, std::size_t n) {
                received += std::int64_t(n);
                crc = korvantis::zip_crc32(data, n, crc);
                return received <= std::int64_t(part.size);
            },
            &reason);
        FUZZ_CHECK(received <= std::int64_t(part.size));
        if (whole) {
            FUZZ_CHECK(received == std::int64_t(part.size) && crc == part.crc32 && reason.isEmpty());
        } else {
            FUZZ_CHECK(!reason.isEmpty());
        }
    }
    FUZZ_CHECK(total == index.total_size && total <= korvantis::kMaxApkSetBytes);
}

void check_inflate(const QByteArray &bytes)
{
    QByteArray out;
    constexpr std::int64_t kMax = 1 << 20;
    korvantis::inflate_raw(bytes, &out, kMax);
    FUZZ_CHECK(out.size() <= kMax);
}

void check_round_trip(const QByteArray &bytes)
{
    const QByteArray part = QByteArray("PK\x03\x04", 4) + bytes;
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    korvantis::ApkSetWriter writer(out);
    QBuffer source;
    source.setData(part);
    source.open(QIODevice::ReadOnly);
    FUZZ_CHECK(writer.add(QStringLiteral("base.apk"), source) && writer.finish());
    out.seek(0);
    const korvantis::ApkSetIndex index = korvantis::read_apk_set_index(out);
    FUZZ_CHECK(index.kind == korvantis::ApkSetIndex::Kind::Set && index.parts.size() == 1);
    QByteArray back;
    QString reason;
    FUZZ_CHECK(korvantis::read_apk_set_part(
        out, index.parts.front(),
        [&back](const char *data, std::size_t n) {
            back.append(data, qsizetype(n));
            return true;
        },
        &reason));
    FUZZ_CHECK(back == part);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    check_index(bytes);
    check_inflate(bytes);
    check_round_trip(bytes);
    return 0;
}
