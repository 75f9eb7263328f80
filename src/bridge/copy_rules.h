#pragma once

#include "bridge/process_runner.h"

#include <QStringView>

namespace korvantis {

// Whether an `adb push` or `adb pull` of one file happened. The words alone cannot tell, and neither
// stream is the same for every client: up to 34.0.5 the summary ("f: 1 file pushed, 0 skipped. …") and
// the "adb: error:" lines go to standard output, from 35.0.2 on (and in Google's platform-tools, also
// as adb.exe) to standard error, and 34.0.5 prints "1 file pushed" for a push that the screen refused.
// The exit status is right for every client. So a copy happened exactly when adb finished with status
// 0, its summary holds `summary` (case as written) in either stream, and no line of either stream is
// an adb error ("adb: error: …", "adb.exe: error: …").
bool copy_succeeded(const ChildOutcome &outcome, QStringView summary);

} // namespace korvantis
