/*
 * Implements the chunk gate and the string pool reader. chunk_at() decides whether the bytes at an
 * offset form an acceptable chunk, and StringPool::read() takes such a chunk, checks its header
 * and both index arrays, and keeps only offsets. read() runs span() on every string up front, so
 * later at() and equals() calls on the same bytes only repeat span()'s checks against the stored
 * offsets. Bad input shows up as an empty optional or as false, never as a read outside the view.
 */
#include "apk/resource_chunks.h"

namespace korvantis::resources {

std::optional<Chunk> chunk_at(QByteArrayView data, qsizetype at, qsizetype end, std::uint16_t min_header)
{
    // Checked before any field is read: with at least 8 bytes between `at` and `end`, the three
    // reads below stay inside `data`.
    if (at < 0 || end > data.size() || at > end || end - at < 8)
        return std::nullopt;
    Chunk chunk;
    chunk.offset = at;
    chunk.type = u16_at(data, at);
    chunk.header_size = u16_at(data, at + 2);
    chunk.size = u32_at(data, at + 4);
    if (chunk.header_size < min_header || chunk.header_size < 8 || chunk.header_size > chunk.size)
        return std::nullopt;
    // Example: a header of 12 with a size of 26 fails here, since 26 & 3 is 2.
    if (((chunk.header_size | chunk.size) & 0x3u) != 0)
        return std::nullopt;
    // The size is compared as qsizetype, so a stated size near 2^32 cannot wrap. A chunk of 40
    // bytes at 100 with `end` at 120 fails.
    if (qsizetype(chunk.size) > end - at)
        return std::nullopt;
    return chunk;
}

std::optional<StringPool> StringPool::read(QByteArrayView data, const Chunk &chunk)
{
    if (chunk.type != kStringPoolType || chunk.header_size < kPoolHeader)
        return std::nullopt;
    const std::uint32_t string_count = u32_at(data, chunk.offset + 8);
    const std::uint32_t style_count = u32_at(data, chunk.offset + 12);
    const std::uint32_t flags = u32_at(data, chunk.offset + 16);
    const std::uint32_t strings_start = u32_at(data, chunk.offset + 20);
    const std::uint32_t styles_start = u32_at(data, chunk.offset + 24);

    // Both index arrays must fit in the chunk after its header; checked in 64 bits before any use.
    const std::uint64_t index_bytes = (std::uint64_t(string_count) + style_count) * 4;
    // chunk_at() already ensured header_size <= size, so the subtraction cannot wrap. Example: 3
    // strings and 1 style need 16 bytes after the header.
    if (index_bytes > std::uint64_t(chunk.size - chunk.header_size))
        return std::nullopt;

    StringPool pool;
    pool.count_ = string_count;
    pool.utf8_ = (flags & kUtf8Flag) != 0;
    pool.index_at_ = chunk.body();
    // An empty pool leaves both string offsets at 0. span() then refuses every index, because
    // count_ is 0.
    if (string_count > 0) {
        // As in ResourceTypes.cpp, the strings end where the styles begin when there are styles.
        const std::uint32_t strings_end = style_count > 0 ? styles_start : chunk.size;
        // The strings area must begin after the header and both index arrays, and must hold at
        // least one byte before its end.
        if (strings_start < chunk.header_size + index_bytes || strings_start >= strings_end
            || strings_end > chunk.size)
            return std::nullopt;
        pool.strings_at_ = chunk.offset + qsizetype(strings_start);
        pool.strings_end_ = chunk.offset + qsizetype(strings_end);
        // Validating every string here is what lets at() and equals() trust their index check
        // alone.
        for (std::uint32_t i = 0; i < string_count; ++i) {
            if (!pool.span(data, i))
                return std::nullopt;
        }
    }
    // Only the start of the styles is checked; their contents are never read.
    if (style_count > 0 && styles_start >= chunk.size)
        return std::nullopt;
    return pool;
}

std::optional<StringPool::Span> StringPool::span(QByteArrayView data, std::uint32_t index) const
{
    if (index >= count_)
        return std::nullopt;
    // The index array was checked to fit in the chunk, so this read is in bounds for any index
    // below count_.
    const std::uint32_t relative = u32_at(data, index_at_ + qsizetype(index) * 4);
    if (relative >= std::uint32_t(strings_end_ - strings_at_))
        return std::nullopt;
    qsizetype p = strings_at_ + qsizetype(relative);
    const qsizetype end = strings_end_;
    Span s;
    if (utf8_) {
        // Two lengths, each one byte, or two when the first has its high bit set: UTF-16 units, then bytes.
        auto length = [&](qsizetype &value) {
            // Example: the bytes 0x81 0x05 give ((0x81 & 0x7f) << 8) | 5 = 261.
            if (p >= end)
                return false;
            value = u8_at(data, p++);
            if (value & 0x80) {
                if (p >= end)
                    return false;
                value = ((value & 0x7f) << 8) | u8_at(data, p++);
            }
            return true;
        };
        if (!length(s.units) || !length(s.bytes))
            return std::nullopt;
        s.at = p;
    } else {
        // One UTF-16 unit of length, or two when the first has its high bit set.
        if (end - p < 2)
            return std::nullopt;
        s.units = u16_at(data, p);
        p += 2;
        if (s.units & 0x8000) {
            if (end - p < 2)
                return std::nullopt;
            // Example: the units 0x8001 and 0x0002 give (1 << 16) | 2 = 65538 units.
            s.units = ((s.units & 0x7fff) << 16) | u16_at(data, p);
            p += 2;
        }
        s.bytes = s.units * 2;
        s.at = p;
    }
    // For UTF-16, `bytes` is twice the stated units, so a length that runs past the strings area
    // is refused here as well.
    if (s.bytes > end - s.at)
        return std::nullopt;
    return s;
}

std::optional<QString> StringPool::at(QByteArrayView data, std::uint32_t index) const
{
    const std::optional<Span> s = span(data, index);
    if (!s)
        return std::nullopt;
    if (utf8_)
        return QString::fromUtf8(data.sliced(s->at, s->bytes));
    // Each stored unit becomes one QChar as it is, so surrogate pairs come out as the two units
    // the pool holds.
    QString text(s->units, Qt::Uninitialized);
    for (qsizetype i = 0; i < s->units; ++i)
        text[i] = QChar(u16_at(data, s->at + i * 2));
    return text;
}

bool StringPool::equals(QByteArrayView data, std::uint32_t index, QStringView text) const
{
    const std::optional<Span> s = span(data, index);
    // A UTF-8 string takes at most three bytes per UTF-16 unit; more is a lying prefix, not a match.
    if (!s || s->units != text.size() || (utf8_ && s->bytes > 3 * text.size()))
        return false;
    if (utf8_)
        return QString::fromUtf8(data.sliced(s->at, s->bytes)) == text;
    for (qsizetype i = 0; i < s->units; ++i) {
        if (u16_at(data, s->at + i * 2) != text[i].unicode())
            return false;
    }
    return true;
}

} // namespace korvantis::resources
