#include "transfer/transfer_rules.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

bool install_succeeded(const AdbResult &result)
{
    return !result.stdout_text.isEmpty() && result.stdout_text.contains(u"Success"_s);
}

bool push_succeeded(const AdbResult &result)
{
    return result.stdout_text.contains(u"file pushed"_s);
}

QString adb_error_text(const AdbResult &result, const QString &fallback)
{
    if (!result.stderr_text.isEmpty())
        return result.stderr_text;
    if (!result.stdout_text.isEmpty())
        return result.stdout_text;
    return fallback;
}

bool has_apk_extension(const QString &path)
{
    return path.endsWith(u".apk"_s, Qt::CaseInsensitive);
}

QString push_remote_path(const QString &entry_text)
{
    const QString trimmed = entry_text.trimmed();
    return trimmed.isEmpty() ? u"/sdcard/"_s : trimmed;
}

} // namespace korvantis
