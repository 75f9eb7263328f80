// Answers of `pm path`, `adb pull`, `uninstall`, `install`, `push` and `connect`, and package names
// that become file names. The input is cut in two at its first NUL: standard output, then error output.
#include "apps/batch_rules.h"
#include "bridge/connect_rules.h"
#include "transfer/transfer_rules.h"

#include "fuzz_support.h"

namespace {

void check(const QString &text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    const AdbResult result{nul < 0 ? text : text.left(nul), nul < 0 ? QString() : text.mid(nul + 1)};
    const QString &out = result.stdout_text;

    if (const std::optional<QString> path = korvantis::device_path_from_answer(out)) {
        FUZZ_CHECK(path->endsWith(QStringLiteral(".apk")));
        FUZZ_CHECK(out.contains(QStringLiteral("package:")));
        FUZZ_CHECK(path->size() <= out.size());
    }

    // A copy counts only with status 0 and its summary in one of the streams.
    const bool pulled = korvantis::pull_succeeded({korvantis::ChildOutcome::Kind::Finished, 0, result});
    if (pulled)
        FUZZ_CHECK(out.contains(QStringLiteral("1 file pulled")) || result.stderr_text.contains(QStringLiteral("1 file pulled")));
    FUZZ_CHECK(!korvantis::pull_succeeded({korvantis::ChildOutcome::Kind::Finished, 1, result}));
    const bool pushed = korvantis::push_succeeded({korvantis::ChildOutcome::Kind::Finished, 0, result});
    if (pushed)
        FUZZ_CHECK(out.contains(QStringLiteral("file pushed")) || result.stderr_text.contains(QStringLiteral("file pushed")));
    FUZZ_CHECK(!korvantis::push_succeeded({korvantis::ChildOutcome::Kind::TimedOut, 0, result}));

    FUZZ_CHECK(korvantis::uninstall_succeeded(result) == out.contains(QStringLiteral("Success")));
    FUZZ_CHECK(korvantis::install_succeeded(result) == out.contains(QStringLiteral("Success")));
    FUZZ_CHECK(korvantis::connect_succeeded(out)
               == (out.contains(QStringLiteral("connected to")) || out.contains(QStringLiteral("already connected"))));
    const QString detail = korvantis::connect_failure_detail(result);
    FUZZ_CHECK(!detail.isEmpty() && detail == detail.trimmed());
    const QString quoted = korvantis::adb_error_text(result, QStringLiteral("?"));
    FUZZ_CHECK(quoted == result.stderr_text || quoted == out || quoted == QStringLiteral("?"));

    // A name that may become a file name stays a single name inside the chosen folder.
    for (const QString &name : {out, result.stderr_text}) {
        if (!korvantis::is_plain_file_name(name))
            continue;
        FUZZ_CHECK(!name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral(".."));
        for (const QChar c : name)
            FUZZ_CHECK(c.unicode() >= 0x20 && !QStringLiteral("/\\:<>\"|?*").contains(c));
        const QString file = name + QStringLiteral(".apk");
        for (const auto style : {korvantis::PathStyle::Windows, korvantis::PathStyle::Posix})
            FUZZ_CHECK(korvantis::join_local_path(QStringLiteral("backup"), file, style).size() == file.size() + 7);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::for_both_texts(data, size, check);
    return 0;
}
