/*
 * Reads and writes APK sets: ZIP archives whose top-level entries ending in ".apk" are the parts.
 * ApkSetWriter stores each part uncompressed. It streams the part once, then seeks back to patch
 * the CRC and sizes into the local header, and finish() appends the central directory and end
 * record. read_apk_set_index checks the archive's structure from the end record through every
 * directory record and local header, then lists the parts with their data offsets.
 * read_apk_set_part streams one listed part through a sink, using the private Inflater for
 * deflated data, and checks size, CRC and ZIP magic. extract_apk_set writes all parts into a
 * folder; inflate_raw runs the same Inflater over a buffer held in memory.
 */
#include "apps/apk_set.h"

#include "apps/batch_rules.h"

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
#include <array>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

// Signatures and fixed sizes of the local header, central directory record and end record; each
// size excludes the name, extra and comment fields that follow the fixed part.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::int64_t kLocalHeaderSize = 30;
constexpr std::int64_t kCentralHeaderSize = 46;
constexpr std::int64_t kEndRecordSize = 22;
// Largest comment the end record's 16-bit length field can declare, so the end record must lie
// within the last 22 + 65,535 bytes of the file.
constexpr std::int64_t kMaxCommentSize = 0xffff;
// Far more than any set needs (a few dozen entries), small enough to read at once.
constexpr std::int64_t kMaxDirectorySize = 16 << 20;
// General-purpose flag bits: the entry is encrypted, its sizes follow its data in a descriptor,
// its name is UTF-8.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// Size of the Inflater's input buffer, its staged output, and the copy buffers of the writer and
// reader.
constexpr std::size_t kChunk = 64 * 1024;

// Lookup table for zip_crc32 with one entry per byte value: each byte shifted through eight steps
// of the reflected polynomial. It is built at compile time.
constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

// Little-endian reads through unsigned char, so bytes of 0x80 and above are not sign-extended;
// callers must make sure 2 or 4 bytes are readable at p.
std::uint16_t le16(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint16_t(u[0] | u[1] << 8);
}

std::uint32_t le32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

// Low byte first, as ZIP stores every field; put32 writes the low 16 bits and then the high 16
// bits.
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

// An APK is itself a ZIP, so its data must begin with a local header signature; the caller must
// supply at least 4 bytes.
bool starts_as_zip(const char *p)
{
    return le32(p) == kLocalSignature;
}

// Reads exactly `size` bytes at `offset`; false when the device has fewer.
bool read_at(QIODevice &dev, std::int64_t offset, std::int64_t size, QByteArray *out)
{
    // The range is checked against the device size before seeking, written as size > size() -
    // offset so the sum cannot overflow; a range past the end fails instead of giving a short
    // read.
    if (offset < 0 || size < 0 || offset > dev.size() || size > dev.size() - offset || !dev.seek(offset))
        return false;
    *out = dev.read(size);
    return out->size() == size;
}

// A name is hostile when, unpacked by any tool, it could land outside the folder it is unpacked into.
bool is_hostile_entry_name(const QString &name)
{
    // Examples: "/x.apk", "a\\b.apk", "C:x.apk" and a name with a tab are refused; the
    // drive-letter test applies only to ASCII letters.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\'))
        return true;
    if (name.size() >= 2 && name.at(1) == u':' && name.at(0).unicode() < 0x80 && name.at(0).isLetter())
        return true;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    // Only a whole segment of exactly ".." counts: "a/../x.apk" is refused, "a..b.apk" is not.
    const QStringList segments = name.split(u'/');
    return std::any_of(segments.begin(), segments.end(), [](const QString &s) { return s == u".."_s; });
}

// Wraps a specific reason in the message that the file is not a complete APK set; every refusal in
// this file goes through it.
QString broken(const QString &what)
{
    return u"文件不是完整的APK集合（%1）"_s.arg(what);
}

// ---- inflate (RFC 1951), streaming, every read and write checked ------------------------------------

// A canonical Huffman code as deflate sends it: how many codes have each length, and the symbols in
// code order. Decoding walks the lengths one bit at a time.
struct Huffman {
    // count[len] is the number of codes of each bit length from 1 to 15. symbol lists the symbols
    // ordered by code, with 320 slots to hold the largest alphabet given to build.
    std::array<std::uint16_t, 16> count{};
    std::array<std::uint16_t, 320> symbol{};

