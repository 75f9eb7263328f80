#include "app/application.h"
#include "bridge/adb_locate.h"
#include "bridge/connect_rules.h"
#include "bridge/process_runner.h"

#include <QCursor>
#include <QGuiApplication>

using namespace Qt::Literals::StringLiterals;

QString Application::get_adb_path()
{
    return korvantis::locate_adb();
}

korvantis::ChildOutcome Application::run_adb_child(const QStringList &args, int timeout,
                                                                   korvantis::Capture capture,
                                                                   qint64 max_stdout_bytes,
                                                                   const QByteArray &stdin_bytes)
{
    // Without -s adb picks its only device, which after the screen drops out (or with a phone plugged
    // in) is some other device; with it, adb fails rather than choose.
    const bool named = !device_serial.isEmpty();
    const QStringList full_args = named ? QStringList{u"-s"_s, device_serial} + args : args;
    if (command_observer)
        command_observer(full_args, timeout);
    // The window keeps being redrawn while adb runs; the busy cursor says that input is not taken.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    korvantis::ChildOutcome outcome =
        korvantis::run_child({adb_path, full_args, timeout * 1000, capture, max_stdout_bytes, &cancellation_,
                              run_deadline, stdin_bytes});
    QGuiApplication::restoreOverrideCursor();
    // Some clients put "failed to get feature set: device offline" on standard output alone, which a
    // test that only asks for a non-empty output or an empty error output would take for success.
    if (named && outcome.kind == korvantis::ChildOutcome::Kind::Finished &&
        korvantis::named_device_gone(outcome.result)) {
        AdbResult &r = outcome.result;
        if (r.stderr_text.isEmpty())
            r.stderr_text = r.stdout_text;
        r.stdout_text.clear();
    }
    if (outcome_observer)
        outcome_observer(outcome);
    return outcome;
}

AdbResult Application::run_adb_command(const QStringList &args, int timeout)
{
    return run_adb_child(args, timeout, korvantis::Capture::AdbText).result;
}
