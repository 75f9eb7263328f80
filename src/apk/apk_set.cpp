/*
 * Writes and reads APK sets, which are ZIP archives whose top-level .apk entries are the parts.
 * ApkSetWriter streams each part into a stored entry whose local header gets its CRC and sizes
 * patched once the data is through, and finish() appends the central directory and end record;
 * write_apk_set() drives it over files on disk. read_apk_set_index() cross-checks the end record,
 * the directory and every local header, then lists the top-level .apk entries with their sizes and
 * data offsets. read_apk_set_part() streams one listed part through size, CRC and signature
 * checks. extract_apk_set() writes every part into a folder and deletes whatever it wrote if any
 * part fails.
 */
#include "apk/apk_set.h"

#include "apk/plain_file_name.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>
#include <QStorageInfo>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

// ZIP signatures of a local header, a central directory record and the end record.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// Fixed sizes of a local header and an end record; because a comment holds at most 0xffff bytes,
// the end record lies within the file's last 22 + 65535 bytes.
constexpr std::int64_t kLocalHeaderSize = 30;
constexpr std::int64_t kEndRecordSize = 22;
constexpr std::int64_t kMaxCommentSize = 0xffff;
// Far more than any set needs (a few dozen entries), small enough to read at once.
constexpr std::int64_t kMaxDirectorySize = 16 << 20;
// General-purpose flag bits: bit 0 marks encryption, bit 3 marks sizes kept in a data descriptor
// after the data, and bit 11 marks UTF-8 names.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// Buffer size for copying part data in both directions.
constexpr std::size_t kChunk = 64 * 1024;

using korvantis::zip_le16;
using korvantis::zip_le32;
constexpr auto le16 = zip_le16;
constexpr auto le32 = zip_le32;

// ZIP stores its integers little-endian; put16 keeps only the low 16 bits of v.
void put16(QByteArray &out, std::uint32_t v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray &out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// An APK is itself a ZIP, so a part's first four bytes must be a local header signature; p must
// point at four readable bytes.
bool starts_as_zip(const char *p)
{
    return le32(p) == kLocalSignature;
}

// Reads exactly `size` bytes at `offset`; false when the device has fewer.
bool read_at(QIODevice &dev, std::int64_t offset, std::int64_t size, QByteArray *out)
{
    // The bounds are checked before seeking, and size is compared against the room left after
    // offset instead of summing the two, so a request past the end fails here rather than
    // returning a short buffer.
    if (offset < 0 || size < 0 || offset > dev.size() || size > dev.size() - offset || !dev.seek(offset))
        return false;
    *out = dev.read(size);
    return out->size() == size;
}

// A name is hostile when, unpacked by any tool, it could land outside the folder it is unpacked into.
bool is_hostile_entry_name(const QString &name)
{
    // Refused: empty names, absolute paths, any backslash, a drive prefix, control characters, and
    // any ".." segment.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\'))
        return true;
    // Only an ASCII letter followed by a colon counts as a drive prefix, as in "C:x.apk".
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).unicode() < 0x80 && name.at(0).isLetter())
        return true;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    // Splitting on '/' catches "a/../b" and a bare "..", but leaves "a..b" alone.
    const QStringList segments = name.split(u'/');
    return std::any_of(segments.begin(), segments.end(), [](const QString &s) { return s == u".."_s; });
}

// Wraps every refusal of a set in one fixed message, with the detail in place of %1.
QString broken(const QString &what)
{
    return u"文件不是完整的APK集合（%1）"_s.arg(what);
}

} // namespace

bool is_apk_set_part_name(const QString &name)
{
    // The name must be longer than ".apk" alone and no more than 200 characters; for example,
    // ".apk" itself (size 4) is refused.
    return name.size() <= 200 && name.endsWith(u".apk"_s, Qt::CaseInsensitive) && name.size() > 4 &&
           is_plain_file_name(name);
}

// ---- writer ------------------------------------------------------------------------------------------

