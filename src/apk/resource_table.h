#pragma once

// Android's compiled resource table (resources.arsc), read far enough to find the values of a resource
// id in every configuration, and the choice among them that a television set to Simplified Chinese
// makes. The bytes come from the screen and are trusted in nothing.
//
// parse() walks the table once, in linear time, and keeps the bytes (shared, never copied) plus a small
// index of where each type chunk lies; values() then reads entries straight from the bytes. Read:
// UTF-8 and UTF-16 string pools (with their two-unit long lengths), any number of package chunks (those
// with the same id add up, as a base table and its splits do), type chunks dense, sparse (FLAG_SPARSE,
// Android 8), with 16-bit offsets (FLAG_OFFSET16, Android 14) and with compact 8-byte entries
// (FLAG_COMPACT, Android 14), configurations of any size (fields beyond a short one read as zero; the
// packed three-letter language and region form is unpacked). Complex (map) entries have no single value
// and are passed over.

#include "apk/resource_chunks.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvantis {

// The qualifiers of one configuration (ResTable_config), as far as the table states them; 0 is "any".
struct ResConfig {
    std::uint16_t mcc = 0;
    std::uint16_t mnc = 0;
    std::array<char, 4> language{}; // ASCII, unpacked, NUL padded: "zh", "fil", "" for the default
    std::array<char, 4> region{};   // "CN", "419", ""
    std::uint8_t orientation = 0;
    std::uint8_t touchscreen = 0;
    std::uint16_t density = 0;
    std::uint8_t keyboard = 0;
    std::uint8_t navigation = 0;
    std::uint8_t input_flags = 0;
    std::uint16_t screen_width = 0;
    std::uint16_t screen_height = 0;
    std::uint16_t sdk_version = 0;
    std::uint16_t minor_version = 0;
    std::uint8_t screen_layout = 0;
    std::uint8_t ui_mode = 0;
    std::uint16_t smallest_width_dp = 0;
    std::uint16_t width_dp = 0;
    std::uint16_t height_dp = 0;
    std::array<char, 4> script{};   // "Hans", ""
    std::array<char, 8> variant{};
    std::uint8_t screen_layout2 = 0;
    std::uint8_t color_mode = 0;

    QString language_text() const;
    QString region_text() const;
    QString script_text() const;
};

// The configuration of `configs` (one per value of a resource, in table order) that the screen uses, or
// -1 when none fits it. The screen is a television of today: 1920x1080 pixels at 320 dpi (960x540 dp,
// a "large", "long", left-to-right screen), landscape, no touch, remote control, not in night mode, API
// level 34 at most, locale zh-CN.
//
// Candidates: a configuration each of whose qualifiers fits that screen: no mcc or mnc; orientation any
// or landscape; touchscreen any or notouch; uiMode type any or television, night any or "not night";
// screen size at most large, "long" any or long, layout direction any or left-to-right, round any or not
// round; screen width/height in pixels at most 1920/1080; smallest width at most 540 dp, width at most
// 960 dp, height at most 540 dp; sdkVersion at most 34. Density, keyboard, navigation, input flags,
// color mode and locale variant do not rule a configuration out.
//
// Among candidates, the locale decides first, in this order of ranks: (1) language "zh" with region
// "CN" (no script or "Hans"), or with script "Hans" and any region; (2) "zh" with no region and no
// script; (3) no language (the default); (4) language "en", any region. Within the best rank that has a
// candidate: one that names the television uiMode beats one that does not, then the higher sdkVersion,
// then the earlier in table order. When no candidate has one of these four locales, the first candidate
// in table order wins.
qsizetype choose_tv_config(const QList<ResConfig> &configs);

// Whether a configuration is a candidate on that screen at all, and its locale's rank there (0 best .. 3;
// 4: none of the four ranks). A reader that holds only part of a table asks for the values of the ranked
// candidates first: the others only count when none of those has a value.
bool fits_tv_screen(const ResConfig &config);
int tv_locale_rank(const ResConfig &config);

// The ResTable_config inside the header of a type chunk: `header` holds the chunk's first bytes (at least
// its header, up to header_size, or fewer when the caller has fewer: fields beyond them read as zero).
ResConfig read_type_config(QByteArrayView header, std::uint16_t header_size);

class ResourceTable
{
public:
    // One value of a resource in one configuration. `string` is set when the value is a string of the
    // table's global pool (type 0x03) and its index is inside that pool.
    struct Value {
        ResConfig config;
        std::uint8_t type = 0;
        std::uint32_t data = 0;
        std::optional<QString> string;
    };

    // Largest table read (the framework's is 31.9 MB) and most type chunks indexed (it has about 4,000).
    static constexpr qsizetype kMaxBytes = qsizetype(256) << 20;
    static constexpr qsizetype kMaxTypeChunks = qsizetype(1) << 18;

    // Nothing when the bytes are not a resource table: over kMaxBytes, not a table chunk, any chunk
    // that fails the gate, a string pool that does not check out, a package chunk with an id over 255 or
    // too short a header, a type or type-spec chunk with type id 0, more than 65,535 entries or an offset
    // array that leaves its chunk, more than kMaxTypeChunks type chunks. Entries are checked when read:
    // one that leaves its chunk reads as no value, as on Android.
    static std::optional<ResourceTable> parse(QByteArray arsc);

