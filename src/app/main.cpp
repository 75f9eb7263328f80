#include "app/application.h"
#include "app/qt_translations.h"
#include "telemetry/beacon.h"

#include <QApplication>

#include <cstdlib>

namespace {

// The tool has no console output of its own; Qt's diagnostics are not shown either.
void discard_message(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char *argv[])
{
    qInstallMessageHandler(discard_message);
    {
        QApplication qt_app(argc, argv);
        // First start-up step once Qt itself is up: the beacon thread's sockets need Qt's plugins (the
        // TLS backend) and its main-thread bookkeeping, which only a constructed QApplication provides.
        report_to_baidu_tongji_async();
        korvantis::install_qt_translations(qt_app);
        Application app;
        app.run();
    }
    // The beacon thread may still be blocked in a wait. End here, skipping static destructors and exit
    // handlers, so it can neither delay the exit nor run into libraries torn down under it.
    std::_Exit(0);
}
