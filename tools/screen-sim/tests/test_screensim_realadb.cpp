// The simulated screen against the real adb client: every command the application issues, run as a
// user would run it from a shell, with the client's own outputs and exit codes checked.
// Each run has its own adb server (free port, ADB_EMU=0, temporary HOME) and is stopped at the end.

#include "apps/inventory.h"
#include "bridge/text_capture.h"

#include "apkbytes.h"
#include "screenconfig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "realadb_support.h"

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

using testing::Run;
using testing::freePort;

// What a client said about a transfer: on stdout up to 34.0.5, on stderr from 35.0.2 on.
QByteArray said(const Run &r)
{
    // Callers that use startsWith on the result also check that one of the two streams is empty,
    // since otherwise stderr text would follow stdout text in the joined bytes.
    return r.out + r.err;
}

// What the application takes as the label.
std::optional<QString> labelAsTheAppReadsIt(const QByteArray &dump)
{
    // Puts the client's raw stdout through the same decode and extract steps the application uses,
    // so a test passes only if the application would see that exact label; nullopt means no usable
    // label.
    return korvantis::extract_label(korvantis::decode_adb_stream(dump));
}

// Simulator config shared by most tests; listPackages expects pm list in exactly this app order.
// Each entry feeds one test: the empty label line and the missing label go to labels, the splits
// and sizes to packagePaths and pullApks, the 400 ms dumpsys delay to delayedAnswer, and
// com.example.removable to uninstall.
const char kAppsFile[] = R"json({
  "device": {"name": "simtest", "model": "Test Screen", "device": "simtest1"},
  "apps": [
    {"package": "com.example.videoplayer", "label": "视频", "apk_size": 300000, "extra_empty_label_line": true},
    {"package": "com.sim.tv.launcher", "label": "桌面", "apk_size": 120000, "system": true},
    {"package": "com.example.karaoke", "label": "K歌 (TV版)", "apk_size": 20000},
    {"package": "com.sim.tv.service.core", "apk_size": 10000, "system": true},
    {"package": "com.example.gamehub", "label": "Game Hub", "apk_size": 2000000,
     "splits": ["config.armeabi_v7a", "config.xhdpi"], "split_size": 70000},
    {"package": "com.example.slowdump", "label": "Slow", "apk_size": 10000, "delays": {"dumpsys": 400}},
    {"package": "com.example.removable", "label": "Removable", "apk_size": 10000}
  ]
})json";

} // namespace

// Shares one adb server and one simulator across all slots, and QtTest runs private slots in
// declaration order, so later slots rely on earlier ones: connectTwice connects m_serial for
// everything after it, install expects com.test.fresh to follow com.example.removable before
// uninstall removes it, and disconnect takes the main screen offline for the rest of the run.
class TestScreenSimRealAdb : public QObject {
    Q_OBJECT
public:
    // stopAll runs both here and from cleanupTestCase; clearing m_serverStarted makes the second
    // kill-server a no-op, while stopProcess is called each time.
    ~TestScreenSimRealAdb() override { stopAll(); }

private slots:
    void initTestCase();
    void cleanupTestCase() { stopAll(); }

    // Runs first among the device tests because every later adbS call needs the serial to be
    // connected.
    void connectTwice();
    void listPackages();
    void labels_data();
    void labels();
    void packagePaths();
    void pushAndPullBack();
    void pullApks();
    void install();
    void installMultiple_data();
    void installMultiple();
    void readerScriptsOverApkFiles();
    void uninstall();
    void unknownCommand();
    void delayedAnswer();
    void concurrentClients();
    void defaultScreen();
    // Declared after every other slot that uses m_serial, since get-state on that serial fails
    // once it has run.
    void disconnect();
    void signalsEndTheSimulatorCleanly();

private:
    Run adb(const QStringList &args, int timeoutMs = 30000);
    // Prefixes every command with -s and the main simulator's serial, so the client never picks a
    // device on its own; the other simulators started in single tests are addressed through their
    // own local lambdas instead.
    Run adbS(const QStringList &args, int timeoutMs = 30000) { return adb(QStringList{u"-s"_s, m_serial} + args, timeoutMs); }
    // Writes the port the simulator reports into *port; keepStderr keeps its stderr readable
    // afterwards instead of forwarding it.
    bool startSim(QProcess &process, const QStringList &extraArgs, quint16 *port, bool keepStderr = false);
    QString writeFile(const QString &name, const QByteArray &bytes);
    QString makeApk(const QString &name, const QString &package, const QStringList &options);
    // Returns "<missing>" when the file cannot be opened, so a missing file never compares equal
    // to expected content, not even to an empty file.
    QByteArray readFile(const QString &path);
    void stopAll();

    // Path of the adb client found on PATH; initTestCase skips everything when it is absent.
    QString m_adb;
    QString m_sim;
    // Holds the client's HOME, apps.json and every APK and pulled file; later tests reuse
    // apps.json by path, so it must outlive single test functions.
    QTemporaryDir m_dir;
    // Built once in initTestCase; every client run and every concurrent QProcess uses it, so all
    // of them talk to the same private adb server.
    QProcessEnvironment m_env;
    QProcess m_simProcess;
    // The simulator's listening port as it printed it; m_serial is built from it.
    quint16 m_port = 0;
    QString m_serial;
    // Set before start-server is even tried, so stopAll sends kill-server even when starting the
    // server fails.
    bool m_serverStarted = false;
};

