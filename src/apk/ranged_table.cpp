/*
 * Reads resource values and pool strings from a resources.arsc table of which only some byte
 * ranges are held. ByteRanges keeps the fetched pieces merged by offset. walk_chunks follows one
 * type's chunks through a read callback in 32-bit signed arithmetic and returns the pieces it
 * read. RangedTable answers lookups from the held pieces: when a range is missing it records a
 * TableNeed and returns nullopt, so the caller takes take_needs(), adds the bytes and asks again.
 * A table whose bytes contradict themselves is marked broken, which drops its needs and makes
 * every later lookup return nullopt.
 */
#include "apk/ranged_table.h"

#include <algorithm>

namespace korvantis {

namespace {

using namespace resources;

constexpr std::int64_t kFirstAsk = 4096;  // the table's header and its pool's, in one piece
constexpr std::int64_t kTopAsk = 512;     // a top-level chunk's header (a package's is 288 bytes)
constexpr std::int64_t kHeaderAsk = 256;  // most of a type chunk's header that is read
constexpr std::int64_t kStringAsk = 64;   // a string's prefix and, mostly, its bytes

// The 8-byte chunk header at the start of `head`, checked as resources::chunk_at does, within `room`
// bytes from its start.
std::optional<resources::Chunk> chunk_head(QByteArrayView head, std::int64_t at, std::int64_t room,
                                           std::uint16_t min_header)
{
    if (head.size() < 8 || room < 8)
        return std::nullopt;
    resources::Chunk c;
    c.offset = qsizetype(at);
    c.type = u16_at(head, 0);
    c.header_size = u16_at(head, 2);
    c.size = u32_at(head, 4);
    // `room` is the space left in the parent, so a chunk claiming more is refused; OR-ing
    // header_size and size tests that both are 4-aligned.
    if (c.header_size < min_header || c.header_size < 8 || c.header_size > c.size
        || ((c.header_size | c.size) & 0x3u) != 0 || std::int64_t(c.size) > room)
        return std::nullopt;
    return c;
}

// What the screen's shell makes of a number: 32-bit signed.
std::int64_t wrap32(std::int64_t v)
{
    // Keeps the low 32 bits and reads them as signed: 0xFFFFFFF0 becomes -16, and values within
    // int32 pass unchanged.
    return std::int64_t(std::int32_t(std::uint32_t(std::uint64_t(v) & 0xffffffffu)));
}

std::int64_t le(const QByteArray &b, qsizetype at, int n)
{
    std::int64_t v = 0;
    // Builds the number from its highest byte down (little-endian), then wraps it, so a 4-byte
    // field with its top bit set comes out negative.
    for (int i = n - 1; i >= 0; --i)
        v = v * 256 + std::uint8_t(b[at + i]);
    return wrap32(v);
}

} // namespace

// --- pieces ----------------------------------------------------------------------------------------------

void ByteRanges::add(std::int64_t offset, const QByteArray &bytes)
{
    if (offset < 0 || bytes.isEmpty())
        return;
    // Keeps `pieces_` free of overlapping or touching pieces, keyed by start: the new bytes absorb
    // every neighbour they reach, so view() only ever needs one piece.
    std::int64_t start = offset;
    QByteArray joined = bytes;
    // The piece before, when it reaches this one, and every piece this one reaches.
    auto it = pieces_.upper_bound(offset);
    if (it != pieces_.begin()) {
        auto before = std::prev(it);
        // The >= lets a piece that ends exactly at `offset` join as well.
        if (before->first + before->second.size() >= offset)
            it = before;
    }
    // Example: with [10,20) held, adding [15,30) starts at the piece at 10 (20 >= 15); end = 30,
    // from = 10, and the merged piece covers [10,30).
    while (it != pieces_.end() && it->first <= start + joined.size()) {
        const std::int64_t end = std::max(start + joined.size(), it->first + it->second.size());
        const std::int64_t from = std::min(start, it->first);
        QByteArray merged(qsizetype(end - from), '\0');
        std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - from));
        // The new bytes are copied last, so where they overlap held bytes the new ones win.
        std::copy(joined.begin(), joined.end(), merged.begin() + (start - from));
        start = from;
        joined = std::move(merged);
        // Erasing returns the next piece, which the loop then tests against the grown range.
        it = pieces_.erase(it);
    }
    pieces_.emplace(start, std::move(joined));
}

