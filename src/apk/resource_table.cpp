/*
 * Parses a whole resources.arsc into an index of its type chunks, and picks for a resource id the
 * value that a 1920×1080 television preferring Simplified Chinese, then no language, then English
 * would use. parse() walks the top-level chunks, keeps the first string pool as the value pool and
 * hands each package to read_package(). read_package() checks every child chunk and records each
 * type chunk under the key (package id << 8 | type id). values() looks that key up and decodes one
 * entry per chunk through entry() and config_of(); choose_tv_config() ranks the configurations.
 * resolve_label() follows references through ValueSource objects, whole or ranged, until it
 * reaches a string or gives up.
 */
#include "apk/resource_table.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace korvantis {

namespace {

using namespace resources;

constexpr std::uint16_t kTypeSpecHeader = 16;     // ResTable_typeSpec
// The config's first field is its own size, which is why kTypeHeader ends 4 bytes after this
// offset.
constexpr qsizetype kConfigAt = 20;               // the config inside ResTable_type

constexpr std::uint8_t kFrameworkPackage = 0x01;

// ResTable_config values.
constexpr std::uint8_t kOrientationLand = 2;
constexpr std::uint8_t kTouchNone = 1;
constexpr std::uint8_t kUiTypeMask = 0x0f;
constexpr std::uint8_t kUiTypeTelevision = 0x04;
constexpr std::uint8_t kUiNightMask = 0x30;
constexpr std::uint8_t kUiNightNo = 0x10;
constexpr std::uint8_t kLayoutSizeMask = 0x0f;
constexpr std::uint8_t kLayoutSizeLarge = 0x03;
constexpr std::uint8_t kLayoutLongMask = 0x30;
constexpr std::uint8_t kLayoutLongYes = 0x20;
constexpr std::uint8_t kLayoutDirMask = 0xc0;
constexpr std::uint8_t kLayoutDirLtr = 0x40;
constexpr std::uint8_t kLayoutRoundMask = 0x03;
constexpr std::uint8_t kLayoutRoundNo = 0x01;

// The screen that choose_tv_config() stands for.
constexpr std::uint16_t kScreenWidthPx = 1920;
constexpr std::uint16_t kScreenHeightPx = 1080;
constexpr std::uint16_t kScreenWidthDp = 960;
constexpr std::uint16_t kScreenHeightDp = 540;
// Configurations qualified for a higher API level than this are rejected by fits_tv_screen().
constexpr std::uint16_t kMaxSdk = 34;

QString ascii_text(const char *chars, std::size_t max)
{
    // Stops at the first NUL or after `max` characters; Latin-1 maps each byte to one character.
    return QString::fromLatin1(chars, qsizetype(std::find(chars, chars + max, '\0') - chars));
}

// A language or region field, unpacked when its high bit marks the packed three-letter form: five bits
// per letter, counted from `base` ('a' for languages, '0' for regions).
std::array<char, 4> unpack_locale_part(std::uint8_t first, std::uint8_t second, char base)
{
    // out[3] always stays NUL, so the result reads as a string of at most three letters. A zero
    // first byte leaves all four bytes NUL, meaning no language or region. Example: first 0x99,
    // second 0x2c with base 'a' give 'a'+12, 'a'+9 and 'a'+6, that is "mjg".
    std::array<char, 4> out{};
    if (first & 0x80) {
        out[0] = char(base + (second & 0x1f));
        out[1] = char(base + (((second & 0xe0) >> 5) | ((first & 0x03) << 3)));
        out[2] = char(base + ((first & 0x7c) >> 2));
    } else if (first != 0) {
        out[0] = char(first);
        out[1] = char(second);
    }
    return out;
}

} // namespace