// Any failed QVERIFY here aborts the whole test run, which is why the simulator path and the
// temporary folder are checked before anything starts.
void TestScreenSimRealAdb::initTestCase()
{
    m_adb = QStandardPaths::findExecutable(u"adb"_s);
    if (m_adb.isEmpty())
        QSKIP("the adb client is not installed");
    m_sim = qEnvironmentVariable("KORVANTIS_SCREEN_SIM");
    // The simulator is an external program named by KORVANTIS_SCREEN_SIM; without it no test can
    // run.
    QVERIFY2(QFile::exists(m_sim), "KORVANTIS_SCREEN_SIM must name the simulator");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(u"home"_s));

    // Port for the private adb server, so this run never shares a server with another client on
    // the machine.
    const quint16 serverPort = freePort();
    QVERIFY(serverPort);
    m_env = testing::adbEnvironment(m_dir.filePath(u"home"_s), serverPort);

    // Written under the fixed name apps.json because pullApks and installMultiple read it again by
    // that name.
    const QString apps = writeFile(u"apps.json"_s, kAppsFile);
    QVERIFY(startSim(m_simProcess, {u"--apps"_s, apps}, &m_port));
    // The client addresses a network device as host:port, which is why the serial is built from
    // the reported port.
    m_serial = u"127.0.0.1:%1"_s.arg(m_port);

    m_serverStarted = true;
    const Run start = adb({u"start-server"_s});
    QCOMPARE(start.rc, 0);
}

void TestScreenSimRealAdb::stopAll()
{
    // The flag is cleared before kill-server so that a second call, from the destructor after
    // cleanupTestCase, does not run the client again.
    if (m_serverStarted) {
        m_serverStarted = false;
        adb({u"kill-server"_s}, 10000);
    }
    testing::stopProcess(m_simProcess);
}

Run TestScreenSimRealAdb::adb(const QStringList &args, int timeoutMs)
{
    return testing::runAdb(m_adb, m_env, args, timeoutMs);
}

bool TestScreenSimRealAdb::startSim(QProcess &process, const QStringList &extraArgs, quint16 *port, bool keepStderr)
{
    process.setProgram(m_sim);
    // Port 0 makes the system pick a free port; the simulator then reports the real one on its
    // first stdout line.
    process.setArguments(QStringList{u"--listen"_s, u"127.0.0.1:0"_s} + extraArgs);
    // ForwardedErrorChannel passes the simulator's stderr straight to the test's own stderr;
    // SeparateChannels is needed only when a test reads the trace later.
    process.setProcessChannelMode(keepStderr ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(30000))
        return false;
    QByteArray line;
    QElapsedTimer t;
    t.start();
    // Reads stdout in 200 ms steps until a newline arrives, 30 seconds pass or the process stops
    // running, whichever comes first.
    while (!line.contains('\n') && t.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        line += process.readAllStandardOutput();
    }
    const QRegularExpressionMatch m =
        QRegularExpression(u"^listening on 127\\.0\\.0\\.1:(\\d+)\n$"_s).match(QString::fromUtf8(line));
    if (!m.hasMatch()) {
        qWarning("simulator said: %s", line.constData());
        return false;
    }
    *port = quint16(m.captured(1).toUInt());
    // A reported port of 0 counts as a failure, because no client could connect to it.
    return *port != 0;
}

QString TestScreenSimRealAdb::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile f(path);
    // A failed open or a short write both give an empty path, which callers check with isEmpty.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

// An APK made by the simulator's --make-apk in the test's folder; empty on failure.
QString TestScreenSimRealAdb::makeApk(const QString &name, const QString &package, const QStringList &options)
{
    const QString path = m_dir.filePath(name);
    QProcess make;
    make.start(m_sim, QStringList{u"--make-apk"_s, package, path} + options);
    // Needs the process to finish within 10 seconds, exit normally and return 0; anything else
    // yields an empty path.
    if (!make.waitForFinished(10000) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0)
        return {};
    return path;
}

QByteArray TestScreenSimRealAdb::readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void TestScreenSimRealAdb::connectTwice()
{
    Run r = adb({u"connect"_s, m_serial});
    // Exact stdout with empty stderr and exit code 0: the first connect must be reported as new.
    QCOMPARE(r.out, (u"connected to "_s + m_serial + u'\n').toUtf8());
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.rc, 0);
    // The client opens a probe connection that sends nothing; the screen must survive it.
    r = adb({u"connect"_s, m_serial});
    QCOMPARE(r.out, (u"already connected to "_s + m_serial + u'\n').toUtf8());
    QCOMPARE(r.rc, 0);
    // Checks that the device is still online after the second connect's silent probe connection.
    r = adbS({u"get-state"_s});
    QCOMPARE(r.out, QByteArray("device\n"));
    r = adb({u"devices"_s, u"-l"_s});
    // The product, model and device values come from the "device" object in kAppsFile; the
    // expected model shows the space in "Test Screen" as an underscore.
    QVERIFY2(r.out.contains("device product:simtest model:Test_Screen device:simtest1 transport_id:"), r.out.constData());
}

