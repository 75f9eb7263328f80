#pragma once

// What a first connect meets, read from adb's words, and what the user is told about it. A screen runs
// adbd with authentication on: a PC it has not seen must have its key allowed on the screen, with the
// remote, and until then adb calls the device "unauthorized". The other first-connect failures (nothing
// listening, no such host, no route, an offline device, no adb at all) get words the user can act on.
// Pure functions; no process is run here.

#include "bridge/adb_locate.h"
#include "bridge/adb_result.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace korvantis {

// The outcome of `adb connect ADDRESS`, by the words every client prints (either stream, CR LF or LF,
// with "adb:" or "adb.exe:" before them or not).
enum class ConnectAnswer {
    Connected,    // "connected to" / "already connected" on standard output
    Unauthorized, // "failed to authenticate to ..." or "unauthorized": the screen asks for permission
    Refused,      // "Connection refused" (Windows: "(10061)"): nothing listens on that port
    Unreachable,  // no route, network unreachable, or no answer in adb's own 10 s ("failed to connect to X")
    Unresolved,   // "failed to resolve host"
    Offline,      // "offline"
    Other,
};
ConnectAnswer classify_connect_answer(const AdbResult &result);

// The state that `adb -s SERIAL get-state` reports.
enum class DeviceState {
    Device,       // "device" alone on standard output
    Unauthorized, // the permission is still asked for (or was never given)
    Offline,
    Gone,         // adb has no such device (the screen closed the connection, e.g. when refused)
    Other,        // anything else, a time-out or nothing at all
};
DeviceState classify_device_state(const AdbResult &result);

// Reads the complete lists that `adb track-devices` has written so far from the front of *stream (each
// list is four hexadecimal digits of length, then "SERIAL\tSTATE\n" lines; a CR before a line end, as a
// Windows client may write, is not counted) and leaves an unfinished one there. True when one of them
// shows `serial` offline or not at all: a screen that refuses the key closes the connection, and every
// client then reports it offline for a moment before it connects again on its own.
bool track_shows_drop(QByteArray *stream, const QString &serial);

// The key fingerprint as the screen's prompt shows it: the MD5 of the public key (the base64 text before
// the first blank of adbkey.pub, decoded), as upper-case hexadecimal byte pairs joined by ":". Nothing
// when the text is not such a key.
std::optional<QString> adb_key_fingerprint(QByteArrayView adbkey_pub);

// Where adb keeps this PC's key: $ANDROID_USER_HOME, else $ANDROID_SDK_HOME/.android, else the home
// folder's .android (on Windows %USERPROFILE%\.android). The file is "adbkey.pub" in it.
QString adb_key_folder();

// The caption of the connection section: what a connect does next, a success within seconds or, the
// first time, the screen's own prompt, which is answered on the screen.
QString connect_section_caption();

// The status line while the screen asks for permission: three lines, the second with the fingerprint,
// the third on what the user sees of a refusal and how to stop the wait.
QString permission_wait_status(int seconds_left, const QString &fingerprint);

// The detail of the "❌ 连接失败" box after the screen asked for permission and did not give it:
// `refused` when it dropped the connection, else it still asked at the end of the wait (a "deny" on a
// screen that keeps the connection looks the same to adb as no answer). `adb_words` go last.
QString permission_failure_text(const QString &ip, bool refused, const QString &fingerprint,
                                const QString &adb_words);

// The detail of the "❌ 连接失败" box for the other answers (not Connected or Unauthorized).
QString connect_failure_text(const QString &ip, ConnectAnswer answer, const QString &adb_words);

// The text of the "连接异常" box when adb could not be started: where the tool looked for adb, in order,
// what to do, and the platform's own message last.
QString adb_start_failure_text(const QString &error, const AdbSearch &search);

} // namespace korvantis
