#include "test_tls.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using Mode = LoopbackServer::Mode;

// The whole program, built with its beacon aimed at a loopback server of this test, closes its main
// window 300 ms after start. Whatever the beacon is doing then, the process must end at once, cleanly
// and silently. If it waited for the beacon it would take the beacon's wait (two minutes in this
// build) or more.
class BeaconExitTest : public QObject
{
    Q_OBJECT

private slots:
    void closing_right_after_start_ends_at_once_data()
    {
        QTest::addColumn<bool>("server_listens");
        QTest::newRow("server accepts and never answers") << true;
        QTest::newRow("nothing listens") << false;
    }

    void closing_right_after_start_ends_at_once()
    {
        QFETCH(bool, server_listens);
        LoopbackServer server(Mode::SilentAfterAccept, QSslCertificate(), QSslKey());
        QVERIFY(server.start());
        const quint16 port = server.serverPort();
        if (!server_listens)
            server.close();

        QTemporaryDir work;
        QVERIFY(work.isValid());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"KORVANTIS_TEST_BEACON_PORT"_s, QString::number(port));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(work.path());

        QElapsedTimer clock;
        clock.start();
        program.start(QStringLiteral(KORVANTIS_BEACON_PROBE), {});
        QVERIFY(program.waitForStarted());
        // Serve (and hold the connection) while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 180'000);
        const qint64 elapsed = clock.elapsed();
        qInfo("ran %lld ms, of which 300 ms before the close", elapsed);

        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(program.readAllStandardOutput(), QByteArray());
        QCOMPARE(program.readAllStandardError(), QByteArray());
        QVERIFY(QDir(work.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        if (server_listens) {
            // The beacon had connected and was still waiting for the handshake when the process ended.
            QCOMPARE(server.connections, 1);
        }
        // 300 ms to the close, about a second for start-up and the exit however busy the machine; the
        // beacon alone would hold it two minutes.
        QVERIFY2(elapsed < 60'000, qPrintable(u"%1 ms"_s.arg(elapsed)));
    }
};

QTEST_GUILESS_MAIN(BeaconExitTest)
#include "beacon_exit_test.moc"