    // False for a code with more codes of some length than the length allows (over-subscribed). An
    // incomplete code is accepted; reading one of its unused codes is an error when it happens.
    bool build(const std::uint8_t *lengths, int n)
    {
        // Length 0 means the symbol is unused, so count[0] is cleared after the tally and those
        // symbols are left out of the symbol list.
        count.fill(0);
        for (int i = 0; i < n; ++i)
            ++count[lengths[i]];
        count[0] = 0;
        // left counts the codes still free at each length. Three codes of length 1 give left = 1*2
        // - 3 = -1, which is refused.
        int left = 1;
        for (int len = 1; len < 16; ++len) {
            left = left * 2 - count[len];
            if (left < 0)
                return false;
        }
        // next[len] is where codes of that length start in symbol. For lengths {2,1,3,3}:
        // next[1]=0, next[2]=1, next[3]=2, so symbol becomes {1,0,2,3}.
        std::array<std::uint16_t, 16> next{};
        for (int len = 1; len < 15; ++len)
            next[len + 1] = std::uint16_t(next[len] + count[len]);
        for (int i = 0; i < n; ++i) {
            if (lengths[i] != 0)
                symbol[next[lengths[i]]++] = std::uint16_t(i);
        }
        return true;
    }
};

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Pulls input through Source in pieces of up to kChunk bytes and hands output to Sink in pieces of
// up to kChunk bytes. It keeps the last 32 KiB of output in a ring window for back-references.
// Output is refused once it would pass max_output, and overflowed() then reports true. Any false
// return from run() stops decoding where it is.
class Inflater
{
public:
    using Source = std::function<std::size_t(char *, std::size_t)>; // 0 at the end of the input
    using Sink = std::function<bool(const char *, std::size_t)>;

    Inflater(Source source, Sink sink, std::int64_t max_output)
        : source_(std::move(source)), sink_(std::move(sink)), max_output_(max_output), in_(kChunk), staged_()
    {
        staged_.reserve(kChunk);
    }

    // Decodes one whole stream. Afterwards consumed() is the number of input bytes it took.
    bool run()
    {
        // Each block starts with 3 bits: bit 0 marks the last block, and the next two give its
        // type (0 stored, 1 fixed codes, 2 dynamic codes). Type 3 is refused.
        bool last = false;
        while (!last) {
            std::uint32_t header = 0;
            if (!bits(3, &header))
                return false;
            last = header & 1;
            const std::uint32_t type = header >> 1;
            bool ok = false;
            if (type == 0)
                ok = stored_block();
            else if (type == 1)
                ok = fixed_block();
            else if (type == 2)
                ok = dynamic_block();
            else
                return fail();
            if (!ok)
                return false;
        }
        // Hands the bytes still staged at the end of the stream to the sink.
        return flush();
    }

    // This count is exact. bits() fetches only the bytes it needs, so fewer than 8 bits are ever
    // left over, and those are padding of a byte already counted. Bytes fetched into in_ but not
    // yet read are subtracted.
    std::int64_t consumed() const { return fetched_ - std::int64_t(in_len_ - in_pos_); }
    std::int64_t produced() const { return produced_; }
    bool overflowed() const { return overflowed_; }

private:
    bool fail() { return false; }

    // Refills in_ from the source when it is used up; a source returning 0 ends the input, and any
    // read after that fails.
    bool next_byte(std::uint8_t *byte)
    {
        if (in_pos_ == in_len_) {
            in_len_ = source_(in_.data(), in_.size());
            in_pos_ = 0;
            fetched_ += std::int64_t(in_len_);
            if (in_len_ == 0)
                return false;
        }
        *byte = std::uint8_t(in_[in_pos_++]);
        return true;
    }

    // Deflate packs values least significant bit first. New bytes go above the bits still held,
    // and the low n bits are taken off. n==32 is special-cased because shifting by 32 is
    // undefined.
    bool bits(int n, std::uint32_t *value)
    {
        while (bit_count_ < n) {
            std::uint8_t byte = 0;
            if (!next_byte(&byte))
                return false;
            bit_buffer_ |= std::uint32_t(byte) << bit_count_;
            bit_count_ += 8;
        }
        *value = n == 0 ? 0 : bit_buffer_ & ((std::uint32_t(1) << n) - 1);
        bit_buffer_ = n == 32 ? 0 : bit_buffer_ >> n;
        bit_count_ -= n;
        return true;
    }