bool fits_tv_screen(const ResConfig &c)
{
    // Each check below lets a qualifier pass when it is unset (0) or is a value this screen
    // matches; anything else rules the configuration out.
    if (c.mcc != 0 || c.mnc != 0)
        return false;
    if (c.orientation != 0 && c.orientation != kOrientationLand)
        return false;
    if (c.touchscreen != 0 && c.touchscreen != kTouchNone)
        return false;
    const std::uint8_t ui_type = c.ui_mode & kUiTypeMask;
    const std::uint8_t night = c.ui_mode & kUiNightMask;
    if ((ui_type != 0 && ui_type != kUiTypeTelevision) || (night != 0 && night != kUiNightNo))
        return false;
    const std::uint8_t size = c.screen_layout & kLayoutSizeMask;
    const std::uint8_t is_long = c.screen_layout & kLayoutLongMask;
    const std::uint8_t dir = c.screen_layout & kLayoutDirMask;
    const std::uint8_t round = c.screen_layout2 & kLayoutRoundMask;
    // Sizes up to large (3) pass; a size value of 4 or more fails.
    if (size > kLayoutSizeLarge || (is_long != 0 && is_long != kLayoutLongYes) || (dir != 0 && dir != kLayoutDirLtr)
        || (round != 0 && round != kLayoutRoundNo))
        return false;
    // A stated size larger than the screen fails; 0 (unset) always passes.
    if (c.screen_width > kScreenWidthPx || c.screen_height > kScreenHeightPx)
        return false;
    if (c.smallest_width_dp > kScreenHeightDp || c.width_dp > kScreenWidthDp || c.height_dp > kScreenHeightDp)
        return false;
    // An sdk_version of 0 means unqualified and passes.
    return c.sdk_version <= kMaxSdk;
}

bool is(const std::array<char, 4> &field, std::string_view text)
{
    // The comparison uses the bytes up to the first NUL, or all four when there is none. Example:
    // {'z','h',0,0} equals "zh" but not "zho".
    const auto length = std::size_t(std::find(field.begin(), field.end(), '\0') - field.begin());
    return std::string_view(field.data(), length) == text;
}

int tv_locale_rank(const ResConfig &c)
{
    const bool zh = is(c.language, "zh");
    const bool no_region = c.region[0] == '\0';
    const bool no_script = c.script[0] == '\0';
    if (zh && ((is(c.region, "CN") && (no_script || is(c.script, "Hans"))) || is(c.script, "Hans")))
        return 0;
    if (zh && no_region && no_script)
        return 1;
    if (c.language[0] == '\0')
        return 2;
    if (is(c.language, "en"))
        return 3;
    return 4;
}

QString ResConfig::language_text() const
{
    return ascii_text(language.data(), language.size());
}

QString ResConfig::region_text() const
{
    return ascii_text(region.data(), region.size());
}

QString ResConfig::script_text() const
{
    return ascii_text(script.data(), script.size());
}

qsizetype choose_tv_config(const QList<ResConfig> &configs)
{
    qsizetype best = -1;
    // Starting at rank 5 makes the first fitting configuration win outright. With equal rank,
    // equal television flag and equal sdk, the earlier one stays.
    int best_rank = 5;
    for (qsizetype i = 0; i < configs.size(); ++i) {
        const ResConfig &c = configs[i];
        if (!fits_tv_screen(c))
            continue;
        const int rank = tv_locale_rank(c);
        // Example: default sdk 0, zh sdk 0, zh television sdk 21. The default is taken at rank 2,
        // the zh value replaces it at rank 1, and the television one then wins the tie.
        if (rank < best_rank) {
            best = i;
            best_rank = rank;
            continue;
        }
        // Past the four ranks only table order counts; within one of them, television and then the
        // newer API level beat an earlier value.
        if (rank > best_rank || rank == 4)
            continue;
        const ResConfig &b = configs[best];
        const bool tv = (c.ui_mode & kUiTypeMask) == kUiTypeTelevision;
        const bool best_tv = (b.ui_mode & kUiTypeMask) == kUiTypeTelevision;
        if ((tv && !best_tv) || (tv == best_tv && c.sdk_version > b.sdk_version))
            best = i;
    }
    return best;
}

