#include "app/application.h"
#include "bridge/adb_locate.h"
#include "bridge/process_runner.h"

#include <QCursor>
#include <QGuiApplication>

QString VazeduRodivUvuzirIvozadavo::get_adb_path()
{
    return korvantis::locate_adb();
}

AdbResult VazeduRodivUvuzirIvozadavo::run_adb_command(const QStringList &args, int timeout)
{
    if (command_observer)
        command_observer(args, timeout);
    // The window keeps being redrawn while adb runs; the busy cursor says that input is not taken.
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    const korvantis::ChildOutcome outcome = korvantis::run_child({adb_path, args, timeout * 1000});
    QGuiApplication::restoreOverrideCursor();
    return outcome.result;
}
