// The reader of resources.arsc tables on any bytes: parse() ends in linear time and never reads outside
// the bytes; on a table it accepts, looking up ids (those the table's own words spell, and the first
// entries of its first types) and resolving them as labels, alone and beside the same table as the
// framework's, also stays inside and ends.
#include "apk/resource_table.h"

#include "fuzz_support.h"

#include <QSet>

namespace {

void check_lookup(const korvantis::LabelLookup &found)
{
    using Kind = korvantis::LabelLookup::Kind;
    FUZZ_CHECK(found.kind == Kind::Text || found.text.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = fuzz::bytes_of(data, size);
    const std::optional<korvantis::ResourceTable> table = korvantis::ResourceTable::parse(bytes);
    if (!table)
        return 0;

    QSet<std::uint32_t> ids;
    for (std::uint32_t type = 1; type <= 4; ++type) {
        for (std::uint32_t entry = 0; entry < 8; ++entry) {
            ids.insert(0x7f000000u | type << 16 | entry);
            ids.insert(0x01000000u | type << 16 | entry);
        }
    }
    for (qsizetype at = 0; at + 4 <= bytes.size() && ids.size() < 512; at += 4) {
        const auto byte = [&](qsizetype i) { return std::uint32_t(std::uint8_t(bytes[at + i])); };
        const std::uint32_t word = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
        if ((word >> 24) == 0x7f || (word >> 24) == 0x01)
            ids.insert(word);
    }

    const korvantis::ResourceTable *self = &*table;
    for (const std::uint32_t id : std::as_const(ids)) {
        const QList<korvantis::ResourceTable::Value> values = table->values(id);
        QList<korvantis::ResConfig> configs;
        for (const korvantis::ResourceTable::Value &v : values) {
            FUZZ_CHECK(!v.string || v.type == 0x03);
            configs.append(v.config);
        }
        const qsizetype chosen = korvantis::choose_tv_config(configs);
        FUZZ_CHECK(chosen >= -1 && chosen < configs.size());
        check_lookup(korvantis::resolve_label(id, {self}, nullptr));
        check_lookup(korvantis::resolve_label(id, {self, self}, self));
        const korvantis::LabelLookup missing_split = korvantis::resolve_label(id, {self, nullptr}, self);
        FUZZ_CHECK(missing_split.kind != korvantis::LabelLookup::Kind::NeedsFramework);
    }
    return 0;
}