std::optional<ResourceTable> ResourceTable::parse(QByteArray arsc)
{
    // The size cap is checked before the bytes are stored or walked.
    if (arsc.size() > kMaxBytes)
        return std::nullopt;
    ResourceTable table;
    table.data_ = std::move(arsc);
    const QByteArrayView data(table.data_);
    const std::optional<resources::Chunk> root = resources::chunk_at(data, 0, data.size(), kTableHeader);
    if (!root || root->type != resources::kTableType)
        return std::nullopt;
    // Children are read only up to the end that the root states; bytes after the root are ignored.
    // One bad child fails the whole parse, while unknown chunk types are skipped.
    for (qsizetype at = root->body(); at < root->end();) {
        const std::optional<resources::Chunk> chunk = resources::chunk_at(data, at, root->end(), 8);
        if (!chunk)
            return std::nullopt;
        // chunk_at() guarantees a size of at least 8, so the loop always advances and ends.
        at = chunk->end();
        if (chunk->type == resources::kStringPoolType) {
            std::optional<resources::StringPool> pool = resources::StringPool::read(data, *chunk);
            if (!pool)
                return std::nullopt;
            // The first pool at the top is the table's value pool.
            if (!table.strings_)
                table.strings_ = std::move(pool);
        } else if (chunk->type == resources::kTablePackageType) {
            if (!table.read_package(chunk->offset, chunk->end()))
                return std::nullopt;
        }
    }
    return table;
}

bool ResourceTable::read_package(qsizetype at, qsizetype end)
{
    const QByteArrayView data(data_);
    // The package header must hold at least 284 bytes, which also covers the name read below: 12 +
    // 128 * 2 = 268.
    const std::optional<resources::Chunk> chunk = resources::chunk_at(data, at, end, kPackageHeader);
    if (!chunk)
        return false;
    const std::uint32_t id = resources::u32_at(data, at + 8);
    // The id must fit in one byte because the index key packs it into 8 bits.
    if (id > 0xff)
        return false;
    // A second chunk with an id already known adds no package entry, but its type chunks are still
    // indexed below.
    if (!has_package(std::uint8_t(id))) {
        Package package;
        package.id = std::uint8_t(id);
        for (qsizetype i = 0; i < 128; ++i) {
            const char16_t unit = resources::u16_at(data, at + 12 + i * 2);
            if (unit == 0)
                break;
            package.name.append(QChar(unit));
        }
        packages_.append(package);
    }

    for (qsizetype pos = chunk->body(); pos < chunk->end();) {
        const std::optional<resources::Chunk> child = resources::chunk_at(data, pos, chunk->end(), 8);
        if (!child)
            return false;
        pos = child->end();
        if (child->type == resources::kStringPoolType) {
            // The type and key names; not needed for values, but a broken pool is a broken table.
            if (!resources::StringPool::read(data, *child))
                return false;
        } else if (child->type == resources::kTableTypeSpecType) {
            // A type spec needs a nonzero type id, and its flag array (count * 4 bytes) must fit
            // after its header.
            if (child->header_size < kTypeSpecHeader || resources::u8_at(data, child->offset + 8) == 0)
                return false;
            const std::uint64_t flag_bytes = std::uint64_t(resources::u32_at(data, child->offset + 12)) * 4;
            if (flag_bytes > std::uint64_t(child->size - child->header_size))
                return false;
        } else if (child->type == resources::kTableTypeType) {
            if (child->header_size < kTypeHeader)
                return false;
            TypeChunk type;
            type.offset = child->offset;
            type.end = child->end();
            type.header_size = child->header_size;
            const std::uint8_t type_id = resources::u8_at(data, child->offset + 8);
            type.flags = resources::u8_at(data, child->offset + 9);
            type.entry_count = resources::u32_at(data, child->offset + 12);
            const std::uint32_t entries_start = resources::u32_at(data, child->offset + 16);
            if (type_id == 0 || type.entry_count > 0xffff)
                return false;
            const std::uint64_t index_bytes =
                std::uint64_t(type.entry_count) * ((type.flags & kFlagSparse) || !(type.flags & kFlagOffset16) ? 4 : 2);
            // The difference entries_start - header_size is taken only after the first test, so it
            // cannot wrap.
            if (entries_start < child->header_size || entries_start - child->header_size < index_bytes
                || entries_start > child->size || (entries_start & 0x3u) != 0)
                return false;
            type.entries_at = child->offset + qsizetype(entries_start);
            // Reaching kMaxTypeChunks fails the whole table rather than dropping chunks.
            if (chunks_.size() >= kMaxTypeChunks)
                return false;
            // Example: package 0x7f with type 0x03 gives the key 0x7f03, which values() rebuilds
            // as id >> 16.
            by_type_[std::uint16_t(id << 8 | type_id)].append(chunks_.size());
            chunks_.append(type);
        }
    }
    return true;
}