std::optional<QByteArrayView> ByteRanges::view(std::int64_t offset, std::int64_t length) const
{
    if (offset < 0 || length < 0)
        return std::nullopt;
    // upper_bound and a step back find the last piece starting at or before `offset`; since pieces
    // never touch, only that piece can hold the range, and a range crossing its end is not held.
    auto it = pieces_.upper_bound(offset);
    if (it == pieces_.begin())
        return std::nullopt;
    --it;
    const std::int64_t into = offset - it->first;
    if (into + length > it->second.size())
        return std::nullopt;
    return QByteArrayView(it->second).sliced(qsizetype(into), qsizetype(length));
}

std::optional<QByteArray> ByteRanges::bytes_at(std::int64_t offset, std::int64_t length) const
{
    const auto v = view(offset, length);
    return v ? std::optional<QByteArray>(v->toByteArray()) : std::nullopt;
}

std::int64_t ByteRanges::run_from(std::int64_t offset) const
{
    auto it = pieces_.upper_bound(offset);
    if (offset < 0 || it == pieces_.begin())
        return 0;
    --it;
    // Counts the held bytes that follow `offset` without a gap; 0 when `offset` lies before every
    // piece or past the end of its piece.
    return std::max<std::int64_t>(0, it->first + it->second.size() - offset);
}

std::int64_t ByteRanges::start_before(std::int64_t end) const
{
    // lower_bound skips a piece starting exactly at `end`, since it holds no byte before it.
    // Example: with [100,150) held, end 150 gives 100 and end 160 gives -1.
    auto it = pieces_.lower_bound(end);
    if (it == pieces_.begin())
        return -1;
    --it;
    return it->first + it->second.size() >= end ? it->first : -1;
}

std::int64_t ByteRanges::held() const
{
    // A plain sum, with no double counting, because pieces never overlap.
    std::int64_t n = 0;
    for (const auto &[at, bytes] : pieces_)
        n += bytes.size();
    return n;
}

// --- the walk --------------------------------------------------------------------------------------------

bool carrier_config(QByteArrayView type_chunk)
{
    // Bytes 24 to 27 follow the configuration's size field; any nonzero byte among them makes this
    // a mobile-network configuration. A chunk shorter than 28 bytes never counts as one.
    return type_chunk.size() >= 28 && (type_chunk[24] | type_chunk[25] | type_chunk[26] | type_chunk[27]) != 0;
}

