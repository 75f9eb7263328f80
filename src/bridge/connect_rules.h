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

} // namespace korvantis