ResConfig read_type_config(QByteArrayView header, std::uint16_t header_size)
{
    // A header too short for the config's size field gives an all-zero config, which
    // fits_tv_screen() accepts and tv_locale_rank() ranks 2.
    if (header.size() < kConfigAt + 4 || header_size < kConfigAt + 4)
        return {};
    const QByteArrayView data = header;
    const qsizetype at = kConfigAt;
    // Only the fields inside the config's stated size, the chunk header and the bytes given are read.
    const qsizetype have = std::min<qsizetype>({qsizetype(resources::u32_at(data, at)), header_size - kConfigAt,
                                                header.size() - kConfigAt});
    auto u8 = [&](qsizetype off) -> std::uint8_t { return off + 1 <= have ? resources::u8_at(data, at + off) : 0; };
    auto u16 = [&](qsizetype off) -> std::uint16_t { return off + 2 <= have ? resources::u16_at(data, at + off) : 0; };
    ResConfig c;
    c.mcc = u16(4);
    c.mnc = u16(6);
    c.language = unpack_locale_part(u8(8), u8(9), 'a');
    c.region = unpack_locale_part(u8(10), u8(11), '0');
    c.orientation = u8(12);
    c.touchscreen = u8(13);
    c.density = u16(14);
    c.keyboard = u8(16);
    c.navigation = u8(17);
    c.input_flags = u8(18);
    c.screen_width = u16(20);
    c.screen_height = u16(22);
    c.sdk_version = u16(24);
    c.minor_version = u16(26);
    c.screen_layout = u8(28);
    c.ui_mode = u8(29);
    c.smallest_width_dp = u16(30);
    c.width_dp = u16(32);
    c.height_dp = u16(34);
    for (qsizetype i = 0; i < 4; ++i)
        c.script[std::size_t(i)] = char(u8(36 + i));
    for (qsizetype i = 0; i < 8; ++i)
        c.variant[std::size_t(i)] = char(u8(40 + i));
    c.screen_layout2 = u8(48);
    c.color_mode = u8(49);
    return c;
}

ResConfig ResourceTable::config_of(const TypeChunk &chunk) const
{
    // The whole chunk is sliced, but only the header bytes within header_size are read.
    return read_type_config(QByteArrayView(data_).sliced(chunk.offset, chunk.end - chunk.offset), chunk.header_size);
}


std::optional<std::pair<std::uint8_t, std::uint32_t>> ResourceTable::entry(const TypeChunk &chunk,
                                                                             std::uint16_t index) const
{
    const QByteArrayView data(data_);
    const qsizetype offsets = chunk.offset + chunk.header_size;
    std::uint32_t offset = kNoEntry;
    // The sparse form is found by binary search; a missing index leaves kNoEntry.
    if (chunk.flags & kFlagSparse) {
        // (entry index, offset / 4) pairs in ascending index order.
        qsizetype lo = 0;
        qsizetype hi = qsizetype(chunk.entry_count);
        while (lo < hi) {
            const qsizetype mid = lo + (hi - lo) / 2;
            const std::uint16_t at_mid = resources::u16_at(data, offsets + mid * 4);
            if (at_mid < index) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo < qsizetype(chunk.entry_count) && resources::u16_at(data, offsets + lo * 4) == index)
            offset = std::uint32_t(resources::u16_at(data, offsets + lo * 4 + 2)) * 4;
    } else if (index < chunk.entry_count) {
        if (chunk.flags & kFlagOffset16) {
            const std::uint16_t value = resources::u16_at(data, offsets + qsizetype(index) * 2);
            if (value != kNoEntry16)
                offset = std::uint32_t(value) * 4;
        } else {
            offset = resources::u32_at(data, offsets + qsizetype(index) * 4);
        }
    }
    // The offset must be 4-aligned and must leave at least 8 bytes for the entry header inside the
    // chunk. Example: entries_at 200, chunk end 300 and offset 96 leave 4 bytes and fail.
    if (offset == kNoEntry || (offset & 0x3u) != 0 || offset > std::uint64_t(chunk.end - chunk.entries_at)
        || chunk.end - chunk.entries_at - qsizetype(offset) < 8)
        return std::nullopt;
    const qsizetype at = chunk.entries_at + qsizetype(offset);
    const std::uint16_t size = resources::u16_at(data, at);
    const std::uint16_t flags = resources::u16_at(data, at + 2);
    // A compact entry holds its value in its own 8 bytes, which the check above already covered.
    if (flags & kEntryCompact) {
        // key index (16 bits), flags with the value's type in the high byte, the value's data.
        return std::pair{std::uint8_t(flags >> 8), resources::u32_at(data, at + 4)};
    }
    // Complex (map) entries have no single value and are skipped. The Res_value after the entry
    // header needs 8 more bytes inside the chunk.
    if ((flags & kEntryComplex) || size < 8 || size > chunk.end - at || chunk.end - at - size < 8)
        return std::nullopt;
    const qsizetype value = at + size;
    // The Res_value is read as size (16 bits), a reserved byte, type at +3 and data at +4.
    if (resources::u16_at(data, value) < 8)
        return std::nullopt;
    return std::pair{resources::u8_at(data, value + 3), resources::u32_at(data, value + 4)};
}

