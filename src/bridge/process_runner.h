#pragma once

#include "bridge/adb_result.h"

#include <QObject>
#include <QStringList>

#include <functional>

class QProcess;

namespace korvantis {

// The runner's own text for a run that passed its time limit.
inline constexpr char16_t kTimeoutText[] = u"命令执行超时";
// The runner's own text for a run that was cancelled; no operation shows it (each stops instead), but
// it fails every success test that only looks for an empty error output.
inline constexpr char16_t kCancelledText[] = u"已取消";

// A request to stop the runs of one operation (the user stops a wait, or closes the window). Once made,
// the child that runs is killed at once and every later run ends without starting, until reset().
class Cancellation : public QObject
{
    Q_OBJECT
public:
    bool requested() const { return requested_; }
    void request();
    void reset() { requested_ = false; }

signals:
    void requested_now();

private:
    bool requested_ = false;
};

enum class Capture {
    AdbText,    // both streams decoded as adb output (UTF-8 first, then the locale encoding)
    SystemText, // both streams decoded in the locale encoding only
    Discard,    // both streams go to the null device
    Bytes,      // standard output kept as raw bytes (ChildOutcome::stdout_bytes), error output as AdbText
};

struct ChildRun;
// When a run has passed its limit: called just before the child starts, with `passed` to call when
// it has (while `context` lives: timers and connections belong there). Unset, the limit is timeout_ms on
// the steady clock; tests give their own, so that a time-out is a step they take, not a race with a
// slow machine.
using RunDeadline = std::function<void(const ChildRun &run, QObject *context, const std::function<void()> &passed)>;

struct ChildRun
{
    QString program;
    QStringList args;
    int timeout_ms = 10'000; // a negative value waits without limit
    Capture capture = Capture::AdbText;
    // With Capture::Bytes: a child that writes more than this is killed and counts as timed out, so a
    // screen that never stops sending cannot fill the memory. 0: no cap.
    qint64 max_stdout_bytes = 0;
    // When set, a request on it ends the run as Cancelled.
    const Cancellation *cancel = nullptr;
    RunDeadline deadline; // used when timeout_ms is not negative
    // Written to the child's standard input, which is then closed; empty: the null device, as for every
    // run that has nothing to say to the child (a secret such as a pairing code goes here, never into args).
    QByteArray stdin_bytes;
};

struct ChildOutcome
{
    enum class Kind { Finished, TimedOut, FailedToStart, Cancelled };
    Kind kind = Kind::Finished;
    int exit_code = -1;  // only for Finished; adb's own status is never used for decisions
    AdbResult result;    // texts as the runner returns them (see run_child)
    QByteArray stdout_bytes; // with Capture::Bytes: standard output as it came (result.stdout_text is empty)
};

// Starts one child with an argument list (no shell), hidden-window settings on Windows, and waits for it
// while the calling thread's event loop keeps running, so a window stays drawn. Past the limit the child
// is killed and waited for. The exit status never changes the texts. Never throws.
//   Finished      -> the two captured texts
//   TimedOut      -> "" and kTimeoutText; with Capture::Bytes, stdout_bytes holds what came before the end
//   FailedToStart -> "" and the platform's message
//   Cancelled     -> "" and kCancelledText (the child, if one was started, is killed and waited for)
ChildOutcome run_child(const ChildRun &run);

// Applies the platform's hidden-window start-up settings (Windows: STARTF_USESHOWWINDOW with SW_HIDE,
// CREATE_NO_WINDOW) and keeps descriptors other than the three standard ones out of the child.
void apply_child_start_settings(QProcess &process);

} // namespace korvantis
