// The tool's own cost around adb, measured against the least any program could spend on the same work.
// Each figure pairs the real application object (offscreen, real adb client, simulated screen) with a
// lower bound measured in the same run, interleaved round by round so that the machine's noise falls
// on both alike. Prints a Markdown table on stdout, progress on stderr; the last line of stdout is
//   inventory overhead ratio at N=200: X.XX
//
//   korvantis-bench [--quick] [--only SECTION[,SECTION...]] [--sizes N[,N...]]
//   sections: inventory startup listboxes runner breakdown backup install names realistic
//
// A benchmark, not a test: it asserts nothing about time and is not run by ctest.
#include "apk/android_manifest.h"
#include "apk/zip_reader.h"
#include "apps/inventory.h"
#include "e2e_fixture.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Declared here so start_once can walk the current environment and copy it into the child's envp;
// POSIX leaves this declaration to the program.
extern char **environ;

using namespace Qt::Literals::StringLiterals;

namespace {

// Command-line settings that main fills once and every section then reads; no section changes
// them.
struct Options
{
    bool quick = false;
    QStringList only;
    // Each N runs the inventory section again with a fresh fixture; --sizes replaces the whole
    // list rather than adding to it.
    QList<int> sizes = {50, 200, 1000}; // inventory sizes
    // Each entry becomes one pass of names_realistic: a value above zero also brings a 150 ms
    // service cost and the bare-loop reference, and 0 gives the no-costs pass.
    QList<int> costs = {4, 2, 8, 0};     // the realistic screen's milliseconds a program start
    // An empty --only list selects every section; otherwise the match is exact. main also runs
    // names_realistic when "names" alone is asked for.
    bool wants(const QString &section) const { return only.isEmpty() || only.contains(section); }
    // With --quick a section's round count is divided by three, but never below two: 15 becomes 5,
    // 9 becomes 3, and 7 or 5 become 2.
    int rounds(int full) const { return quick ? std::max(2, full / 3) : full; }
};

// Median with its spread, in whatever unit the samples are.
struct Stats
{
    double median = 0;
    double min = 0;
    double max = 0;
    int count = 0;
};

// Takes the samples by value so that sorting leaves the caller's list in its measured order. An
// empty list gives a Stats of zeros with count 0.
Stats stats_of(QList<double> samples)
{
    Stats s;
    if (samples.isEmpty())
        return s;
    std::sort(samples.begin(), samples.end());
    const qsizetype n = samples.size();
    // An even count averages the two middle values, so {1, 3, 4, 10} gives 3.5; an odd count takes
    // the middle one, so {2, 5, 9} gives 5.
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    s.min = samples.first();
    s.max = samples.last();
    s.count = int(n);
    return s;
}

// Fixed-point notation, never an exponent, so table cells keep their form: num(1.23456, 3) gives
// "1.235".
QString num(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// "512.3 ms (505.1-530.9, 7 runs)"
QString show(const Stats &s, const QString &unit, int decimals)
{
    // A median of 512.3 ms over seven samples from 505.1 to 530.9 becomes "512.3 ms (505.1–530.9,
    // n=7)".
    return u"%1 %2 (%3–%4, n=%5)"_s.arg(num(s.median, decimals), unit, num(s.min, decimals), num(s.max, decimals))
        .arg(s.count);
}

void progress(const QString &text)
{
    // Progress goes to stderr and is flushed at once, so it shows while sections run; stdout is
    // only written after every section has finished.
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// Table rows gathered from every section and printed only at the end, under main's header of seven
// columns; each row should therefore carry seven cells to line up.
QStringList table;

void row(const QStringList &cells)
{
    // An empty cell ({}) still produces its column, which keeps failure rows as wide as the rest.
    table.append(u"| "_s + cells.join(u" | "_s) + u" |"_s);
}

QString verdict(double ratio, double goal)
{
    // The goal is inclusive: a ratio of exactly 1.03 against a goal of 1.03 counts as met.
    return ratio <= goal ? u"≤ %1: met"_s.arg(num(goal, 2)) : u"≤ %1: **missed**"_s.arg(num(goal, 2));
}

double ms_since(const QElapsedTimer &clock)
{
    // Nanoseconds converted to fractional milliseconds, so sub-millisecond steps such as one label
    // repaint still register.
    return double(clock.nsecsElapsed()) / 1e6;
}

// The same clock that the expose probe reads, which is what lets start_once subtract its own spawn
// instant from the probe's timestamp.
long long monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Runs the Qt-free loop program and returns the numbers it prints (nanoseconds), or nothing when it
// failed. Its own start is outside what it measures.
std::optional<QList<double>> spawn_loop(const QStringList &args)
{
    QProcess loop;
    // Separate channels keep diagnostics out of the numbers parsed from stdout; stderr is read
    // only to report a failure.
    loop.setProcessChannelMode(QProcess::SeparateChannels);
    loop.start(QStringLiteral(KORVANTIS_BENCH_SPAWN_LOOP), args);
    // A run may take up to ten minutes; a timeout, a crash and a nonzero exit code all count as
    // failure and yield nullopt.
    if (!loop.waitForFinished(600'000) || loop.exitStatus() != QProcess::NormalExit || loop.exitCode() != 0) {
        progress(u"spawn loop %1 failed: %2"_s.arg(args.join(u' '), QString::fromLocal8Bit(loop.readAllStandardError())));
        return std::nullopt;
    }
    QList<double> values;
    // One number per non-empty line, in the order printed; a line that is not a number becomes 0.
    for (const QByteArray &line : loop.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            values.append(line.toDouble());
    }
    return values;
}

// A screen of n apps with small APKs, labels Latin and Chinese, listed out of label order.
QByteArray apps_file(int n, qint64 apk_size, const QString &prefix = u"com.bench.app"_s)
{
    // Builds the JSON array that EndToEnd serves as the screen's app list.
    QJsonArray apps;
    for (int i = 0; i < n; ++i) {
        // Multiplying by 7919 and reducing modulo n reorders the indices; for the default sizes
        // 50, 200 and 1000, which share no factor with 7919, every k from 0 to n−1 occurs once. At
        // n=50: i=1 gives 19, i=2 gives 38, i=3 gives 7.
        const int k = (i * 7919) % n; // listing order is not label order
        QJsonObject app;
        // Package numbers are padded to four digits, so k=7 becomes com.bench.app0007; from 10,000
        // apps on the width simply grows.
        app[u"package"_s] = u"%1%2"_s.arg(prefix).arg(k, 4, 10, QChar(u'0'));
        // Every third app gets a Chinese label, so sorting and drawing meet both scripts.
        app[u"label"_s] = k % 3 == 0 ? u"应用 %1"_s.arg(k) : u"Bench App %1"_s.arg(k);
        // Stored as a double because JSON numbers are doubles.
        app[u"apk_size"_s] = double(apk_size);
        apps.append(app);
    }
    return QJsonDocument(apps).toJson(QJsonDocument::Compact);
}

// Connects the fixture's application to its screen through the connect operation; true when the
// inventory then holds `expected` apps.
bool connect_app(EndToEnd &e, int expected)
{
    // The fixture's address goes into the entry first, because connect_device reads it from there.
    e.app().ip_entry->setText(e.address());
    e.app().run_operation([&] { e.app().connect_device(); });
    // The app count is the only success test; a mismatch is reported on stderr and the caller
    // writes its failure row.
    if (e.app().installed_apps_info.size() != expected) {
        progress(u"connect gave %1 apps, expected %2"_s.arg(e.app().installed_apps_info.size()).arg(expected));
        return false;
    }
    return true;
}

// Qt's own floor for an inventory load: the same commands through a bare QProcess waited for in an
// event loop, and one label repaint per package (the progress text), in a plain window. Whatever the
// tool spends beyond this is its own.
class QtFloor
{
public:
    // The window copies the tool's layout in miniature: 610 × 410, with one label at the bottom
    // left under a stretch, the same shape as the breakdown section's plain window.
    QtFloor()
    {
        window_.resize(610, 410);
        auto *layout = new QVBoxLayout(&window_);
        layout->addStretch(1);
        label_ = new QLabel(u"未连接"_s);
        layout->addWidget(label_, 0, Qt::AlignLeft);
        // Waiting for exposure here keeps window creation and first paint out of every later load
        // timing.
        window_.show();
        (void)QTest::qWaitForWindowExposed(&window_);
    }

    static QByteArray run(const QStringList &args)
    {
        QProcess process;
        // A null stdin means adb can never wait on input from the benchmark.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(u"adb"_s, args, QIODevice::ReadOnly);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        // If the start already failed, errorOccurred was emitted before the connects above and
        // nothing would quit the loop, so exec is skipped and the empty output is returned.
        if (process.state() != QProcess::NotRunning)
            loop.exec();
        return process.readAllStandardOutput();
    }

    void repaint(const QString &text)
    {
        // processEvents paints the new text now, as the tool's progress line would be painted once
        // per package.
        label_->setText(text);
        QCoreApplication::processEvents();
    }

    // The whole load; the number of packages listed.
    qsizetype load()
    {
        // One listing and then one dumpsys per package, so N packages mean N+1 adb runs, the count
        // named in the inventory row.
        repaint(u"正在加载应用列表..."_s);
        QList<QByteArray> packages;
        for (const QByteArray &line : run({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}).split('\n')) {
            if (line.startsWith("package:"))
                packages.append(line.mid(8).trimmed());
        }
        for (qsizetype i = 0; i < packages.size(); ++i) {
            repaint(u"正在解析应用名称 (%1/%2)..."_s.arg(i + 1).arg(packages.size()));
            (void)run({u"shell"_s, u"dumpsys"_s, u"package"_s, QString::fromLatin1(packages[i])});
        }
        // The caller compares this count with N, so a listing that came back short fails the step.
        return packages.size();
    }

private:
    // The window owns the layout and, through it, the label; label_ is only a pointer into that
    // tree.
    QWidget window_;
    QLabel *label_ = nullptr;
};

// Runs each step once per round, the order rotated each round.
void interleave(int rounds, const QList<std::function<bool()>> &steps)
{
    // With three steps, round 0 runs A,B,C, round 1 B,C,A and round 2 C,A,B, so each step holds
    // each position equally often. The first step that returns false ends all rounds, including
    // the rest of the current one.
    for (int r = 0; r < rounds; ++r) {
        for (qsizetype k = 0; k < steps.size(); ++k) {
            if (!steps[(r + k) % steps.size()]())
                return;
        }
    }
}

// One warm-up round whose samples are dropped (the adb server's first commands and the page cache are
// not what is measured), then `rounds` interleaved rounds.
void measure(int rounds, const QList<std::function<bool()>> &steps, const QList<QList<double> *> &samples)
{
    // The warm-up round ignores what the steps return, and the sample lists are cleared only after
    // every step has run once; a list not passed in samples keeps its warm-up values.
    for (const auto &step : steps)
        step();
    for (QList<double> *list : samples)
        list->clear();
    interleave(rounds, steps);
}

// ---- 1. inventory load ------------------------------------------------------------------------------

std::optional<double> inventory(const Options &opt)
{
    // Stays empty unless --sizes contains 200 and that size got through its connect; main's exit
    // code depends on it.
    std::optional<double> ratio_at_200;
    for (const int n : opt.sizes) {
        progress(u"inventory load, N=%1"_s.arg(n));
        // A fresh fixture and screen for each N, each app with a 64 KiB APK.
        EndToEnd e(apps_file(n, 65536));
        if (!e.ready() || !connect_app(e, n)) {
            row({u"inventory load"_s, u"N=%1"_s.arg(n), u"failed: "_s + e.error(), {}, {}, {}, {}});
            continue;
        }
        QList<double> tool_ms, limit_ms, floor_ms;
        // Its window stays shown for the whole size, so all three steps share one desktop state.
        QtFloor qt_floor;
        // Each step returns whether its result was right, so a broken load stops the rounds
        // instead of being timed again.
        const auto tool = [&] {
            QElapsedTimer clock;
            clock.start();
            e.app().run_operation([&] { e.app().load_installed_apps_with_labels(); });
            tool_ms.append(ms_since(clock));
            return e.app().installed_apps_info.size() == n;
        };
        const auto limit = [&] {
            // The inventory loop prints a single total in nanoseconds.
            const auto ns = spawn_loop({u"inventory"_s});
            if (ns)
                limit_ms.append(ns->first() / 1e6);
            return bool(ns);
        };
        const auto floor = [&] {
            QElapsedTimer clock;
            clock.start();
            const qsizetype listed = qt_floor.load();
            floor_ms.append(ms_since(clock));
            return listed == n;
        };
        // 9 rounds below 200 apps, 7 from 200 to 999 and 5 from 1000 on; with --quick these become
        // 3, 2 and 2.
        measure(opt.rounds(n >= 1000 ? 5 : n >= 200 ? 7 : 9), {tool, limit, floor}, {&tool_ms, &limit_ms, &floor_ms});
        const Stats t = stats_of(tool_ms);
        const Stats l = stats_of(limit_ms);
        const Stats f = stats_of(floor_ms);
        // Tool median over bare-loop median: 520 ms against 505 ms gives 1.030, which meets the
        // 1.03 goal.
        const double ratio = t.median / l.median;
        if (n == 200)
            ratio_at_200 = ratio;
        // Per-package figures divide by N, not by the N+1 runs: with t=520, l=505 and N=200 this
        // gives 2.60 ms/package and an overhead of 0.075 ms/package.
        row({u"inventory load"_s, u"N=%1 (%2 adb runs)"_s.arg(n).arg(n + 1), show(t, u"ms"_s, 1), show(l, u"ms"_s, 1),
             num(ratio, 3),
             u"%1 ms/package, overhead %2 ms/package; Qt floor (bare QProcess + a label repaint per package) "
             u"%3, tool vs it %4"_s.arg(num(t.median / n, 2), num((t.median - l.median) / n, 3), show(f, u"ms"_s, 1),
                                        num(t.median / f.median, 3)),
             verdict(ratio, 1.03)});
    }
    return ratio_at_200;
}

// ---- 2. start-up -------------------------------------------------------------------------------------

struct StartSample
{
    // Milliseconds from just before the spawn to the first expose; memory in MiB, converted from
    // the probe's kB.
    double ms = 0;
    double rss_mb = 0;
    double hwm_mb = 0;
};

// Starts one program with the expose probe preloaded; time from just before the spawn to its first
// exposed window, and its memory once that frame is drawn.
std::optional<StartSample> start_once(const QString &program, const QByteArray &platform, const QString &cwd,
                                     const char *argument = nullptr)
{
    // An old probe.out is removed first, so a program that dies before writing cannot pass off an
    // earlier run's line as its own.
    const QString out_file = cwd + u"/probe.out"_s;
    QFile::remove(out_file);
    QList<QByteArray> env;
    // The three variables set below are dropped from the inherited environment so that an outer
    // LD_PRELOAD or platform does not reach the child alongside them.
    for (char **e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (!entry.startsWith("QT_QPA_PLATFORM=") && !entry.startsWith("LD_PRELOAD=")
            && !entry.startsWith("KORVANTIS_BENCH_PROBE_OUT="))
            env.append(entry);
    }
    // KORVANTIS_BENCH_PROBE is a string literal joined to "LD_PRELOAD=" at compile time.
    env << "QT_QPA_PLATFORM=" + platform << "LD_PRELOAD=" KORVANTIS_BENCH_PROBE
        << "KORVANTIS_BENCH_PROBE_OUT=" + QFile::encodeName(out_file);
    // envp points into the QByteArrays of env, which stay alive until this function returns, after
    // posix_spawn is done with them.
    QList<char *> envp;
    for (QByteArray &entry : env)
        envp.append(entry.data());
    envp.append(nullptr);
    QByteArray path = QFile::encodeName(program);
    QByteArray arg(argument ? argument : "");
    // Without an argument the nullptr in the second slot ends argv right after the program name.
    char *argv[] = {path.data(), argument ? arg.data() : nullptr, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams go to /dev/null, so a chatty child can never block on a full pipe
    // or mix into the benchmark's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const QByteArray dir = QFile::encodeName(cwd);
    // The child starts in cwd, the directory where the probe writes its output file.
    posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    pid_t pid = -1;
    // Taken immediately before the spawn, so the time includes exec, dynamic loading and Qt's own
    // start-up.
    const long long start = monotonic_ns();
    const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    QElapsedTimer limit;
    limit.start();
    // Polls every 2 ms; the probe quits the application after writing its line, so exit is the
    // signal that the file is complete.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // After 30 s the child is killed and then reaped, so no zombie is left and the sample
        // counts as failed.
        if (limit.elapsed() > 30'000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        usleep(2000);
    }
    QFile out(out_file);
    if (!out.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = out.readAll().trimmed().split(' ');
    // Anything but the three fields of time, VmRSS and VmHWM is treated as a failed start.
    if (fields.size() != 3)
        return std::nullopt;
    // An expose at 1,000,250,000,000 ns after a start at 1,000,000,000,000 ns gives 250 ms; 51,200
    // kB gives 50 MiB.
    return StartSample{double(fields[0].toLongLong() - start) / 1e6, fields[1].toDouble() / 1024,
                       fields[2].toDouble() / 1024};
}

void startup(const Options &opt)
{
    QTemporaryDir cwd; // the tool reads config.json from here: none, as at a first start
    // Offscreen is always measured; Xvfb through xcb only when a display is set.
    QList<std::pair<QString, QByteArray>> platforms = {{u"offscreen"_s, "offscreen"}};
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        platforms.append({u"Xvfb"_s, "xcb"});
    else
        row({u"start-up"_s, u"Xvfb"_s, u"not measured: no DISPLAY (run under xvfb-run)"_s, {}, {}, {}, {}});
    for (const auto &[name, platform] : platforms) {
        progress(u"start-up, "_s + name);
        QList<double> tool_ms, min_ms, tool_rss, min_rss, tool_hwm, min_hwm, text_ms, text_rss, text_hwm, net_ms, net_rss,
            net_hwm;
        bool failed = false;
        // A single failed start sets failed, and after measure that discards every figure of this
        // platform.
        const auto once = [&](const char *program, QList<double> &ms, QList<double> &rss, QList<double> &hwm,
                              const char *argument = nullptr) {
            const auto s = start_once(QString::fromUtf8(program), platform, cwd.path(), argument);
            if (!s) {
                failed = true;
                return false;
            }
            ms.append(s->ms);
            rss.append(s->rss_mb);
            hwm.append(s->hwm_mb);
            return true;
        };
        const auto tool = [&] { return once(KORVANTIS_BENCH_APP, tool_ms, tool_rss, tool_hwm); };
        const auto minimal = [&] {
            // The three minimal programs run in fixed order within the step; && stops at the first
            // that fails.
            return once(KORVANTIS_BENCH_MINIMAL, min_ms, min_rss, min_hwm)
                && once(KORVANTIS_BENCH_MINIMAL, text_ms, text_rss, text_hwm, "--text")
                && once(KORVANTIS_BENCH_MINIMAL_NET, net_ms, net_rss, net_hwm, "--text");
        };
        // 15 rounds, 5 with --quick; the tool and the three minimal starts trade places each
        // round.
        measure(opt.rounds(15), {tool, minimal},
                {&tool_ms, &min_ms, &tool_rss, &min_rss, &tool_hwm, &min_hwm, &text_ms, &text_rss, &text_hwm, &net_ms,
                 &net_rss, &net_hwm});
        if (failed) {
            row({u"start-up"_s, name, u"failed: a program did not show its window"_s, {}, {}, {}, {}});
            continue;
        }
        const Stats t = stats_of(tool_ms), m = stats_of(min_ms);
        const Stats tr = stats_of(tool_rss), mr = stats_of(min_rss);
        const Stats th = stats_of(tool_hwm), mh = stats_of(min_hwm);
        // Time to first expose against the empty window; the goal is a ratio of at most 1.15.
        row({u"start-up: time to first expose"_s, name, show(t, u"ms"_s, 1), show(m, u"ms"_s, 1), num(t.median / m.median, 3),
             u"+%1 ms"_s.arg(num(t.median - m.median, 1)), verdict(t.median / m.median, 1.15)});
        // Resident memory against the empty window, with a goal of 1.2; the peaks are only
        // reported.
        row({u"start-up: resident memory (VmRSS)"_s, name, show(tr, u"MiB"_s, 1), show(mr, u"MiB"_s, 1),
             num(tr.median / mr.median, 3), u"+%1 MiB; peak (VmHWM) %2 vs %3 MiB"_s.arg(num(tr.median - mr.median, 1),
                                                                                          num(th.median, 1), num(mh.median, 1)),
             verdict(tr.median / mr.median, 1.2)});
        // The Chinese-label and Qt Network variants are compared with the tool's own medians;
        // their VmHWM lists are collected but not printed.
        const Stats x = stats_of(text_ms), xr = stats_of(text_rss);
        row({u"start-up against an empty window with one Chinese label"_s, name, show(t, u"ms"_s, 1), show(x, u"ms"_s, 1),
             num(t.median / x.median, 3),
             u"memory %1 vs %2 MiB (%3)"_s.arg(num(tr.median, 1), num(xr.median, 1), num(tr.median / xr.median, 3)),
             u"(diagnosis: the fonts)"_s});
        const Stats y = stats_of(net_ms), yr = stats_of(net_rss);
        row({u"start-up against the same with Qt Network linked"_s, name, show(t, u"ms"_s, 1), show(y, u"ms"_s, 1),
             num(t.median / y.median, 3),
             u"memory %1 vs %2 MiB (%3)"_s.arg(num(tr.median, 1), num(yr.median, 1), num(tr.median / yr.median, 3)),
             u"(diagnosis: fonts and the beacon's library)"_s});
    }
}

// ---- 3. update_listboxes, get_selected_packages ------------------------------------------------------

void listboxes(const Options &opt)
{
    // No connect here: the records are written straight into installed_apps_info, so only list
    // filling and reading are timed.
    EndToEnd e;
    if (!e.ready()) {
        row({u"update_listboxes"_s, {}, u"failed: "_s + e.error(), {}, {}, {}, {}});
        return;
    }
    auto &app = e.app();
    // Each array holds one value per size, the per-record cost in microseconds, which the growth
    // rows compare.
    QList<double> per_record[2];
    QList<double> per_selected[2];
    const int sizes[2] = {1000, 10000};
    for (int s = 0; s < 2; ++s) {
        const int n = sizes[s];
        progress(u"update_listboxes and get_selected_packages, %1 records"_s.arg(n));
        InstalledApps records;
        for (int i = 0; i < n; ++i)
            records.append({u"com.bench.app%1"_s.arg(i, 5, 10, QChar(u'0')), u"Bench App %1"_s.arg(i)});
        QList<double> fill_ms, read_ms;
        for (int r = 0; r < opt.rounds(7); ++r) {
            // Every round starts from the same records.
            app.installed_apps_info = records;
            QElapsedTimer clock;
            clock.start();
            // Timed alone: filling both lists from the records.
            app.update_listboxes();
            fill_ms.append(ms_since(clock));
            // Every row selected the way a user does it in this list: one click per row, each toggling it.
            for (int i = 0; i < app.backup_listbox->count(); ++i)
                app.backup_listbox->item(i)->setSelected(true);
            clock.restart();
            const QStringList packages = app.get_selected_packages(app.backup_listbox);
            read_ms.append(ms_since(clock));
            // A read-back of the wrong size ends the whole section with a failure row.
            if (packages.size() != n) {
                row({u"get_selected_packages"_s, {}, u"failed: %1 packages read back"_s.arg(packages.size()), {}, {}, {}, {}});
                return;
            }
        }
        const Stats f = stats_of(fill_ms), g = stats_of(read_ms);
        // Median ms × 1000 / n gives µs per record: 12 ms for 1000 records is 12 µs.
        per_record[s] = {f.median * 1000 / n};
        per_selected[s] = {g.median * 1000 / n};
        row({u"update_listboxes"_s, u"%L1 records (two lists)"_s.arg(n), show(f, u"ms"_s, 2), u"—"_s, u"—"_s,
             u"%1 µs/record"_s.arg(num(f.median * 1000 / n, 3)), s == 0 ? u"linear"_s : QString()});
        row({u"get_selected_packages"_s, u"%L1 rows, all selected"_s.arg(n), show(g, u"ms"_s, 2), u"—"_s, u"—"_s,
             u"%1 µs/row"_s.arg(num(g.median * 1000 / n, 3)), s == 0 ? u"linear"_s : QString()});
    }
    // Per-record cost at 10,000 divided by that at 1,000: 1.0 means linear, and anything up to 1.5
    // passes; a cost growing with n would give about 10.
    const double fill_growth = per_record[1].first() / per_record[0].first();
    const double read_growth = per_selected[1].first() / per_selected[0].first();
    row({u"update_listboxes"_s, u"per record, 10,000 vs 1,000"_s, {}, {}, num(fill_growth, 2), {},
         fill_growth <= 1.5 ? u"linear: met"_s : u"linear: **missed**"_s});
    row({u"get_selected_packages"_s, u"per row, 10,000 vs 1,000"_s, {}, {}, num(read_growth, 2), {},
         read_growth <= 1.5 ? u"linear: met"_s : u"linear: **missed**"_s});
    // Both lists are emptied before the fixture goes out of scope.
    app.installed_apps_info.clear();
    app.update_listboxes();
}

// ---- 4. run_adb_command ------------------------------------------------------------------------------

void runner(const Options &opt)
{
    progress(u"run_adb_command"_s);
    EndToEnd e;
    if (!e.ready()) {
        row({u"run_adb_command"_s, {}, u"failed: "_s + e.error(), {}, {}, {}, {}});
        return;
    }
    auto &app = e.app();
    // /bin/true exits at once without output, so what remains is the cost of starting and waiting
    // for a program.
    const QString program = u"/bin/true"_s;
    app.adb_path = program;
    // Forty runs per round, each its own sample, in both the tool step and the bare loop.
    constexpr int kBatch = 40;
    QList<double> tool_ms, limit_ms;
    const auto tool = [&] {
        for (int i = 0; i < kBatch; ++i) {
            QElapsedTimer clock;
            clock.start();
            const AdbResult result = app.run_adb_command({}, 10);
            tool_ms.append(ms_since(clock));
            // Any stderr text from the run counts as failure.
            if (!result.stderr_text.isEmpty())
                return false;
        }
        return true;
    };
    const auto limit = [&] {
        // With "spawn" the loop prints one number per run, so both sides contribute forty samples
        // a round.
        const auto ns = spawn_loop({u"spawn"_s, QString::number(kBatch), program});
        for (double v : ns.value_or(QList<double>{}))
            limit_ms.append(v / 1e6);
        return bool(ns);
    };
    // 8 rounds, 2 with --quick.
    measure(opt.rounds(8), {tool, limit}, {&tool_ms, &limit_ms});
    const Stats t = stats_of(tool_ms), l = stats_of(limit_ms);
    row({u"run_adb_command"_s, u"one run of %1"_s.arg(program), show(t, u"ms"_s, 3), show(l, u"ms"_s, 3),
         num(t.median / l.median, 3), u"overhead %1 ms/run"_s.arg(num(t.median - l.median, 3)), u"(no goal)"_s});
}

// ---- where an inventory load's time goes -------------------------------------------------------------

// The parts of one package's step of a load, each against its own lower bound: the label query run
// through run_adb_command against the same command spawned bare, and the status line with repaint.
void breakdown(const Options &opt)
{
    progress(u"breakdown of one package's step"_s);
    // 200 apps, the same screen as the inventory section's N=200.
    EndToEnd e(apps_file(200, 65536));
    if (!e.ready() || !connect_app(e, 200)) {
        row({u"breakdown"_s, {}, u"failed: "_s + e.error(), {}, {}, {}, {}});
        return;
    }
    auto &app = e.app();
    const QString package = app.installed_apps_info.first().package;
    // The first row's package, queried with the same arguments in every variant below, so each
    // variant is timed against one bare run of the same work.
    const QStringList args = {u"shell"_s, u"dumpsys"_s, u"package"_s, package};
    constexpr int kBatch = 40;
    QList<double> tool_ms, limit_ms, label_ms, status_ms, set_ms, child_ms, qprocess_loop_ms, qprocess_wait_ms;
    // Two bare QProcess ways to run the same command: event_loop waits in a QEventLoop as QtFloor
    // does, the other blocks in waitForFinished. Construction and reading the output are inside
    // the timing; non-empty stdout counts as success.
    const auto qprocess_run = [&](bool event_loop) {
        QElapsedTimer clock;
        clock.start();
        QProcess process;
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(u"adb"_s, args, QIODevice::ReadOnly);
        if (event_loop) {
            QEventLoop loop;
            QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            process.waitForFinished(-1);
        }
        const bool ok = !process.readAllStandardOutput().isEmpty();
        (event_loop ? qprocess_loop_ms : qprocess_wait_ms).append(ms_since(clock));
        return ok;
    };
    const auto tool = [&] {
        // Each of the forty iterations times five things in a row against one package:
        // run_adb_command, run_child, both bare QProcess ways, the status calls and get_app_label.
        for (int i = 0; i < kBatch; ++i) {
            QElapsedTimer clock;
            clock.start();
            const AdbResult result = app.run_adb_command(args, 5);
            tool_ms.append(ms_since(clock));
            if (result.stdout_text.isEmpty())
                return false;
            clock.restart();
            (void)korvantis::run_child({app.adb_path, args, 5000, korvantis::Capture::AdbText});
            child_ms.append(ms_since(clock));
            if (!qprocess_run(true) || !qprocess_run(false))
                return false;
            clock.restart();
            // The counter differs between set_status and show_status and from one iteration to the
            // next, so each call gets a text unlike the one before, as each package's step of a
            // load would.
            app.set_status(u"正在解析应用名称 (%1/%2)..."_s.arg(i + 1).arg(kBatch));
            set_ms.append(ms_since(clock));
            clock.restart();
            app.show_status(u"正在解析应用名称 (%1/%2)..."_s.arg(i + 2).arg(kBatch));
            status_ms.append(ms_since(clock));
            clock.restart();
            (void)app.get_app_label(package);
            label_ms.append(ms_since(clock));
        }
        return true;
    };
    const auto limit = [&] {
        // The same argument list run bare by the spawn loop, forty times a round.
        const auto ns = spawn_loop(QStringList{u"spawn"_s, QString::number(kBatch), u"adb"_s} + args);
        for (double v : ns.value_or(QList<double>{}))
            limit_ms.append(v / 1e6);
        return bool(ns);
    };
    // 6 rounds, 2 with --quick.
    measure(opt.rounds(6), {tool, limit},
            {&tool_ms, &limit_ms, &label_ms, &status_ms, &set_ms, &child_ms, &qprocess_loop_ms, &qprocess_wait_ms});
    // One bare-spawn figure serves as the reference for every versus_bare row below.
    const Stats l = stats_of(limit_ms);
    const auto versus_bare = [&](const QString &what, const QString &size, const QList<double> &samples) {
        const Stats t = stats_of(samples);
        row({u"breakdown: "_s + what, size, show(t, u"ms"_s, 3), show(l, u"ms"_s, 3), num(t.median / l.median, 3),
             u"overhead %1 ms/run"_s.arg(num(t.median - l.median, 3)), u"(diagnosis)"_s});
    };
    versus_bare(u"get_app_label"_s, u"one package"_s, label_ms);
    versus_bare(u"run_adb_command"_s, u"adb shell dumpsys package (one run)"_s, tool_ms);
    versus_bare(u"run_child (no busy cursor)"_s, u"the same run"_s, child_ms);
    versus_bare(u"bare QProcess + QEventLoop"_s, u"the same run"_s, qprocess_loop_ms);
    versus_bare(u"bare QProcess + waitForFinished"_s, u"the same run"_s, qprocess_wait_ms);
    // Qt's own price of the same repaint: one label at the bottom of an otherwise empty window.
    QWidget plain;
    plain.resize(610, 410);
    auto *plain_layout = new QVBoxLayout(&plain);
    plain_layout->addStretch(1);
    auto *plain_label = new QLabel(u"未连接"_s);
    plain_layout->addWidget(plain_label, 0, Qt::AlignLeft);
    plain.show();
    (void)QTest::qWaitForWindowExposed(&plain);
    QList<double> plain_ms;
    // The counter changes each time, so every setText has new text to paint.
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer clock;
        clock.start();
        plain_label->setText(u"正在解析应用名称 (%1/%2)..."_s.arg(i + 1).arg(200));
        QCoreApplication::processEvents();
        plain_ms.append(ms_since(clock));
    }
    plain.hide();
    const Stats pl = stats_of(plain_ms);
    const Stats st = stats_of(status_ms), se = stats_of(set_ms);
    row({u"breakdown: status line with repaint"_s, u"one progress text"_s, show(st, u"ms"_s, 3), u"—"_s, u"—"_s,
         u"%1 ms/package (the set alone: %2 ms)"_s.arg(num(st.median, 3), num(se.median, 3)), u"(diagnosis)"_s});
    row({u"breakdown: QLabel::setText + processEvents"_s, u"a label in an empty window"_s, show(pl, u"ms"_s, 3), u"—"_s,
         u"—"_s, u"%1 ms/text"_s.arg(num(pl.median, 3)), u"(diagnosis)"_s});
}

// ---- 5. backup and install ---------------------------------------------------------------------------

void backup(const Options &opt)
{
    progress(u"backup, 20 packages of 20 MB"_s);
    constexpr int kApps = 20;
    // 20 apps of 20,000,000 bytes each; one backup comes to 40 adb runs, as the row says.
    EndToEnd e(apps_file(kApps, 20LL * 1000 * 1000, u"com.bench.big"_s));
    if (!e.ready() || !connect_app(e, kApps)) {
        row({u"backup"_s, {}, u"failed: "_s + e.error(), {}, {}, {}, {}});
        return;
    }
    auto &app = e.app();
    // Every row selected, and the list read back once; the same packages are handed to the bare
    // loop.
    for (int i = 0; i < app.backup_listbox->count(); ++i)
        app.backup_listbox->item(i)->setSelected(true);
    const QStringList packages = app.get_selected_packages(app.backup_listbox);
    int round = 0;
    QList<double> tool_ms, limit_ms;
    // Each call makes a new numbered scratch directory; the counter is shared by both steps, so
    // the tool and the loop never write into the same one.
    const auto fresh_dir = [&] {
        const QString dir = e.scratch(u"backup-%1"_s.arg(round++));
        QDir().mkpath(dir);
        return dir;
    };
    const auto tool = [&] {
        const QString dir = fresh_dir();
        // The fixture's dialogs answer the tool's folder request with this directory.
        e.dialogs().folders = {dir};
        QElapsedTimer clock;
        clock.start();
        app.run_operation([&] { app.backup_apk(); });
        tool_ms.append(ms_since(clock));
        // Success means the last message shown starts with the success text for 20 of 20 packages.
        const bool ok = e.dialogs().shown.last().text.startsWith(u"成功备份 %1/%1"_s.arg(kApps));
        // Removed after every step, so about 400 MB per step does not pile up in scratch.
        QDir(dir).removeRecursively();
        return ok;
    };
    const auto limit = [&] {
        const QString dir = fresh_dir();
        const auto ns = spawn_loop(QStringList{u"backup"_s, dir} + packages);
        if (ns)
            limit_ms.append(ns->first() / 1e6);
        QDir(dir).removeRecursively();
        return bool(ns);
    };
    // 5 rounds, 2 with --quick.
    measure(opt.rounds(5), {tool, limit}, {&tool_ms, &limit_ms});
    const Stats t = stats_of(tool_ms), l = stats_of(limit_ms);
    // Overhead per package is (t − l) / 20: 9000 ms against 8700 ms gives 15 ms/package.
    row({u"backup"_s, u"20 packages × 20 MB (40 adb runs)"_s, show(t, u"ms"_s, 0), show(l, u"ms"_s, 0),
         num(t.median / l.median, 3), u"overhead %1 ms/package"_s.arg(num((t.median - l.median) / kApps, 2)),
         verdict(t.median / l.median, 1.05)});
}

void install(const Options &opt)
{
    progress(u"install, 100 MB APK"_s);
    // One small app besides the installed one: the reload after the install stays short.
    EndToEnd e(apps_file(1, 65536));
    if (!e.ready() || !connect_app(e, 1)) {
        row({u"install"_s, {}, u"failed: "_s + e.error(), {}, {}, {}, {}});
        return;
    }
    const QString apk = e.scratch(u"big.apk"_s);
    QProcess make;
    // The simulator writes an APK padded to about 100,000,000 bytes, so the transfer dominates.
    make.start(qEnvironmentVariable("KORVANTIS_SIM_BIN"),
               {u"--make-apk"_s, u"com.bench.install"_s, apk, u"--label"_s, u"Install Bench"_s, u"--padding"_s,
                QString::number(100 * 1000 * 1000)});
    // Two minutes for making the file; if it is not made the section ends with a failure row.
    if (!make.waitForFinished(120'000) || make.exitCode() != 0) {
        row({u"install"_s, {}, u"failed: the APK was not made"_s, {}, {}, {}, {}});
        return;
    }
    auto &app = e.app();
    // The install reads the APK path from this entry.
    app.apk_path_entry->setText(apk);
    QList<double> tool_ms, limit_ms, bare_ms;
    const auto tool = [&] {
        QElapsedTimer clock;
        clock.start();
        app.run_operation([&] { app.install_apk_from_entry(); });
        tool_ms.append(ms_since(clock));
        // Success: the status line shows the install-done text and the inventory holds two apps,
        // the screen's own one and the installed one.
        return app.status_var == u"安装完成"_s && app.installed_apps_info.size() == 2;
    };
    const auto limit = [&] {
        const auto ns = spawn_loop({u"install"_s, apk});
        // The install loop prints two numbers: the bare install -r alone, then the install with
        // its reload. Output of any other length adds no sample but does not stop the rounds.
        if (ns && ns->size() == 2) {
            bare_ms.append(ns->at(0) / 1e6);
            limit_ms.append(ns->at(1) / 1e6);
        }
        return bool(ns);
    };
    // 7 rounds, 2 with --quick.
    measure(opt.rounds(7), {tool, limit}, {&tool_ms, &limit_ms, &bare_ms});
    const Stats t = stats_of(tool_ms), l = stats_of(limit_ms), b = stats_of(bare_ms);
    row({u"install"_s, u"100 MB APK: install -r, then the reload (listing + 2 label queries)"_s, show(t, u"ms"_s, 0),
         show(l, u"ms"_s, 0), num(t.median / l.median, 3),
         u"the bare install -r alone: %1; tool vs it: %2"_s.arg(show(b, u"ms"_s, 0), num(t.median / b.median, 3)),
         verdict(t.median / l.median, 1.05)});
}

// ---- 6. app names ------------------------------------------------------------------------------------

// The screen of the names section: every request answered 80 ms late, 10 MiB/s towards the PC.
constexpr int kNamesDelayMs = 80;
// Passed to the simulator's --link-rate in KiB/s; 10240 KiB/s is 10 MiB/s.
constexpr int kNamesLinkKiB = 10240;

// An APK served as apps' base files, and what the tool should show for it: `label` is the name a
// screen's launcher shows, or empty for an APK without one (the row keeps its fallback); `known` is
// false for a file this table does not know, whose rows are not checked.
struct BenchApk
{
    QString path;
    QString label;
    bool known = false;
};

// The real APKs at hand: the ones beside the project and the ones the build makes. Split APKs are left
// out: each app here is served one base file.
QList<BenchApk> bench_apks()
{
    // Keyed by the file's complete base name; an APK missing from this table gets known=false and
    // an empty label.
    static const QHash<QString, QString> labels = {
        {u"io.appium.settings-8.0.10"_s, u"Appium Settings"_s},
        {u"kotlin-mixed"_s, u"JavaActivity"_s},
        {u"sparse"_s, QString()},
        {u"not-sparse"_s, QString()},
        {u"offset16"_s, u"Issue3366"_s},
        {u"compact-entries"_s, u"CompactEntries"_s},
        {u"label-zh"_s, u"影视"_s},
        {u"label-zh-only"_s, u"音乐"_s},
        {u"label-default"_s, u"Weather"_s},
        {u"label-literal"_s, u"Literal Name"_s},
        {u"label-activity"_s, u"启动器"_s},
        {u"label-leanback"_s, u"大屏应用"_s},
        {u"label-none"_s, QString()},
        {u"label-framework"_s, u"确定"_s},
        {u"label-split"_s, u"Clock"_s}, // its zh-CN name is in a split, not served here
        {u"label-relabel-a"_s, u"Old Name"_s},
        {u"label-relabel-b"_s, u"New Name"_s},
    };
    QList<BenchApk> apks;
    const QStringList dirs = {QStringLiteral(KORVANTIS_BENCH_SHARED_APKS), QStringLiteral(KORVANTIS_BENCH_BUILT_APKS)};
    for (const QString &dir : dirs) {
        // Shared APKs first, then built ones, each sorted by name, so the rotation in names_screen
        // assigns files the same way on every run.
        for (const QFileInfo &file : QDir(dir).entryInfoList({u"*.apk"_s}, QDir::Files, QDir::Name)) {
            const QString name = file.completeBaseName();
            // Names containing ".config." are split APKs and are skipped.
            if (name.contains(u".config."_s))
                continue;
            const auto it = labels.constFind(name);
            apks.append({file.absoluteFilePath(), it == labels.constEnd() ? QString() : *it, it != labels.constEnd()});
        }
    }
    return apks;
}

struct NamesScreen
{
    QByteArray apps_json;
    // Package -> the label its row must show (its fallback when the APK has no name).
    QHash<QString, QString> expected;
    // Counts the framework's entry as well, so connect_app expects n+1 apps when it is present.
    int listed = 0;
};

// n apps com.bench.appNNNNN, their base files rotating over the APKs, and the framework's package when
// its file is at hand. The dumps carry no label: a real name can only come from the files.
NamesScreen names_screen(int n, const QList<BenchApk> &apks, bool framework)
{
    NamesScreen screen;
    QJsonArray apps;
    for (int i = 0; i < n; ++i) {
        // APKs are assigned in rotation: with 17 files, app 17 gets the first file again.
        const BenchApk &apk = apks[i % apks.size()];
        const QString package = u"com.bench.app%1"_s.arg(i, 5, 10, QChar(u'0'));
        apps.append(QJsonObject{{u"package"_s, package}, {u"apk_file"_s, apk.path}});
        // Only known APKs are checked; the framework-labelled APK is checked only when the
        // framework file is served. An APK without a name must show the package's fallback label.
        if (apk.known && (framework || !apk.path.endsWith(u"/label-framework.apk"_s)))
            screen.expected.insert(package, apk.label.isEmpty() ? korvantis::fallback_label(package) : apk.label);
    }
    QJsonObject root;
    if (framework) {
        // The framework package is listed as a system app, and framework_file tells the simulator
        // which file to serve for it.
        apps.append(QJsonObject{{u"package"_s, u"android"_s}, {u"system"_s, true}});
        root[u"framework_file"_s] = QStringLiteral(KORVANTIS_BENCH_FRAMEWORK_RES);
        screen.expected.insert(u"android"_s, u"Android 系统"_s);
    }
    root[u"apps"_s] = apps;
    screen.apps_json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    screen.listed = int(apps.size());
    return screen;
}

// How the rows of a load compare with the names the files hold.
struct NameCheck
{
    int named = 0, named_wanted = 0;       // rows whose APK has a name: showing it
    int fallback = 0, fallback_wanted = 0; // rows whose APK has none: showing the fallback
    QStringList wrong;                     // the first few rows that show something else

    // Only the counts decide; the wrong list is there just for the report.
    bool ok() const { return named == named_wanted && fallback == fallback_wanted; }
    QString text() const
    {
        QString t = u"real names %1/%2, fallback %3/%4"_s.arg(named).arg(named_wanted).arg(fallback).arg(
            fallback_wanted);
        if (!wrong.isEmpty())
            t += u" (**wrong**: "_s + wrong.join(u", "_s) + u")"_s;
        return t;
    }
};

// The first pass counts what is wanted; the second counts rows that match. Rows not in expected
// are skipped, and an expected package missing from the rows leaves a count short, so ok() fails.
NameCheck check_names(const InstalledApps &rows, const QHash<QString, QString> &expected)
{
    NameCheck check;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        // A label equal to the package's fallback counts as a fallback row, even when it came from
        // a real name.
        const bool has_name = *it != korvantis::fallback_label(it.key());
        ++(has_name ? check.named_wanted : check.fallback_wanted);
    }
    for (const InstalledApp &row : rows) {
        const auto it = expected.constFind(row.package);
        if (it == expected.constEnd())
            continue;
        const bool has_name = *it != korvantis::fallback_label(row.package);
        if (row.label == *it)
            ++(has_name ? check.named : check.fallback);
        else if (check.wrong.size() < 3)
            check.wrong.append(u"%1 \"%2\" not \"%3\""_s.arg(row.package, row.label, *it));
    }
    return check;
}

QString mib(qint64 bytes)
{
    // Binary megabytes: 1,048,576 bytes gives "1.00 MiB".
    return u"%1 MiB"_s.arg(num(double(bytes) / (1024.0 * 1024.0), 2));
}

// What one kind of load did, the last time it ran.
struct LoadFigures
{
    // Times accumulate over every round; runs, bytes and the name check are overwritten by each
    // load.
    QList<double> ms;
    int runs = 0;
    qint64 bytes = 0;
    NameCheck names;
    // Turns false at the first round with a wrong name and never turns back.
    bool names_always_ok = true;
};

void names(const Options &opt)
{
    const QList<BenchApk> apks = bench_apks();
    if (apks.isEmpty()) {
        row({u"names"_s, {}, u"failed: no APK in %1 or %2"_s.arg(QStringLiteral(KORVANTIS_BENCH_SHARED_APKS),
                                                                   QStringLiteral(KORVANTIS_BENCH_BUILT_APKS)),
             {}, {}, {}, {}});
        return;
    }
    // Without the framework file the android package is neither listed nor checked.
    const bool framework = QFile::exists(QStringLiteral(KORVANTIS_BENCH_FRAMEWORK_RES));
    const QStringList sim_args = {u"--delay-all"_s, QString::number(kNamesDelayMs), u"--link-rate"_s,
                                  QString::number(kNamesLinkKiB)};
    struct Runs
    {
        int first = 0, cached = 0, loop = 0;
    };
    // Runs per kind of load for each N, compared by the flatness row at the end.
    QHash<int, Runs> runs_at;
    // Always 300 and 1000, whatever --sizes says.
    for (const int n : {300, 1000}) {
        progress(u"names, N=%1 (%2 APK files, every request %3 ms late, %4 KiB/s)"_s.arg(n)
                     .arg(apks.size())
                     .arg(kNamesDelayMs)
                     .arg(kNamesLinkKiB));
        const NamesScreen screen = names_screen(n, apks, framework);
        const QString size = u"N=%1%2"_s.arg(n).arg(framework ? u" + android"_s : QString());
        EndToEnd e(screen.apps_json, sim_args);
        // The connect's own load (empty cache) is the warm-up of the adb server and the page cache.
        if (!e.ready() || !connect_app(e, screen.listed)) {
            row({u"names"_s, size, u"failed: "_s + e.error(), {}, {}, {}, {}});
            continue;
        }
        // Kept for the restarted instances and for the bare loop's -s argument.
        const QString serial = e.app().device_serial;
        int runs = 0;
        // The counter has to be installed again after every restart_app, since the new application
        // object does not have it.
        const auto observe = [&] { e.app().command_observer = [&](const QStringList &, int) { ++runs; }; };
        observe();
        QString cache_file = e.app().name_cache_path; // the one the last load from the files wrote
        int fresh = 0;
        LoadFigures first, cached, restarted;
        const auto load = [&](LoadFigures &f) {
            auto &app = e.app();
            // runs is reset before each load, so a load's count never includes the connect or
            // earlier loads.
            runs = 0;
            QElapsedTimer clock;
            clock.start();
            app.run_operation([&] { app.load_installed_apps_with_labels(); });
            f.ms.append(ms_since(clock));
            f.runs = runs;
            f.bytes = app.name_bytes_read;
            f.names = check_names(app.installed_apps_info, screen.expected);
            f.names_always_ok = f.names_always_ok && f.names.ok();
            if (app.installed_apps_info.size() != screen.listed) {
                progress(u"a load gave %1 apps, expected %2"_s.arg(app.installed_apps_info.size()).arg(screen.listed));
                return false;
            }
            return true;
        };
        const auto first_load = [&] {
            auto &app = e.app();
            // An empty in-memory cache and a new cache file every round, so each first load reads
            // the names from the files and must write that file.
            app.name_cache = {};
            cache_file = e.scratch(u"names-%1.json"_s.arg(fresh++));
            app.name_cache_path = cache_file;
            return load(first) && QFile::exists(cache_file);
        };
        const auto cached_load = [&] { return load(cached); };
        const auto load_after_restart = [&] {
            // The new instance is pointed at the cache file of the latest first load, so its load
            // can only use what is on disk.
            e.restart_app();
            e.app().name_cache_path = cache_file;
            // Still connected: the adb server holds the screen; only the new window has to be told.
            e.app().device_serial = serial;
            observe();
            return load(restarted);
        };
        // The old loop takes about N × (delay + one client run); fewer rounds of it.
        QList<double> loop_ms;
        int loop_runs = 0;
        const int loop_rounds = opt.rounds(3);
        // Once loop_rounds samples exist the step returns true without running, so the other steps
        // keep their rounds. The loop prints its time and then its run count.
        const auto old_loop = [&] {
            if (loop_ms.size() >= loop_rounds)
                return true;
            const auto ns = spawn_loop({u"inventory"_s, serial});
            if (!ns || ns->size() < 2)
                return false;
            loop_ms.append(ns->at(0) / 1e6);
            loop_runs = int(ns->at(1));
            return true;
        };
        // max(3, 5) = 5 rounds in full, max(2, 2) = 2 with --quick; no warm-up round is dropped
        // here.
        interleave(std::max(loop_rounds, opt.rounds(5)), {first_load, cached_load, load_after_restart, old_loop});
        // interleave stops at the first failing step, which leaves one of these lists empty.
        if (first.ms.isEmpty() || cached.ms.isEmpty() || restarted.ms.isEmpty() || loop_ms.isEmpty()) {
            row({u"names"_s, size, u"failed: a load did not finish"_s, {}, {}, {}, {}});
            continue;
        }
        runs_at.insert(n, {first.runs, cached.runs, loop_runs});
        const Stats l = stats_of(loop_ms);
        const Stats f = stats_of(first.ms);
        // Time the link needs for the bytes read: 20 MiB at 10 MiB/s is 2000 ms, which makes the
        // goal 4000 ms.
        const double link_ms = double(first.bytes) * 1000 / (kNamesLinkKiB * 1024.0);
        const double first_goal = 2000 + link_ms;
        const auto sanity = [](const LoadFigures &lf) {
            return lf.names.text() + (lf.names_always_ok ? QString() : u"; **a round showed other names**"_s);
        };
        row({u"names: first load, empty name cache"_s,
             u"%1: %2 adb runs, %3 of APK files read"_s.arg(size).arg(first.runs).arg(mib(first.bytes)),
             show(f, u"ms"_s, 0), show(l, u"ms"_s, 0), num(f.median / l.median, 3), sanity(first),
             u"≤ 2000 + %1 ms for the bytes = %2 ms: %3 (beyond the link: %4 ms)"_s.arg(
                 num(link_ms, 0), num(first_goal, 0), f.median <= first_goal ? u"met"_s : u"**missed**"_s,
                 num(f.median - link_ms, 0))});
        // Both cached loads share the 2000 ms goal; at N=1000 the row says that goal is set at
        // N=300.
        for (const auto &[what, lf] : {std::pair<QString, const LoadFigures *>{u"names: every name cached"_s, &cached},
                                       {u"names: every name cached, after a restart (the cache file)"_s, &restarted}}) {
            const Stats c = stats_of(lf->ms);
            row({what, u"%1: %2 adb runs, %3 read"_s.arg(size).arg(lf->runs).arg(mib(lf->bytes)), show(c, u"ms"_s, 0),
                 show(l, u"ms"_s, 0), num(c.median / l.median, 4), sanity(*lf),
                 u"≤ 2000 ms%1: %2"_s.arg(n == 300 ? QString() : u" (the goal is set at N=300)"_s,
                                           c.median <= 2000 ? u"met"_s : u"**missed**"_s)});
        }
        // The bare loop is the reference: per-package ms over every listed app.
        row({u"names: per-package loop of today (bare spawn loop)"_s,
             u"%1: %2 adb runs (pm list packages, dumpsys package per package)"_s.arg(size).arg(loop_runs), u"—"_s,
             show(l, u"ms"_s, 0), u"—"_s, u"%1 ms/package"_s.arg(num(l.median / screen.listed, 1)),
             u"(the reference)"_s});
    }
    // The runs come from the last round of each N.
    if (runs_at.contains(300) && runs_at.contains(1000)) {
        const Runs a = runs_at.value(300), b = runs_at.value(1000);
        // Flat: more packages may take another reading run or two (the scripts' length), never one per package.
        const bool flat = b.cached == a.cached && b.first <= a.first + 3;
        row({u"names: adb runs, N=1000 vs N=300"_s,
             u"first load %1 → %2; cached %3 → %4"_s.arg(a.first).arg(b.first).arg(a.cached).arg(b.cached), {}, {},
             num(double(b.first) / a.first, 2), u"the old loop: %1 → %2"_s.arg(a.loop).arg(b.loop),
             flat ? u"flat in N: met"_s : u"flat in N: **missed**"_s});
    }
}

// ---- 6b. app names on a screen of realistic size ---------------------------------------------------------

// The least a reader must fetch for one label, counted on the file: the ZIP's end and directory, the
// manifest's local header and data, and of a stored table only its header, the string pool's header, one
// string offset and some 64 bytes of string, the package header, and of the label's type in each
// configuration the chunk header, one offset slot and one entry (16 bytes). A deflated table counts whole.
qint64 least_bytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The whole file is read into memory; a file that cannot be opened counts as 0 bytes.
    const QByteArray file = f.readAll();
    // A ZIP's end record is 22 bytes, followed by a comment of at most 65,535 bytes, so it lies
    // within the last 65,557 bytes.
    const auto end = korvantis::find_zip_end(QByteArrayView(file).last(std::min<qsizetype>(file.size(), 65557)), file.size());
    if (!end)
        return 0;
    const auto entries = korvantis::read_zip_directory(QByteArrayView(file).sliced(end->cd_offset, end->cd_size), *end, file.size());
    if (!entries)
        return 0;
    // 22 bytes of end record plus the central directory; without a manifest that is all that
    // counts.
    qint64 least = 22 + end->cd_size;
    const korvantis::ZipEntry *m = korvantis::find_zip_entry(*entries, "AndroidManifest.xml");
    const korvantis::ZipEntry *t = korvantis::find_zip_entry(*entries, "resources.arsc");
    if (!m)
        return least;
    // A 30-byte local header, the name and the manifest's compressed data; an extra field is not
    // counted.
    least += 30 + m->name.size() + m->compressed_size;
    const auto m_at = korvantis::zip_data_offset(QByteArrayView(file).sliced(m->local_offset), *m);
    const auto manifest = m_at ? korvantis::zip_entry_data(QByteArrayView(file).sliced(*m_at, m->compressed_size), *m, 8 << 20)
                               : std::nullopt;
    const auto names = manifest ? korvantis::read_manifest_names(*manifest) : std::nullopt;
    if (!t || !names)
        return least;
    least += 30 + t->name.size();
    // Method 0 means stored; a table in any other method has to be fetched whole to be
    // decompressed.
    if (t->method != 0)
        return least + t->compressed_size;
    const korvantis::ManifestLabel &label =
        names->launcher.kind == korvantis::ManifestLabel::Kind::Reference ? names->launcher : names->application;
    // A literal label or none needs nothing from the table.
    if (label.kind != korvantis::ManifestLabel::Kind::Reference)
        return least;
    const qint64 base = *korvantis::zip_data_offset(QByteArrayView(file).sliced(t->local_offset), *t);
    // Little-endian reads straight from the file bytes.
    const auto u16 = [&](qint64 at) { return qint64(quint8(file[at]) | quint8(file[at + 1]) << 8); };
    const auto u32 = [&](qint64 at) { return u16(at) | u16(at + 2) << 16; };
    // Table header 12, string pool header 28, one string offset 4, and 64 bytes of string.
    least += 12 + 28 + 4 + 64;
    // Resource IDs are laid out as package, type and entry bytes, so 0x7f0b0003 has type 0x0b.
    const quint8 type = quint8(label.id >> 16);
    // The walk starts after the table header, whose size is at base+2, and steps chunk by chunk
    // within the table's uncompressed size.
    for (qint64 at = base + u16(base + 2); at + 12 <= base + t->size;) {
        // For a package chunk (0x0200) only its header is counted and skipped, so the walk
        // continues into the chunks inside it.
        if (u16(at) == 0x0200) {
            least += u16(at + 2);
            at += u16(at + 2);
            continue;
        }
        const qint64 size = u32(at + 4);
        // A chunk size under 8 ends the walk, so a damaged table cannot keep the loop in one
        // place.
        if (size < 8)
            break;
        // A type chunk (0x0201) of the label's type in any configuration adds its header, one
        // 4-byte offset slot and one 16-byte entry.
        if (u16(at) == 0x0201 && quint8(file[at + 8]) == type)
            least += u16(at + 2) + 4 + 16;
        at += size;
    }
    return least;
}

// 301 packages as on a television of today: 20 apps with an 8.5 MB table (70 languages), 80 with 320 KB,
// 200 with 19 KB, and the framework; dumps without labels, every request 80 ms late, at 2 MiB/s, with a
// television's costs of starting programs and calling its system server.
void names_realistic(const Options &opt)
{
    const QString dir = QStringLiteral(KORVANTIS_BENCH_SIZED_APKS);
    const QString framework_res = QStringLiteral(KORVANTIS_BENCH_FRAMEWORK_RES);
    // Both big0.apk and the framework file are required; otherwise the section writes one failure
    // row.
    if (!QFile::exists(dir + u"/big0.apk"_s) || !QFile::exists(framework_res)) {
        row({u"names, realistic screen"_s, {}, u"failed: no sized APKs in %1"_s.arg(dir), {}, {}, {}, {}});
        return;
    }
    QJsonArray apps;
    QHash<QString, QString> expected;
    qint64 least = 0;
    QHash<QString, qint64> least_of;
    // Each APK's least is computed once, but it is added for every package that uses the file,
    // since each package's file is fetched.
    auto add = [&](const QString &package, const QString &apk, const QString &label) {
        apps.append(QJsonObject{{u"package"_s, package}, {u"apk_file"_s, apk}});
        expected.insert(package, label);
        if (!least_of.contains(apk))
            least_of.insert(apk, least_bytes(apk));
        least += least_of.value(apk);
    };
    // 20 packages alternate over two big files, 80 over four medium ones and 200 over ten small
    // ones; the label follows the file.
    for (int i = 0; i < 20; ++i)
        add(u"com.real.big%1"_s.arg(i, 3, 10, QChar(u'0')), dir + u"/big%1.apk"_s.arg(i % 2), u"大视频%1"_s.arg(i % 2));
    for (int i = 0; i < 80; ++i)
        add(u"com.real.medium%1"_s.arg(i, 3, 10, QChar(u'0')), dir + u"/medium%1.apk"_s.arg(i % 4),
            u"中型应用%1"_s.arg(i % 4));
    for (int i = 0; i < 200; ++i)
        add(u"com.real.small%1"_s.arg(i, 3, 10, QChar(u'0')), dir + u"/small%1.apk"_s.arg(i % 10),
            u"小应用%1"_s.arg(i % 10));
    // The framework makes 301 packages.
    apps.append(QJsonObject{{u"package"_s, u"android"_s}, {u"system"_s, true}});
    expected.insert(u"android"_s, u"Android 系统"_s);
    least += least_bytes(framework_res);
    // aosp_dumps asks the simulator for dumps without labels, so names can only come from the
    // files.
    QJsonObject root{{u"apps"_s, apps}, {u"framework_file"_s, framework_res}, {u"aosp_dumps"_s, true}};
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    const int listed = int(apps.size());
    // Total bytes the first load should stay within three times of.
    row({u"names, realistic screen: the least to fetch"_s, u"N=%1"_s.arg(listed), mib(least), {}, {}, {},
         u"bytes ≤ 3 × this = %1"_s.arg(mib(3 * least))});

    // A television's costs: a program start on the screen, and a call into its system server (pm, cmd,
    // dumpsys) on top of that; without costs as the reference of before.
    struct Costs {
        int process_ms;
        int service_ms;
        bool loop;
    };
    QList<Costs> costs;
    for (const int ms : opt.costs)
        costs.append({ms, ms > 0 ? 150 : 0, ms > 0});
    // 2 MiB/s towards the PC.
    constexpr int kRateKiB = 2048;
    // Total programs started, summed over the runs recorded in the simulator's trace.
    const auto programs_in = [](const QByteArray &trace) {
        const QList<int> runs = EndToEnd::programs_per_run(trace);
        return std::accumulate(runs.begin(), runs.end(), 0);
    };
    for (const Costs &cost : costs) {
        const QString name = cost.process_ms > 0 ? u"%1 ms a program, %2 ms a service call"_s.arg(cost.process_ms).arg(cost.service_ms)
                                                 : u"no costs"_s;
        QStringList sim_args = {u"--delay-all"_s, QString::number(kNamesDelayMs), u"--link-rate"_s,
                                QString::number(kRateKiB), u"--trace-services"_s};
        if (cost.process_ms > 0)
            sim_args += {u"--process-cost"_s, QString::number(cost.process_ms), u"--service-cost"_s,
                         QString::number(cost.service_ms)};
        progress(u"names, realistic screen, %1"_s.arg(name));
        EndToEnd e(json, sim_args);
        if (!e.ready() || !connect_app(e, listed)) {
            row({u"names, realistic screen"_s, name, u"failed: "_s + e.error(), {}, {}, {}, {}});
            continue;
        }
        const QString serial = e.app().device_serial;
        int runs = 0;
        QElapsedTimer clock;
        // −1 until the first listing command is seen.
        double load_started = -1;
        // Each run of the last load: what it was, when it started and ended, the bytes it brought.
        struct Run {
            QString what;
            double from = 0, to = 0;
            qint64 bytes = 0;
            bool cut = false;
        };
        QList<Run> run_log;
        const auto observe = [&] {
            // Counts every command and logs it under a short kind, timed on the shared clock.
            e.app().command_observer = [&](const QStringList &args, int) {
                ++runs;
                // A load starts with the listing (after a connect's own commands).
                const QString line = args.join(u' ');
                // The first listing marks where the load starts, so a connect's own commands
                // before it are left out of the time.
                if (load_started < 0 && line.contains(u"pm list packages; echo"_s))
                    load_started = ms_since(clock);
                QString what = line.contains(u"pm list packages; echo"_s) ? u"listing"_s
                    : line.contains(u"stat -c"_s)                         ? u"APK files"_s
                    : line.contains(u"exec-out"_s)                        ? u"reading"_s
                                                                          : args.mid(2, 2).join(u' ');
                run_log.append({what, ms_since(clock), 0, 0, false});
            };
            // Fills in the end, bytes and cut flag of the most recently logged run, which relies
            // on each outcome following its own command.
            e.app().outcome_observer = [&](const korvantis::ChildOutcome &outcome) {
                if (run_log.isEmpty())
                    return;
                run_log.last().to = ms_since(clock);
                // Raw stdout bytes plus the UTF-8 length of the text output.
                run_log.last().bytes = outcome.stdout_bytes.size() + outcome.result.stdout_text.toUtf8().size();
                run_log.last().cut = outcome.kind != korvantis::ChildOutcome::Kind::Finished;
            };
        };
        observe();
        struct Load {
            QList<double> ms;
            int runs = 0, programs = 0;
            qint64 bytes = 0;
            NameCheck names;
            bool names_ok = true;
            QStringList rounds; // of the last load
        };
        Load first, cached;
        // Named like the file-level measure but separate: it resets the counters and logs, runs
        // the work once and records one sample.
        const auto measure = [&](Load &l, const std::function<void()> &work) {
            runs = 0;
            load_started = -1;
            run_log.clear();
            // Trace lines before this index belong to earlier loads and are not parsed for this
            // one.
            const qsizetype trace_before = e.sim_errors().size();
            const int before = programs_in(e.sim_errors());
            clock.start();
            work();
            const double end = ms_since(clock);
            // Time from the first listing to the end: with the listing at 1200 ms and the end at
            // 9000 ms, the sample is 7800 ms. Without a listing the whole span counts.
            l.ms.append(end - std::max(0.0, load_started));
            l.runs = runs;
            l.programs = programs_in(e.sim_errors()) - before;
            l.bytes = e.app().name_bytes_read;
            l.names = check_names(e.app().installed_apps_info, expected);
            l.names_ok = l.names_ok && l.names.ok();
            // The programs of each shell run, in the order the runs came.
            const QList<int> per_run = EndToEnd::programs_per_run(e.sim_errors().mid(trace_before));
            // Only the runs of the screen's shell have a line in its trace.
            l.rounds.clear();
            qsizetype shell_run = 0;
            for (const Run &r : std::as_const(run_log)) {
                const bool shell = r.what == u"listing"_s || r.what == u"APK files"_s || r.what == u"reading"_s
                    || r.what.startsWith(u"shell"_s);
                if (!shell)
                    continue;
                // −1 when the trace holds fewer entries than shell runs were logged.
                const int programs = shell_run < per_run.size() ? per_run.at(shell_run) : -1;
                ++shell_run;
                l.rounds.append(u"%1%2: %3 ms, %4 programs, %5 KiB"_s.arg(r.what, r.cut ? u" (cut at its limit)"_s : QString())
                                    .arg(num(r.to - r.from, 0))
                                    .arg(programs)
                                    .arg(num(double(r.bytes) / 1024.0, 1)));
            }
        };
        // rounds(2) is 2 with or without --quick.
        for (int i = 0; i < opt.rounds(2); ++i) {
            measure(first, [&] {
                auto &app = e.app();
                app.name_cache = {};
                // With an empty cache marked as loaded, a new file list and a new cache path each
                // round, the first load has no names to start from.
                app.name_cache_loaded = true;
                app.apk_files_list.clear();
                app.apk_files_list_digest.clear();
                app.name_cache_path = e.scratch(u"names-realistic-%1.json"_s.arg(i));
                app.run_operation([&] { app.load_installed_apps_with_labels(); });
            });
        }
        // A new start of the tool on its cache file: the connect's own load is the one measured.
        const QString cache_file = e.app().name_cache_path;
        for (int i = 0; i < opt.rounds(2); ++i) {
            e.restart_app();
            e.app().name_cache_path = cache_file;
            observe();
            // Here the connect itself is timed; its load starts at the listing, which is where the
            // sample begins.
            measure(cached, [&] { (void)connect_app(e, listed); });
        }
        QList<double> loop_ms;
        int loop_programs = 0;
        // The bare loop runs once and only in the passes with costs.
        if (cost.loop) {
            const int before = programs_in(e.sim_errors());
            const auto ns = spawn_loop({u"inventory"_s, serial});
            if (ns && !ns->isEmpty())
                loop_ms.append(ns->at(0) / 1e6);
            // The simulator's trace of the loop's runs, read once it has been written.
            QTest::qWait(500);
            loop_programs = programs_in(e.sim_errors()) - before;
        }
        const Stats f = stats_of(first.ms), c = stats_of(cached.ms), l = stats_of(loop_ms);
        // The pass with 4 ms per program is the one held to the television goals and given per-run
        // rows.
        const bool television = cost.process_ms == 4;
        QStringList goals;
        // The byte goal applies to every pass; speed against the loop applies only when the loop
        // ran.
        goals.append(u"bytes %1 3 × least"_s.arg(first.bytes <= 3 * least ? u"≤"_s : u"**>**"_s));
        if (!loop_ms.isEmpty())
            goals.append(f.median <= l.median ? u"not slower than the loop"_s : u"**slower than the loop**"_s);
        if (television) {
            goals.append(u"first ≤ 12 s: %1"_s.arg(f.median <= 12000 ? u"met"_s : u"**missed**"_s));
            goals.append(u"≤ 1,500 programs: %1"_s.arg(first.programs <= 1500 ? u"met"_s : u"**missed**"_s));
            goals.append(u"cached ≤ 2 s: %1"_s.arg(c.median <= 2000 ? u"met"_s : u"**missed**"_s));
            goals.append(u"cached ≤ 20 programs: %1"_s.arg(cached.programs <= 20 ? u"met"_s : u"**missed**"_s));
        }
        row({u"names, realistic screen, %1"_s.arg(name),
             u"first load: %1 adb runs, %2 programs, %3 fetched"_s.arg(first.runs).arg(first.programs).arg(mib(first.bytes)),
             show(f, u"ms"_s, 0),
             loop_ms.isEmpty() ? u"—"_s : u"%1 (%2 programs)"_s.arg(show(l, u"ms"_s, 0)).arg(loop_programs),
             u"cached (a new start): %1, %2 adb runs, %3 programs"_s.arg(show(c, u"ms"_s, 0)).arg(cached.runs).arg(cached.programs),
             first.names.text() + (first.names_ok && cached.names_ok ? QString() : u"; **other names**"_s),
             goals.join(u"; "_s)});
        if (television) {
            // One row per shell run of the last first and cached loads, with its time, programs
            // and KiB.
            for (const auto &[what, load] : {std::pair<QString, const Load *>{u"first load"_s, &first}, {u"cached load"_s, &cached}}) {
                for (qsizetype i = 0; i < load->rounds.size(); ++i)
                    row({u"names, realistic screen, a television: %1, run %2"_s.arg(what).arg(i + 1), load->rounds.at(i), {}, {}, {}, {}, {}});
            }
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before QApplication exists, so the benchmark's own windows never need a display;
    // start_once sets each child's platform itself.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A simulator path already in the environment wins; the install section reads this variable.
    if (qEnvironmentVariableIsEmpty("KORVANTIS_SIM_BIN"))
        qputenv("KORVANTIS_SIM_BIN", KORVANTIS_BENCH_SIM);
    QApplication qt_app(argc, argv);
    Options opt;
    const QStringList args = QCoreApplication::arguments().mid(1);
    // An unknown option or one missing its value prints the usage and exits with 2.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--quick"_s) {
            opt.quick = true;
        } else if (args[i] == u"--sizes"_s && i + 1 < args.size()) {
            opt.sizes.clear();
            // A value that is not a number becomes 0.
            for (const QString &n : args[++i].split(u','))
                opt.sizes.append(n.toInt());
        } else if (args[i] == u"--costs"_s && i + 1 < args.size()) {
            opt.costs.clear();
            for (const QString &n : args[++i].split(u','))
                opt.costs.append(n.toInt());
        } else if (args[i] == u"--only"_s && i + 1 < args.size()) {
            opt.only = args[++i].split(u',');
        } else {
            std::fprintf(stderr, "usage: korvantis-bench [--quick] [--only inventory,startup,listboxes,runner,breakdown,backup,install,names,realistic] [--sizes 50,200,1000] [--costs 4,2,8,0]\n");
            return 2;
        }
    }
    QElapsedTimer wall;
    wall.start();
    std::optional<double> ratio_at_200;
    // Sections always run in this order, whatever order --only lists them in.
    if (opt.wants(u"inventory"_s))
        ratio_at_200 = inventory(opt);
    if (opt.wants(u"startup"_s))
        startup(opt);
    if (opt.wants(u"listboxes"_s))
        listboxes(opt);
    if (opt.wants(u"runner"_s))
        runner(opt);
    if (opt.wants(u"breakdown"_s))
        breakdown(opt);
    if (opt.wants(u"backup"_s))
        backup(opt);
    if (opt.wants(u"install"_s))
        install(opt);
    if (opt.wants(u"names"_s))
        names(opt);
    // Asking for names also runs the realistic screen.
    if (opt.wants(u"names"_s) || opt.wants(u"realistic"_s))
        names_realistic(opt);

    // Seven columns, matching the cells each row carries.
    std::printf("| measurement | size | Korvantis: median (min–max) | limit: median (min–max) | ratio | per unit | goal |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const QString &line : std::as_const(table))
        std::printf("%s\n", qPrintable(line));
    std::printf("\nLimits: inventory, backup and install: the same adb argument lists run by a loop of posix_spawn +\n"
                "wait with both pipes read (no Qt); start-up: an empty Qt Widgets window of 610 × 410; run_adb_command:\n"
                "posix_spawn + wait of the same program; names: the per-package loop of today, the same\n"
                "argument lists as the old load (-s SERIAL shell pm list packages, then -s SERIAL shell dumpsys\n"
                "package P per package) run bare, so its ratio is the new load's time over the old one's.\n"
                "Measured in %.0f s; compare only ratios from one run.\n\n",
                double(wall.elapsed()) / 1000);
    if (ratio_at_200)
        std::printf("inventory overhead ratio at N=200: %.2f\n", *ratio_at_200);
    else
        std::printf("inventory overhead ratio at N=200: not measured\n");
    std::fflush(stdout);
    // Exit 1 only when the inventory section was wanted and gave no N=200 ratio, as with --sizes
    // 50.
    return ratio_at_200 || !opt.wants(u"inventory"_s) ? 0 : 1;
}
