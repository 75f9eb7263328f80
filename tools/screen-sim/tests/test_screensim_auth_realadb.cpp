// The screen that asks for permission (--auth), against the real adb client: what connect, get-state and
// shell say with a trusted key, before and after the prompt is answered, and when it never is.
// One adb server for the run (free port, ADB_EMU=0, temporary HOME, so a fresh key pair); one screen per
// test, each on its own port.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "realadb_support.h"

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

using testing::Run;
using testing::freePort;

// 29.0.6 begins its message with "error: ", later clients begin shell's with "adb: " (get-state keeps "error: ").
bool saysUnauthorized(const QByteArray &err)
{
    return err.startsWith("error: device unauthorized.\n") || err.startsWith("adb: device unauthorized.\n");
}

} // namespace

class TestScreenSimAuthRealAdb : public QObject {
    Q_OBJECT
public:
    ~TestScreenSimAuthRealAdb() override { stopAll(); }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase() { stopAll(); }

    void trustedKeyIsOnlineAtOnce();
    void acceptedPromptGoesOnline();
    void unansweredOrDeniedStaysUnauthorized_data();
    void unansweredOrDeniedStaysUnauthorized();
    void forgottenKeyIsAskedForAgain();

private:
    Run adb(const QStringList &args, int timeoutMs = 30000);
    bool startSim(const QStringList &args);
    // Polls get-state until it prints `state` or the deadline passes; the last answer.
    Run waitForState(const QByteArray &state, int deadlineMs);
    int prompts() const { return int(m_simErr.count("auth: prompt ")); }
    void readSimErr();
    void stopSim();
    void stopAll();

    QString m_adb;
    QString m_sim;
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    QProcess m_simProcess;
    QByteArray m_simErr;
    QString m_serial;
    bool m_serverStarted = false;
};

void TestScreenSimAuthRealAdb::initTestCase()
{
    m_adb = QStandardPaths::findExecutable(u"adb"_s);
    if (m_adb.isEmpty())
        QSKIP("the adb client is not installed");
    m_sim = qEnvironmentVariable("KORVANTIS_SCREEN_SIM");
    QVERIFY2(QFile::exists(m_sim), "KORVANTIS_SCREEN_SIM must name the simulator");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(u"home"_s));
    const quint16 serverPort = freePort();
    QVERIFY(serverPort);
    m_env = testing::adbEnvironment(m_dir.filePath(u"home"_s), serverPort);
    m_serverStarted = true;
    QCOMPARE(adb({u"start-server"_s}).rc, 0);
    // The server made the client's key pair on its first start.
    QVERIFY(QFile::exists(m_dir.filePath(u"home/.android/adbkey.pub"_s)));
}

void TestScreenSimAuthRealAdb::cleanup()
{
    if (!m_serial.isEmpty())
        adb({u"disconnect"_s, m_serial});
    stopSim();
}

void TestScreenSimAuthRealAdb::stopSim()
{
    testing::stopProcess(m_simProcess);
    m_simErr.clear();
    m_serial.clear();
}

void TestScreenSimAuthRealAdb::stopAll()
{
    stopSim();
    if (m_serverStarted) {
        m_serverStarted = false;
        adb({u"kill-server"_s}, 10000);
    }
}

Run TestScreenSimAuthRealAdb::adb(const QStringList &args, int timeoutMs)
{
    return testing::runAdb(m_adb, m_env, args, timeoutMs);
}

bool TestScreenSimAuthRealAdb::startSim(const QStringList &args)
{
    const quint16 port = freePort();
    m_simProcess.setProgram(m_sim);
    m_simProcess.setArguments(QStringList{u"--listen"_s, u"127.0.0.1:%1"_s.arg(port)} + args);
    m_simProcess.start();
    if (!m_simProcess.waitForStarted(30000))
        return false;
    QByteArray line;
    QElapsedTimer t;
    t.start();
    while (!line.contains('\n') && t.elapsed() < 30000 && m_simProcess.state() == QProcess::Running) {
        m_simProcess.waitForReadyRead(200);
        line += m_simProcess.readAllStandardOutput();
    }
    if (!line.startsWith("listening on "))
        return false;
    m_serial = u"127.0.0.1:%1"_s.arg(port);
    return true;
}

void TestScreenSimAuthRealAdb::readSimErr()
{
    QTest::qWait(50); // lets the process object read what the screen wrote
    m_simErr += m_simProcess.readAllStandardError();
}

Run TestScreenSimAuthRealAdb::waitForState(const QByteArray &state, int deadlineMs)
{
    QElapsedTimer t;
    t.start();
    Run r;
    do {
        r = adb({u"-s"_s, m_serial, u"get-state"_s});
        if (r.rc == 0 && r.out == state + '\n')
            break;
        QTest::qWait(100);
    } while (t.elapsed() < deadlineMs);
    readSimErr();
    return r;
}

