#pragma once

// An app that the screen stores as several APK files travels as one ZIP of those files, "{package}.apks":
// each part at the top of the archive under its own name ("base.apk", "split_*.apk"), stored, since
// APKs are compressed already. The reader also takes what other tools write: a ZIP with "*.apk"
// entries at its top (stored or deflated), other entries (icons, descriptions, folders) being ignored.
//
// The reader trusts nothing in the file: every offset and size is checked against the file and against
// the other records before it is used, and a file that does not add up is refused with a reason (a
// Chinese text for the install failure box), never read past its end. Nothing here uses widgets or
// POSIX-only calls.

#include "apk/zip_reader.h" // zip_crc32, and the record checks the reader shares

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

class QIODevice;

namespace korvantis {

// Whether `name` may be a part of a set and a file name in a folder on Windows and Linux alike: it ends
// in ".apk" (any case), is at most 200 characters and passes is_plain_file_name (apk/plain_file_name.h).
bool is_apk_set_part_name(const QString &name);

// Most parts and bytes a set may hold: a set beyond them is refused before anything is written.
inline constexpr int kMaxApkSetParts = 512;
inline constexpr std::int64_t kMaxApkSetBytes = std::int64_t(4) << 30;

// Writes a set into `out`, which must be open for writing, seekable and positioned at its start (a
// file or a buffer). Parts are added one by one and finish() writes the directory. Any failure is
// final: the writer then refuses everything and error() says why; `out` holds no usable set.
class ApkSetWriter
{
public:
    explicit ApkSetWriter(QIODevice &out);

    // Copies `source` (open for reading) from where it stands to its end as the stored entry `name`.
    // False when the name does not pass is_apk_set_part_name or is in the set already (letter case
    // ignored, as on Windows), when the archive would outgrow what a ZIP without its 64-bit extension
    // can describe, or when reading or writing fails.
    bool add(const QString &name, QIODevice &source);
    bool finish();
    const QString &error() const { return error_; }

private:
    struct Written {
        QByteArray name;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
    };
    bool fail(const QString &why);

    QIODevice &out_;
    QList<Written> entries_;
    std::uint16_t dos_time_ = 0;
    std::uint16_t dos_date_ = 0;
    bool finished_ = false;
    QString error_;
};

// Writes the files `part_paths` into `out` (as for ApkSetWriter) as a set, each under its own file name,
// in the order given. False with `error` set when a file cannot be read or the writer refuses.
bool write_apk_set(QIODevice &out, const QStringList &part_paths, QString *error);

// One part of a set as its archive's directory describes it; every field has been checked against the
// file (data_offset + compressed_size lies before the directory, no two entries overlap).
struct ApkSetPart {
    QString name;
    std::uint16_t method = 0; // 0 stored, 8 deflated
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::int64_t data_offset = 0;
};

struct ApkSetIndex {
    enum class Kind {
        NotZip, // does not start as a ZIP does: not a set, possibly a plain APK under another name
        NoApk,  // a sound ZIP without an APK at its top (a plain APK itself is one of these)
        Set,    // a sound ZIP with at least one part; `parts` lists them in directory order
        Broken, // starts as a ZIP, but its records lie, it names a path outside its folder, or a part is
                // not one this tool can unpack; `reason` says which
    };
    Kind kind = Kind::NotZip;
    QString reason; // for NoApk and Broken
    QList<ApkSetPart> parts;
    std::int64_t total_size = 0; // sum of the parts' sizes
    // Whether the directory could be read far enough to show an APK at the top of the archive or a path
    // outside its folder: a Broken archive that claims to be a set, not a damaged file of another kind.
    bool claims_set = false;
};

// Reads the directory of the archive in `zip` (open for reading, random access) and judges it. Reads
// the start and the end of the file and every local header, not the parts' data, except the first bytes
// of stored parts (a part that does not start as a ZIP is no APK).
ApkSetIndex read_apk_set_index(QIODevice &zip);

// Unpacks one part of `index` from `zip`, handing its bytes to `sink` in pieces in order (a false from
// `sink` stops it). True only when the part was whole: exactly its size in bytes, its CRC-32 right, a
// deflated stream that ends where its data ends, and data that starts as a ZIP does. Otherwise false
// with `reason` set; the sink may have had some bytes by then.
bool read_apk_set_part(QIODevice &zip, const ApkSetPart &part,
                       const std::function<bool(const char *, std::size_t)> &sink, QString *reason);

// Unpacks every part of a set into `folder` (an existing, empty folder of the caller's) under the
// parts' names. Returns the paths in directory order, or an empty list with `reason` set; files
// already written are then removed again. Refuses a set larger than the space left in `folder`.
QStringList extract_apk_set(QIODevice &zip, const ApkSetIndex &index, const QString &folder, QString *reason);

// Inflates a raw deflate stream (no zlib or gzip wrapper) held whole in memory. Returns false when the
// stream is malformed, does not end within `input`, leaves bytes after its end, or would give more than
// `max_output` bytes. For tests and tools; the set reader streams instead.
bool inflate_raw(const QByteArray &input, QByteArray *output, std::int64_t max_output);

} // namespace korvantis
