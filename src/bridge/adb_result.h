#pragma once

#include <QString>

// What one adb run gives back: standard output first, then standard error. Both texts are always
// present; an empty text means "nothing". The error text also carries the runner's own texts for a
// time-out or a failure to start, so a caller cannot tell those from adb's own errors.
// (The members are not called stdout/stderr: the C library makes those macros on some platforms.)
struct AdbResult
{
    QString stdout_text;
    QString stderr_text;

    friend bool operator==(const AdbResult &, const AdbResult &) = default;
};