QList<std::pair<std::int64_t, QByteArray>> walk_chunks(
    const std::function<QByteArray(std::int64_t, std::int64_t)> &read, const TableNeed &walk,
    const QList<std::uint16_t> &entries)
{
    // Without explicit entries, the walk fetches only the entry named in `walk`.
    const QList<std::uint16_t> wanted = entries.isEmpty() ? QList<std::uint16_t>{walk.entry} : entries;
    QList<std::pair<std::int64_t, QByteArray>> out;
    // A negative offset (a wrapped sum) is never read; it gives an empty piece, which is dropped
    // at the end.
    auto read_at = [&](std::int64_t at, std::int64_t n) { return at < 0 ? QByteArray() : read(at, n); };
    std::int64_t o = wrap32(walk.offset);
    const std::int64_t end = wrap32(walk.end);
    const std::int64_t type = walk.type;
    // kMaxWalkSteps bounds the loop, so even a long chain of small chunks ends.
    for (int k = 0; o >= 0 && o < end && k < kMaxWalkSteps; ++k) {
        const QByteArray x = read_at(o, kWalkHeadBytes);
        // A read shorter than a chunk header and the four bytes after it ends the walk.
        if (x.size() < 12)
            break;
        const std::int64_t t = le(x, 0, 2);
        const std::int64_t h = le(x, 2, 2);
        const std::int64_t s = le(x, 4, 4);
        // A step that does not grow, or a chunk that runs past its parent, ends the walk: a broken or
        // hostile table costs a few steps, not the screen's whole bound.
        if (s < 8 || end - o < s)
            break;
        // Only 12 bytes per chunk are kept: as many as top() and type_chunks view for each chunk.
        out.append({o, x.first(12)});
        // A package is entered rather than skipped: the walk goes on at its first child, just past
        // its header.
        if (t == resources::kTablePackageType) {
            if (h < 8)
                break;
            o = wrap32(o + h);
            continue;
        }
        const std::int64_t id = std::uint8_t(x[8]);
        // Type specs come in id order, so a spec with a larger id means the wanted type's chunks
        // are all behind.
        if (t == resources::kTableTypeSpecType && id > type)
            break;
        if (t == resources::kTableTypeType && id == type) {
            // The whole header read is kept, since value_in needs its counts and configuration.
            out.append({o, x});
            // aapt and aapt2 write a type's configurations in order, those for a mobile network (mcc,
            // mnc) after all the others; none of them is a television's.
            if (carrier_config(x))
                break;
            // Bytes 28 and 29 hold the configuration's language; only no language, "zh" and "en"
            // count as ranked here.
            const std::uint8_t l0 = std::uint8_t(x.size() > 29 ? x[28] : 0);
            const std::uint8_t l1 = std::uint8_t(x.size() > 29 ? x[29] : 0);
            const bool ranked = (l0 == 0 && l1 == 0) || (l0 == 'z' && l1 == 'h') || (l0 == 'e' && l1 == 'n');
            const std::int64_t flags = std::uint8_t(x[9]);
            // Slots and entries are fetched only for a ranked, non-sparse chunk whose header fits
            // the bytes read; any other chunk of the type gives only its header.
            if (h <= kWalkHeadBytes && x.size() >= 30 && ranked && (flags & kFlagSparse) == 0 && x.size() >= 20) {
                const std::int64_t count = le(x, 12, 4);
                const std::int64_t entries_at = le(x, 16, 4);
                for (const std::int64_t entry : wanted) {
                    if (entry >= count)
                        continue;
                    const bool narrow = (flags & kFlagOffset16) != 0;
                    // The slot lies past the header, at index times the slot width: o = 1000, h =
                    // 76 and entry 5 with wide slots give 1096.
                    const std::int64_t slot_at = wrap32(o + h + entry * (narrow ? 2 : 4));
                    const QByteArray slot = read_at(slot_at, narrow ? 2 : 4);
                    if (slot_at >= 0)
                        out.append({slot_at, slot});
                    std::optional<std::int64_t> offset;
                    // A wide slot whose top bit is set is not followed, and neither is a narrow
                    // slot of two 0xFF bytes; any other narrow value counts 4-byte units, so 3
                    // gives offset 12.
                    if (!narrow && slot.size() == 4 && std::uint8_t(slot[3]) < 128)
                        offset = le(slot, 0, 4);
                    else if (narrow && slot.size() == 2 && !(std::uint8_t(slot[0]) == 255 && std::uint8_t(slot[1]) == 255))
                        offset = le(slot, 0, 2) * 4;
                    if (offset) {
                        // The entry lies at the chunk start plus entries_at plus the slot's
                        // offset, all wrapped to 32 bits.
                        const std::int64_t at = wrap32(o + entries_at + *offset);
                        if (at >= 0)
                            out.append({at, read_at(at, kWalkEntryBytes)});
                    }
                }
            }
        }
        o = wrap32(o + s);
    }
    // Empty pieces (short reads, negative offsets) are dropped, so the caller receives only bytes
    // that were read.
    out.removeIf([](const auto &piece) { return piece.second.isEmpty(); });
    return out;
}

// --- the table -------------------------------------------------------------------------------------------

RangedTable::RangedTable(const ByteRanges &ranges, std::int64_t base, std::int64_t size)
    : ranges_(ranges), base_(base), size_(size)
{
}

QList<TableNeed> RangedTable::take_needs()
{
    QList<TableNeed> out;
    // Several lookups in one pass can ask for the same range, so duplicates are dropped, keeping
    // first order; the list is then emptied, so each need is handed out once.
    for (const TableNeed &n : std::as_const(needs_)) {
        if (!out.contains(n))
            out.append(n);
    }
    needs_.clear();
    return out;
}

std::nullopt_t RangedTable::need(const TableNeed &need) const
{
    // Once the table is broken, no need is kept, since more bytes cannot help. The nullopt return
    // lets callers write `return need(...)`.
    if (!broken_)
        needs_.append(need);
    return std::nullopt;
}

