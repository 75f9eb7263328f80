// Linked only into the test build of the program: shortly after start-up it closes the main window the
// way its close button does, so a test can watch the exit while the beacon is still waiting.
#include <QApplication>
#include <QTimer>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

void close_main_window_soon()
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            QTimer::singleShot(300, [] {
                for (QWidget *window : QApplication::topLevelWidgets()) {
                    if (window->windowTitle() == u"Korvantis v1.0 -Velmora"_s)
                        window->close();
                }
            });
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(close_main_window_soon)