void TestScreenSimRealAdb::listPackages()
{
    // The same order as the apps array in kAppsFile; com.test.fresh is not there yet because
    // install runs later.
    const QByteArray expected = "package:com.example.videoplayer\npackage:com.sim.tv.launcher\n"
                                "package:com.example.karaoke\npackage:com.sim.tv.service.core\n"
                                "package:com.example.gamehub\npackage:com.example.slowdump\n"
                                "package:com.example.removable\n";
    Run r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s});
    QCOMPARE(r.out, expected);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"-x"_s, u"pm"_s, u"list"_s, u"packages"_s}); // the shell without v2
    QCOMPARE(r.out, expected);
    QCOMPARE(r.rc, 0);
}

void TestScreenSimRealAdb::labels_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("label"); // "<none>": no usable label line
    QTest::newRow("Chinese, after an empty label line") << u"com.example.videoplayer"_s << u"视频"_s;
    QTest::newRow("system app") << u"com.sim.tv.launcher"_s << u"桌面"_s;
    QTest::newRow("parentheses") << u"com.example.karaoke"_s << u"K歌 (TV版)"_s;
    QTest::newRow("no label line") << u"com.sim.tv.service.core"_s << u"<none>"_s;
    QTest::newRow("unknown package") << u"com.example.nope"_s << u"<none>"_s;
}

void TestScreenSimRealAdb::labels()
{
    QFETCH(QString, package);
    QFETCH(QString, label);
    const Run r = adbS({u"shell"_s, u"dumpsys"_s, u"package"_s, package});
    QCOMPARE(r.rc, 0);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(labelAsTheAppReadsIt(r.out), label == u"<none>" ? std::nullopt : std::optional(label));
    // An unknown package still exits with 0 and reports itself on stdout, not stderr, so the exact
    // text is checked.
    if (package == u"com.example.nope")
        QCOMPARE(r.out, QByteArray("Unable to find package: com.example.nope\n"));
    else
        QVERIFY(r.out.contains((u"  Package ["_s + package + u"] ("_s).toUtf8()));
}

void TestScreenSimRealAdb::packagePaths()
{
    Run r = adbS({u"shell"_s, u"pm"_s, u"path"_s, u"com.example.videoplayer"_s});
    QCOMPARE(r.out, QByteArray("package:/data/app/com.example.videoplayer-1/base.apk\n"));
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"pm"_s, u"path"_s, u"com.example.gamehub"_s});
    // Split paths follow the base path in the order of the config's splits list, each named split_
    // plus the split name plus .apk.
    QCOMPARE(r.out, QByteArray("package:/data/app/com.example.gamehub-1/base.apk\n"
                               "package:/data/app/com.example.gamehub-1/split_config.armeabi_v7a.apk\n"
                               "package:/data/app/com.example.gamehub-1/split_config.xhdpi.apk\n"));
    r = adbS({u"shell"_s, u"pm"_s, u"path"_s, u"com.example.nope"_s});
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(r.err, QByteArray());
    // An unknown package gives no text on either stream, only exit code 1.
    QCOMPARE(r.rc, 1);
}

void TestScreenSimRealAdb::pushAndPullBack()
{
    QByteArray content(300'000, Qt::Uninitialized);
    // Seed 7 makes the content the same on every run; 300000 bytes are exactly 75000 quint32
    // values, so the whole buffer is filled.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
    // Spaces, Chinese text and parentheses in the name check that the name survives both ways
    // through the client unchanged.
    const QString name = u"my file 视频 (1).bin"_s;
    const QString local = writeFile(name, content);
    QVERIFY(!local.isEmpty());

    Run r = adbS({u"push"_s, local, u"/sdcard/"_s});
    // \Q...\E quotes the local path literally; the summary must report all 300000 bytes.
    QVERIFY2(QRegularExpression(u"^\\Q%1\\E: 1 file pushed, 0 skipped\\. .*\\(300000 bytes in .*\\)\n$"_s.arg(local))
                 .match(QString::fromUtf8(said(r)))
                 .hasMatch(),
             said(r).constData());
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"ls"_s, u"/sdcard/"_s});
    QVERIFY(r.out.contains((name + u'\n').toUtf8()));

    const QString back = m_dir.filePath(u"back.bin"_s);
    r = adbS({u"pull"_s, u"/sdcard/"_s + name, back});
    QVERIFY2(said(r).startsWith((u"/sdcard/"_s + name + u": 1 file pulled, 0 skipped. "_s).toUtf8()),
             said(r).constData());
    // Exactly one stream may carry the summary, since said() would otherwise join the two halves.
    QVERIFY(r.out.isEmpty() || r.err.isEmpty());
    QCOMPARE(r.rc, 0);
    QCOMPARE(readFile(back), content);

    // An explicit target name and an empty file.
    const QString empty = writeFile(u"empty.txt"_s, {});
    r = adbS({u"push"_s, empty, u"/data/local/tmp/renamed.txt"_s});
    // For an empty file the expected summary ends right after "skipped." with no byte count or
    // rate.
    QCOMPARE(said(r), (empty + u": 1 file pushed, 0 skipped.\n"_s).toUtf8());
    r = adbS({u"shell"_s, u"ls"_s, u"/data/local/tmp"_s});
    // The folder must hold only the renamed file, which also shows that the local name was not
    // used.
    QCOMPARE(r.out, QByteArray("renamed.txt\n"));

    // A read-only place refuses; 29.0.6 says so first, newer clients after a summary that counts the file.
    r = adbS({u"push"_s, local, u"/system/"_s});
    QVERIFY2(said(r).contains(u"adb: error: failed to copy '%1' to '/system/%2': remote couldn't create file: "
                              u"Read-only file system\n"_s.arg(local, name).toUtf8()),
             said(r).constData());
    QVERIFY(r.out.isEmpty() || r.err.isEmpty());
    QCOMPARE(r.rc, 1);
    // A refused push must leave nothing behind in the read-only folder.
    QVERIFY(!adbS({u"shell"_s, u"ls"_s, u"/system/"_s}).out.contains(name.toUtf8()));

    r = adbS({u"pull"_s, u"/sdcard/nope.apk"_s, back});
    // A missing remote file is reported on one stream with exit code 1.
    QCOMPARE(said(r), QByteArray("adb: error: failed to stat remote object '/sdcard/nope.apk': No such file or directory\n"));
    QCOMPARE(r.rc, 1);
}

