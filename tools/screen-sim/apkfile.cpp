// APK files as ZIP archives: what an installed APK says it is, and the minimal APKs the helper modes write.

#include "apkfile.h"

#include "apkbytes.h"

#include <zip.h>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

constexpr qint64 kMaxManifestSize = 8 * 1024 * 1024;

} // namespace

ApkInspection inspectApk(const QByteArray &apk)
{
    ApkInspection result;
    if (!apk.startsWith("PK\x03\x04"))
        return result;
    result.kind = ApkInspection::Kind::BadZip;

    zip_error_t error;
    zip_error_init(&error);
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
    if (zip_stat(archive, "AndroidManifest.xml", 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)
        && st.size <= zip_uint64_t(kMaxManifestSize)) {
        if (zip_file_t *file = zip_fopen(archive, "AndroidManifest.xml", 0)) {
            QByteArray xml(qsizetype(st.size), Qt::Uninitialized);
            const zip_int64_t got = zip_fread(file, xml.data(), st.size);
            zip_fclose(file);
            if (got == zip_int64_t(st.size)) {
                if (auto manifest = readBinaryManifest(xml)) {
                    result.kind = ApkInspection::Kind::Manifest;
                    result.manifest = *manifest;
                }
            }
        }
    }
    zip_discard(archive);
    return result;
}

QString writeMinimalApk(const QString &outPath, const QString &package, const std::optional<QString> &label,
                        qint64 paddingBytes, const QString &split)
{
    int errorCode = 0;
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
    const QByteArray dex = QByteArray("dex\n035\0", 8) + QByteArray(104, '\0');
    const QByteArray padding = apkBytes(package, split + u"assets/pad.bin"_s, paddingBytes);

    auto add = [archive](const char *name, const QByteArray &bytes, bool store) -> bool {
        zip_source_t *src = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        if (!src)
            return false;
        const zip_int64_t index = zip_file_add(archive, name, src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(src);
            return false;
        }
        if (store)
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        return true;
    };
    bool ok = add("AndroidManifest.xml", manifest, false) && (!split.isEmpty() || add("classes.dex", dex, false));
    if (ok && paddingBytes > 0)
        ok = add("assets/pad.bin", padding, true);
    if (!ok) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        return u"cannot write %1: %2"_s.arg(outPath, text);
    }
    if (zip_close(archive) != 0) {
        const QString text = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        return u"cannot write %1: %2"_s.arg(outPath, text);
    }
    return {};
}

} // namespace screensim
