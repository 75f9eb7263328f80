#pragma once

#include "bridge/adb_result.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvantis {

// `adb install` and `adb push` put their errors on standard output and their exit status is not
// reliable, so success is read from the standard output alone (case as written):
// install: not empty and holds "Success";
bool install_succeeded(const AdbResult &result);
// push: holds "file pushed" (so "1 file pushed" passes).
bool push_succeeded(const AdbResult &result);

// What a failure box quotes, exactly as adb wrote it (not trimmed): the error output if it is not
// empty, else the standard output if it is not empty, else `fallback`.
QString adb_error_text(const AdbResult &result, const QString &fallback);

// Whether a local path ends in ".apk" in any mix of letter case.
bool has_apk_extension(const QString &path);

// What a drop on the main window hands to the install entry: the path, with the platform's separators,
// when the drop is exactly one local file (not a folder) whose name passes has_apk_extension; nothing
// for any other drop (several items, another kind of file, a web address, no address at all).
std::optional<QString> dropped_apk_path(const QList<QUrl> &urls);

// The target on the screen for a push: the entry text trimmed, or "/sdcard/" when nothing is left.
QString push_remote_path(const QString &entry_text);

} // namespace korvantis