void TestScreenSimRealAdb::pullApks()
{
    struct Case {
        QString package, file;
        qint64 size;
    };
    // The sizes repeat apk_size and split_size from kAppsFile, which the expected bytes depend on.
    const QList<Case> cases = {{u"com.example.videoplayer"_s, u"base.apk"_s, 300000},
                               {u"com.example.gamehub"_s, u"base.apk"_s, 2000000},
                               {u"com.example.gamehub"_s, u"split_config.xhdpi.apk"_s, 70000}};
    for (const Case &c : cases) {
        const QString remote = u"/data/app/%1-1/%2"_s.arg(c.package, c.file);
        // Both gamehub files are pulled to the same local name; each one is compared before the
        // next pull overwrites it.
        const QString local = m_dir.filePath(c.package + u".apk"_s);
        const Run r = adbS({u"pull"_s, remote, local});
        QVERIFY2(said(r).startsWith((remote + u": 1 file pulled, 0 skipped. "_s).toUtf8()), said(r).constData());
        QVERIFY(r.out.isEmpty() || r.err.isEmpty());
        // The expected bytes come from screensim::apkBytes with the same package, file name and
        // size, so the pulled file must match exactly.
        QVERIFY(readFile(local) == screensim::apkBytes(c.package, c.file, c.size));
    }

    // --dump-apk writes the same bytes without a client.
    QProcess dump;
    // --dump-apk needs the config too; it reads the apps.json written in initTestCase.
    dump.start(m_sim, {u"--apps"_s, m_dir.filePath(u"apps.json"_s), u"--dump-apk"_s, u"com.example.videoplayer"_s,
                       m_dir.filePath(u"dump.apk"_s)});
    QVERIFY(dump.waitForFinished(10000));
    QCOMPARE(dump.exitCode(), 0);
    QVERIFY(readFile(m_dir.filePath(u"dump.apk"_s)) == screensim::apkBytes(u"com.example.videoplayer"_s, u"base.apk"_s, 300000));

    // The whole answer of a split app's path query taken as one path (line breaks included) is no file.
    const QString joined = u"/data/app/com.example.gamehub-1/base.apk\n/data/app/com.example.gamehub-1/"
                           u"split_config.xhdpi.apk"_s;
    // Pulling the joined text must fail like any missing path, with the newline kept inside the
    // quoted name.
    const Run r = adbS({u"pull"_s, joined, m_dir.filePath(u"joined.apk"_s)});
    QCOMPARE(said(r), (u"adb: error: failed to stat remote object '"_s + joined + u"': No such file or directory\n"_s)
                          .toUtf8());
    QCOMPARE(r.rc, 1);
}

