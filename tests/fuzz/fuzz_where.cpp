// The answer of `where adb`: the first byte is the exit status, the rest its output.
#include "bridge/adb_locate.h"

#include "fuzz_support.h"

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Small values as a process gives them, and some negative ones as a crash status reads.
    const int exit_code = static_cast<std::int8_t>(data[0]);
    fuzz::for_both_texts(data + 1, size - 1, [exit_code](const QString &text) {
        const QStringList matches = korvantis::where_matches(exit_code, text);
        if (exit_code != 0 || text.trimmed().isEmpty()) {
            FUZZ_CHECK(matches.isEmpty());
            return;
        }
        FUZZ_CHECK(!matches.isEmpty());
        for (const QString &match : matches) {
            FUZZ_CHECK(!match.isEmpty());
            FUZZ_CHECK(!match.contains(u'\n'));
            FUZZ_CHECK(!match.front().isSpace() && !match.back().isSpace());
            FUZZ_CHECK(text.contains(match));
        }
        // The first match outside the working folder is one of them.
        const std::optional<QString> first = korvantis::first_path_match(matches, u"C:\\Users\\u\\Downloads"_s);
        if (first)
            FUZZ_CHECK(matches.contains(*first));
    });
    return 0;
}
