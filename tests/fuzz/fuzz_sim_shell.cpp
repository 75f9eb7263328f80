// The simulated screen's shell: command lines as a client sends them, cut into commands and words and
// run against a small screen. Substitutions nest, so the depth limit and the model's state are reached;
// loops run, so the shell's bounds (small here, to keep each input quick) are reached too.
#include "screenmodel.h"
#include "shellscript.h"
#include "shellwords.h"

#include "fuzz_support.h"

using namespace screensim;

namespace {

ScreenConfig small_screen()
{
    ScreenConfig c;
    AppConfig a;
    a.package = QStringLiteral("com.example.alpha");
    a.label = QStringLiteral("Alpha");
    a.apkSize = 4096;
    AppConfig b;
    b.package = QStringLiteral("com.sim.tv.launcher");
    b.system = true;
    c.apps = {a, b};
    return c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString line = fuzz::utf8_text(data, size);

    // Without substitution, words never contain more than the line's own characters.
    qsizetype letters = 0;
    for (const QString &word : splitShellWords(line))
        letters += word.size();
    FUZZ_CHECK(letters <= line.size());
    for (const ShellListItem &item : splitShellList(line))
        FUZZ_CHECK(!item.text.trimmed().isEmpty() && item.text.size() <= line.size());

    const ShellParse parsed = parseShellScript(line);
    FUZZ_CHECK(parsed.tree.has_value() != !parsed.error.isEmpty());

    ScreenModel model(small_screen());
    model.setShellLimits({5'000, 4 * 1024 * 1024});
    const ShellPlan plan = model.planLine(line);
    FUZZ_CHECK(plan.delayMs >= 0);
    FUZZ_CHECK(plan.result.out.size() + plan.result.err.size() <= 8 * 1024 * 1024);
    // A raw stream gets the same bytes with stderr in place: nothing is lost or made up.
    if (plan.stdinBytes < 0) {
        ScreenModel again(small_screen());
        again.setShellLimits({5'000, 4 * 1024 * 1024});
        const ShellPlan merged = again.planLine(line, true, true);
        FUZZ_CHECK(merged.result.err.isEmpty());
        FUZZ_CHECK(merged.result.out.size() == plan.result.out.size() + plan.result.err.size()
                   || plan.result.status == 137);
    }
    // The screen still answers a plain command afterwards.
    const ShellPlan after = model.planLine(QStringLiteral("echo ok"));
    FUZZ_CHECK(after.result.out == "ok\n");
    return 0;
}