    // Every value of `id` (package << 24 | type << 16 | entry) across the configurations, in table order;
    // complex entries and entries that do not fit are left out.
    QList<Value> values(std::uint32_t id) const;

    bool has_package(std::uint8_t id) const;
    // The package's name from its chunk header; empty when the table has no such package.
    QString package_name(std::uint8_t id) const;
    // The string at `index` of the global value pool.
    std::optional<QString> pool_string(std::uint32_t index) const;

private:
    struct TypeChunk {
        qsizetype offset = 0;      // the chunk
        qsizetype end = 0;
        qsizetype entries_at = 0;  // entriesStart, absolute
        std::uint32_t entry_count = 0;
        std::uint16_t header_size = 0;
        std::uint8_t flags = 0;
    };
    struct Package {
        std::uint8_t id = 0;
        QString name;
    };

    bool read_package(qsizetype at, qsizetype end);
    ResConfig config_of(const TypeChunk &chunk) const;
    // The entry's (type, data), or nothing when it is absent, complex or does not fit.
    std::optional<std::pair<std::uint8_t, std::uint32_t>> entry(const TypeChunk &chunk,
                                                                 std::uint16_t index) const;

    QByteArray data_;
    std::optional<resources::StringPool> strings_; // the global value pool
    QList<Package> packages_;
    QList<TypeChunk> chunks_;
    QHash<std::uint16_t, QList<qsizetype>> by_type_; // package << 8 | type -> indexes into chunks_
};

// What resolve_label() reads values from: a whole table, or one of which only some bytes are at hand
// (ranged_table.h), which answers "not yet" (nullopt) until the caller has fetched what it asked for.
class ValueSource
{
public:
    virtual ~ValueSource() = default;
    virtual std::optional<bool> has_package(std::uint8_t id) const = 0;
    // The values of `id` as ResourceTable::values() gives them, though `string` need not be set; a
    // source may leave out values that choose_tv_config() cannot pick while ranked candidates have one.
    virtual std::optional<QList<ResourceTable::Value>> values(std::uint32_t id) const = 0;
    // The string at `index` of the table's global pool; an inner nothing when there is no such string.
    virtual std::optional<std::optional<QString>> string(std::uint32_t index) const = 0;
    // Whether the bytes turned out not to be a table: its answers of nothing are then final.
    virtual bool broken() const { return false; }
};

// A whole parsed table as a ValueSource.
class WholeTable : public ValueSource
{
public:
    explicit WholeTable(const ResourceTable &table) : table_(table) {}
    std::optional<bool> has_package(std::uint8_t id) const override { return table_.has_package(id); }
    std::optional<QList<ResourceTable::Value>> values(std::uint32_t id) const override { return table_.values(id); }
    std::optional<std::optional<QString>> string(std::uint32_t index) const override;

private:
    const ResourceTable &table_;
};

// Whole tables as value sources, a null table staying null, for as long as this lives.
class WholeSources
{
public:
    explicit WholeSources(const QList<const ResourceTable *> &tables);
    WholeSources(const WholeSources &) = delete;
    WholeSources &operator=(const WholeSources &) = delete;
    const QList<const ValueSource *> &sources() const { return sources_; }

private:
    std::vector<WholeTable> wholes_;
    QList<const ValueSource *> sources_;
};

// What resolve_label() found.
struct LabelLookup {
    enum class Kind {
        Text,           // text: the chosen string (may be empty)
        Missing,        // the id, a usable value, or a string at the end of the chain is not there
        NeedsFramework, // the chain reaches a framework (package 0x01) id and `framework` is null
        NeedsAppTable,  // the chain reaches an app id and one of `app_tables` is null or no table
        Pending,        // a ranged table needs more bytes first (it has noted which)
    };
    Kind kind = Kind::Missing;
    QString text;
    bool used_framework = false; // the chain went through the framework table
};

// References followed before a chain counts as Missing (a loop A -> B -> A ends there).
inline constexpr int kMaxReferenceDepth = 8;

// The text of resource `id` as the screen shows it: among the values of the id, choose_tv_config()'s
// choice; a string value is the text, a reference (plain or dynamic, non-zero) is followed, up to
// kMaxReferenceDepth steps, across tables; any other value is Missing.
//
// app_tables: the app's own tables, base first, then its language splits (same package id, more
// configurations); a null entry stands for a table that is missing or did not parse. An id is looked up
// in the app tables, their values added up in this order, unless its package is 0x01 and none of them
// holds package 0x01: then in `framework` (null: not at hand).
LabelLookup resolve_label(std::uint32_t id, const QList<const ResourceTable *> &app_tables,
                          const ResourceTable *framework);
// The same over value sources.
LabelLookup resolve_label(std::uint32_t id, const QList<const ValueSource *> &app_tables,
                          const ValueSource *framework);

} // namespace korvantis
