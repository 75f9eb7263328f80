/*
 * Text rules for uninstalling and backing up apps: the confirmation question, judging adb's
 * answers to uninstall and pull, reading APK locations out of a `pm path` answer, and joining a
 * folder with a file name. A `pm path` answer goes first to split_device_paths_from_answer, for an
 * app stored as several files; only when that gives nothing is it read as one path by
 * device_path_from_answer.
 */
#include "apps/batch_rules.h"

#include "apk/apk_set.h"
#include "bridge/copy_rules.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

QString uninstall_question(const QStringList &packages)
{
    return u"确定要卸载以下 %1 个应用？\n\n"_s.arg(packages.size()) + packages.join(u'\n');
}

bool uninstall_succeeded(const AdbResult &result)
{
    return !result.stdout_text.isEmpty() && result.stdout_text.contains(u"Success"_s);
}

std::optional<QString> device_path_from_answer(const QString &stdout_text)
{
    if (stdout_text.isEmpty() || !stdout_text.contains(u"package:"_s))
        return std::nullopt;
    QString path = stdout_text.trimmed();
    path.remove(u"package:"_s);
    if (!path.endsWith(u".apk"_s, Qt::CaseSensitive))
        return std::nullopt;
    return path;
}

std::optional<QStringList> split_device_paths_from_answer(const QString &stdout_text)
{
    QStringList paths;
    QStringList names;
    for (QString line : stdout_text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        if (!line.startsWith(u"package:"_s))
            return std::nullopt;
        // mid(8) drops the eight characters of "package:".
        const QString path = line.mid(8).trimmed();
        const QString name = device_file_name(path);
        if (!path.startsWith(u'/') || !path.endsWith(u".apk"_s, Qt::CaseSensitive) || !is_apk_set_part_name(name))
            return std::nullopt;
        // Names are compared with letter case ignored, so "base.apk" and "Base.apk" in one answer
        // refuse it.
        for (const QString &seen : std::as_const(names)) {
            if (seen.compare(name, Qt::CaseInsensitive) == 0)
                return std::nullopt;
        }
        paths.append(path);
        names.append(name);
    }
    // A single path is refused here so that the answer goes to device_path_from_answer.
    if (paths.size() < 2)
        return std::nullopt;
    return paths;
}

QString device_file_name(const QString &device_path)
{
    // Without a "/", lastIndexOf gives -1, so the whole path is the name.
    return device_path.mid(device_path.lastIndexOf(u'/') + 1);
}

bool pull_succeeded(const ChildOutcome &outcome)
{
    return copy_succeeded(outcome, u"1 file pulled");
}


QString join_local_path(const QString &folder, const QString &name, PathStyle style)
{
    if (folder.isEmpty())
        return name;
    const bool ends_with_separator =
        folder.endsWith(u'/') || (style == PathStyle::Windows && folder.endsWith(u'\\'));
    if (ends_with_separator)
        return folder + name;
    return folder + (style == PathStyle::Windows ? u'\\' : u'/') + name;
}

} // namespace korvantis
