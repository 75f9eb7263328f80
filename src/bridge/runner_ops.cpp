#include "app/application.h"
#include "bridge/adb_locate.h"
#include "bridge/process_runner.h"

#include <QCursor>
#include <QGuiApplication>

QString VazeduRodivUvuzirIvozadavo::get_adb_path()
{
    return korvantis::locate_adb();
}

korvantis::ChildOutcome VazeduRodivUvuzirIvozadavo::run_adb_child(const QStringList &args, int timeout,
                                                                   korvantis::Capture capture)
{
    if (command_observer)
        command_observer(args, timeout);
    // The window keeps being redrawn while adb runs; the busy cursor says that input is not taken.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    korvantis::ChildOutcome outcome = korvantis::run_child({adb_path, args, timeout * limit_ms_per_second, capture});
    QGuiApplication::restoreOverrideCursor();
    return outcome;
}

AdbResult VazeduRodivUvuzirIvozadavo::run_adb_command(const QStringList &args, int timeout)
{
    return run_adb_child(args, timeout, korvantis::Capture::AdbText).result;
}