ApkSetWriter::ApkSetWriter(QIODevice &out) : out_(out)
{
    // One timestamp for all entries, taken at construction, in MS-DOS form: years since 1980
    // clamped to 7 bits, then month and day; hours, minutes, and seconds halved, so 45 seconds are
    // stored as 22.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    dos_date_ = std::uint16_t(std::clamp(d.year() - 1980, 0, 127) << 9 | d.month() << 5 | d.day());
    dos_time_ = std::uint16_t(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
}

// Keeps only the first reason, so refusals that follow a failure do not hide why the set failed;
// the return value is always false.
bool ApkSetWriter::fail(const QString &why)
{
    if (error_.isEmpty())
        error_ = why;
    return false;
}

bool ApkSetWriter::add(const QString &name, QIODevice &source)
{
    // After any failure, or once finish() has run, every further add is refused.
    if (!error_.isEmpty() || finished_)
        return fail(u"集合已结束"_s);
    if (!is_apk_set_part_name(name))
        return fail(u"部分名称无效：%1"_s.arg(name));
    // Names are compared without regard to case, as the reader also refuses names that differ only
    // in case.
    for (const Written &w : std::as_const(entries_)) {
        if (QString::fromUtf8(w.name).compare(name, Qt::CaseInsensitive) == 0)
            return fail(u"部分名称重复：%1"_s.arg(name));
    }
    if (entries_.size() >= kMaxApkSetParts)
        return fail(u"部分过多"_s);

    // Entry offsets must fit ZIP's 32-bit fields, since no ZIP64 records are written.
    const std::int64_t offset = out_.pos();
    if (offset < 0 || offset >= 0xffffffffLL)
        return fail(u"集合超过 4 GiB"_s);
    Written entry;
    entry.name = name.toUtf8();
    entry.offset = std::uint32_t(offset);

    // The header goes first with the CRC and sizes left zero; they are filled in once the data is
    // through, so a part is read only once.
    QByteArray header;
    put32(header, kLocalSignature);
    put16(header, 10); // version needed: stored data
    put16(header, kFlagUtf8);
    put16(header, 0); // stored
    put16(header, dos_time_);
    put16(header, dos_date_);
    // The CRC at header offset 14, the compressed size at 18 and the size at 22, all zero until
    // they are patched after the data.
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, std::uint32_t(entry.name.size()));
    put16(header, 0);
    header += entry.name;
    // A short write fails the part; the bytes already written stay in out_.
    if (out_.write(header) != header.size())
        return fail(u"写入失败"_s);

    std::vector<char> buffer(kChunk);
    std::int64_t total = 0;
    std::uint32_t crc = 0;
    // Reads until the source returns 0; a negative read fails the part.
    for (;;) {
        const qint64 n = source.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            return fail(u"读取失败：%1"_s.arg(name));
        if (n == 0)
            break;
        total += n;
        // Checked after every chunk, so writing stops before an offset or size could exceed 32
        // bits.
        if (offset + std::int64_t(header.size()) + total >= 0xffffffffLL)
            return fail(u"集合超过 4 GiB"_s);
        // The CRC starts at 0 and is carried from chunk to chunk.
        crc = zip_crc32(buffer.data(), std::size_t(n), crc);
        if (out_.write(buffer.data(), n) != n)
            return fail(u"写入失败"_s);
    }
    entry.crc = crc;
    entry.size = std::uint32_t(total);

    QByteArray fields;
    put32(fields, entry.crc);
    put32(fields, entry.size);
    // Stored data, so the compressed and uncompressed sizes are the same.
    put32(fields, entry.size);
    const std::int64_t end = out_.pos();
    // Seeks back to offset 14 of this part's header, writes the fields, then returns to the end so
    // the next part follows; a device that cannot seek fails here.
    if (!out_.seek(offset + 14) || out_.write(fields) != fields.size() || !out_.seek(end))
        return fail(u"写入失败"_s);
    // A part is recorded only once its header is complete, so finish() lists only whole parts.
    entries_.append(entry);
    return true;
}