std::nullopt_t RangedTable::fail() const
{
    // Marks the table broken for good and drops pending needs; every later bytes() or top() call
    // fails at once.
    broken_ = true;
    needs_.clear();
    return std::nullopt;
}

// `length` bytes at `offset` of the table, asking for `ask` (at least `length`) when they are not held.
// Bytes outside the table are never asked for: the table is broken then.
std::optional<QByteArrayView> RangedTable::bytes(std::int64_t offset, std::int64_t length, std::int64_t ask) const
{
    const std::int64_t end = base_ + size_;
    // A range outside [base_, base_ + size_) breaks the table instead of asking, so a bad offset
    // never leads to a fetch.
    if (broken_ || offset < base_ || length < 0 || offset + length > end)
        return fail();
    if (const auto view = ranges_.view(offset, length))
        return view;
    // The ask is widened to `ask` but clipped at the table's end: at end - 100, a length of 8 with
    // an ask of 256 gives a need of 100 bytes.
    return need({TableNeed::Kind::Bytes, offset, std::min(std::max(ask, length), end - offset)});
}

std::optional<RangedTable::Top> RangedTable::top(const TableNeed *walk) const
{
    if (broken_)
        return std::nullopt;
    const auto head = bytes(base_, kTableHeader, kFirstAsk);
    if (!head)
        return std::nullopt;
    // The root must fit in the table's size and be of the table type; anything else is broken.
    const auto root = chunk_head(*head, base_, size_, kTableHeader);
    if (!root || root->type != resources::kTableType)
        return fail();
    Top top;
    const std::int64_t root_end = base_ + root->size;
    std::int64_t at = base_ + root->header_size;
    // Top-level chunks are followed one after another up to the root's end; too many of them, or a
    // tail shorter than 12 bytes, breaks the table.
    for (int n = 0; at < root_end; ++n) {
        if (n >= kMaxTopChunks || root_end - at < 12)
            return fail();
        // A walk from here brings the package's header and its chunks in one go.
        const auto h = walk ? ranges_.view(at, 12) : bytes(at, 12, kTopAsk);
        if (!h) {
            if (!walk)
                return std::nullopt;
            // The walk need keeps the wanted type and entry from `walk` and spans from this chunk
            // to the root's end.
            TableNeed n = *walk;
            n.offset = at;
            n.end = root_end;
            return need(n);
        }
        const auto c = chunk_head(*h, at, root_end - at, 8);
        if (!c)
            return fail();
        // Only the first string pool is taken as the table's pool.
        if (c->type == resources::kStringPoolType && top.pool < 0) {
            top.pool = at;
        } else if (c->type == resources::kTablePackageType) {
            const std::uint32_t id = u32_at(*h, 8);
            // A package id must fit the top byte of a resource id, and the package header must be
            // complete.
            if (id > 0xff || c->header_size < kPackageHeader)
                return fail();
            top.packages.append({at, at + c->size, c->header_size, std::uint8_t(id)});
        }
        // chunk_head guarantees a size of at least 8, so `at` grows on every step.
        at += c->size;
    }
    return top;
}

std::optional<bool> RangedTable::has_package(std::uint8_t id) const
{
    const std::optional<Top> t = top();
    if (!t)
        return std::nullopt;
    return std::any_of(t->packages.cbegin(), t->packages.cend(), [id](const Package &p) { return p.id == id; });
}

