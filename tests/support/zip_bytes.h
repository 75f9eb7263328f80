/*
 * Builds ZIP archive bytes by hand for tests. The put and set helpers write little-endian fields.
 * crc_of and raw_deflate produce the checksum and compressed data that entries carry. Zip gathers
 * entries and then lays out all local records, then the central directory, then the end record.
 * While doing so it keeps each record's offset, so a test can patch any field afterwards with
 * set16 or set32.
 */
#pragma once
// Hand-made ZIP archives for tests that build or patch them: little-endian fields, zlib's CRC-32 and raw
// deflate, and an archive built record by record.

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <zlib.h>

#include <utility>

namespace testzip {

inline void put16(QByteArray &b, quint32 v)
{
    // Low byte first, and bits above 16 are dropped: 0x1234 becomes 0x34 0x12.
    b.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}
inline void put32(QByteArray &b, quint32 v)
{
    // The low half goes first, so 0x04034b50 is written as 50 4b 03 04.
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
inline void set16(QByteArray &b, qsizetype at, quint32 v)
{
    QByteArray f;
    put16(f, v);
    // Overwrites exactly 2 bytes at the given offset, so the archive's size and every recorded
    // offset stay the same.
    b.replace(at, 2, f);
}
inline void set32(QByteArray &b, qsizetype at, quint32 v)
{
    QByteArray f;
    put32(f, v);
    b.replace(at, 4, f);
}

inline quint32 crc_of(const QByteArray &data)
{
    // The checksum runs over the whole buffer, starting from zlib's initial value 0.
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

// A raw deflate stream as a ZIP holds it, made by zlib's own deflate.
inline QByteArray raw_deflate(const QByteArray &data, int level = 9)
{
    z_stream z{};
    // Negative window bits ask zlib for a raw stream with no zlib header or checksum, which is
    // what method 8 holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2 failed");
    // deflateBound sizes the buffer so that a single Z_FINISH call can finish the stream.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate did not finish");
    // Keeps only the bytes that deflate actually produced.
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// An archive built field by field; the offsets of its records let a test make any of them lie.
struct Zip {
    struct Entry {
        QByteArray name;
        QByteArray stored; // the bytes as they lie in the file
        quint16 method = 0;
        quint16 flags = 0;
        quint32 crc = 0;
        // size is the uncompressed length. The compressed length is taken from stored when the
        // archive is built.
        quint32 size = 0;
        QByteArray local_extra;   // zipalign pads here
        QByteArray central_extra; // differs from the local one
        QByteArray comment;
    };
    QList<Entry> entries;
    QByteArray archive_comment;
    // local_at and record_at hold one offset per entry, refilled by each build.
    QList<qsizetype> local_at;
    QList<qsizetype> record_at;
    qsizetype directory_at = 0;
    qsizetype end_at = 0;

    Zip &add(const QByteArray &name, const QByteArray &data)
    {
        entries.append({name, data, 0, 0, crc_of(data), quint32(data.size()), {}, {}, {}});
        return *this;
    }
    Zip &add_deflated(const QByteArray &name, const QByteArray &data)
    {
        // crc and size describe the original data, while stored holds its deflated form.
        entries.append({name, raw_deflate(data), 8, 0, crc_of(data), quint32(data.size()), {}, {}, {}});
        return *this;
    }

    QByteArray build()
    {
        QByteArray out;
        local_at.clear();
        record_at.clear();
        for (const Entry &e : std::as_const(entries)) {
            local_at.append(out.size());
            put32(out, 0x04034b50);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            // Time and date are always zero.
            put32(out, 0);
            put32(out, e.crc);
            put32(out, quint32(e.stored.size()));
            put32(out, e.size);
            put16(out, quint32(e.name.size()));
            put16(out, quint32(e.local_extra.size()));
            out += e.name + e.local_extra + e.stored;
        }
        // As an example, a single stored entry "a" holding "xy" takes 30+1+2 bytes, so
        // directory_at is 33. Its central record adds 46+1 bytes, so end_at is 80. The 22-byte end
        // record then gives 102 bytes in all.
        directory_at = out.size();
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &e = entries.at(i);
            record_at.append(out.size());
            put32(out, 0x02014b50);
            put16(out, 20);
            put16(out, 20);
            put16(out, e.flags);
            put16(out, e.method);
            put32(out, 0);
            put32(out, e.crc);
            put32(out, quint32(e.stored.size()));
            put32(out, e.size);
            put16(out, quint32(e.name.size()));
            put16(out, quint32(e.central_extra.size()));
            put16(out, quint32(e.comment.size()));
            put32(out, 0); // disk, internal attributes
            // External attributes, always zero.
            put32(out, 0);
            // Points each central record back at its local header.
            put32(out, quint32(local_at.at(i)));
            out += e.name + e.central_extra + e.comment;
        }
        end_at = out.size();
        put32(out, 0x06054b50);
        put32(out, 0);
        // The entry count on this disk and the total count are the same, because all entries are
        // on one disk.
        put16(out, quint32(entries.size()));
        put16(out, quint32(entries.size()));
        // The directory's size is the number of bytes from directory_at up to the end record.
        put32(out, quint32(end_at - directory_at));
        put32(out, quint32(directory_at));
        put16(out, quint32(archive_comment.size()));
        return out + archive_comment;
    }
};

} // namespace testzip