bool ApkSetWriter::finish()
{
    if (!error_.isEmpty() || finished_)
        return fail(u"集合已结束"_s);
    if (entries_.isEmpty())
        return fail(u"集合中没有APK文件"_s);
    // The directory starts right after the last part, with one record per part in the order the
    // parts were added.
    const std::int64_t directory_offset = out_.pos();
    QByteArray directory;
    for (const Written &w : std::as_const(entries_)) {
        put32(directory, kCentralSignature);
        put16(directory, 20); // made by: version 2.0, MS-DOS attributes
        put16(directory, 10);
        put16(directory, kFlagUtf8);
        put16(directory, 0);
        put16(directory, dos_time_);
        put16(directory, dos_date_);
        put32(directory, w.crc);
        put32(directory, w.size);
        put32(directory, w.size);
        put16(directory, std::uint32_t(w.name.size()));
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, w.offset);
        directory += w.name;
    }
    // The end record's size and offset fields are 32 bits, so the directory and the end record
    // must still fit below 4 GiB.
    if (directory_offset + directory.size() + kEndRecordSize > 0xffffffffLL)
        return fail(u"集合超过 4 GiB"_s);
    // Taken before the end record is appended to the same buffer, so it counts the directory
    // records alone.
    const auto directory_size = std::uint32_t(directory.size());
    put32(directory, kEndSignature);
    put16(directory, 0); // this disk
    put16(directory, 0); // the directory's disk
    // Entries on this disk and entries in total are the same, since a set is never split.
    put16(directory, std::uint32_t(entries_.size()));
    put16(directory, std::uint32_t(entries_.size()));
    put32(directory, directory_size);
    put32(directory, std::uint32_t(directory_offset));
    put16(directory, 0); // comment
    if (out_.write(directory) != directory.size())
        return fail(u"写入失败"_s);
    finished_ = true;
    return true;
}

bool write_apk_set(QIODevice &out, const QStringList &part_paths, QString *error)
{
    // Each part is named by its path's file name; a failed add stops the loop and leaves its
    // reason in writer.error().
    ApkSetWriter writer(out);
    for (const QString &path : part_paths) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly)) {
            // An unopenable file reports its full path, and finish() is never reached.
            if (error)
                *error = u"读取失败：%1"_s.arg(path);
            return false;
        }
        if (!writer.add(QFileInfo(path).fileName(), part))
            break;
    }
    // finish() runs only when every add succeeded.
    if (writer.error().isEmpty() && writer.finish())
        return true;
    if (error)
        *error = writer.error();
    return false;
}

// ---- reader ------------------------------------------------------------------------------------------

namespace {

// The words of the install failure box for what the ZIP reader refused in a set's end record or
// directory; `otherwise` for the faults without words of their own.
QString fault_reason(ZipFault fault, const QString &otherwise)
{
    switch (fault) {
    case ZipFault::Zip64:
        return u"不支持 ZIP64"_s;
    case ZipFault::MultiDisk:
        return u"分卷压缩包"_s;
    case ZipFault::DirectoryOutside:
        return u"目录位置不符"_s;
    case ZipFault::BadRecord:
        return u"目录记录损坏"_s;
    default:
        return otherwise;
    }
}

} // namespace

