#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace korvantis {

// Where the tool looks for adb, for one platform. On Windows, in this order: the program named by the
// ADB environment variable; adb.exe in the tool's own folder (the ZIP brings one); the first adb.exe on
// PATH; platform-tools\adb.exe under the folder the tool was started from; else the bare name. Elsewhere
// only where such a system keeps adb: the ADB variable, then "adb" as the system finds it on PATH.
struct AdbSearch
{
    bool windows = false;
    QString variable;       // the ADB environment variable as set ("" when it is not)
    QString own_folder;     // the folder of the tool's executable, native separators
    QString working_folder; // the folder the tool was started from, native separators
};

enum class AdbSource { Variable, OwnFolder, Path, PlatformTools, BareName };

struct AdbChoice
{
    QString program;
    AdbSource source = AdbSource::BareName;
    bool operator==(const AdbChoice &) const = default;
};

// The search of this process: its platform, its ADB variable, its executable's and working folders.
AdbSearch current_adb_search();

// Whether the ADB variable names a program the tool may start: a full path, and on Windows one ending
// in ".exe" (a batch file would be run by cmd.exe, which reads its arguments again). A bare name or a
// relative path is not taken: the system would look for it in the working folder too.
bool acceptable_adb_variable(const QString &value, bool windows);

// "<folder><sep>name", with the platform's separator, unless the folder already ends with one.
QString path_in(const QString &folder, const QString &name, bool windows);

// The candidates of the search in its order, as the user is shown them (the PATH step has none).
QString own_folder_candidate(const AdbSearch &search);
QString platform_tools_candidate(const AdbSearch &search);

// The choice, given what exists: `is_program` tells whether a full path is a program file, and
// `path_search` (asked only when it comes to PATH, on Windows) gives the first adb.exe found on PATH.
AdbChoice choose_adb(const AdbSearch &search, const std::function<bool(const QString &)> &is_program,
                     const std::function<std::optional<QString>()> &path_search);

// The matches of a `where adb` run, in order: its output's lines, trimmed, when the exit status is 0.
QStringList where_matches(int exit_code, const QString &stdout_text);

// The first of them that is not in the working folder: `where` looks there before PATH, and a file
// dropped into the folder the tool is started from (a download folder) is no program the user chose.
std::optional<QString> first_path_match(const QStringList &matches, const QString &working_folder);

// The program every command starts, for this process. `where_program` is the search command of
// Windows (tests put a scripted one in its place).
QString locate_adb(const QString &where_program = QStringLiteral("where"));

// Where the search looks, one line per place ("• ..."), as the "找不到 adb" box shows it.
QString adb_search_places(const AdbSearch &search);

// What the user can do when no adb could be started: on Windows unpack the ZIP again, which brings
// adb.exe; elsewhere install the system's adb.
QString adb_missing_advice(const AdbSearch &search);

} // namespace korvantis