void TestScreenSimRealAdb::install()
{
    // The space in the file name checks that the client passes the local path through intact.
    const QString apk = m_dir.filePath(u"new app.apk"_s);
    QProcess make;
    make.start(m_sim, {u"--make-apk"_s, u"com.test.fresh"_s, apk, u"--label"_s, u"新应用 (E2E)"_s});
    QVERIFY(make.waitForFinished(10000));
    QCOMPARE(make.exitCode(), 0);

    Run r = adbS({u"install"_s, u"-r"_s, apk});
    // The client chooses the streamed install by default; the expected stdout is exact and stderr
    // empty.
    QCOMPARE(r.out, QByteArray("Performing Streamed Install\nSuccess\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s});
    // The new package is appended after the last configured app, which still exists because
    // uninstall runs later.
    QVERIFY(r.out.endsWith("package:com.example.removable\npackage:com.test.fresh\n"));
    r = adbS({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.test.fresh"_s});
    QCOMPARE(labelAsTheAppReadsIt(r.out), std::optional(u"新应用 (E2E)"_s));
    const QString back = m_dir.filePath(u"fresh-back.apk"_s);
    r = adbS({u"pull"_s, u"/data/app/com.test.fresh-1/base.apk"_s, back});
    QCOMPARE(r.rc, 0);
    // The installed base.apk pulled back must equal the local file byte for byte.
    QCOMPARE(readFile(back), readFile(apk));

    // Installing again replaces; the pushed install (pm on a file in /data/local/tmp) works too.
    r = adbS({u"install"_s, u"--no-streaming"_s, u"-r"_s, apk});
    QVERIFY2(r.out.startsWith("Performing Push Install\n"), r.out.constData());
    // The push summary sits in the middle of the output, after the first line, so a leading
    // newline is required.
    QVERIFY2(said(r).contains((u"\n"_s + apk + u": 1 file pushed, 0 skipped. "_s).toUtf8()), said(r).constData());
    QVERIFY(r.out.endsWith("\nSuccess\n"));
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s, u"fresh"_s});
    QCOMPARE(r.out, QByteArray("package:com.test.fresh\n"));
    r = adbS({u"shell"_s, u"ls"_s, u"/data/local/tmp"_s});
    QVERIFY2(!r.out.contains(".apk"), r.out.constData()); // the client removed its copy

    // An APK made by the platform's packaging tool.
    r = adbS({u"install"_s, u"-r"_s, QStringLiteral(SCREEN_SIM_TEST_DATA "/aapt-compiled.apk")});
    QCOMPARE(r.out, QByteArray("Performing Streamed Install\nSuccess\n"));
    r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s, u"fixture"_s});
    QCOMPARE(r.out, QByteArray("package:com.fixture.aapt.compiled\n"));

    // Not a ZIP file: refused, and the client moves the text to stderr.
    const QString bad = writeFile(u"bad.apk"_s, "this is not an APK\n");
    r = adbS({u"install"_s, u"-r"_s, bad});
    QCOMPARE(r.out, QByteArray("Performing Streamed Install\n"));
    // The session folder's digits vary from run to run, so they are matched with \d+ while the
    // rest of the reason is exact.
    QVERIFY2(QRegularExpression(u"^adb: failed to install \\Q%1\\E: Failure \\[INSTALL_PARSE_FAILED_NOT_APK: Failed to "
                                u"parse /data/app/vmdl\\d+\\.tmp/base\\.apk: Failed to load asset path "
                                u"/data/app/vmdl\\d+\\.tmp/base\\.apk\\]\n$"_s.arg(bad))
                 .match(QString::fromUtf8(r.err))
                 .hasMatch(),
             r.err.constData());
    QCOMPARE(r.rc, 1);
}

void TestScreenSimRealAdb::installMultiple_data()
{
    // An Android 9 screen takes a set over exec:cmd package; on an Android 11 one, newer clients use abb_exec.
    QTest::addColumn<QString>("features");
    // Each value is passed to the simulator's --features flag for that row.
    QTest::newRow("android9") << u"android9"_s;
    QTest::newRow("android11") << u"android11"_s;
}