std::optional<QList<RangedTable::TypeChunk>> RangedTable::type_chunks(const Package &package, std::uint8_t type,
                                                                      std::uint16_t entry) const
{
    QList<TypeChunk> chunks;
    bool walk_asked = false;
    // Starts at the package's first child chunk.
    std::int64_t at = package.at + package.header_size;
    for (int n = 0; at < package.end; ++n) {
        if (n >= kMaxChildChunks)
            return fail();
        // The walk brings every header up to the end of the type; a header not held means it stopped
        // (its bound, a time limit) or never ran.
        const auto h = ranges_.view(at, 12);
        if (!h) {
            // A header that would run past the table is broken; otherwise one walk over the rest
            // of the package is asked for, and the lookup waits.
            if (at + 12 > base_ + size_)
                return fail();
            return need({TableNeed::Kind::Walk, at, 0, package.end, type, entry});
        }
        const auto c = chunk_head(*h, at, package.end - at, 8);
        if (!c)
            return fail();
        const std::uint8_t id = u8_at(*h, 8);
        // The same stop as in walk_chunks: a type spec with a larger id means the wanted type is
        // behind.
        if (c->type == resources::kTableTypeSpecType && id > type)
            break;
        if (c->type == resources::kTableTypeType && id == type) {
            if (c->header_size < kTypeHeader)
                return fail();
            // Where the walk stopped: the configurations of mobile networks, which follow.
            if (const auto config = ranges_.view(at, 28); config && carrier_config(*config))
                break;
            // Its header, slot and entry come with a walk from here.
            if (!ranges_.view(at, std::min<std::int64_t>(c->header_size, kHeaderAsk)) && at + kHeaderAsk <= base_ + size_
                && !walk_asked) {
                walk_asked = true;
                need({TableNeed::Kind::Walk, at, 0, package.end, type, entry});
            }
            chunks.append({at, at + c->size, c->header_size});
        }
        at += c->size;
    }
    return chunks;
}

std::optional<std::optional<ResourceTable::Value>> RangedTable::value_in(const TypeChunk &chunk,
                                                                         std::uint16_t index) const
{
    // At most kHeaderAsk bytes of the header are read; the part of a longer header beyond them is
    // not used here.
    const std::int64_t head_length = std::min<std::int64_t>(chunk.header_size, kHeaderAsk);
    const auto head = bytes(chunk.at, head_length, head_length);
    if (!head)
        return std::nullopt;
    // The checks of ResourceTable::parse.
    const std::uint8_t flags = u8_at(*head, 9);
    const std::uint32_t count = u32_at(*head, 12);
    const std::uint32_t entries_start = u32_at(*head, 16);
    const std::int64_t size = chunk.end - chunk.at;
    const bool sparse = (flags & kFlagSparse) != 0;
    // A sparse chunk is never treated as narrow, whatever its offset16 flag says.
    const bool narrow = !sparse && (flags & kFlagOffset16) != 0;
    const std::uint64_t index_bytes = std::uint64_t(count) * (narrow ? 2 : 4);
    // Type id zero, more than 0xffff entries, an entries start inside the header or its slot
    // array, past the chunk, or unaligned: each breaks the table.
    if (u8_at(*head, 8) == 0 || count > 0xffff || entries_start < chunk.header_size
        || entries_start - chunk.header_size < index_bytes || entries_start > size || (entries_start & 0x3u) != 0)
        return fail();
    ResourceTable::Value value;
    value.config = read_type_config(*head, chunk.header_size);
    const std::int64_t offsets = chunk.at + chunk.header_size;
    std::uint32_t offset = kNoEntry;
    if (sparse) {
        // The whole sparse index is fetched at once for a binary search over 4-byte pairs (entry
        // index, then offset in 4-byte units), which must be sorted by index.
        const auto index_view = bytes(offsets, std::int64_t(count) * 4, std::int64_t(count) * 4);
        if (!index_view)
            return std::nullopt;
        const QByteArrayView pairs = *index_view;
        qsizetype lo = 0;
        qsizetype hi = qsizetype(count);
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            // Example: pairs for indexes 2, 5 and 9 and index 5 leave lo at 1; that pair matches,
            // and its second half times 4 is the offset.
            if (u16_at(pairs, mid * 4) < index)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < qsizetype(count) && u16_at(pairs, lo * 4) == index)
            offset = std::uint32_t(u16_at(pairs, lo * 4 + 2)) * 4;
    } else if (index < count) {
        const auto slot = bytes(offsets + std::int64_t(index) * (narrow ? 2 : 4), narrow ? 2 : 4, narrow ? 2 : 4);
        if (!slot)
            return std::nullopt;
        if (narrow) {
            if (u16_at(*slot, 0) != kNoEntry16)
                offset = std::uint32_t(u16_at(*slot, 0)) * 4;
        } else {
            offset = u32_at(*slot, 0);
        }
    }
    const std::int64_t room = size - entries_start;
    // No entry, an unaligned offset, or one with fewer than 8 bytes after it gives an empty inner
    // optional: no value here, which is not a failure.
    if (offset == kNoEntry || (offset & 0x3u) != 0 || offset > std::uint64_t(room) || room - std::int64_t(offset) < 8)
        return std::optional<ResourceTable::Value>();
    const std::int64_t at = chunk.at + entries_start + offset;
    // The ask is the same length walk_chunks reads for an entry.
    const auto e = bytes(at, 8, kWalkEntryBytes);
    if (!e)
        return std::nullopt;
    const std::uint16_t entry_size = u16_at(*e, 0);
    const std::uint16_t entry_flags = u16_at(*e, 2);
    // A compact entry holds its value in its header: the type in the flags' high byte, the data in
    // the next 4 bytes.
    if (entry_flags & kEntryCompact) {
        value.type = std::uint8_t(entry_flags >> 8);
        value.data = u32_at(*e, 4);
        return std::optional(value);
    }
    // Complex entries carry no single value; neither does an entry whose size leaves no room for
    // an 8-byte value after it.
    if ((entry_flags & kEntryComplex) || entry_size < 8 || entry_size > chunk.end - at
        || chunk.end - at - entry_size < 8)
        return std::optional<ResourceTable::Value>();
    const auto v = bytes(at + entry_size, 8, 8);
    if (!v)
        return std::nullopt;
    // A value record shorter than 8 bytes gives no value.
    if (u16_at(*v, 0) < 8)
        return std::optional<ResourceTable::Value>();
    value.type = u8_at(*v, 3);
    value.data = u32_at(*v, 4);
    return std::optional(value);
}

