/*
 * Sets up end-to-end tests that run the real application against the real adb client and a
 * simulated screen process. The constructor points HOME and the adb server port at the test's own
 * values, starts the simulator from KORVANTIS_SIM_BIN and reads its port from its first output
 * line, then moves into a work folder and only after that builds the application; ready_ is set
 * only when all of this succeeded. The destructor undoes it in order: the application first, then
 * the folder, the adb server, both simulators and the environment. Helpers restart the screen on
 * its old port, start a second screen and build stored ZIP archives.
 */
#include "e2e_fixture.h"

#include "test_platform.h"

#include <QDir>
#include <QListWidget>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

// Asks the system for a free loopback port by listening on port 0, and frees it when probe leaves
// scope. Ports 5555 to 5585 are thrown away and another is asked for; 0 means listening failed.
quint16 EndToEnd::free_port()
{
    for (;;) {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 port = probe.serverPort();
        // Ports the adb server scans for emulators are never used.
        if (port < 5555 || port > 5585)
            return port;
    }
}

EndToEnd::EndToEnd(const QByteArray &apps_json, const QStringList &sim_args)
{
    // Saved so the destructor can put it back.
    old_home_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_.path()));
    qputenv("ADB_EMU", "0");
    server_port_ = free_port();
    // Child processes inherit this, so every adb run from here, run_adb included, talks to the
    // server on server_port_.
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(server_port_));

    // Kept so reset_screen can start the screen again with the same apps and arguments.
    sim_apps_json_ = apps_json;
    sim_args_ = sim_args;
    sim_port_ = start_screen(sim_, apps_json, u"apps.json"_s, sim_args);
    // Without a screen the application is never built and ready_ stays false; error_ holds
    // start_screen's reason.
    if (sim_port_ == 0)
        return;

    old_cwd_ = QDir::currentPath();
    // old_cwd_ is set only from here on, which tells the destructor whether there is a folder to
    // restore.
    QDir::setCurrent(work_.path());
#if defined(KORVANTIS_E2E_STRETCH_READS)
    // Under the sanitizers the simulated screen's shell walks a table several times slower than a
    // screen does, so its reading runs get the time a screen's would take; other runs keep theirs.
    if (testplatform::kSanitized)
        read_stretch_ = 6;
#endif
    start_app();
    ready_ = true;
}

void EndToEnd::start_app()
{
    // The application owns the dialogs; dialogs_ keeps a plain pointer to them, good only until
    // app_ is reset.
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    app_ = std::make_unique<Application>(std::move(dialogs));
    // The names it learns stay in the test's folder.
    app_->name_cache_path = work_.filePath(u"cache/app-names.json"_s);
    app_->change_records_path = work_.filePath(u"data/changes.json"_s);
    // Applied again on every start, so a restarted application keeps the stretch set earlier.
    stretch_reads(read_stretch_);
    app_->root->show();
    (void)QTest::qWaitForWindowExposed(app_->root);
}

// A factor of 1 or less removes the hook, so the application keeps its own deadlines. Otherwise
// the timer runs for the run's timeout times factor, but only for runs whose arguments include
// exec-out: with factor 6 and a 2000 ms timeout, an exec-out run gets 12000 ms and any other run
// 2000 ms. Tying the timer to context drops the call if context is destroyed first.
void EndToEnd::stretch_reads(int factor)
{
    read_stretch_ = factor;
    if (factor <= 1) {
        app_->run_deadline = nullptr;
        return;
    }
    app_->run_deadline = [factor](const korvantis::ChildRun &run, QObject *context, const std::function<void()> &passed) {
        const int stretch = run.args.contains(u"exec-out"_s) ? factor : 1;
        QTimer::singleShot(std::chrono::milliseconds(qint64(run.timeout_ms) * stretch), context, passed);
    };
}

void EndToEnd::restart_app()
{
    // The old application is destroyed before the new one is built, so two never exist at once;
    // dialogs_ then points at the new dialogs.
    app_.reset();
    start_app();
}

