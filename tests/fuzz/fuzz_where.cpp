// The answer of `where adb`: the first byte is the exit status, the rest its output.
#include "bridge/adb_locate.h"

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Small values as a process gives them, and some negative ones as a crash status reads.
    const int exit_code = static_cast<std::int8_t>(data[0]);
    fuzz::for_both_texts(data + 1, size - 1, [exit_code](const QString &text) {
        const std::optional<QString> match = korvantis::first_where_match(exit_code, text);
        if (exit_code != 0 || text.trimmed().isEmpty()) {
            FUZZ_CHECK(!match);
            return;
        }
        FUZZ_CHECK(match);
        FUZZ_CHECK(!match->isEmpty());
        FUZZ_CHECK(!match->contains(u'\n'));
        FUZZ_CHECK(!match->front().isSpace());
        FUZZ_CHECK(text.contains(*match));
    });
    return 0;
}
