#pragma once

#include "apk/apk_set.h"
#include "bridge/adb_result.h"
#include "bridge/process_runner.h"

#include <QIODevice>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvantis {

// `adb install` prints "Success" on standard output when the screen took the package, with every
// client (its failures go to standard error): not empty and holding "Success", case as written.
bool install_succeeded(const AdbResult &result);
// `adb push`: finished with status 0, "file pushed" in either stream and no adb error line (see
// copy_succeeded: the stream of the summary depends on the client).
bool push_succeeded(const ChildOutcome &outcome);

// What a failure box quotes, exactly as adb wrote it (not trimmed): the error output if it is not
// empty, else the standard output if it is not empty, else `fallback`.
QString adb_error_text(const AdbResult &result, const QString &fallback);

// Whether a local path ends in ".apk" in any mix of letter case.
bool has_apk_extension(const QString &path);

// Whether a local path ends in ".apks" in any mix of letter case: a set of APK parts, as the backup of
// an app made of several APK files writes it.
bool has_apk_set_extension(const QString &path);

// How the install button treats the file at `path`, read through `file` (opened by the caller; one that
// is not open counts as unreadable).
struct InstallPlan
{
    enum class Kind {
        Apk,     // one APK: `adb install -r` with the path (after the question when the name is not ".apk")
        ApkSet,  // a set: its parts unpacked from `file` go to `adb install-multiple -r`; no question
        Refused, // nothing runs; `reason` follows "安装失败：" in the failure box
    };
    Kind kind = Kind::Apk;
    QString reason;
    ApkSetIndex set; // for ApkSet
};
// A name ending in ".apk" (any case) is one APK, never looked into, as always. Any other file is read as
// a ZIP (apk/apk_set.h): a sound set is ApkSet. A ".apks" file that is not a sound set is Refused, and
// so is a file of another name whose directory shows an APK at its top or a path outside its folder
// but which is no sound set (claims_set). Anything else (no ZIP; a ZIP with no APK at its top, such as
// an APK under another name; a file too damaged to tell) is Apk.
InstallPlan plan_install(const QString &path, QIODevice &file);

// What a drop on the main window hands to the install entry: the path, with the platform's separators,
// when the drop is exactly one local file (not a folder) whose name passes has_apk_extension or
// has_apk_set_extension; nothing
// for any other drop (several items, another kind of file, a web address, no address at all).
std::optional<QString> dropped_apk_path(const QList<QUrl> &urls);

// The target on the screen for a push: the entry text trimmed, or "/sdcard/" when nothing is left.
QString push_remote_path(const QString &entry_text);

} // namespace korvantis