// A file that does not start with a local header, or with an end record as an empty archive does,
// is left as a default-constructed index, since it is not treated as a set at all. After that,
// every problem goes through refuse() and turns the index into Broken with a reason.
ApkSetIndex read_apk_set_index(QIODevice &zip)
{
    ApkSetIndex index;
    // Clearing the parts and the total keeps a Broken index from carrying a half-built listing;
    // refuse() returns a copy of the index for the caller to return.
    auto refuse = [&index](const QString &what) {
        index.kind = ApkSetIndex::Kind::Broken;
        index.reason = broken(what);
        index.parts.clear();
        index.total_size = 0;
        return index;
    };

    const std::int64_t file_size = zip.size();
    QByteArray head;
    if (!read_at(zip, 0, 4, &head))
        return index;
    const std::uint32_t magic = le32(head.constData());
    if (magic != kLocalSignature && magic != kEndSignature)
        return index;

    // The end record: the last signature from which a record and its comment reach exactly to the end.
    const std::int64_t tail_size = std::min(file_size, kEndRecordSize + kMaxCommentSize);
    QByteArray tail;
    if (!read_at(zip, file_size - tail_size, tail_size, &tail))
        return refuse(u"读取失败"_s);
    ZipFault fault = ZipFault::None;
    const std::optional<ZipEnd> end = find_zip_end(tail, file_size, &fault);
    if (!end)
        return refuse(fault_reason(fault, u"找不到目录"_s));
    // A set's directory ends where its end record starts: nothing hides between them.
    if (end->cd_offset + end->cd_size != end->record_offset)
        return refuse(u"目录位置不符"_s);
    if (end->cd_size > kMaxDirectorySize)
        return refuse(u"目录过大"_s);
    const std::int64_t directory_offset = end->cd_offset;
    QByteArray directory;
    if (!read_at(zip, directory_offset, end->cd_size, &directory))
        return refuse(u"目录不完整"_s);

    struct Entry {
        ZipEntry zip;
        QString name;
        std::int64_t data_offset = 0;
    };
    std::vector<Entry> entries;
    QSet<QString> seen;
    qsizetype at = 0;
    // The count comes from the end record, and each record read moves at past itself.
    for (int i = 0; i < end->entries; ++i) {
        std::optional<ZipEntry> record = read_zip_record(directory, at, &at, &fault);
        if (!record)
            return refuse(fault_reason(fault, u"目录不完整"_s));
        Entry e;
        e.zip = std::move(*record);

        // Every name is decoded as UTF-8 whether or not the UTF-8 flag is set, and any invalid
        // sequence refuses the set.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        e.name = utf8.decode(e.zip.name);
        if (utf8.hasError())
            return refuse(u"条目名称不是 UTF-8"_s);
        if (is_hostile_entry_name(e.name)) {
            // Set before refusing, so the Broken index still reports that the file claimed to be a
            // set.
            index.claims_set = true;
            return refuse(u"条目路径不安全：%1"_s.arg(e.name));
        }
        // Letter case ignored: unpacked on Windows, "Base.apk" and "base.apk" are one file.
        const QString key = e.name.toLower();
        if (seen.contains(key))
            return refuse(u"条目重复：%1"_s.arg(e.name));
        seen.insert(key);
        // Encryption refuses the set for any entry, not only for the .apk ones.
        if (e.zip.flags & kFlagEncrypted)
            return refuse(u"条目已加密：%1"_s.arg(e.name));
        entries.push_back(std::move(e));
    }
    // Bytes left after the counted records mean that the count and the directory size disagree.
    if (at != directory.size())
        return refuse(u"目录大小不符"_s);
    // A file claims to be a set when any entry is a .apk name at the top level.
    index.claims_set = std::any_of(entries.begin(), entries.end(), [](const Entry &e) {
        return !e.name.contains(u'/') && e.name.endsWith(u".apk"_s, Qt::CaseInsensitive);
    });

    // Every local header must agree with its directory record, and the entries' data must lie between
    // the start of the file and the directory, each after the one before.
    for (Entry &e : entries) {
        // Each local header's 30 fixed bytes must end at or before the directory starts.
        if (e.zip.local_offset + kLocalHeaderSize > directory_offset)
            return refuse(u"条目位置不符：%1"_s.arg(e.name));
        // The fixed header and the name, as far as they lie before the directory.
        const std::int64_t header_size =
            std::min<std::int64_t>(kLocalHeaderSize + e.zip.name.size(), directory_offset - e.zip.local_offset);
        QByteArray local;
        if (!read_at(zip, e.zip.local_offset, header_size, &local))
            return refuse(u"条目位置不符：%1"_s.arg(e.name));
        const std::optional<std::int64_t> data_offset = zip_data_offset(local, e.zip, &fault);
        if (!data_offset && fault == ZipFault::LocalHeader)
            return refuse(u"条目头损坏：%1"_s.arg(e.name));
        // Any other failure, or data that starts past the directory, is reported as a name
        // mismatch.
        if (!data_offset || *data_offset > directory_offset)
            return refuse(u"条目名称不符：%1"_s.arg(e.name));
        e.data_offset = *data_offset;
        const char *l = local.constData();
        // The method sits at +8, the flags at +6, and the CRC and sizes at +14, +18 and +22; with
        // the data-descriptor flag set these three may legitimately be zero, so only then are they
        // left uncompared.
        if (le16(l + 8) != e.zip.method)
            return refuse(u"条目头不符：%1"_s.arg(e.name));
        if (!(le16(l + 6) & kFlagDataDescriptor) &&
            (le32(l + 14) != e.zip.crc32 || le32(l + 18) != e.zip.compressed_size || le32(l + 22) != e.zip.size))
            return refuse(u"条目大小不符：%1"_s.arg(e.name));
        // With the check at 790, this places each entry's data wholly before the directory.
        if (e.data_offset + e.zip.compressed_size > directory_offset)
            return refuse(u"条目超出文件：%1"_s.arg(e.name));
    }
    std::vector<const Entry *> by_offset;
    for (const Entry &e : entries)
        by_offset.push_back(&e);
    // Sorted by header offset, each entry's data must end at or before the next header; data
    // running from 30 to 130 with the next header at 120 is refused.
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Entry *a, const Entry *b) { return a->zip.local_offset < b->zip.local_offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i - 1]->data_offset + by_offset[i - 1]->zip.compressed_size > by_offset[i]->zip.local_offset)
            return refuse(u"条目互相重叠：%1"_s.arg(by_offset[i]->name));
    }

    // Only top-level .apk entries become parts; other entries were checked above but are not
    // listed.
    for (const Entry &e : entries) {
        if (e.name.contains(u'/') || !e.name.endsWith(u".apk"_s, Qt::CaseInsensitive))
            continue;
        if (!is_apk_set_part_name(e.name))
            return refuse(u"APK名称无效：%1"_s.arg(e.name));
        // Only stored (0) and deflated (8) parts are accepted.
        if (e.zip.method != 0 && e.zip.method != 8)
            return refuse(u"不支持的压缩方式：%1"_s.arg(e.name));
        if (e.zip.method == 0 && e.zip.compressed_size != e.zip.size)
            return refuse(u"条目大小不符：%1"_s.arg(e.name));
        // A part shorter than four bytes cannot hold the signature.
        if (e.zip.size < 4)
            return refuse(u"%1 不是APK文件"_s.arg(e.name));
        // A stored part's signature is checked now; a deflated part's is checked only when
        // read_apk_set_part() inflates it.
        if (e.zip.method == 0) {
            QByteArray first;
            if (!read_at(zip, e.data_offset, 4, &first) || !starts_as_zip(first.constData()))
                return refuse(u"%1 不是APK文件"_s.arg(e.name));
        }
        if (index.parts.size() >= kMaxApkSetParts)
            return refuse(u"APK文件过多"_s);
        // The sum of uncompressed sizes, which extract_apk_set() compares with the folder's free
        // space.
        index.total_size += e.zip.size;
        if (index.total_size > kMaxApkSetBytes)
            return refuse(u"APK文件共超过 4 GiB"_s);
        ApkSetPart part;
        part.name = e.name;
        part.method = e.zip.method;
        part.crc32 = e.zip.crc32;
        part.compressed_size = e.zip.compressed_size;
        part.size = e.zip.size;
        part.data_offset = e.data_offset;
        index.parts.append(part);
    }
    if (index.parts.isEmpty()) {
        index.kind = ApkSetIndex::Kind::NoApk;
        index.reason = u"文件中没有APK"_s;
        return index;
    }
    index.kind = ApkSetIndex::Kind::Set;
    return index;
}