    // Deflate sends Huffman codes most significant bit first, so the code grows one bit per step.
    // Example with lengths {2,1,3,3}: bits 1,0 give code 1 (not below first 0 + count 1), then
    // code 2, first 2, count 1, so symbol[1+0] = 0.
    bool decode(const Huffman &h, int *symbol)
    {
        int code = 0;
        int first = 0;
        int index = 0;
        for (int len = 1; len < 16; ++len) {
            std::uint32_t bit = 0;
            if (!bits(1, &bit))
                return false;
            code |= int(bit);
            const int count = h.count[len];
            if (code - first < count) {
                *symbol = h.symbol[index + code - first];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return false; // an unused code of an incomplete table
    }

    // Every output byte goes into the window for later back-references and into the staging
    // buffer. The buffer is flushed to the sink when it reaches kChunk, so a sink refusal surfaces
    // here.
    bool put(std::uint8_t byte)
    {
        if (produced_ >= max_output_) {
            overflowed_ = true;
            return false;
        }
        window_[window_pos_++ & kWindowMask] = byte;
        ++produced_;
        staged_.push_back(char(byte));
        return staged_.size() < kChunk || flush();
    }

    bool flush()
    {
        if (staged_.empty())
            return true;
        if (!sink_(staged_.data(), staged_.size()))
            return false;
        staged_.clear();
        return true;
    }

    bool stored_block()
    {
        // Stored blocks start on a byte boundary. At most 7 bits are ever held, so clearing them
        // drops only the current byte's padding.
        bit_buffer_ = 0; // the rest of the current byte is padding
        bit_count_ = 0;
        std::uint8_t b[4];
        for (auto &x : b) {
            if (!next_byte(&x))
                return false;
        }
        const unsigned len = unsigned(b[0] | b[1] << 8);
        const unsigned nlen = unsigned(b[2] | b[3] << 8);
        // NLEN must be the ones' complement of LEN: LEN 5 (0x0005) needs NLEN 0xfffa.
        if ((len ^ 0xffffu) != nlen)
            return false;
        for (unsigned i = 0; i < len; ++i) {
            std::uint8_t x = 0;
            if (!next_byte(&x) || !put(x))
                return false;
        }
        return true;
    }

    // Decodes literal/length and distance symbols until end of block (256). Symbols 257 to 285
    // select a length and 286 or 287 are refused. Each length is followed by a distance symbol and
    // its extra bits.
    bool codes(const Huffman &lengths, const Huffman &distances)
    {
        for (;;) {
            int symbol = 0;
            if (!decode(lengths, &symbol))
                return false;
            if (symbol < 256) {
                if (!put(std::uint8_t(symbol)))
                    return false;
                continue;
            }
            if (symbol == 256)
                return true;
            // Example: symbol 266 becomes index 9, base 13 with 1 extra bit, so a length of 13 or
            // 14; symbol 285 (index 28) is always 258.
            symbol -= 257;
            if (symbol >= int(kLengthBase.size()))
                return false;
            std::uint32_t extra = 0;
            if (!bits(kLengthExtra[symbol], &extra))
                return false;
            const int length = kLengthBase[symbol] + int(extra);
            int dist_symbol = 0;
            if (!decode(distances, &dist_symbol) || dist_symbol >= int(kDistanceBase.size()))
                return false;
            if (!bits(kDistanceExtra[dist_symbol], &extra))
                return false;
            // Example: distance symbol 4 has base 5 and 1 extra bit, so 5 or 6. The largest is
            // 24577 + 8191 = 32768, which the window still holds.
            const std::int64_t distance = kDistanceBase[dist_symbol] + std::int64_t(extra);
            if (distance > produced_) // reaches back before the start of the output
                return false;
            // Bytes are copied one at a time and put() advances window_pos_, so a distance shorter
            // than the length repeats bytes: distance 1, length 5 repeats the last byte five
            // times.
            for (int i = 0; i < length; ++i) {
                if (!put(window_[(window_pos_ - std::size_t(distance)) & kWindowMask]))
                    return false;
            }
        }
    }

    bool fixed_block()
    {
        // The fixed code's lengths: 8 bits for literals 0 to 143, 9 for 144 to 255, 7 for 256 to
        // 279, 8 for 280 to 287, and 5 bits for all 30 distances. They are built once per Inflater
        // and reused for later fixed blocks.
        if (!fixed_ready_) {
            std::array<std::uint8_t, 288> l{};
            for (int i = 0; i < 288; ++i)
                l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            std::array<std::uint8_t, 30> d{};
            d.fill(5);
            fixed_lengths_.build(l.data(), 288);
            fixed_distances_.build(d.data(), 30);
            fixed_ready_ = true;
        }
        return codes(fixed_lengths_, fixed_distances_);
    }

    bool dynamic_block()
    {
        std::uint32_t hlit = 0;
        std::uint32_t hdist = 0;
        std::uint32_t hclen = 0;
        if (!bits(5, &hlit) || !bits(5, &hdist) || !bits(4, &hclen))
            return false;
        // The header gives counts less their minimum: HLIT + 257 literal/length lengths, HDIST + 1
        // distance lengths, HCLEN + 4 code-length lengths.
        const int nlen = int(hlit) + 257;
        const int ndist = int(hdist) + 1;
        const int ncode = int(hclen) + 4;
        if (nlen > 286 || ndist > 30)
            return false;
        std::array<std::uint8_t, 19> code_lengths{};
        // Lengths of the code-length code arrive 3 bits each in kCodeLengthOrder; entries not sent
        // stay 0.
        for (int i = 0; i < ncode; ++i) {
            std::uint32_t v = 0;
            if (!bits(3, &v))
                return false;
            code_lengths[kCodeLengthOrder[i]] = std::uint8_t(v);
        }
        Huffman code_code;
        if (!code_code.build(code_lengths.data(), 19))
            return false;
        std::array<std::uint8_t, 316> lengths{};
        int i = 0;
        // Both tables' lengths are decoded as one run, so a repeat may carry over from the literal
        // lengths into the distance lengths.
        while (i < nlen + ndist) {
            int symbol = 0;
            if (!decode(code_code, &symbol))
                return false;
            if (symbol < 16) {
                lengths[i++] = std::uint8_t(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            // 16 repeats the previous length 3 to 6 times and needs a previous one. 17 writes 3 to
            // 10 zeros and 18 writes 11 to 138 zeros. A run past the declared total is refused.
            if (symbol == 16) {
                if (i == 0 || !bits(2, &repeat))
                    return false;
                value = lengths[i - 1];
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits(3, &repeat))
                    return false;
                repeat += 3;
            } else {
                if (!bits(7, &repeat))
                    return false;
                repeat += 11;
            }
            if (i + int(repeat) > nlen + ndist)
                return false;
            while (repeat-- > 0)
                lengths[i++] = value;
        }
        // Without a code for symbol 256 no end of block could ever be decoded.
        if (lengths[256] == 0) // a block that cannot end
            return false;
        Huffman lit;
        Huffman dist;
        if (!lit.build(lengths.data(), nlen) || !dist.build(lengths.data() + nlen, ndist))
            return false;
        return codes(lit, dist);
    }

    static constexpr std::size_t kWindowSize = 32768;
    static constexpr std::size_t kWindowMask = kWindowSize - 1;

    Source source_;
    Sink sink_;
    std::int64_t max_output_;
    std::vector<char> in_;
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    std::int64_t fetched_ = 0;
    std::uint32_t bit_buffer_ = 0;
    int bit_count_ = 0;
    std::array<std::uint8_t, kWindowSize> window_{};
    std::size_t window_pos_ = 0;
    std::int64_t produced_ = 0;
    std::vector<char> staged_;
    bool overflowed_ = false;
    bool fixed_ready_ = false;
    Huffman fixed_lengths_;
    Huffman fixed_distances_;
};

} // namespace

// Running CRC-32 as ZIP uses it. Start with 0 and pass each result back in to continue over the
// next piece; the inversions on entry and exit make this chaining work.
std::uint32_t zip_crc32(const char *data, std::size_t size, std::uint32_t crc)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ std::uint8_t(data[i])) & 0xff] ^ (crc >> 8);
    return ~crc;
}

