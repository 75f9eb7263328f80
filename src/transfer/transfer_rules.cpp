/*
 * Holds the small rules that the install and push actions share: judging adb's output, picking an
 * error text to quote, recognising APK and APK-set names, choosing how a file is installed,
 * accepting a dropped path and defaulting the push target. Only plan_install reads a file; it
 * turns read_apk_set_index's verdict and the file's name into an InstallPlan.
 */
#include "transfer/transfer_rules.h"

#include "bridge/copy_rules.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

bool install_succeeded(const AdbResult &result)
{
    return !result.stdout_text.isEmpty() && result.stdout_text.contains(u"Success"_s);
}

bool push_succeeded(const ChildOutcome &outcome)
{
    return copy_succeeded(outcome, u"file pushed");
}

QString adb_error_text(const AdbResult &result, const QString &fallback)
{
    // The error output wins whenever it holds any text, even whitespace alone, since nothing is
    // trimmed.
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

bool has_apk_set_extension(const QString &path)
{
    return path.endsWith(u".apks"_s, Qt::CaseInsensitive);
}

InstallPlan plan_install(const QString &path, QIODevice &file)
{
    InstallPlan plan;
    // A ".apk" name returns the default plan, Apk, before the file is read, so even an unreadable
    // one goes to adb.
    if (has_apk_extension(path))
        return plan;
    const bool named_as_set = has_apk_set_extension(path);
    if (!file.isOpen() || !file.isReadable()) {
        // An unreadable file is refused only when it is named ".apks"; any other name falls back
        // to one APK and leaves adb to report the problem.
        if (named_as_set) {
            plan.kind = InstallPlan::Kind::Refused;
            plan.reason = u"无法读取文件"_s;
        }
        return plan;
    }
    ApkSetIndex index = read_apk_set_index(file);
    switch (index.kind) {
    case ApkSetIndex::Kind::Set:
        plan.kind = InstallPlan::Kind::ApkSet;
        plan.set = std::move(index);
        return plan;
    case ApkSetIndex::Kind::Broken:
        // A damaged file that does not show itself as a set goes to adb as one APK, as it always did.
        if (!named_as_set && !index.claims_set)
            return plan;
        plan.kind = InstallPlan::Kind::Refused;
        plan.reason = index.reason;
        return plan;
    case ApkSetIndex::Kind::NoApk:
    case ApkSetIndex::Kind::NotZip:
        break;
    }
    // Only a ".apks" name turns NoApk or NotZip into a refusal; a NoApk index keeps its own
    // reason, and a file that is no ZIP gets a fixed one.
    if (named_as_set) {
        plan.kind = InstallPlan::Kind::Refused;
        plan.reason = index.kind == ApkSetIndex::Kind::NoApk ? index.reason : u"文件不是APK集合"_s;
    }
    return plan;
}

std::optional<QString> dropped_apk_path(const QList<QUrl> &urls)
{
    if (urls.size() != 1 || !urls.front().isLocalFile())
        return std::nullopt;
    const QString path = urls.front().toLocalFile();
    // A folder named "x.apk" is no package; the install check would only call it missing.
    if (path.isEmpty() || !(has_apk_extension(path) || has_apk_set_extension(path)) || QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::toNativeSeparators(path);
}

QString push_remote_path(const QString &entry_text)
{
    const QString trimmed = entry_text.trimmed();
    // Spaces alone count as blank, so "  " gives "/sdcard/".
    return trimmed.isEmpty() ? u"/sdcard/"_s : trimmed;
}

} // namespace korvantis