// Streams a part's uncompressed bytes into sink and then checks their size, CRC and signature; the
// sink has already received every byte when those checks fail, so a false result means its output
// must be discarded, as extract_apk_set() does.
bool read_apk_set_part(QIODevice &zip, const ApkSetPart &part,
                       const std::function<bool(const char *, std::size_t)> &sink, QString *reason)
{
    auto refuse = [reason, &part](const QString &what) {
        if (reason)
            *reason = broken(u"%1：%2"_s.arg(part.name, what));
        return false;
    };
    if (part.data_offset < 0 || part.data_offset > zip.size() || part.compressed_size > zip.size() - part.data_offset ||
        !zip.seek(part.data_offset))
        return refuse(u"数据不完整"_s);

    std::uint32_t crc = 0;
    std::int64_t produced = 0;
    char first[4] = {};
    // Copies the first four output bytes wherever the chunk boundaries fall: chunks of 2 and then
    // 5 bytes fill first[0..1] and then first[2..3].
    auto take = [&](const char *data, std::size_t n) {
        for (std::size_t i = 0; i < n && produced + std::int64_t(i) < 4; ++i)
            first[produced + std::int64_t(i)] = data[i];
        crc = zip_crc32(data, n, crc);
        produced += std::int64_t(n);
        return sink(data, n);
    };

    std::int64_t left = part.compressed_size;
    // Reads are capped at the bytes of compressed data still left, so neither copying nor
    // inflating runs into the next entry; 0 signals both the end and a read error.
    auto source = [&zip, &left](char *buffer, std::size_t capacity) -> std::size_t {
        const qint64 want = qint64(std::min<std::int64_t>(left, std::int64_t(capacity)));
        if (want <= 0)
            return 0;
        const qint64 n = zip.read(buffer, want);
        if (n <= 0)
            return 0;
        left -= n;
        return std::size_t(n);
    };

    if (part.method == 0) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            const std::size_t n = source(buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (!take(buffer.data(), n))
                return refuse(u"写入失败"_s);
        }
        // Data left unread means the device ended or failed early.
        if (left != 0)
            return refuse(u"数据不完整"_s);
    } else if (part.method == 8) {
        std::int64_t consumed = 0;
        // The expected size is passed as the output limit, so inflation that would grow past the
        // recorded size stops as TooLong.
        switch (zip_inflate(source, take, part.size, &consumed)) {
        case InflateResult::Whole:
            break;
        case InflateResult::Refused:
            return refuse(u"写入失败"_s);
        case InflateResult::TooLong:
            return refuse(u"解压后大于目录所记"_s);
        case InflateResult::Corrupt:
            return refuse(u"压缩数据损坏"_s);
        }
        // The deflate stream must use exactly the recorded compressed size, so bytes left over
        // after it are refused.
        if (consumed != std::int64_t(part.compressed_size))
            return refuse(u"压缩数据长度不符"_s);
    } else {
        return refuse(u"不支持的压缩方式"_s);
    }
    if (produced != std::int64_t(part.size))
        return refuse(u"大小不符"_s);
    if (crc != part.crc32)
        return refuse(u"CRC 校验失败"_s);
    if (produced < 4 || !starts_as_zip(first))
        return refuse(u"不是APK文件"_s);
    return true;
}