bool is_apk_set_part_name(const QString &name)
{
    // Besides the extension, the name must be more than ".apk" alone, at most 200 characters, and
    // pass is_plain_file_name; the reader checks parts with the same rule.
    return name.size() <= 200 && name.endsWith(u".apk"_s, Qt::CaseInsensitive) && name.size() > 4 &&
           is_plain_file_name(name);
}

// ---- writer ------------------------------------------------------------------------------------------

ApkSetWriter::ApkSetWriter(QIODevice &out) : out_(out)
{
    // Every entry gets the construction time in MS-DOS form. The date keeps years since 1980 in
    // bits 9 to 15, clamped to 0..127, then month and day. The time keeps hour, minute and seconds
    // halved, so 59 seconds is stored as 29.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    dos_date_ = std::uint16_t(std::clamp(d.year() - 1980, 0, 127) << 9 | d.month() << 5 | d.day());
    dos_time_ = std::uint16_t(t.hour() << 11 | t.minute() << 5 | t.second() / 2);
}

// Only the first error is kept, so later refusals do not hide the cause.
bool ApkSetWriter::fail(const QString &why)
{
    if (error_.isEmpty())
        error_ = why;
    return false;
}

bool ApkSetWriter::add(const QString &name, QIODevice &source)
{
    // After any error or after finish(), every further call fails.
    if (!error_.isEmpty() || finished_)
        return fail(u"集合已结束"_s);
    if (!is_apk_set_part_name(name))
        return fail(u"部分名称无效：%1"_s.arg(name));
    // Names are compared ignoring case, as the reader does, so "Base.apk" after "base.apk" is
    // refused.
    for (const Written &w : std::as_const(entries_)) {
        if (QString::fromUtf8(w.name).compare(name, Qt::CaseInsensitive) == 0)
            return fail(u"部分名称重复：%1"_s.arg(name));
    }
    if (entries_.size() >= kMaxApkSetParts)
        return fail(u"部分过多"_s);

    // ZIP without ZIP64 stores offsets in 32 bits, so the header must start below 4 GiB and the
    // data must end below it too.
    const std::int64_t offset = out_.pos();
    if (offset < 0 || offset >= 0xffffffffLL)
        return fail(u"集合超过 4 GiB"_s);
    Written entry;
    entry.name = name.toUtf8();
    entry.offset = std::uint32_t(offset);

    // The header goes first with the CRC and sizes left zero; they are filled in once the data is
    // through, so a part is read only once.
    QByteArray header;
    // The 30-byte local header: signature, version 10, UTF-8 flag, method 0 (stored), time, date,
    // then CRC, compressed size and size left zero, name length and an empty extra field, followed
    // by the name.
    put32(header, kLocalSignature);
    put16(header, 10); // version needed: stored data
    put16(header, kFlagUtf8);
    put16(header, 0); // stored
    put16(header, dos_time_);
    put16(header, dos_date_);
    put32(header, 0);
    put32(header, 0);
    put32(header, 0);
    put16(header, std::uint32_t(entry.name.size()));
    put16(header, 0);
    header += entry.name;
    if (out_.write(header) != header.size())
        return fail(u"写入失败"_s);

    // The part is copied in kChunk pieces, and the CRC and length are accumulated on the way. A
    // read error or short write stops the part with the output left partly written.
    std::vector<char> buffer(kChunk);
    std::int64_t total = 0;
    std::uint32_t crc = 0;
    for (;;) {
        const qint64 n = source.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            return fail(u"读取失败：%1"_s.arg(name));
        if (n == 0)
            break;
        total += n;
        if (offset + std::int64_t(header.size()) + total >= 0xffffffffLL)
            return fail(u"集合超过 4 GiB"_s);
        crc = zip_crc32(buffer.data(), std::size_t(n), crc);
        if (out_.write(buffer.data(), n) != n)
            return fail(u"写入失败"_s);
    }
    entry.crc = crc;
    entry.size = std::uint32_t(total);

    QByteArray fields;
    put32(fields, entry.crc);
    put32(fields, entry.size);
    put32(fields, entry.size);
    const std::int64_t end = out_.pos();
    // The CRC sits 14 bytes into the header (signature 4, version 2, flags 2, method 2, time 2,
    // date 2). The output must be seekable, and it is returned to its end for the next part.
    if (!out_.seek(offset + 14) || out_.write(fields) != fields.size() || !out_.seek(end))
        return fail(u"写入失败"_s);
    entries_.append(entry);
    return true;
}

