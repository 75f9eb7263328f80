#pragma once

#include "apk/plain_file_name.h" // is_plain_file_name, for the backup names

#include "bridge/adb_result.h"
#include "bridge/process_runner.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvantis {

// Uninstall --------------------------------------------------------------------------------------

// The confirmation question: every package name (not its label), one per line, in selection order.
QString uninstall_question(const QStringList &packages);

// `adb uninstall` succeeded: standard output not empty and holding "Success" (case as written). The
// error output is not looked at.
bool uninstall_succeeded(const AdbResult &result);

// Backup -----------------------------------------------------------------------------------------

// The APK location on the screen from a `pm path` answer: nothing when the answer is empty or holds no
// "package:". Otherwise the whole answer is trimmed, every "package:" is removed (nothing is trimmed
// after that), and the result must end in ".apk" exactly (".APK" does not qualify). An app stored as
// several APKs answers with several lines; they stay together, line breaks included.
std::optional<QString> device_path_from_answer(const QString &stdout_text);

// The APK files of an app that the screen stores as several files, from a `pm path` answer: one path per
// line that starts with "package:" (LF or CR LF line ends), the rest of the line without blanks at its
// ends. Nothing unless there are at least two such lines and every path starts with "/", ends in ".apk"
// exactly, has a file name that may be a part of a set (is_apk_set_part_name, apk/apk_set.h) and
// shares it with no other path (letter case ignored), and no line but blank ones says anything else.
// An answer with one "package:" line is device_path_from_answer's alone.
std::optional<QStringList> split_device_paths_from_answer(const QString &stdout_text);

// The file name of a path on the screen: what follows its last "/".
QString device_file_name(const QString &device_path);

// `adb pull` of one APK succeeded: finished with status 0, "1 file pulled" in either stream and no adb
// error line (see copy_succeeded: the stream of the summary depends on the client).
bool pull_succeeded(const ChildOutcome &outcome);


enum class PathStyle { Windows, Posix };

#if defined(Q_OS_WIN)
inline constexpr PathStyle kHostPathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::Posix;
#endif

// The folder text joined with a file name: a separator goes between them unless the folder already
// ends with one ("/" or "\" on Windows, "/" elsewhere). Windows gets "\", other systems "/". An empty
// folder gives the name alone.
QString join_local_path(const QString &folder, const QString &name, PathStyle style = kHostPathStyle);

} // namespace korvantis
