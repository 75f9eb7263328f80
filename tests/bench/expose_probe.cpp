// Loaded into a program under test with LD_PRELOAD: notes the moment its first window is exposed, the
// resident memory once that first frame is drawn, and ends the program. The program itself is not
// changed, so the product binary is timed exactly as it ships.
//
// KORVANTIS_BENCH_PROBE_OUT names the file that receives one line:
//   <CLOCK_MONOTONIC ns at the first expose> <VmRSS kB> <VmHWM kB>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

long long monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// kB of one "Vm...:" line of /proc/self/status.
long long status_kb(const QByteArray &status, const QByteArray &key)
{
    const qsizetype at = status.indexOf(key);
    if (at < 0)
        return -1;
    const qsizetype end = status.indexOf('\n', at);
    return status.mid(at + key.size(), end - at - key.size()).replace("kB", "").trimmed().toLongLong();
}

class ExposeProbe : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!seen_ && event->type() == QEvent::Expose) {
            auto *window = qobject_cast<QWindow *>(watched);
            if (window && window->isExposed()) {
                seen_ = true;
                exposed_ns_ = monotonic_ns();
                // Queued behind the expose itself, so the first frame is drawn before memory is read.
                QTimer::singleShot(0, this, [this] { finish(); });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void finish()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        QByteArray text;
        if (status.open(QIODevice::ReadOnly))
            text = status.readAll();
        QFile out(qEnvironmentVariable("KORVANTIS_BENCH_PROBE_OUT"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            out.write(QByteArray::number(exposed_ns_) + ' ' + QByteArray::number(status_kb(text, "VmRSS:")) + ' '
                      + QByteArray::number(status_kb(text, "VmHWM:")) + '\n');
        }
        QCoreApplication::quit();
    }

    bool seen_ = false;
    long long exposed_ns_ = 0;
};

void install_probe()
{
    QCoreApplication::instance()->installEventFilter(new ExposeProbe(QCoreApplication::instance()));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install_probe)
