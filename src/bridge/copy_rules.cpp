#include "bridge/copy_rules.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

bool holds_adb_error(const QString &text)
{
    // The client names itself by its file name: "adb: error:" here, "adb.exe: error:" on Windows.
    static const QRegularExpression error_line(u"(^|\\n)adb(\\.exe)?: error:"_s,
                                               QRegularExpression::CaseInsensitiveOption);
    return text.contains(error_line);
}

} // namespace

bool copy_succeeded(const ChildOutcome &outcome, QStringView summary)
{
    if (outcome.kind != ChildOutcome::Kind::Finished || outcome.exit_code != 0)
        return false;
    const AdbResult &r = outcome.result;
    if (!r.stdout_text.contains(summary) && !r.stderr_text.contains(summary))
        return false;
    return !holds_adb_error(r.stdout_text) && !holds_adb_error(r.stderr_text);
}

} // namespace korvantis
