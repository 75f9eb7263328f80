#include "app/application.h"
#include "app/qt_translations.h"
#include "telemetry/beacon.h"

#include <QApplication>

namespace {

// The tool has no console output of its own; Qt's diagnostics are not shown either.
void discard_message(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(discard_message);
    report_to_baidu_tongji_async();
    QApplication qt_app(argc, argv);
    korvantis::install_qt_translations(qt_app);
    VazeduRodivUvuzirIvozadavo app;
    app.run();
    return 0;
}