QByteArray EndToEnd::sim_errors()
{
    // Each call drains standard error into sim_errors_, so the result is everything the simulator
    // has written so far.
    sim_errors_ += sim_.readAllStandardError();
    return sim_errors_;
}

// Takes the number after "programs: " up to the next space: "programs: 3 in 12 ms" gives 3. With
// no later space, indexOf gives -1, the length turns negative and mid takes the rest of the line.
QList<int> EndToEnd::programs_per_run(const QByteArray &trace)
{
    QList<int> programs;
    for (const QByteArray &line : trace.split('\n')) {
        if (line.startsWith("programs: "))
            programs.append(line.mid(10, line.indexOf(' ', 10) - 10).toInt());
    }
    return programs;
}

quint16 EndToEnd::start_screen(QProcess &sim, const QByteArray &apps_json, const QString &apps_file,
                               const QStringList &sim_args)
{
    // A later "--listen" (a screen started again on its old port) wins over the first.
    QStringList args = QStringList{u"--listen"_s, u"127.0.0.1:0"_s} + sim_args;
    // With no apps JSON the simulator starts without --apps. Otherwise the file is written into
    // scratch_ under apps_file, so each screen gets its own file.
    if (!apps_json.isEmpty()) {
        QFile file(scratch_.filePath(apps_file));
        if (file.open(QIODevice::WriteOnly))
            file.write(apps_json);
        args << u"--apps"_s << file.fileName();
    }
    // Keeping the channels apart lets the banner be read from standard output alone, while errors
    // wait for sim_errors.
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(qEnvironmentVariable("KORVANTIS_SIM_BIN"), args);
    if (!sim.waitForStarted(30'000)) {
        error_ = u"simulator did not start: "_s + sim.errorString();
        return 0;
    }
    QByteArray banner;
    // Reads until a whole first line has arrived or 30 seconds pass with nothing new.
    while (!banner.contains('\n') && sim.waitForReadyRead(30'000))
        banner += sim.readAllStandardOutput();
    // The banner must begin with the listening line; the port captured there is the one tests use,
    // since the first --listen asks for port 0.
    const auto match = QRegularExpression(u"^listening on 127\\.0\\.0\\.1:(\\d+)\\n"_s).match(QString::fromUtf8(banner));
    if (!match.hasMatch()) {
        error_ = u"simulator said: "_s + QString::fromUtf8(banner + sim.readAllStandardError());
        return 0;
    }
    return match.captured(1).toUShort();
}

void EndToEnd::select_packages(QListWidget *list, const QStringList &packages)
{
    // A row is picked by the "(package)" at the end of its text; a package not in the list picks
    // nothing, and any earlier selection is cleared first.
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i) {
        for (const QString &package : packages) {
            if (list->item(i)->text().endsWith(u"("_s + package + u")"_s))
                list->item(i)->setSelected(true);
        }
    }
}

bool EndToEnd::start_second_screen(const QByteArray &apps_json)
{
    // The second screen writes apps2.json so it leaves the first screen's file alone, and it gets
    // no extra arguments.
    second_port_ = start_screen(second_sim_, apps_json, u"apps2.json"_s);
    return second_port_ != 0;
}

void EndToEnd::switch_off_screen()
{
    stop(sim_);
}

bool EndToEnd::reset_screen()
{
    stop(sim_);
    const QString listen = u"127.0.0.1:%1"_s.arg(sim_port_);
    QStringList args = sim_args_;
    args.prepend(listen);
    args.prepend(u"--listen"_s);
    const quint16 port = start_screen(sim_, sim_apps_json_, u"apps.json"_s, args);
    // Success means the simulator got its old port back, so the address the adb server already
    // knows still reaches it.
    return port == sim_port_;
}

void EndToEnd::stop(QProcess &sim)
{
    if (sim.state() == QProcess::NotRunning)
        return;
    // terminate comes first; if the process has not finished within 5 seconds it is killed and
    // waited for again.
    sim.terminate();
    if (!sim.waitForFinished(5000)) {
        sim.kill();
        sim.waitForFinished(5000);
    }
}

EndToEnd::~EndToEnd()
{
    // The application is destroyed while its work folder is still current and before the adb
    // server is stopped.
    app_.reset();
    if (!old_cwd_.isEmpty())
        QDir::setCurrent(old_cwd_);
    // kill-server reaches the test's own server because ANDROID_ADB_SERVER_PORT is unset only
    // afterwards.
    run_adb({u"kill-server"_s});
    stop(sim_);
    stop(second_sim_);
    qputenv("HOME", old_home_);
    qunsetenv("ANDROID_ADB_SERVER_PORT");
}

bool EndToEnd::adb_server_running() const
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, server_port_);
    // A connection within one second means something is listening on server_port_; abort then
    // drops it without a graceful close.
    const bool up = probe.waitForConnected(1000);
    probe.abort();
    return up;
}

