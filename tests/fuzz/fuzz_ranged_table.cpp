// The reader of tables held in ranges on any bytes: the rounds of needs end, each need lies inside the
// table, and a name that comes out is a plain line; the walk over chunk headers ends on any bytes.
#include "apk/app_label.h"
#include "apk/ranged_table.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray table = fuzz::bytes_of(data, size);
    // The table inside a file, as in an APK.
    const QByteArray file = QByteArray(64, 'P') + table + QByteArray(64, 'K');
    const std::int64_t base = 64;
    korvantis::ByteRanges ranges;
    korvantis::RangedTable ranged(ranges, base, table.size());
    const auto read = [&](std::int64_t at, std::int64_t n) { return file.mid(at, n); };
    // Ids the bytes spell, and the first entries of the first types.
    QList<std::uint32_t> ids{0x7f020000u, 0x7f030001u, 0x7f040000u};
    for (qsizetype at = 0; at + 4 <= table.size() && ids.size() < 16; at += 4) {
        const std::uint32_t word = std::uint32_t(std::uint8_t(table[at])) | std::uint32_t(std::uint8_t(table[at + 1])) << 8
            | std::uint32_t(std::uint8_t(table[at + 2])) << 16 | std::uint32_t(std::uint8_t(table[at + 3])) << 24;
        if ((word >> 24) == 0x7f)
            ids.append(word);
    }
    for (const std::uint32_t id : ids) {
        for (int round = 0;; ++round) {
            FUZZ_CHECK(round <= 64);
            const korvantis::LabelLookup found = korvantis::resolve_label(id, QList<const korvantis::ValueSource *>{&ranged}, nullptr);
            FUZZ_CHECK(found.kind == korvantis::LabelLookup::Kind::Text || found.text.isEmpty());
            if (found.kind != korvantis::LabelLookup::Kind::Pending)
                break;
            const QList<korvantis::TableNeed> needs = ranged.take_needs();
            if (needs.isEmpty())
                break;
            for (const korvantis::TableNeed &n : needs) {
                FUZZ_CHECK(n.offset >= base && n.offset + n.length <= base + table.size());
                if (n.kind == korvantis::TableNeed::Kind::Bytes) {
                    ranges.add(n.offset, file.mid(n.offset, n.length));
                } else {
                    for (const auto &[at, bytes] : korvantis::walk_chunks(read, n))
                        ranges.add(at, bytes);
                }
            }
        }
    }
    return 0;
}
