/*
 * Runs one child process to the end under a local event loop, with platform start-up settings,
 * optional standard input, cancellation, a deadline and an output cap. run_child connects each way
 * a wait can end (finish, failure to start, cancellation, deadline, output cap) to a flag and a
 * loop quit. It then starts the child, runs the loop once and decides the outcome in a fixed
 * order: failure to start, cancellation, time-out, finish. A killed child is waited for before
 * run_child returns.
 */
#include "bridge/process_runner.h"

#include "bridge/text_capture.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace korvantis {

void apply_child_start_settings(QProcess &process)
{
#if defined(Q_OS_WIN)
    // adb is a console program: without these it flashes a console window for every command.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        // Together with the next two settings, these make the new console program start with its
        // window hidden.
        args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
        args->startupInfo->wShowWindow = SW_HIDE;
        args->flags |= CREATE_NO_WINDOW;
    });
#elif defined(Q_OS_LINUX)
    // The adb server that a client spawns keeps every descriptor it inherits; mark everything past
    // stderr close-on-exec so no socket or pipe of ours lives on in it. Qt's own error pipe is already
    // close-on-exec, so start failures are still reported.
    process.setChildProcessModifier([] { ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC); });
#else
    Q_UNUSED(process);
#endif
}

void Cancellation::request()
{
    // Repeated requests emit nothing, so a connected wait hears one signal per request until
    // reset.
    if (requested_)
        return;
    requested_ = true;
    emit requested_now();
}

namespace {

ChildOutcome cancelled_outcome()
{
    ChildOutcome outcome;
    outcome.kind = ChildOutcome::Kind::Cancelled;
    outcome.result.stderr_text = QString::fromUtf16(kCancelledText);
    return outcome;
}

} // namespace

ChildOutcome run_child(const ChildRun &run)
{
    // A request already made means no process is created at all.
    if (run.cancel && run.cancel->requested())
        return cancelled_outcome();
    ChildOutcome outcome;
    QProcess process;
    apply_child_start_settings(process);
    if (run.capture == Capture::Discard) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // A child given no input reads the null device, so a read sees end-of-file rather than
    // waiting.
    if (run.stdin_bytes.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());

    QEventLoop loop;
    bool done = false;
    QObject::connect(&process, &QProcess::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        // Only a failure to start ends the wait here; for other errors the wait goes on until
        // finished.
        if (error == QProcess::FailedToStart) {
            done = true;
            loop.quit();
        }
    });

    bool cancelled = false;
    if (run.cancel) {
        QObject::connect(run.cancel, &Cancellation::requested_now, &loop, [&] {
            cancelled = true;
            loop.quit();
        });
    }
    bool timed_out = false;
    const auto passed = [&] {
        timed_out = true;
        loop.quit();
    };
    // A supplied deadline is installed before start; when one is supplied, the built-in timer
    // below is never used.
    if (run.timeout_ms >= 0 && run.deadline)
        run.deadline(run, &loop, passed);

    process.start(run.program, run.args, run.stdin_bytes.isEmpty() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    if (!run.stdin_bytes.isEmpty()) {
        // Small enough for the pipe's buffer; Qt writes it once the child has started, then closes.
        process.write(run.stdin_bytes);
        process.closeWriteChannel();
    }

    QTimer deadline;
    deadline.setSingleShot(true);
    // Raw output is gathered as it comes, so that its cap holds while the child runs.
    QByteArray raw;
    if (run.capture == Capture::Bytes) {
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
            raw += process.readAllStandardOutput();
            // Passing the cap counts as a time-out. The `done` check keeps a child that has
            // already finished from counting.
            if (run.max_stdout_bytes > 0 && raw.size() > run.max_stdout_bytes && !done) {
                timed_out = true;
                loop.quit();
            }
        });
    }
    if (run.timeout_ms >= 0 && !run.deadline) {
        QObject::connect(&deadline, &QTimer::timeout, &loop, passed);
        deadline.start(run.timeout_ms);
    }
    // A flag may already be set before the loop runs, for example a failure to start reported from
    // start(); exec would then wait for a signal that has already come.
    if (!done && !cancelled && !timed_out)
        loop.exec();

    // Checked first, so a child that never ran is reported as FailedToStart even if a cancellation
    // or deadline also fired.
    if (process.error() == QProcess::FailedToStart && process.state() == QProcess::NotRunning) {
        outcome.kind = ChildOutcome::Kind::FailedToStart;
        outcome.result.stderr_text = process.errorString();
        return outcome;
    }
    // A cancellation or time-out that arrives after the child has finished loses to it, and the
    // run counts as Finished.
    if (cancelled && !done) {
        process.kill();
        process.waitForFinished(-1);
        return cancelled_outcome();
    }
    if (timed_out && !done) {
        process.kill();
        process.waitForFinished(-1);
        outcome.kind = ChildOutcome::Kind::TimedOut;
        outcome.result.stderr_text = QString::fromUtf16(kTimeoutText);
        if (run.capture == Capture::Bytes)
            outcome.stdout_bytes = raw + process.readAllStandardOutput();
        return outcome;
    }
    outcome.kind = ChildOutcome::Kind::Finished;
    outcome.exit_code = process.exitCode();
    if (run.capture == Capture::Bytes) {
        outcome.stdout_bytes = raw + process.readAllStandardOutput();
        outcome.result.stderr_text = decode_adb_stream(process.readAllStandardError());
    } else if (run.capture != Capture::Discard) {
        // Discard leaves both texts empty. With Bytes, standard error was already decoded as adb
        // text above.
        const auto decode = run.capture == Capture::AdbText ? decode_adb_stream : decode_system_stream;
        outcome.result.stdout_text = decode(process.readAllStandardOutput());
        outcome.result.stderr_text = decode(process.readAllStandardError());
    }
    return outcome;
}

} // namespace korvantis
