#pragma once

#include "bridge/adb_result.h"

#include <QString>

namespace korvantis {

// Whether an `adb connect` run left a connection standing. adb exits 0 even when it fails to connect
// and reports either way on standard output, so only these words tell: "connected to" or
// "already connected" anywhere in it, case as written. The error output plays no part.
bool connect_succeeded(const QString &stdout_text);

// What the failure box quotes: the trimmed error output, else the trimmed standard output, else
// "未知错误".
QString connect_failure_detail(const AdbResult &result);

// The serial by which adb knows the screen after a successful `adb connect {address}`: the address in
// its answer "connected to {serial}" or "already connected to {serial}" on a line of its own (CR LF
// tolerated; a typed "192.168.1.8" comes back as "192.168.1.8:5555"). Should the answer pass
// connect_succeeded without naming it, the address as typed is taken, with adb's default port 5555
// when it has no colon. A wrong serial is harmless: adb then reports the device missing and nothing runs.
QString connected_serial(const QString &stdout_text, const QString &address);

// The address that a connect reached, as the success box shows it: as typed when it names a port
// ("192.168.1.8:5556", "[fe80::1]:5555"), else with adb's default port 5555 ("192.168.1.8:5555", a bare
// IPv6 address in brackets: "[fe80::1]:5555"), as adb names the screen.
QString address_with_port(const QString &address);

// Whether a command that named its device with -s was told that the device is not there: a line
// "device '{serial}' not found" or "device offline" in either stream, as the clients word it
// ("error: …", "adb: …", "adb.exe: …", with or without "error: failed to get feature set: ").
bool named_device_gone(const AdbResult &result);

} // namespace korvantis
