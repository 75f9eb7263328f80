#include "transfer/transfer_rules.h"

#include <QDir>
#include <QFileInfo>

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

std::optional<QString> dropped_apk_path(const QList<QUrl> &urls)
{
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    // A folder named "x.apk" is no package; the install check would only call it missing.
    if (path.isEmpty() || !has_apk_extension(path) || QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

QString push_remote_path(const QString &entry_text)
{
    const QString trimmed = entry_text.trimmed();
    return trimmed.isEmpty() ? u"/sdcard/"_s : trimmed;
}

} // namespace korvantis