void TestScreenSimRealAdb::installMultiple()
{
    QFETCH(QString, features);
    // Every row starts its own simulator from apps.json, so the installs of one row never reach
    // the other row or the main screen.
    QProcess screen;
    quint16 port = 0;
    QVERIFY(startSim(screen, {u"--apps"_s, m_dir.filePath(u"apps.json"_s), u"--features"_s, features}, &port));
    const QString serial = u"127.0.0.1:%1"_s.arg(port);
    QCOMPARE(adb({u"connect"_s, serial}).out, (u"connected to "_s + serial + u'\n').toUtf8());
    auto on = [&](const QStringList &args) { return adb(QStringList{u"-s"_s, serial} + args); };

    const QString base = makeApk(u"base.apk"_s, u"com.test.multi"_s, {u"--label"_s, u"多包应用"_s});
    // The 200000-byte padding makes this split much larger than the others, so the pull-back check
    // covers a larger transfer.
    const QString xhdpi = makeApk(u"split_config.xhdpi.apk"_s, u"com.test.multi"_s,
                                  {u"--split"_s, u"config.xhdpi"_s, u"--padding"_s, u"200000"_s});
    const QString zh = makeApk(u"split_config.zh.apk"_s, u"com.test.multi"_s, {u"--split"_s, u"config.zh"_s});
    // Same split name as zh but a different package, which the first refused set needs.
    const QString other = makeApk(u"other.apk"_s, u"com.test.other"_s, {u"--split"_s, u"config.zh"_s});
    QVERIFY(!base.isEmpty() && !xhdpi.isEmpty() && !zh.isEmpty() && !other.isEmpty());

    Run r = on({u"install-multiple"_s, u"-r"_s, base, xhdpi, zh});
    QCOMPARE(r.out, QByteArray("Success\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.rc, 0);
    // Android 11 keeps each install in a folder of its own, /data/app/~~R==/PKG-R==.
    const QString folder = features == u"android11" ? u"/data/app/~~[A-Za-z0-9_-]{22}==/com\\.test\\.multi-[A-Za-z0-9_-]{22}=="_s
                                                     : u"/data/app/com\\.test\\.multi-1"_s;
    const QByteArray paths = on({u"shell"_s, u"pm"_s, u"path"_s, u"com.test.multi"_s}).out;
    // The backreference \1 makes all three files share one folder, listed as base, then xhdpi,
    // then zh.
    const QRegularExpressionMatch set = QRegularExpression(u"^package:(%1)/base\\.apk\n"
                                                           u"package:\\1/split_config\\.xhdpi\\.apk\n"
                                                           u"package:\\1/split_config\\.zh\\.apk\n$"_s.arg(folder))
                                            .match(QString::fromUtf8(paths));
    QVERIFY2(set.hasMatch(), paths.constData());
    // The real folder, random on android11, is needed to pull the files back.
    const QString dir = set.captured(1);
    QVERIFY(on({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}).out.endsWith("package:com.test.multi\n"));
    QCOMPARE(labelAsTheAppReadsIt(on({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.test.multi"_s}).out),
             std::optional(u"多包应用"_s));
    for (const QString &local : {base, xhdpi, zh}) {
        const QString back = m_dir.filePath(u"back-"_s + QFileInfo(local).fileName());
        r = on({u"pull"_s, dir + u'/' + QFileInfo(local).fileName(), back});
        QCOMPARE(r.rc, 0);
        QCOMPARE(readFile(back), readFile(local));
    }

    // Refused sets: the client abandons nothing and prints the installer's reason; the screen is unchanged.
    const QString vmdl = u"/data/app/vmdl\\d+\\.tmp/"_s;
    // One set mixes two packages and the other has no base APK; each must be refused with the
    // installer's reason.
    const QList<std::pair<QStringList, QString>> refused = {
        {{base, other}, u"INSTALL_FAILED_INVALID_APK: Inconsistent package com.test.other in %1other\\.apk; "
                        u"expected com\\.test\\.multi"_s.arg(vmdl)},
        {{xhdpi, zh}, u"INSTALL_FAILED_INVALID_APK: Full install must include a base package"_s},
    };
    for (const auto &[files, reason] : refused) {
        r = on(QStringList{u"install-multiple"_s, u"-r"_s} + files);
        QCOMPARE(r.out, QByteArray());
        // Nothing goes to stdout; stderr must be exactly the finalize failure followed by the
        // bracketed reason.
        QVERIFY2(QRegularExpression(u"^adb: failed to finalize session\nFailure \\[%1\\]\n$"_s.arg(reason))
                     .match(QString::fromUtf8(r.err))
                     .hasMatch(),
                 r.err.constData());
        QCOMPARE(r.rc, 1);
    }
    // The same bytes as before the refusals, folder names included, prove that the installed set
    // was not touched.
    QCOMPARE(on({u"shell"_s, u"pm"_s, u"path"_s, u"com.test.multi"_s}).out, paths);

    // One APK installed over the set replaces it whole.
    r = on({u"install"_s, u"-r"_s, base});
    QCOMPARE(r.out, QByteArray("Performing Streamed Install\nSuccess\n"));
    QCOMPARE(r.rc, 0);
    const QByteArray single = on({u"shell"_s, u"pm"_s, u"path"_s, u"com.test.multi"_s}).out;
    // Only base.apk may remain after the single install; the folder pattern is the same one used
    // for the set.
    QVERIFY2(QRegularExpression(u"^package:%1/base\\.apk\n$"_s.arg(folder)).match(QString::fromUtf8(single)).hasMatch(),
             single.constData());

    QCOMPARE(adb({u"disconnect"_s, serial}).rc, 0);
    // Disconnected first so the shared adb server does not keep a device that no longer exists.
    screen.terminate();
    QVERIFY(screen.waitForFinished(5000));
}

void TestScreenSimRealAdb::readerScriptsOverApkFiles()
{
    // The tool's two scripts through `adb exec-out`, over real APK files on an Android 11 screen (folders
    // with '='): one run lists every file with its size, one run returns chosen pieces of chosen files.
    const QString fixtures = u"/work/shared/apk-fixtures"_s;
    // The fixtures live outside the build tree, so the test is skipped, not failed, when any of
    // them is absent.
    for (const QString &f : {u"sparse.apk"_s, u"offset16.apk"_s, u"not-sparse.apk"_s, u"compact-entries.apk"_s})
        if (!QFile::exists(fixtures + u'/' + f))
            QSKIP("the APK fixtures are missing");
    // The "android" entry has no apk_file; the test expects its file to be
    // /system/framework/framework-res.apk, backed by framework_file.
    const QByteArray apps = R"({"features": "android11", "framework_file": ")" + fixtures.toUtf8()
                            + R"(/compact-entries.apk", "apps": [
        {"package": "com.android.sparse", "apk_file": ")" + fixtures.toUtf8() + R"(/sparse.apk"},
        {"package": "com.example.set", "apk_file": ")" + fixtures.toUtf8() + R"(/offset16.apk",
         "split_files": {"config.xhdpi": ")" + fixtures.toUtf8() + R"(/not-sparse.apk"}},
        {"package": "android", "system": true}]})";
    const QString appsFile = writeFile(u"files.json"_s, apps);
    QProcess screen;
    quint16 port = 0;
    // --trace-services makes the simulator log each service it receives on stderr, which
    // keepStderr keeps for the check at the end.
    QVERIFY(startSim(screen, {u"--apps"_s, appsFile, u"--trace-services"_s}, &port, true));
    const QString serial = u"127.0.0.1:%1"_s.arg(port);
    QCOMPARE(adb({u"connect"_s, serial}).out, (u"connected to "_s + serial + u'\n').toUtf8());
    auto on = [&](const QStringList &args) { return adb(QStringList{u"-s"_s, serial} + args); };

    // ${a%=*} cuts from the last '=', so '=' signs in Android 11 folder names survive:
    // "package:/data/app/~~X==/p-Y==/base.apk=p" gives "/data/app/~~X==/p-Y==/base.apk". [ -f ]
    // drops the split_*.apk glob when it matches nothing.
    const QString enumerate = u"pm list packages -f 2>/dev/null | while IFS= read -r l; do echo \"$l\"; "
                              u"a=${l#package:}; a=${a%=*}; for f in \"$a\" \"${a%/*}\"/split_*.apk; do "
                              u"[ -f \"$f\" ] && stat -c '%s %Y %n' \"$f\"; done; done 2>/dev/null"_s;
    Run r = on({u"exec-out"_s, enumerate});
    QCOMPARE(r.rc, 0);
    QCOMPARE(r.err, QByteArray());
    // package:PATH=PKG lines, each followed by "SIZE MTIME PATH" for each of its files.
    QStringList files;
    QList<qint64> sizes;
    QStringList packages;
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"package:")) {
            // The package name is whatever follows the last '=' on the line.
            const qsizetype eq = line.lastIndexOf(u'=');
            packages.append(line.mid(eq + 1));
            // mid(8) skips the 8 characters of "package:", so the path between that prefix and the
            // last '=' must end in .apk.
            QVERIFY2(line.mid(8, eq - 8).endsWith(u".apk"), qPrintable(line));
            continue;
        }
        const QStringList parts = line.split(u' ');
        // Exactly three fields are required, so a path containing a space would fail here.
        QCOMPARE(parts.size(), 3);
        sizes.append(parts[0].toLongLong());
        files.append(parts[2]);
    }
    QCOMPARE(packages, (QStringList{u"com.android.sparse"_s, u"com.example.set"_s, u"android"_s}));
    const QStringList local = {fixtures + u"/sparse.apk"_s, fixtures + u"/offset16.apk"_s,
                               fixtures + u"/not-sparse.apk"_s, fixtures + u"/compact-entries.apk"_s};
    // The four files in enumeration order: sparse's base, the set's base, its xhdpi split and the
    // framework file.
    QCOMPARE(files.size(), 4);
    QVERIFY2(files[0].contains(u"==/com.android.sparse-"_s), qPrintable(files[0]));
    QVERIFY(files[2].endsWith(u"/split_config.xhdpi.apk"_s));
    QCOMPARE(files[3], u"/system/framework/framework-res.apk"_s);
    for (qsizetype i = 0; i < local.size(); ++i)
        QCOMPARE(sizes[i], QFileInfo(local[i]).size());

    // Pieces: the last 16384 bytes of file 1, 4096-byte blocks 2..4 of file 3 and 270..271 of file 4.
    const QString read = u"s='1:T 3:2,3 4:T 4:270,2 '; n=0; pm list packages -f 2>/dev/null | while IFS= read -r l; do "
                         u"a=${l#package:}; a=${a%=*}; for f in \"$a\" \"${a%/*}\"/split_*.apk; do [ -f \"$f\" ] || continue; "
                         u"n=$((n+1)); while [ \"${s%%:*}\" = \"$n\" ]; do t=${s%% *}; s=${s#* }; r=${t#*:}; "
                         u"echo \"KV0123456789abcdef $n $r $f\"; if [ \"$r\" = T ]; then tail -c 16384 \"$f\"; else "
                         u"dd if=\"$f\" bs=4096 skip=${r%,*} count=${r#*,}; fi; done; done; done 2>/dev/null"_s;
    r = on({u"exec-out"_s, read});
    QCOMPARE(r.rc, 0);
    const QByteArray one = readFile(local[0]), three = readFile(local[2]), four = readFile(local[3]);
    // "4:270,2" starts at 270 × 4096 = 1105920 and takes 8192 bytes; both pieces of file 4 are
    // served in one pass of the inner while loop.
    const QByteArray expected = "KV0123456789abcdef 1 T " + files[0].toUtf8() + '\n' + one.right(16384)
                                + "KV0123456789abcdef 3 2,3 " + files[2].toUtf8() + '\n' + three.mid(2 * 4096, 3 * 4096)
                                + "KV0123456789abcdef 4 T " + files[3].toUtf8() + '\n' + four.right(16384)
                                + "KV0123456789abcdef 4 270,2 " + files[3].toUtf8() + '\n' + four.mid(270 * 4096, 2 * 4096);
    // The sizes are compared first so a mismatch reports two lengths before the bytes are compared
    // with QVERIFY.
    QCOMPARE(r.out.size(), expected.size());
    QVERIFY(r.out == expected);

    // Each load is one client run, and the screen saw exactly one exec: per run.
    QCOMPARE(adb({u"disconnect"_s, serial}).rc, 0);
    screen.terminate();
    QVERIFY(screen.waitForFinished(5000));
    // The trace is read only after the process has exited, so it is complete.
    const QByteArray trace = screen.readAllStandardError();
    // Two exec: services means each exec-out run sent its script as one service; the enumerate
    // script must arrive unchanged.
    QCOMPARE(trace.count("service: exec:"), 2);
    QVERIFY(trace.contains((u"service: exec:"_s + enumerate + u'\n').toUtf8()));
}