QProcess::ProcessState EndToEnd::run_adb(const QStringList &args, QByteArray *out, QByteArray *err)
{
    QProcess adb;
    adb.start(u"adb"_s, args);
    // A run longer than 30 seconds is killed and reported as Running, with out and err left as
    // they were; NotRunning means it finished and its output was read.
    if (!adb.waitForFinished(30'000)) {
        adb.kill();
        adb.waitForFinished();
        return QProcess::Running;
    }
    if (out)
        *out = adb.readAllStandardOutput();
    if (err)
        *err = adb.readAllStandardError();
    return QProcess::NotRunning;
}

namespace {

// The CRC-32 that ZIP stores, worked out bit by bit: each byte is XORed in, then each of eight
// shifts XORs in 0xEDB88320 when the bit shifted out was 1, since 0u - (crc & 1u) is either all
// ones or zero. The value starts as all ones and is inverted at the end.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// ZIP fields are little-endian: low byte first.
void put16(QByteArray &out, quint32 v)
{
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(QByteArray &out, quint32 v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

// Builds a ZIP archive whose entries are all stored uncompressed, so the compressed and
// uncompressed sizes are the same. Each entry's local header and data are written in order, while
// a central directory record that points back to that header is collected in central. The
// directory goes after the last entry, and the end record gives the entry count twice, then the
// directory's size and its offset. Sizes and offsets are written in 32 bits and counts in 16 bits.
QByteArray EndToEnd::zip_archive(const QList<std::pair<QString, QByteArray>> &entries)
{
    QByteArray out;
    QByteArray central;
    for (const auto &[name_text, data] : entries) {
        const QByteArray name = name_text.toUtf8();
        // Where this entry's local header begins, stored later in its central record.
        const quint32 offset = quint32(out.size());
        const quint32 crc = crc32(data);
        put32(out, 0x04034b50);
        put16(out, 20); put16(out, 0); put16(out, 0); // version, flags, stored
        put16(out, 0); put16(out, 0x21);              // time, date
        put32(out, crc); put32(out, quint32(data.size())); put32(out, quint32(data.size()));
        put16(out, quint32(name.size())); put16(out, 0);
        out += name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20); put16(central, 20); put16(central, 0); put16(central, 0);
        put16(central, 0); put16(central, 0x21);
        put32(central, crc); put32(central, quint32(data.size())); put32(central, quint32(data.size()));
        put16(central, quint32(name.size())); put16(central, 0); put16(central, 0);
        put16(central, 0); put16(central, 0); put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // The central directory starts right after the last entry's data, which is where the end
    // record says to find it.
    const quint32 central_offset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0); put16(out, 0);
    put16(out, quint32(entries.size())); put16(out, quint32(entries.size()));
    put32(out, quint32(central.size())); put32(out, central_offset);
    put16(out, 0);
    return out;
}
