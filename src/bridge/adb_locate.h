#pragma once

#include <QChar>
#include <QString>

#include <optional>

namespace korvantis {

// The first match of a `where adb` run: its output trimmed and cut at the first line feed, when the
// exit status is 0 and something is left; nothing otherwise.
std::optional<QString> first_where_match(int exit_code, const QString &stdout_text);

// "<working dir><sep>platform-tools<sep>adb.exe", joined with the given separator unless the folder
// already ends with one.
QString platform_tools_candidate(const QString &working_dir, QChar separator);

// The program every command starts: on Windows the first `where` match, else platform-tools\adb.exe
// under the working directory when it exists, else "adb"; on every other system "adb".
// `where_program` is the search command (tests put a scripted one in its place).
QString locate_adb(const QString &where_program = QStringLiteral("where"));

// Where locate_adb looks, as lines for the user ("• PATH 中的 adb" and, on Windows, the platform-tools
// candidate under the working folder).
QString adb_search_places();

} // namespace korvantis
