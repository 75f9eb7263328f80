/*
 * Picks the adb program to start. current_adb_search gathers the process's platform, ADB variable
 * and folders into an AdbSearch, and choose_adb walks the candidates in a fixed order, asking
 * callbacks whether a path is a program file and what PATH holds, so the order can be tested
 * without real files. locate_adb supplies the real callbacks, running `where adb` and skipping
 * matches from the working folder. adb_search_places and adb_missing_advice turn the same
 * AdbSearch into the text shown when no adb starts.
 */
#include "bridge/adb_locate.h"

#include "bridge/process_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

QString program_name(bool windows) { return windows ? u"adb.exe"_s : u"adb"_s; }

bool is_program_file(const QString &path, bool windows)
{
    const QFileInfo info(path);
    // On Windows any regular file is accepted; elsewhere it must also be executable.
    return info.isFile() && (windows || info.isExecutable());
}

// Windows paths are taken apart by their rules on every platform, so that they are tested anywhere.
QString forward_slashes(QString path) { return path.replace(u'\\', u'/'); }
QString backslashes(QString path) { return path.replace(u'/', u'\\'); }

// A key for comparing folders as Windows does: separators unified, trailing or doubled ones and
// "."/".." removed, case folded, so "C:\Users\A\" and "c:/users/a" give the same key "c:/users/a".
QString windows_folder_key(const QString &folder) { return QDir::cleanPath(forward_slashes(folder)).toCaseFolded(); }

} // namespace

AdbSearch current_adb_search()
{
    AdbSearch search;
#if defined(Q_OS_WIN)
    search.windows = true;
#endif
    search.variable = qEnvironmentVariable("ADB");
    search.own_folder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    search.working_folder = QDir::toNativeSeparators(QDir::currentPath());
    return search;
}

bool acceptable_adb_variable(const QString &value, bool windows)
{
    // Surrounding whitespace rejects the value rather than being trimmed away, so the path checked
    // is the path started.
    if (value.isEmpty() || value != value.trimmed())
        return false;
    if (windows) {
        // "C:\..." or "\\server\share\...": a drive-relative "C:adb.exe" or a rooted "\adb.exe" depends
        // on the current drive and folder.
        const QString path = forward_slashes(value);
        // "C:\adb\adb.exe" becomes "C:/adb/adb.exe": a letter, a colon and a slash, then at least
        // one more character.
        const bool drive = path.size() > 3 && path.at(0).isLetter() && path.at(1) == u':' && path.at(2) == u'/';
        // The third character must not be a slash, so "//" alone or "///x" is no share.
        const bool share = path.startsWith(u"//"_s) && path.size() > 2 && path.at(2) != u'/';
        return (drive || share) && path.endsWith(u".exe"_s, Qt::CaseInsensitive);
    }
    // Off Windows only a leading slash is required; there is no extension check.
    return value.startsWith(u'/');
}

QString path_in(const QString &folder, const QString &name, bool windows)
{
    const QChar separator = windows ? u'\\' : u'/';
    QString path = folder;
    // A folder "C:\" gives "C:\adb.exe", not "C:\\adb.exe".
    if (!path.endsWith(separator))
        path += separator;
    return path + name;
}

QString own_folder_candidate(const AdbSearch &search)
{
    return path_in(search.own_folder, program_name(search.windows), search.windows);
}

QString platform_tools_candidate(const AdbSearch &search)
{
    return path_in(path_in(search.working_folder, u"platform-tools"_s, search.windows), u"adb.exe"_s, search.windows);
}

AdbChoice choose_adb(const AdbSearch &search, const std::function<bool(const QString &)> &is_program,
                     const std::function<std::optional<QString>()> &path_search)
{
    if (acceptable_adb_variable(search.variable, search.windows)) {
        // The value was checked in forward-slash form; it is started in backslash form.
        const QString program = search.windows ? backslashes(search.variable) : search.variable;
        if (is_program(program))
            return {program, AdbSource::Variable};
    }
    // Off Windows a rejected or missing ADB variable leaves the bare "adb" to the system's own
    // PATH lookup.
    if (!search.windows)
        return {u"adb"_s, AdbSource::Path};
    if (const QString own = own_folder_candidate(search); is_program(own))
        return {own, AdbSource::OwnFolder};
    if (auto match = path_search())
        return {*match, AdbSource::Path};
    if (const QString tools = platform_tools_candidate(search); is_program(tools))
        return {tools, AdbSource::PlatformTools};
    // Even with no candidate found, the bare name is returned, so the caller always gets a program
    // to try.
    return {u"adb"_s, AdbSource::BareName};
}

QStringList where_matches(int exit_code, const QString &stdout_text)
{
    // A non-zero exit yields no matches, whatever was printed.
    if (exit_code != 0)
        return {};
    QStringList matches;
    // Trimming also drops the '\r' of Windows line ends; blank lines are skipped.
    for (const QString &line : stdout_text.split(u'\n')) {
        const QString match = line.trimmed();
        if (!match.isEmpty())
            matches.append(match);
    }
    return matches;
}

std::optional<QString> first_path_match(const QStringList &matches, const QString &working_folder)
{
    const QString here = windows_folder_key(working_folder);
    for (const QString &match : matches) {
        if (windows_folder_key(QFileInfo(forward_slashes(match)).path()) != here)
            return match;
    }
    return std::nullopt;
}

QString locate_adb(const QString &where_program)
{
    const AdbSearch search = current_adb_search();
    const auto is_program = [&](const QString &path) { return is_program_file(path, search.windows); };
    const auto path_search = [&]() -> std::optional<QString> {
        // A `where` that does not finish counts as no PATH match, and choose_adb goes on to
        // platform-tools.
        const ChildOutcome where = run_child({where_program, {u"adb"_s}, -1, Capture::SystemText});
        if (where.kind != ChildOutcome::Kind::Finished)
            return std::nullopt;
        return first_path_match(where_matches(where.exit_code, where.result.stdout_text), search.working_folder);
    };
    return choose_adb(search, is_program, path_search).program;
}

QString adb_search_places(const AdbSearch &search)
{
    QString variable;
    // A set but rejected variable is shown quoted with the reason, so the user sees why it was
    // skipped.
    if (search.variable.isEmpty())
        variable = u"未设置"_s;
    else if (acceptable_adb_variable(search.variable, search.windows))
        variable = search.variable;
    else
        variable = u"“%1”（不是 %2 程序的完整路径，未采用）"_s.arg(search.variable, program_name(search.windows));
    QStringList places = {u"• 环境变量 ADB：%1"_s.arg(variable)};
    if (search.windows) {
        places << u"• 本工具的文件夹：%1"_s.arg(own_folder_candidate(search)) << u"• PATH 中的 adb.exe"_s
               << u"• 启动本工具的文件夹：%1"_s.arg(platform_tools_candidate(search));
    } else {
        places << u"• PATH 中的 adb"_s;
    }
    return places.join(u'\n');
}

QString adb_missing_advice(const AdbSearch &search)
{
    if (search.windows)
        return u"本工具的 ZIP 压缩包自带 adb.exe：请把压缩包重新完整解压，让 adb.exe 与 korvantis.exe 留在同一个文件夹中，"
               "然后重新打开本工具。"_s;
    return u"请安装 adb（Debian、Ubuntu 上：sudo apt install adb），然后重新打开本工具。"_s;
}

} // namespace korvantis