std::optional<QList<ResourceTable::Value>> RangedTable::values(std::uint32_t id) const
{
    // An id is a package byte, a type byte and a 16-bit entry: 0x7f040012 is package 0x7f, type 4,
    // entry 0x12.
    const std::uint8_t type = std::uint8_t(id >> 16);
    const std::uint16_t entry = std::uint16_t(id & 0xffff);
    const TableNeed walk{TableNeed::Kind::Walk, 0, 0, 0, type, entry};
    // Type 0 gets no walk; the lookup gives an empty list once the top chunks are known.
    const std::optional<Top> t = top(type != 0 ? &walk : nullptr);
    if (!t)
        return std::nullopt;
    QList<ResourceTable::Value> out;
    if (type == 0)
        return out;
    QList<TypeChunk> chunks;
    bool pending = false;
    // Every package with this id is searched and their chunks joined; a pending package makes the
    // whole lookup wait, while the others still record their needs in the same pass.
    for (const Package &p : t->packages) {
        if (p.id != std::uint8_t(id >> 24))
            continue;
        const auto found = type_chunks(p, type, entry);
        if (!found)
            pending = true;
        else
            chunks += *found;
    }
    if (pending || broken_)
        return std::nullopt;
    // The configurations first (each chunk's header), then the values of the ranked candidates; the
    // others only when none of those has one.
    QList<ResConfig> configs;
    // All configurations are read before any value, so one round gathers every missing header.
    for (const TypeChunk &c : chunks) {
        const std::int64_t n = std::min<std::int64_t>(c.header_size, kHeaderAsk);
        const auto head = bytes(c.at, n, n);
        configs.append(head ? read_type_config(*head, c.header_size) : ResConfig());
        pending = pending || !head;
    }
    if (pending || broken_)
        return std::nullopt;
    // The first pass takes chunks that fit_tv_screen accepts and whose tv_locale_rank is at most
    // 3; the second pass, over the other fitting chunks, runs only when the first found no value.
    for (const bool ranked : {true, false}) {
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            if (!fits_tv_screen(configs[i]) || (tv_locale_rank(configs[i]) <= 3) != ranked)
                continue;
            const auto v = value_in(chunks[i], entry);
            if (!v)
                pending = true;
            else if (*v)
                out.append(**v);
        }
        // Any pending value makes the whole pass wait, so a partial list is never returned.
        if (pending || broken_)
            return std::nullopt;
        if (!out.isEmpty())
            break;
    }
    // Table order, as the whole table gives them.
    return out;
}

