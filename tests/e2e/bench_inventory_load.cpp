// Times a whole inventory load (one listing plus one label query per package) with the real adb client
// against the simulated screen's built-in 40 apps. A benchmark, not a test: run it by hand.
#include "e2e_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt_app(argc, argv);
    EndToEnd e;
    if (!e.ready()) {
        std::fprintf(stderr, "%s\n", qPrintable(e.error()));
        return 1;
    }
    e.app().ip_entry->setText(e.address());
    e.app().connect_device();
    const int apps = int(e.app().installed_apps_info.size());
    QList<qint64> times;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer clock;
        clock.start();
        e.app().load_installed_apps_with_labels();
        times.append(clock.elapsed());
    }
    std::sort(times.begin(), times.end());
    std::printf("inventory load of %d apps: min %lld ms, median %lld ms, max %lld ms (%lld adb runs each)\n", apps,
                times.first(), times[times.size() / 2], times.last(), qint64(apps) + 1);
    return 0;
}
