#pragma once

// Reading a ZIP (an APK) from pieces of it held in memory, each taken at a known offset of the file:
// the tool fetches only the end of an APK on the screen and then the byte ranges its records name, so
// nothing here reads a device or a file. Every count, offset and size in the bytes is outside input:
// each is checked against the bytes given and against the other records before it is used, nothing is
// allocated from a count that has not been checked, and a lie makes a function refuse (an empty
// optional, with the reason in `*why` when the caller asks for it). ZIP64 and archives on several disks
// are refused: an APK is neither.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvantis {

// Why a function below refused its bytes, for callers that tell the user (the APK-set reader).
enum class ZipFault {
    None,
    NoEnd,            // no end record that ends exactly at the end of the file lies wholly in the bytes given
    Zip64,            // a count, size or offset holds the ZIP64 marker
    MultiDisk,        // the archive spans disks
    DirectoryOutside, // the directory does not lie between the start of the file and the end record
    DirectoryCut,     // the directory's bytes end inside a record (or before the count of records)
    BadRecord,        // a directory record without its signature
    DirectoryLeft,    // bytes left in the directory after its last record
    EntryOutside,     // an entry's local header does not lie before the directory
    LocalHeader,      // no local header where a record says one starts
    LocalName,        // the local header's name is not the record's, or the bytes given stop inside it
    Encrypted,        // the entry is encrypted
    Method,           // a compression method other than stored (0) and deflated (8)
    TooLarge,         // the entry unpacks to more than the caller allows
    SizeMismatch,     // the data is not the record's compressed size, or does not unpack to its size
    Corrupt,          // the deflate stream is damaged or does not end exactly where the data ends
    Crc,              // the unpacked bytes do not have the record's CRC-32
};

// The little-endian fields of ZIP records; `p` must hold the bytes.
inline std::uint16_t zip_le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint16_t(u[0] | u[1] << 8);
}
inline std::uint32_t zip_le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

// The end of central directory record. cd_offset + cd_size lies at or before record_offset.
struct ZipEnd {
    std::int64_t cd_offset = 0;
    std::uint32_t cd_size = 0;
    std::uint16_t entries = 0;
    std::int64_t record_offset = 0; // where the end record itself starts in the file
};

// Finds the end record in `tail`, the last tail.size() bytes of a file of `file_size` bytes (so
// tail.size() <= file_size). The record is the last signature, searching backwards, whose record and
// comment end exactly at the end of the file; it must lie wholly in `tail`. An end record holds at most
// a 65,535-byte comment, so a tail of 65,557 bytes (or the whole file) always reaches it; a shorter tail
// finds it only when the comment is short. Refuses ZIP64 markers, several disks, and a directory that
// does not end at or before the record.
std::optional<ZipEnd> find_zip_end(QByteArrayView tail, std::int64_t file_size, ZipFault *why = nullptr);

// One entry as its central directory record describes it. `name` is the raw bytes (UTF-8 or not) of
// the record; the sizes and CRC are the record's, not yet checked against the data.
struct ZipEntry {
    QByteArray name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::int64_t local_offset = 0;
    std::uint16_t central_extra_len = 0;
};

// Parses the directory record that starts at `at` in `cd` (the directory's bytes): its fixed part and
// its name, extra and comment must lie in `cd`. On success `*next` is the offset just past the record.
// Refuses a record without its signature, one on another disk and ZIP64 markers in its sizes or offset.
// No check against the rest of the file: that is read_zip_directory's (the set reader orders its own).
std::optional<ZipEntry> read_zip_record(QByteArrayView cd, qsizetype at, qsizetype *next, ZipFault *why = nullptr);

// Parses exactly `end.entries` records from `cd`, the directory's bytes as `end` places them
// (cd.size() must be end.cd_size), in directory order. The records must fill the directory exactly and
// every entry's local header must start early enough to end before the directory (local_offset + 30 <=
// cd_offset). At most 65,535 entries, as the end record can count; the count is checked against the
// bytes that could hold its records before anything is reserved, so a count that lies costs nothing.
std::optional<QList<ZipEntry>> read_zip_directory(QByteArrayView cd, const ZipEnd &end, std::int64_t file_size,
                                                  ZipFault *why = nullptr);

// The records that the two ends of a long directory hold, for a reader that fetches only those ends:
// `head` is the directory's first head.size() bytes and `tail` its last tail.size() bytes, as `end`
// places it. From the head, the records in order while they lie wholly in it; from the tail, the longest
// run of whole records that ends exactly at the directory's end (the run is found by trying each
// signature from the front, so at most tail.size() / 4 tries of at most tail.size() / 46 records). Each
// record passes read_zip_record's checks and must start its local header before the directory. What is
// not there is not there: a caller that misses a name fetches the whole directory.
QList<ZipEntry> read_zip_directory_ends(QByteArrayView head, QByteArrayView tail, const ZipEnd &end);

// The first entry whose name is exactly `name` (bytes, letter case counts), or nullptr.
const ZipEntry *find_zip_entry(const QList<ZipEntry> &entries, QByteArrayView name);

// Where the data of `e` starts: `local_header_bytes` are the file's bytes from e.local_offset on, at
// least 30 + e.name.size() of them (the fixed header and the name). Checks the local header's signature
// and that its name equals the record's, then returns e.local_offset + 30 + name length + the local extra
// length, which may differ from the record's (zipalign pads the local one). The extra field itself need
// not be in the bytes: the offset returned may lie past them, and then the caller fetches from there.
// The caller checks that offset + e.compressed_size lies before the directory.
std::optional<std::int64_t> zip_data_offset(QByteArrayView local_header_bytes, const ZipEntry &e,
                                            ZipFault *why = nullptr);

// Unpacks `e` from `data`, exactly its e.compressed_size bytes as they lie in the file. Stored (method 0,
// its size equal to its compressed size) or deflated (method 8, a raw deflate stream that must end
// exactly at the end of `data` and give exactly e.size bytes); the result must have the record's CRC-32.
// Refuses encrypted entries and other methods, and refuses at once an entry whose size is above
// `max_size`: at most min(e.size, max_size) bytes are ever produced, whatever the stream holds.
std::optional<QByteArray> zip_entry_data(QByteArrayView data, const ZipEntry &e, std::int64_t max_size,
                                         ZipFault *why = nullptr);

// CRC-32 as ZIP uses it (zlib's), continued from `crc` (0 to start).
std::uint32_t zip_crc32(const char *data, std::size_t size, std::uint32_t crc = 0);

enum class InflateResult {
    Whole,   // the stream ended; `*consumed` says where
    Corrupt, // the stream is damaged, or the input ended before the stream did
    TooLong, // the stream would give more than `max_output` bytes
    Refused, // the sink returned false
};

// Inflates one raw deflate stream (no zlib or gzip wrapper) with zlib. `source` fills the buffer it is
// given and returns how many bytes it put there, 0 at the end of the input; `sink` takes the output in
// pieces, in order. The sink never gets more than `max_output` bytes in all: the piece that would pass it
// is held back and the stream ends as TooLong. `*consumed` is the number of input bytes the stream took
// (less than the source gave when bytes follow the stream's end).
InflateResult zip_inflate(const std::function<std::size_t(char *, std::size_t)> &source,
                          const std::function<bool(const char *, std::size_t)> &sink, std::int64_t max_output,
                          std::int64_t *consumed);

} // namespace korvantis