QList<ResourceTable::Value> ResourceTable::values(std::uint32_t id) const
{
    QList<Value> out;
    const std::uint16_t key = std::uint16_t(id >> 16);
    const auto found = by_type_.constFind(key);
    // Type id 0 is never indexed, so such ids give an empty list.
    if ((key & 0xff) == 0 || found == by_type_.cend())
        return out;
    for (const qsizetype i : *found) {
        const TypeChunk &chunk = chunks_[i];
        // Chunks without the entry are skipped, so the list holds one value per chunk that has it,
        // in table order.
        const auto e = entry(chunk, std::uint16_t(id & 0xffff));
        if (!e)
            continue;
        Value v;
        v.config = config_of(chunk);
        v.type = e->first;
        v.data = e->second;
        // Strings come only from the first top-level pool; without one, the value carries no
        // string.
        if (v.type == resources::kValueString && strings_)
            v.string = strings_->at(QByteArrayView(data_), v.data);
        out.append(v);
    }
    return out;
}

std::optional<QString> ResourceTable::pool_string(std::uint32_t index) const
{
    // Nothing when there is no pool or the index is out of range.
    return strings_ ? strings_->at(QByteArrayView(data_), index) : std::nullopt;
}

std::optional<std::optional<QString>> WholeTable::string(std::uint32_t index) const
{
    // The outer optional always holds a value, because a whole table never waits for bytes; only
    // the inner one can be empty.
    return table_.pool_string(index);
}

bool ResourceTable::has_package(std::uint8_t id) const
{
    return std::any_of(packages_.cbegin(), packages_.cend(), [id](const Package &p) { return p.id == id; });
}

QString ResourceTable::package_name(std::uint8_t id) const
{
    for (const Package &p : packages_) {
        if (p.id == id)
            return p.name;
    }
    // An unknown id gives an empty name.
    return {};
}

WholeSources::WholeSources(const QList<const ResourceTable *> &tables)
{
    // The reserve keeps emplace_back from reallocating, so the pointers taken into wholes_ below
    // stay valid.
    wholes_.reserve(std::size_t(tables.size()));
    for (const ResourceTable *t : tables) {
        if (t) {
            wholes_.emplace_back(*t);
            sources_.append(&wholes_.back());
        } else {
            // A null table keeps its slot, so positions match those of `tables`.
            sources_.append(nullptr);
        }
    }
}

LabelLookup resolve_label(std::uint32_t id, const QList<const ResourceTable *> &app_tables,
                          const ResourceTable *framework)
{
    // These wrappers live only for this call. first() is the framework's wrapper, or null when no
    // framework was given.
    const WholeSources app(app_tables);
    const WholeSources fw({framework});
    return resolve_label(id, app.sources(), fw.sources().first());
}

