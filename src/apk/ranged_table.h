#pragma once

// A resources.arsc of which only some byte ranges are at hand: the values of one resource and one string
// read straight from those ranges, and what is to be fetched when they do not suffice. A reader of a
// label needs, of a table of several megabytes, only its header, the string pool's header with the
// offsets and bytes of the strings used, the package header, and for the label's type in each
// configuration the chunk's header, the one offset slot and the one entry.
//
// The positions of the type chunks are the crux: they are known only by stepping from one chunk header
// to the next. That walk is one request (TableNeed::Kind::Walk) that the fetcher serves in one go;
// walk_chunks() says what bytes it yields, and the reading script on the screen does the same. Nothing
// read is trusted: the table re-checks every header it steps over, and bytes that were not fetched are
// asked for, never guessed.

#include "apk/resource_table.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace korvantis {

// Pieces of one file by offset. Pieces that overlap or touch are joined, so a view lies in one piece.
class ByteRanges
{
public:
    void add(std::int64_t offset, const QByteArray &bytes);
    // The `length` bytes at `offset`, when one piece holds all of them.
    std::optional<QByteArrayView> view(std::int64_t offset, std::int64_t length) const;
    // The same bytes, copied.
    std::optional<QByteArray> bytes_at(std::int64_t offset, std::int64_t length) const;
    // How many bytes from `offset` on are held in one piece.
    std::int64_t run_from(std::int64_t offset) const;
    // Where the piece that holds the bytes just before `end` starts, or -1.
    std::int64_t start_before(std::int64_t end) const;
    std::int64_t held() const;
    void clear() { pieces_.clear(); }

private:
    std::map<std::int64_t, QByteArray> pieces_;
};

// What a ranged table asks for; offsets are the file's.
struct TableNeed {
    enum class Kind {
        Bytes, // `length` bytes at `offset`
        Walk,  // walk_chunks() from `offset` to `end` for `entry` of `type`
    };
    Kind kind = Kind::Bytes;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t end = 0;
    std::uint8_t type = 0;
    std::uint16_t entry = 0;

    friend bool operator==(const TableNeed &, const TableNeed &) = default;
};

// What the walk reads at each chunk, and its bounds. Its arithmetic is the screen shell's: 32-bit signed.
inline constexpr std::int64_t kWalkHeadBytes = 96;
inline constexpr std::int64_t kWalkEntryBytes = 16;
inline constexpr int kMaxWalkSteps = 65536;

// The walk over the chunks from `walk.offset` up to `walk.end`: at each chunk it reads kWalkHeadBytes (fewer
// at the end of the file) and yields the chunk's first 12 bytes. It stops at the end, at a chunk that
// states fewer than 8 bytes or runs past `walk.end`, at a package chunk whose header states fewer than 8
// bytes, at an offset past 2^31, at the type spec of a later type (aapt and aapt2 write the types in
// order), at a chunk of `walk.type` for a mobile network (they come last: carrier_config()), or after
// kMaxWalkSteps chunks; a package chunk it steps into. Of each chunk of `walk.type` it yields all the
// bytes read, and when the chunk's header is among them and its
// configuration's language is none, "zh" or "en" (the only ones a Chinese television ranks), also the
// entry's offset slot (dense or 16-bit offsets, not sparse) and, when the entry is there, its first
// kWalkEntryBytes. `read(offset, length)` gives the file's
// bytes there (fewer at its end, none before its start). `entries`, when given, are the entries whose
// slots are read in place of walk.entry alone: one walk serves the needs of several labels.
// Whether the start of a type chunk (at least 28 bytes) is of a configuration for a mobile network.
bool carrier_config(QByteArrayView type_chunk);

QList<std::pair<std::int64_t, QByteArray>> walk_chunks(
    const std::function<QByteArray(std::int64_t, std::int64_t)> &read, const TableNeed &walk,
    const QList<std::uint16_t> &entries = {});

// The table whose bytes lie at [base, base + size) of the file whose pieces `ranges` holds (kept alive by
// the caller, and filled by it between calls). Each answer of nothing notes its needs; a table whose
// bytes do not add up is broken() and answers nothing for good.
class RangedTable : public ValueSource
{
public:
    RangedTable(const ByteRanges &ranges, std::int64_t base, std::int64_t size);

    std::optional<bool> has_package(std::uint8_t id) const override;
    std::optional<QList<ResourceTable::Value>> values(std::uint32_t id) const override;
    std::optional<std::optional<QString>> string(std::uint32_t index) const override;

    // What the answers of nothing since the last call asked for, each once.
    QList<TableNeed> take_needs();
    bool broken() const override { return broken_; }

    // Most top-level chunks and package chunks stepped over, and the longest string read.
    static constexpr int kMaxTopChunks = 64;
    static constexpr int kMaxChildChunks = 1 << 18;
    static constexpr std::int64_t kMaxStringBytes = 64 * 1024;

private:
    struct Package {
        std::int64_t at = 0;
        std::int64_t end = 0;
        std::uint16_t header_size = 0;
        std::uint8_t id = 0;
    };
    struct TypeChunk {
        std::int64_t at = 0;
        std::int64_t end = 0;
        std::uint16_t header_size = 0;
    };
    struct Top {
        std::int64_t pool = -1;
        QList<Package> packages;
    };

    std::optional<QByteArrayView> bytes(std::int64_t offset, std::int64_t length, std::int64_t ask) const;
    // The top-level chunks; a missing header is asked for with `walk`, when given, from where it lies.
    std::optional<Top> top(const TableNeed *walk = nullptr) const;
    // The chunks of `type` in the package, or nothing (pending or broken).
    std::optional<QList<TypeChunk>> type_chunks(const Package &package, std::uint8_t type, std::uint16_t entry) const;
    // The value of `entry` in one chunk: an inner nothing when the chunk has none.
    std::optional<std::optional<ResourceTable::Value>> value_in(const TypeChunk &chunk, std::uint16_t entry) const;
    std::nullopt_t need(const TableNeed &need) const;
    std::nullopt_t fail() const;

    const ByteRanges &ranges_;
    std::int64_t base_ = 0;
    std::int64_t size_ = 0;
    mutable QList<TableNeed> needs_;
    mutable bool broken_ = false;
};

} // namespace korvantis