std::optional<std::optional<QString>> RangedTable::string(std::uint32_t index) const
{
    // Strings come only from the top-level pool; a table without one has no strings, which is an
    // empty result, not a failure.
    const std::optional<Top> t = top();
    if (!t)
        return std::nullopt;
    if (t->pool < 0)
        return std::optional<QString>();
    const std::int64_t pool = t->pool;
    const auto h = bytes(pool, kPoolHeader, kPoolHeader);
    if (!h)
        return std::nullopt;
    // The pool must fit between its start and the table's end.
    const auto c = chunk_head(*h, pool, base_ + size_ - pool, kPoolHeader);
    if (!c)
        return fail();
    // The checks of StringPool::read on the header and the index arrays.
    const std::uint32_t count = u32_at(*h, 8);
    const std::uint32_t styles = u32_at(*h, 12);
    const bool utf8 = (u32_at(*h, 16) & kUtf8Flag) != 0;
    const std::uint32_t strings_start = u32_at(*h, 20);
    const std::uint32_t styles_start = u32_at(*h, 24);
    // The sum is taken in 64 bits, so huge counts cannot wrap around and pass the check.
    const std::uint64_t index_bytes = (std::uint64_t(count) + styles) * 4;
    if (index_bytes > std::uint64_t(c->size - c->header_size))
        return fail();
    if (index >= count)
        return std::optional<QString>();
    // Strings end where the styles begin, or at the pool's end when there are no styles.
    const std::uint32_t strings_end = styles > 0 ? styles_start : c->size;
    if (strings_start < c->header_size + index_bytes || strings_start >= strings_end || strings_end > c->size)
        return fail();
    const auto slot = bytes(pool + c->header_size + std::int64_t(index) * 4, 4, 4);
    if (!slot)
        return std::nullopt;
    const std::uint32_t relative = u32_at(*slot, 0);
    // A relative offset past the string area gives no string.
    if (relative >= strings_end - strings_start)
        return std::optional<QString>();
    const std::int64_t at = pool + strings_start + relative;
    const std::int64_t end = pool + strings_end;
    // The length prefix: up to 4 bytes, as the pool's encoding has it.
    const std::int64_t prefix_room = std::min<std::int64_t>(4, end - at);
    const auto prefix = bytes(at, prefix_room, std::min(kStringAsk, end - at));
    if (!prefix)
        return std::nullopt;
    std::int64_t p = 0;
    std::int64_t units = 0;
    std::int64_t length = 0;
    if (utf8) {
        // A UTF-8 pool gives two lengths of 1 or 2 bytes each, UTF-16 units first, then bytes; a
        // first byte with its top bit set gives 7 high bits, so 0x81 0x05 gives 261.
        auto take = [&](std::int64_t &value) {
            if (p >= prefix_room)
                return false;
            value = u8_at(*prefix, qsizetype(p++));
            if (value & 0x80) {
                if (p >= prefix_room)
                    return false;
                value = ((value & 0x7f) << 8) | u8_at(*prefix, qsizetype(p++));
            }
            return true;
        };
        if (!take(units) || !take(length))
            return std::optional<QString>();
    } else {
        // A UTF-16 pool gives one length in units: 2 bytes, or 4 when the top bit is set, so
        // 0x8001 0x0002 gives 65538; the byte length is twice the units.
        if (prefix_room < 2)
            return std::optional<QString>();
        units = u16_at(*prefix, 0);
        p = 2;
        if (units & 0x8000) {
            if (prefix_room < 4)
                return std::optional<QString>();
            units = ((units & 0x7fff) << 16) | u16_at(*prefix, 2);
            p = 4;
        }
        length = units * 2;
    }
    // A length running past the string area gives no string.
    if (length > end - at - p)
        return std::optional<QString>();
    // A label this long is none a launcher shows; it is not fetched.
    if (length > kMaxStringBytes)
        return fail();
    const auto text = bytes(at + p, length, length);
    if (!text)
        return std::nullopt;
    if (utf8)
        return std::optional<QString>(QString::fromUtf8(*text));
    // UTF-16 text is rebuilt unit by unit from little-endian pairs; `units` sets the size, and
    // `length`, twice `units`, is exactly the byte count fetched.
    QString s(qsizetype(units), Qt::Uninitialized);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = QChar(u16_at(*text, i * 2));
    return std::optional<QString>(s);
}

} // namespace korvantis