QStringList extract_apk_set(QIODevice &zip, const ApkSetIndex &index, const QString &folder, QString *reason)
{
    QStringList written;
    auto give_up = [&written](QString *why, const QString &text) {
        for (const QString &path : std::as_const(written))
            QFile::remove(path);
        if (why && !text.isEmpty())
            *why = text;
        return QStringList();
    };
    // An index that is not a Set passes on its own reason, falling back to a no-APK message when
    // it has none.
    if (index.kind != ApkSetIndex::Kind::Set || index.parts.isEmpty())
        return give_up(reason, index.reason.isEmpty() ? u"文件中没有APK"_s : index.reason);
    const QStorageInfo storage(folder);
    // The space check is skipped when the storage cannot be queried or reports a negative amount.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < index.total_size)
        return give_up(reason, u"临时文件夹空间不足"_s);

    const QDir dir(folder);
    for (const ApkSetPart &part : index.parts) {
        const QString path = dir.filePath(part.name);
        QFile file(path);
        // NewOnly: a name that exists already (a link planted there included) is never opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return give_up(reason, u"无法写入临时文件：%1"_s.arg(part.name));
        // The path is listed before any data is written, so a partly written file is removed on
        // failure.
        written.append(path);
        QString why;
        const bool ok = read_apk_set_part(
            zip, part, [&file](const char *data, std::size_t n) { return file.write(data, qint64(n)) == qint64(n); },
            &why);
        // Closing before checking the error lets a failure at flush time count as well.
        file.close();
        if (!ok || file.error() != QFileDevice::NoError)
            return give_up(reason, why.isEmpty() ? u"无法写入临时文件：%1"_s.arg(part.name) : why);
    }
    return written;
}

// Succeeds only when the stream ends within max_output bytes and uses up the whole input; output
// is cleared first, and on failure it may hold part of the result.
bool inflate_raw(const QByteArray &input, QByteArray *output, std::int64_t max_output)
{
    output->clear();
    qsizetype at = 0;
    // Hands out the input in pieces of at most capacity bytes, returning 0 once it is exhausted.
    auto source = [&input, &at](char *buffer, std::size_t capacity) -> std::size_t {
        const qsizetype n = std::min<qsizetype>(input.size() - at, qsizetype(capacity));
        std::copy_n(input.constData() + at, n, buffer);
        at += n;
        return std::size_t(n);
    };
    auto sink = [output](const char *data, std::size_t n) {
        output->append(data, qsizetype(n));
        return true;
    };
    std::int64_t consumed = 0;
    return zip_inflate(source, sink, max_output, &consumed) == InflateResult::Whole && consumed == input.size();
}

} // namespace korvantis
