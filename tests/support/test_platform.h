#pragma once

// What tests must know of the platform they run on.
#include "bridge/text_capture.h"

#include <QFileInfo>
#include <QString>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#endif

Q_CORE_EXPORT QString qt_error_string(int errorCode);

namespace testplatform {

// The system's own words for "that file does not exist", as a failed start reports them.
inline QString missing_file_message()
{
#if defined(Q_OS_WIN)
    return qt_error_string(ERROR_FILE_NOT_FOUND);
#else
    return qt_error_string(ENOENT);
#endif
}

// How a child started through the runner reports its start (FakeAdb::Rule::report_start): only the
// standard descriptors on POSIX; on Windows hidden, with no console window.
#if defined(Q_OS_WIN)
inline constexpr bool kWindows = true;
inline constexpr char kCleanStart[] = "SW_HIDE no-console";
#else
inline constexpr bool kWindows = false;
inline constexpr char kCleanStart[] = "0 1 2";
#endif

// Under Wine a child can take more than a second to start when several tests run at once: every
// limit that a test leaves to a child (the real ones, in AppFixture, and the shortened ones of the
// time-out tests, whose comments give the figures without it) is stretched by this much there.
#if defined(Q_OS_WIN)
inline constexpr int kSlowStart = 3;
#else
inline constexpr int kSlowStart = 1;
#endif

// Whether this build runs under AddressSanitizer (clang's asan preset), where code runs several times
// slower than in a plain build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

// Whether the process with this id is still there (on Linux a child not yet waited for counts).
inline bool process_running(qint64 pid)
{
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
#endif
}

} // namespace testplatform

// For rows about bytes that no encoding of the system takes: where the system's code page takes them
// (every byte is valid in Windows' Western code page 1252), there is nothing to check.
#define SKIP_IF_THE_SYSTEM_DECODES(bytes)                                                                    \
    if (!korvantis::decode_system_stream(bytes).isEmpty())                                                    \
    QSKIP("the system's code page takes these bytes")