bool ApkSetWriter::finish()
{
    if (!error_.isEmpty() || finished_)
        return fail(u"集合已结束"_s);
    if (entries_.isEmpty())
        return fail(u"集合中没有APK文件"_s);
    // The directory starts where the last part's data ends; finish() needs at least one part
    // added.
    const std::int64_t directory_offset = out_.pos();
    QByteArray directory;
    for (const Written &w : std::as_const(entries_)) {
        // Each 46-byte record repeats the local header's fields and adds the local header's
        // offset; the names follow.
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
    // The directory and the 22-byte end record must also end within 32-bit range.
    if (directory_offset + directory.size() + kEndRecordSize > 0xffffffffLL)
        return fail(u"集合超过 4 GiB"_s);
    const auto directory_size = std::uint32_t(directory.size());
    // End record: disks 0, the same entry count twice, the directory's size and offset, and no
    // comment.
    put32(directory, kEndSignature);
    put16(directory, 0); // this disk
    put16(directory, 0); // the directory's disk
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

// Each part is stored under its file name only, without folders. The set is finished only when
// every part was added; error gets the first failure.
bool write_apk_set(QIODevice &out, const QStringList &part_paths, QString *error)
{
    ApkSetWriter writer(out);
    for (const QString &path : part_paths) {
        QFile part(path);
        if (!part.open(QIODevice::ReadOnly)) {
            if (error)
                *error = u"读取失败：%1"_s.arg(path);
            return false;
        }
        if (!writer.add(QFileInfo(path).fileName(), part))
            break;
    }
    if (writer.error().isEmpty() && writer.finish())
        return true;
    if (error)
        *error = writer.error();
    return false;
}

// ---- reader ------------------------------------------------------------------------------------------

ApkSetIndex read_apk_set_index(QIODevice &zip)
{
    // Checks the whole archive before listing anything. Any refusal marks the index Broken with a
    // reason and empties its parts. A file shorter than 4 bytes, or one starting with neither a
    // local header nor an end record, returns the index left as constructed, not marked Broken.
    ApkSetIndex index;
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
    std::int64_t end_at = -1;
    // The search goes backwards, so the last qualifying signature wins. In a 1,000-byte file with
    // no comment, tail_size is 1000 and p=978 matches, since 978 + 22 + 0 = 1000.
    for (std::int64_t p = tail_size - kEndRecordSize; p >= 0; --p) {
        const char *r = tail.constData() + p;
        if (le32(r) == kEndSignature && p + kEndRecordSize + le16(r + 20) == tail_size) {
            end_at = p;
            break;
        }
    }
    if (end_at < 0)
        return refuse(u"找不到目录"_s);
    const char *end = tail.constData() + end_at;
    const std::int64_t end_offset = file_size - tail_size + end_at;
    const std::uint16_t disk = le16(end + 4);
    const std::uint16_t directory_disk = le16(end + 6);
    const std::uint16_t entries_here = le16(end + 8);
    const std::uint16_t entries_total = le16(end + 10);
    const std::uint32_t directory_size = le32(end + 12);
    const std::uint32_t directory_offset = le32(end + 16);
    // All-ones values in these fields are ZIP64 markers, which are not read here.
    if (entries_total == 0xffff || directory_size == 0xffffffffu || directory_offset == 0xffffffffu)
        return refuse(u"不支持 ZIP64"_s);
    if (disk != 0 || directory_disk != 0 || entries_here != entries_total)
        return refuse(u"分卷压缩包"_s);
    // The directory must end exactly where the end record begins, so data prepended to the archive
    // or left between the two is refused.
    if (std::int64_t(directory_offset) + directory_size != end_offset)
        return refuse(u"目录位置不符"_s);
    if (directory_size > kMaxDirectorySize)
        return refuse(u"目录过大"_s);
    QByteArray directory;
    if (!read_at(zip, directory_offset, directory_size, &directory))
        return refuse(u"目录不完整"_s);

    struct Entry {
        QByteArray raw_name;
        QString name;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::int64_t local_offset = 0;
        std::int64_t data_offset = 0;
    };
    std::vector<Entry> entries;
    QSet<QString> seen;
    std::int64_t at = 0;
    // Records are read back to back and must fill the directory exactly, as the size check after
    // the loop ensures.
    for (int i = 0; i < entries_total; ++i) {
        if (at + kCentralHeaderSize > directory.size())
            return refuse(u"目录不完整"_s);
        const char *c = directory.constData() + at;
        if (le32(c) != kCentralSignature)
            return refuse(u"目录记录损坏"_s);
        Entry e;
        e.flags = le16(c + 8);
        e.method = le16(c + 10);
        e.crc = le32(c + 16);
        e.compressed = le32(c + 20);
        e.size = le32(c + 24);
        const std::int64_t name_len = le16(c + 28);
        // Record length is 46 plus the name, extra and comment lengths: "base.apk" with nothing
        // else is 54 bytes.
        const std::int64_t record = kCentralHeaderSize + name_len + le16(c + 30) + le16(c + 32);
        e.local_offset = le32(c + 42);
        if (at + record > directory.size())
            return refuse(u"目录不完整"_s);
        if (le16(c + 34) != 0)
            return refuse(u"分卷压缩包"_s);
        if (e.compressed == 0xffffffffu || e.size == 0xffffffffu || e.local_offset == 0xffffffffLL)
            return refuse(u"不支持 ZIP64"_s);
        e.raw_name = directory.mid(at + kCentralHeaderSize, name_len);
        at += record;

        // Stateless decoding makes any invalid UTF-8 set hasError; the name's flag bit is not
        // consulted.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        e.name = utf8.decode(e.raw_name);
        if (utf8.hasError())
            return refuse(u"条目名称不是 UTF-8"_s);
        if (is_hostile_entry_name(e.name)) {
            // claims_set is kept through the refusal, so the Broken index still says the archive
            // looked like a set.
            index.claims_set = true;
            return refuse(u"条目路径不安全：%1"_s.arg(e.name));
        }
        // Letter case ignored: unpacked on Windows, "Base.apk" and "base.apk" are one file.
        const QString key = e.name.toLower();
        if (seen.contains(key))
            return refuse(u"条目重复：%1"_s.arg(e.name));
        seen.insert(key);
        if (e.flags & kFlagEncrypted)
            return refuse(u"条目已加密：%1"_s.arg(e.name));
        entries.push_back(std::move(e));
    }
    if (at != directory.size())
        return refuse(u"目录大小不符"_s);
    // The archive claims to be a set when any top-level entry ends in ".apk", whatever it holds.
    index.claims_set = std::any_of(entries.begin(), entries.end(), [](const Entry &e) {
        return !e.name.contains(u'/') && e.name.endsWith(u".apk"_s, Qt::CaseInsensitive);
    });

    // Every local header must agree with its directory record, and the entries' data must lie between
    // the start of the file and the directory, each after the one before.
    for (Entry &e : entries) {
        QByteArray local;
        // The fixed header and the name must lie before the directory, and the local name must
        // match the directory's name byte for byte.
        if (e.local_offset + kLocalHeaderSize > directory_offset ||
            !read_at(zip, e.local_offset, kLocalHeaderSize, &local))
            return refuse(u"条目位置不符：%1"_s.arg(e.name));
        const char *l = local.constData();
        if (le32(l) != kLocalSignature)
            return refuse(u"条目头损坏：%1"_s.arg(e.name));
        const std::int64_t name_len = le16(l + 26);
        const std::int64_t extra_len = le16(l + 28);
        e.data_offset = e.local_offset + kLocalHeaderSize + name_len + extra_len;
        QByteArray local_name;
        if (e.data_offset > directory_offset ||
            !read_at(zip, e.local_offset + kLocalHeaderSize, name_len, &local_name) || local_name != e.raw_name)
            return refuse(u"条目名称不符：%1"_s.arg(e.name));
        if (le16(l + 8) != e.method)
            return refuse(u"条目头不符：%1"_s.arg(e.name));
        // With the data-descriptor flag the local CRC and sizes may be zero, so only entries
        // without it are compared.
        if (!(le16(l + 6) & kFlagDataDescriptor) &&
            (le32(l + 14) != e.crc || le32(l + 18) != e.compressed || le32(l + 22) != e.size))
            return refuse(u"条目大小不符：%1"_s.arg(e.name));
        if (e.data_offset + e.compressed > directory_offset)
            return refuse(u"条目超出文件：%1"_s.arg(e.name));
    }
    // After sorting by header offset, each entry's data must end before the next header starts;
    // otherwise the two overlap.
    std::vector<const Entry *> by_offset;
    for (const Entry &e : entries)
        by_offset.push_back(&e);
    std::sort(by_offset.begin(), by_offset.end(),
              [](const Entry *a, const Entry *b) { return a->local_offset < b->local_offset; });
    for (std::size_t i = 1; i < by_offset.size(); ++i) {
        if (by_offset[i - 1]->data_offset + by_offset[i - 1]->compressed > by_offset[i]->local_offset)
            return refuse(u"条目互相重叠：%1"_s.arg(by_offset[i]->name));
    }

    for (const Entry &e : entries) {
        // Folders, files in folders and other files are skipped; they make the set neither invalid
        // nor larger.
        if (e.name.contains(u'/') || !e.name.endsWith(u".apk"_s, Qt::CaseInsensitive))
            continue;
        if (!is_apk_set_part_name(e.name))
            return refuse(u"APK名称无效：%1"_s.arg(e.name));
        if (e.method != 0 && e.method != 8)
            return refuse(u"不支持的压缩方式：%1"_s.arg(e.name));
        if (e.method == 0 && e.compressed != e.size)
            return refuse(u"条目大小不符：%1"_s.arg(e.name));
        // A part needs at least its 4-byte signature. Stored data is checked for it here; deflated
        // data is checked when read_apk_set_part decodes it.
        if (e.size < 4)
            return refuse(u"%1 不是APK文件"_s.arg(e.name));
        if (e.method == 0) {
            QByteArray first;
            if (!read_at(zip, e.data_offset, 4, &first) || !starts_as_zip(first.constData()))
                return refuse(u"%1 不是APK文件"_s.arg(e.name));
        }
        if (index.parts.size() >= kMaxApkSetParts)
            return refuse(u"APK文件过多"_s);
        // total_size counts uncompressed sizes; extract_apk_set checks it against free disk space.
        index.total_size += e.size;
        if (index.total_size > kMaxApkSetBytes)
            return refuse(u"APK文件共超过 4 GiB"_s);
        ApkSetPart part;
        part.name = e.name;
        part.method = e.method;
        part.crc32 = e.crc;
        part.compressed_size = e.compressed;
        part.size = e.size;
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

// Streams one part from an index made by read_apk_set_index. Stored data is copied and deflated
// data is inflated, with everything sent to sink in pieces. After a failure the sink may have
// received part of the data. Fails with reason set when the data runs short or long, when the sink
// refuses, or when the size, CRC or leading ZIP signature disagree with the directory.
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
    bool refused_by_sink = false;
    // Every output piece passes here: it keeps the first 4 bytes for the signature check, extends
    // the CRC, counts bytes, then forwards the piece to the sink.
    auto take = [&](const char *data, std::size_t n) {
        for (std::size_t i = 0; i < n && produced + std::int64_t(i) < 4; ++i)
            first[produced + std::int64_t(i)] = data[i];
        crc = zip_crc32(data, n, crc);
        produced += std::int64_t(n);
        if (!sink(data, n)) {
            refused_by_sink = true;
            return false;
        }
        return true;
    };

    std::int64_t left = part.compressed_size;
    // Never reads past the part's compressed size, so the Inflater cannot run into the next entry;
    // left tracks what is still due.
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
        if (left != 0)
            return refuse(u"数据不完整"_s);
    } else if (part.method == 8) {
        // Limiting output to the recorded size makes a larger stream fail with overflowed() at the
        // first extra byte instead of filling the sink.
        Inflater inflater(source, take, part.size);
        const bool ok = inflater.run();
        if (refused_by_sink)
            return refuse(u"写入失败"_s);
        if (!ok)
            return refuse(inflater.overflowed() ? u"解压后大于目录所记"_s : u"压缩数据损坏"_s);
        // A stream that ends before its recorded compressed size is refused, as is a source that
        // stopped early.
        if (inflater.consumed() != std::int64_t(part.compressed_size))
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

// Writes every part of a Set index into folder under the part's name and returns the paths
// written. On any failure it removes the files it created and returns an empty list, with reason
// set.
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
    if (index.kind != ApkSetIndex::Kind::Set || index.parts.isEmpty())
        return give_up(reason, index.reason.isEmpty() ? u"文件中没有APK"_s : index.reason);
    const QStorageInfo storage(folder);
    // The check is skipped when free space cannot be determined; a negative value means unknown.
    if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < index.total_size)
        return give_up(reason, u"临时文件夹空间不足"_s);

    const QDir dir(folder);
    for (const ApkSetPart &part : index.parts) {
        const QString path = dir.filePath(part.name);
        QFile file(path);
        // NewOnly: a name that exists already (a link planted there included) is never opened.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return give_up(reason, u"无法写入临时文件：%1"_s.arg(part.name));
        written.append(path);
        QString why;
        const bool ok = read_apk_set_part(
            zip, part, [&file](const char *data, std::size_t n) { return file.write(data, qint64(n)) == qint64(n); },
            &why);
        // Closing before the error check catches write failures that only appear when buffered
        // data is flushed.
        file.close();
        if (!ok || file.error() != QFileDevice::NoError)
            return give_up(reason, why.isEmpty() ? u"无法写入临时文件：%1"_s.arg(part.name) : why);
    }
    return written;
}

// Decodes one raw deflate stream held in memory. The whole input must be used: trailing bytes
// after the final block count as failure, as does output past max_output. output is cleared first
// and may hold partial data after a failure.
bool inflate_raw(const QByteArray &input, QByteArray *output, std::int64_t max_output)
{
    output->clear();
    qsizetype at = 0;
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
    Inflater inflater(source, sink, max_output);
    return inflater.run() && inflater.consumed() == input.size();
}

} // namespace korvantis