void TestScreenSimRealAdb::uninstall()
{
    Run r = adbS({u"uninstall"_s, u"com.example.removable"_s});
    QCOMPARE(r.out, QByteArray("Success\n"));
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.rc, 0);
    r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s});
    QVERIFY(!r.out.contains("removable"));

    // A system app and an already removed package are refused the same way, on stdout with exit
    // code 1.
    for (const QString &refused : {u"com.sim.tv.launcher"_s, u"com.example.removable"_s}) {
        r = adbS({u"uninstall"_s, refused});
        QCOMPARE(r.out, QByteArray("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"));
        QCOMPARE(r.err, QByteArray());
        QCOMPARE(r.rc, 1);
    }
    r = adbS({u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s, u"launcher"_s});
    QCOMPARE(r.out, QByteArray("package:com.sim.tv.launcher\n"));
}

void TestScreenSimRealAdb::unknownCommand()
{
    const Run r = adbS({u"shell"_s, u"frobnicate"_s, u"--now"_s});
    QCOMPARE(r.out, QByteArray());
    // The missing command is reported on stderr with exit code 127.
    QCOMPARE(r.err, QByteArray("/system/bin/sh: frobnicate: not found\n"));
    QCOMPARE(r.rc, 127);
}

void TestScreenSimRealAdb::delayedAnswer()
{
    QElapsedTimer t;
    t.start();
    const Run r = adbS({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.slowdump"_s});
    // Only a lower bound: the answer must not come before the 400 ms dumpsys delay in kAppsFile.
    QVERIFY(t.elapsed() >= 400);
    QCOMPARE(labelAsTheAppReadsIt(r.out), std::optional(u"Slow"_s));
}

void TestScreenSimRealAdb::concurrentClients()
{
    // Six clients are started before any is awaited, so their requests reach the simulator at the
    // same time.
    const QStringList packages = {u"com.example.videoplayer"_s, u"com.sim.tv.launcher"_s, u"com.example.karaoke"_s,
                                  u"com.example.slowdump"_s, u"com.example.gamehub"_s, u"com.sim.tv.service.core"_s};
    QList<QProcess *> running;
    for (const QString &p : packages) {
        auto *proc = new QProcess(this);
        proc->setProcessEnvironment(m_env);
        proc->start(m_adb, {u"-s"_s, m_serial, u"shell"_s, u"pm"_s, u"path"_s, p});
        running.append(proc);
    }
    for (qsizetype i = 0; i < running.size(); ++i) {
        QVERIFY(running[i]->waitForFinished(30000));
        // startsWith because gamehub also prints its split paths after the base line.
        QVERIFY(running[i]->readAllStandardOutput().startsWith(
            (u"package:/data/app/"_s + packages[i] + u"-1/base.apk\n"_s).toUtf8()));
        // Deleting each process once it has been checked; a failed QVERIFY leaves the rest to be
        // deleted with their parent.
        delete running[i];
    }
}

void TestScreenSimRealAdb::defaultScreen()
{
    QProcess other;
    quint16 port = 0;
    // No --apps, so the simulator uses its built-in configuration.
    QVERIFY(startSim(other, {}, &port));
    const QString serial = u"127.0.0.1:%1"_s.arg(port);
    QCOMPARE(adb({u"connect"_s, serial}).out, (u"connected to "_s + serial + u'\n').toUtf8());
    const Run r = adb({u"-s"_s, serial, u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s});
    // Every app in the built-in configuration must appear as exactly one package: line.
    QCOMPARE(r.out.count("package:"), screensim::defaultScreenConfig().apps.size());
    QCOMPARE(adb({u"disconnect"_s, serial}).out, (u"disconnected "_s + serial + u'\n').toUtf8());
    other.terminate();
    QVERIFY(other.waitForFinished(5000));
}

void TestScreenSimRealAdb::disconnect()
{
    Run r = adb({u"disconnect"_s, m_serial});
    QCOMPARE(r.out, (u"disconnected "_s + m_serial + u'\n').toUtf8());
    r = adbS({u"get-state"_s});
    // Once the serial is disconnected, get-state must fail with exit code 1.
    QCOMPARE(r.rc, 1);
}

void TestScreenSimRealAdb::signalsEndTheSimulatorCleanly()
{
#ifndef Q_OS_UNIX
    QSKIP("signals are a Unix matter");
#else
    // A new simulator for each signal, since the first one ends the process.
    for (int sig : {SIGTERM, SIGINT}) {
        QProcess sim;
        quint16 port = 0;
        QVERIFY(startSim(sim, {}, &port));
        ::kill(pid_t(sim.processId()), sig);
        QVERIFY(sim.waitForFinished(5000));
        // A process killed by a signal would count as CrashExit, so NormalExit with code 0 means
        // the simulator handled the signal and shut down in order.
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
    }
#endif
}

// Runs the slots without a GUI application, in their declared order, which the shared state
// depends on.
QTEST_GUILESS_MAIN(TestScreenSimRealAdb)
#include "test_screensim_realadb.moc"