void TestScreenSimAuthRealAdb::trustedKeyIsOnlineAtOnce()
{
    QFile pub(m_dir.filePath(u"home/.android/adbkey.pub"_s));
    QVERIFY(pub.open(QIODevice::ReadOnly));
    const QByteArray key = pub.readAll().trimmed();
    QFile apps(m_dir.filePath(u"trusted.json"_s));
    QVERIFY(apps.open(QIODevice::WriteOnly));
    apps.write(R"({"auth": "silent", "trusted_keys": [")" + key + R"("], "apps": [{"package": "com.example.a"}]})");
    apps.close();
    QVERIFY(startSim({u"--apps"_s, apps.fileName()}));

    const Run c = adb({u"connect"_s, m_serial});
    QCOMPARE(c.out, "connected to " + m_serial.toUtf8() + '\n');
    const Run s = adb({u"-s"_s, m_serial, u"get-state"_s});
    QCOMPARE(s.out, QByteArray("device\n"));
    const Run sh = adb({u"-s"_s, m_serial, u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s});
    QCOMPARE(sh.rc, 0);
    QCOMPARE(sh.out, QByteArray("package:com.example.a\n"));
    readSimErr();
    QCOMPARE(prompts(), 0);
}

void TestScreenSimAuthRealAdb::acceptedPromptGoesOnline()
{
    QVERIFY(startSim({u"--auth"_s, u"accept-after:500"_s}));
    // connect returns as soon as the client has offered its key: the prompt is still up.
    const Run c = adb({u"connect"_s, m_serial});
    QCOMPARE(c.rc, 0);
    QCOMPARE(c.out, "failed to authenticate to " + m_serial.toUtf8() + '\n');
    const Run s = waitForState("device", 10000);
    QCOMPARE(s.out, QByteArray("device\n"));
    QCOMPARE(prompts(), 1);
    const Run sh = adb({u"-s"_s, m_serial, u"shell"_s, u"echo"_s, u"hi"_s});
    QCOMPARE(sh.out, QByteArray("hi\n"));
    QCOMPARE(sh.rc, 0);
    // The same TCP connection went online: a second connect finds it.
    QCOMPARE(adb({u"connect"_s, m_serial}).out, "already connected to " + m_serial.toUtf8() + '\n');
}

void TestScreenSimAuthRealAdb::unansweredOrDeniedStaysUnauthorized_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("deny") << u"deny-after:500"_s;
    QTest::newRow("silent") << u"silent"_s;
}

void TestScreenSimAuthRealAdb::unansweredOrDeniedStaysUnauthorized()
{
    QFETCH(QString, mode);
    QVERIFY(startSim({u"--auth"_s, mode}));
    const Run c = adb({u"connect"_s, m_serial});
    QCOMPARE(c.out, "failed to authenticate to " + m_serial.toUtf8() + '\n');
    // The screen's lines come when it gets to them: the prompt, and half a second later a deny.
    const bool denies = mode.startsWith(u"deny");
    QTRY_VERIFY_WITH_TIMEOUT((readSimErr(), prompts() == 1 && (!denies || m_simErr.contains("auth: denied "))), 60'000);
    if (!denies) {
        QTest::qWait(1500); // silent: no answer by the time a deny would have come
        readSimErr();
        QVERIFY(!m_simErr.contains("auth: denied "));
    }
    QCOMPARE(prompts(), 1);
    const Run s = adb({u"-s"_s, m_serial, u"get-state"_s});
    QCOMPARE(s.rc, 1);
    QVERIFY2(saysUnauthorized(s.err), s.err.constData());
    const Run sh = adb({u"-s"_s, m_serial, u"shell"_s, u"echo"_s, u"hi"_s});
    QCOMPARE(sh.rc, 1);
    QVERIFY(sh.out.isEmpty());
    QVERIFY2(saysUnauthorized(sh.err), sh.err.constData());
    const Run d = adb({u"devices"_s});
    QVERIFY2(d.out.contains(m_serial.toUtf8() + "\tunauthorized\n"), d.out.constData());
}

void TestScreenSimAuthRealAdb::forgottenKeyIsAskedForAgain()
{
    QVERIFY(startSim({u"--auth"_s, u"accept-after:300"_s, u"--forget-keys"_s}));
    QCOMPARE(adb({u"connect"_s, m_serial}).out, "failed to authenticate to " + m_serial.toUtf8() + '\n');
    QCOMPARE(waitForState("device", 10000).out, QByteArray("device\n"));
    QCOMPARE(adb({u"disconnect"_s, m_serial}).rc, 0);
    // The screen forgot the key with the connection: the same client is asked again.
    QCOMPARE(adb({u"connect"_s, m_serial}).out, "failed to authenticate to " + m_serial.toUtf8() + '\n');
    QCOMPARE(waitForState("device", 10000).out, QByteArray("device\n"));
    QCOMPARE(prompts(), 2);
}

QTEST_GUILESS_MAIN(TestScreenSimAuthRealAdb)
#include "test_screensim_auth_realadb.moc"