LabelLookup resolve_label(std::uint32_t id, const QList<const ValueSource *> &app_tables, const ValueSource *framework)
{
    LabelLookup result;
    // At most kMaxReferenceDepth + 1 lookups are made before giving up as Missing.
    for (int step = 0; step <= kMaxReferenceDepth; ++step) {
        const std::uint8_t package = std::uint8_t(id >> 24);
        QList<ResourceTable::Value> values;
        // An id of package 0x01 is still looked up in the app tables when one of them holds that
        // package.
        bool in_app = package != kFrameworkPackage;
        if (!in_app) {
            // A ranged table notes what the values would need along with what its package list needs,
            // so that one round fetches both.
            for (const ValueSource *t : app_tables) {
                if (t)
                    t->values(id);
            }
            for (const ValueSource *t : app_tables) {
                if (!t || t->broken())
                    continue;
                const std::optional<bool> has = t->has_package(kFrameworkPackage);
                if (!has && t->broken())
                    continue; // as a table that did not parse
                // A table that is not broken but cannot yet say whether it holds the package makes
                // the whole lookup pending.
                if (!has) {
                    result.kind = LabelLookup::Kind::Pending;
                    return result;
                }
                in_app = in_app || *has;
            }
        }
        bool pending = false;
        if (in_app) {
            for (const ValueSource *table : app_tables) {
                // A null app table is reported as NeedsAppTable before any table is asked.
                if (!table) {
                    result.kind = LabelLookup::Kind::NeedsAppTable;
                    return result;
                }
                // Every table is asked, so that one round fetches what all of them need.
                const auto found = table->values(id);
                if (found)
                    values.append(*found);
                else
                    pending = true;
            }
        } else {
            if (!framework) {
                result.kind = LabelLookup::Kind::NeedsFramework;
                return result;
            }
            result.used_framework = true;
            const auto found = framework->values(id);
            if (found)
                values = *found;
            else
                pending = true;
        }
        if (pending) {
            // A source that is no table is what a table that did not parse is.
            const bool broken = in_app ? std::any_of(app_tables.cbegin(), app_tables.cend(),
                                                     [](const ValueSource *t) { return t->broken(); })
                                       : framework->broken();
            result.kind = broken ? LabelLookup::Kind::NeedsAppTable : LabelLookup::Kind::Pending;
            return result;
        }

        QList<ResConfig> configs;
        configs.reserve(values.size());
        for (const ResourceTable::Value &v : values)
            configs.append(v.config);
        const qsizetype chosen = choose_tv_config(configs);
        // No fitting configuration ends in Missing.
        if (chosen < 0)
            break;
        const ResourceTable::Value &v = values[chosen];
        if (v.type == resources::kValueString) {
            // The string lies in the pool of the table the value came from.
            const ValueSource *from = in_app ? nullptr : framework;
            if (in_app) {
                // Values were appended table by table, so subtracting each table's count locates
                // the source. Example: counts 2 and 3 with chosen 3 land in the second table at
                // index 1. No table was pending above, so values(id) is asked again only to count.
                qsizetype index = chosen;
                for (const ValueSource *table : app_tables) {
                    const qsizetype n = table->values(id)->size();
                    if (index < n) {
                        from = table;
                        break;
                    }
                    index -= n;
                }
            }
            // A string already decoded with the value is used first; otherwise the source's pool
            // is asked, which may itself be pending.
            const auto text = v.string ? std::optional<std::optional<QString>>(v.string) : from->string(v.data);
            if (!text) {
                result.kind = from->broken() ? LabelLookup::Kind::NeedsAppTable : LabelLookup::Kind::Pending;
                return result;
            }
            // An index the pool does not hold ends in Missing.
            if (!*text)
                break;
            result.kind = LabelLookup::Kind::Text;
            result.text = **text;
            return result;
        }
        // Any value that is neither a string nor a nonzero reference ends the search; a reference
        // restarts the loop with its target id.
        if ((v.type != resources::kValueReference && v.type != resources::kValueDynamicReference) || v.data == 0)
            break;
        id = v.data;
    }
    // Reached after a break, or when the reference depth runs out.
    result.kind = LabelLookup::Kind::Missing;
    return result;
}

} // namespace korvantis
