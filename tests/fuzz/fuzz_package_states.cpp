// The screen's answers about its packages: the listing run with its extra lists, the launcher and input
// method question, and the answers of the commands that remove, switch off and bring back apps.
#include "apps/inventory.h"
#include "apps/package_states.h"

#include "fuzz_support.h"

namespace {

void check(const QString &text)
{
    const korvantis::ListingAnswer answer = korvantis::split_listing_answer(text);
    // The plain listing is the answer's beginning, and none of the extra lists' headers is in it.
    FUZZ_CHECK(text.startsWith(answer.listing));
    FUZZ_CHECK(!answer.listing.contains(QStringLiteral("\n@@system@@\n")));
    if (!answer.states.known)
        FUZZ_CHECK(answer.states.system.isEmpty() && answer.states.with_removed.isEmpty());
    const QStringList listed = korvantis::parse_package_listing(answer.listing);
    const QStringList removed = korvantis::removed_packages(answer.states, listed);
    for (const QString &package : removed) {
        FUZZ_CHECK(korvantis::is_android_package_name(package));
        FUZZ_CHECK(!listed.contains(package));
        FUZZ_CHECK(removed.count(package) == 1);
    }

    const korvantis::ScreenKeepers keepers = korvantis::parse_keepers(text);
    FUZZ_CHECK(keepers.launcher.isEmpty() || korvantis::is_android_package_name(keepers.launcher));
    FUZZ_CHECK(keepers.input_method.isEmpty() || korvantis::is_android_package_name(keepers.input_method));
    FUZZ_CHECK(keepers.launcher.isEmpty() || keepers.launcher_known);

    for (const QString &err : {QString(), text}) {
        const AdbResult result{text, err};
        for (int kind = 0; kind <= int(korvantis::ChangeKind::Enable); ++kind)
            (void)korvantis::judge_change_answer(korvantis::ChangeKind(kind), result);
        const QString words = korvantis::answer_words(result);
        FUZZ_CHECK(words.size() <= 200);
        FUZZ_CHECK(!words.contains(u'\n'));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::for_both_texts(data, size, check);
    return 0;
}
