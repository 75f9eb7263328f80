// APK files as ZIP archives: what an installed APK says it is, and the minimal APKs the helper modes write.

#include "apkfile.h"

#include "apkbytes.h"
#include "axml.h"

#include <zip.h>
#include <zlib.h>

#include <array>
#include <cstdint>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

// A manifest entry larger than this is reported as NoManifest rather than read into memory.
constexpr qint64 kMaxManifestSize = 8 * 1024 * 1024;

QByteArray minimalDex()
{
    // An 8-byte dex magic followed by zeros, 112 bytes in all. Its length enters unpaddedSize, so
    // changing it shifts every padded size.
    return QByteArray("dex\n035\0", 8) + QByteArray(104, '\0');
}

// 2008-01-01 00:00 in DOS form, the fixed time that reproducible APK builds carry.
constexpr std::uint16_t kDosTime = 0;
// DOS date fields hold the years since 1980 in bits 9..15, the month in bits 5..8 and the day in
// bits 0..4; here 28<<9 | 1<<5 | 1 = 14369.
constexpr std::uint16_t kDosDate = ((2008 - 1980) << 9) | (1 << 5) | 1;

// Local header and central entry of a stored file: 30 + 46 bytes and the name twice; 22 for the end record.
constexpr qint64 kZipEntryOverhead = 30 + 46;
constexpr qint64 kZipEndRecord = 22;
// builtApkBytes writes the entries in this order, and unpaddedSize counts the lengths of these
// names.
const QList<QByteArray> kBuiltEntryNames = {"AndroidManifest.xml", "classes.dex", "assets/pad.bin"};

// Size of the built archive with an empty padding entry: for a 500-byte manifest, 22 + 500 + 112 +
// 3*76 + 2*(19 + 11 + 14) = 950.
qint64 unpaddedSize(qint64 manifestSize)
{
    qint64 n = kZipEndRecord + manifestSize + minimalDex().size();
    for (const QByteArray &name : kBuiltEntryNames)
        n += kZipEntryOverhead + 2 * name.size();
    return n;
}

// Writes an uncompressed ZIP by hand, so the output bytes depend only on the entries. Each local
// header and its data go to out while the matching central entry collects separately; the central
// directory and the end record follow. Offsets and sizes are 32-bit and counts 16-bit.
QByteArray storedZip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray out, central;
    for (const auto &entry : entries) {
        // Plain references, not a structured binding: clang 14 does not let a lambda capture one.
        const auto &name = entry.first;
        const auto &data = entry.second;
        const std::uint32_t crc = std::uint32_t(::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        const auto offset = std::uint32_t(out.size());
        // Shared by the local header and the central entry, whose fields from version needed to
        // extra length are identical for a stored file.
        auto common = [&](QByteArray &h) {
            put16(h, 10); // version needed: stored
            put16(h, 0);  // flags
            put16(h, 0);  // method: stored
            put16(h, kDosTime);
            put16(h, kDosDate);
            put32(h, crc);
            put32(h, std::uint32_t(data.size()));
            put32(h, std::uint32_t(data.size()));
            put16(h, std::uint16_t(name.size()));
            put16(h, 0); // extra
        };
        put32(out, 0x04034b50);
        common(out);
        out += name;
        out += data;
        put32(central, 0x02014b50);
        put16(central, 10); // made by
        common(central);
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, 0); // external attributes
        // The local header's offset, taken before this entry was appended to out.
        put32(central, offset);
        central += name;
    }
    const auto centralOffset = std::uint32_t(out.size());
    out += central;
    // End of central directory record: disk numbers 0, the entry counts, the central directory's
    // size and offset, and no comment.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint16_t(entries.size()));
    put16(out, std::uint16_t(entries.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

ManifestWriterOptions factsOptions(const ManifestFacts &facts)
{
    ManifestWriterOptions options;
    // Built APKs always use a UTF-8 string pool; the facts carry the extra manifest content.
    options.utf8Pool = true;
    options.facts = facts;
    return options;
}

} // namespace

QByteArray builtApkBytes(const QString &package, const std::optional<QString> &label, const ManifestFacts &facts,
                         qint64 size, const QString &padSeed)
{
    const QByteArray manifest = writeBinaryManifest(package, label, factsOptions(facts));
    // The padding makes the archive exactly the requested size. If the manifest and fixed parts
    // already exceed size, pad is 0 and the archive is larger than asked, as builtApkSize reports.
    const qint64 pad = qMax<qint64>(0, size - unpaddedSize(manifest.size()));
    return storedZip({{kBuiltEntryNames[0], manifest},
                      {kBuiltEntryNames[1], minimalDex()},
                      {kBuiltEntryNames[2], apkBytes(package, padSeed, pad)}});
}

qint64 builtApkSize(const QString &package, const std::optional<QString> &label, const ManifestFacts &facts,
                    qint64 size)
{
    // Must equal the length of builtApkBytes for the same arguments. The stored archive is exactly
    // unpaddedSize plus padding, so this is the requested size or the unpadded minimum, whichever
    // is larger.
    return qMax(size, unpaddedSize(writeBinaryManifest(package, label, factsOptions(facts)).size()));
}

ApkInspection inspectApk(const QByteArray &apk)
{
    ApkInspection result;
    // The kind climbs from NotZip to BadZip, NoManifest and Manifest as each step succeeds, so an
    // early return reports how far the inspection got.
    if (!apk.startsWith("PK\x03\x04"))
        return result;
    result.kind = ApkInspection::Kind::BadZip;

    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip does not take ownership of the data, so apk must outlive the archive;
    // the archive is discarded before returning.
    zip_source_t *source = zip_source_buffer_create(apk.constData(), zip_uint64_t(apk.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        return result;
    }
    zip_t *archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source); // still ours when the open failed
        return result;
    }
    result.kind = ApkInspection::Kind::NoManifest;

    zip_stat_t st;
    zip_stat_init(&st);
    // The size must be known and within kMaxManifestSize before a buffer of that size is
    // allocated.
    if (zip_stat(archive, "AndroidManifest.xml", 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && st.size <= zip_uint64_t(kMaxManifestSize)) {
        if (zip_file_t *file = zip_fopen(archive, "AndroidManifest.xml", 0)) {
            QByteArray xml(qsizetype(st.size), Qt::Uninitialized);
            const zip_int64_t got = zip_fread(file, xml.data(), st.size);
            zip_fclose(file);
            // A short read leaves the kind at NoManifest.
            if (got == zip_int64_t(st.size)) {
                if (auto manifest = readBinaryManifest(xml)) {
                    result.kind = ApkInspection::Kind::Manifest;
                    result.manifest = *manifest;
                }
            }
        }
    }
    // Discard rather than close, because nothing was changed. A successfully opened archive owns
    // its source, so this frees both.
    zip_discard(archive);
    return result;
}

QString writeMinimalApk(const QString &outPath, const QString &package, const std::optional<QString> &label,
                        qint64 paddingBytes, const QString &split)
{
    int errorCode = 0;
    // ZIP_TRUNCATE replaces any existing file at outPath.
    zip_t *archive = zip_open(outPath.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorCode);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, errorCode);
        const QString text = QString::fromLocal8Bit(zip_error_strerror(&error));
        zip_error_fini(&error);
        return u"cannot create %1: %2"_s.arg(outPath, text);
    }
    // libzip reads the buffers at zip_close, so they must live until then.
    ManifestWriterOptions options;
    options.split = split;
    const QByteArray manifest = writeBinaryManifest(package, label, options);
    const QByteArray dex = minimalDex();
    // The pad seed includes the split name, so the base APK and the split APKs of one package get
    // different padding bytes.
    const QByteArray padding = apkBytes(package, split + u"assets/pad.bin"_s, paddingBytes);

    auto add = [archive](const char *name, const QByteArray &bytes, bool store) -> bool {
        zip_source_t *src = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src)
            return false;
        // If adding fails, the source still belongs to this code and must be freed; once added,
        // the archive owns it.
        const zip_int64_t index = zip_file_add(archive, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return false;
        }
        // Padding is stored without compression, so the archive grows by paddingBytes plus the
        // entry headers. The manifest and the dex use libzip's default method.
        if (store)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        return true;
    };
    // A split APK gets no classes.dex. Short-circuit evaluation skips the remaining adds once one
    // fails.
    bool ok = add("AndroidManifest.xml", manifest, false) && (!split.isEmpty() || add("classes.dex", dex, false));
    if (ok && paddingBytes > 0)
        ok = add("assets/pad.bin", padding, true);
    if (!ok) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        return u"cannot write %1: %2"_s.arg(outPath, text);
    }
    // libzip writes the file here, so write errors show up only at this call.
    if (zip_close(archive) != 0) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        return u"cannot write %1: %2"_s.arg(outPath, text);
    }
    return {};
}

} // namespace screensim
