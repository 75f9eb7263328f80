#include "test_tls.h"

#include "telemetry/beacon_sender.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#include <atomic>
#include <memory>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using korvantis::BeaconConfig;
using korvantis::BeaconOutcome;
using Mode = LoopbackServer::Mode;

Q_DECLARE_METATYPE(BeaconOutcome)
Q_DECLARE_METATYPE(Mode)

// The beacon against a loopback HTTPS server of the test's own, with a certificate made for this run
// and trusted only through the sender's configuration.
class BeaconSendTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestCertificates> certificates_;

    BeaconConfig config_for(const LoopbackServer &server) const
    {
        BeaconConfig config;
        config.host = u"127.0.0.1"_s;
        config.port = server.serverPort();
        config.page_url = u"https://korvantis/?app"_s;
        config.site_id = u"0123456789abcdef0123456789abcdef"_s;
        config.trusted_roots = {certificates_->ca};
        return config;
    }

    // Sends on a thread of its own while this thread serves; the time is the send's own.
    static BeaconOutcome send_meanwhile(const BeaconConfig &config, qint64 *elapsed_ms = nullptr)
    {
        std::atomic<bool> done = false;
        BeaconOutcome outcome = BeaconOutcome::Disabled;
        qint64 elapsed = 0;
        std::thread sender([&] {
            QElapsedTimer timer;
            timer.start();
            outcome = korvantis::send_beacon(config);
            elapsed = timer.elapsed();
            done = true;
        });
        QElapsedTimer guard;
        guard.start();
        while (!done && guard.elapsed() < 60000)
            QTest::qWait(5);
        sender.join();
        if (elapsed_ms)
            *elapsed_ms = elapsed;
        return outcome;
    }

    struct Head
    {
        QByteArray request_line;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray after_head;
    };
    static Head parse(const QByteArray &request)
    {
        Head head;
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return head;
        QList<QByteArray> lines = request.left(end).split('\n');
        for (QByteArray &line : lines)
            line.chop(line.endsWith('\r') ? 1 : 0);
        head.request_line = lines.takeFirst();
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            head.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        head.after_head = request.mid(end + 4);
        return head;
    }

    // Wine's certificate chain engine does not look into the roots that a connection trusts besides the
    // system's, so under Wine no handshake with the test CA's server completes (on Windows it does).
    static bool under_wine()
    {
#if defined(Q_OS_WIN)
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
        return false;
#endif
    }

private slots:
    void initTestCase()
    {
        certificates_ = std::make_unique<TestCertificates>();
        if (!certificates_->error().isEmpty())
            QSKIP(qPrintable(certificates_->error()));
        QVERIFY(QSslSocket::supportsSsl());
#if defined(Q_OS_WIN)
        // The Windows build carries no OpenSSL: TLS is the system's own.
        QCOMPARE(QSslSocket::activeBackend(), u"schannel"_s);
#endif
    }

    void request_as_the_server_receives_it()
    {
        if (under_wine())
            QSKIP("Wine does not verify against the test CA");
        LoopbackServer server(Mode::Answer, certificates_->loopback, certificates_->key);
        QVERIFY(server.start());
        BeaconConfig config = config_for(server);
        // A wait far longer than the send takes, so that closing on the head is never a race with it.
        config.wait_timeout_ms = 120'000;

        // Twice: the cookie set by the first answer must not come back.
        for (int round = 0; round < 2; ++round) {
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            qint64 elapsed = 0;
            QCOMPARE(send_meanwhile(config, &elapsed), BeaconOutcome::ResponseBegun);
            const qint64 after = QDateTime::currentMSecsSinceEpoch();
            QCOMPARE(server.connections, round + 1);
            QVERIFY(server.encrypted);

            const Head head = parse(server.requests[round]);
            const QRegularExpression request_line(
                u"^GET /hm\\.gif\\?cc=1&ck=1&cl=24-bit&ds=1920x1080&vl=1024x768&ep=&et=0&r=&u=https://korvantis/\\?app"
                "&rnd=([1-9][0-9]*)&si=0123456789abcdef0123456789abcdef HTTP/1\\.1$"_s);
            const QRegularExpressionMatch match = request_line.match(QString::fromLatin1(head.request_line));
            QVERIFY2(match.hasMatch(), head.request_line.constData());
            const qint64 rnd = match.captured(1).toLongLong();
            QVERIFY2(rnd >= before + 1000 && rnd <= after + 9999,
                     qPrintable(u"rnd %1, clock %2..%3"_s.arg(rnd).arg(before).arg(after)));

            const QList<QPair<QByteArray, QByteArray>> expected = {
                {"Host", "127.0.0.1:" + QByteArray::number(config.port)},
                {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"},
                {"Referer", "https://korvantis/?app"},
            };
            QCOMPARE(head.headers, expected);
            QVERIFY(head.after_head.isEmpty());

            // The answer announces a body that never comes: the sender closes on the headers alone,
            // long before its wait would run out.
            QTRY_COMPARE_WITH_TIMEOUT(server.closed_by_client, round + 1, 60'000);
            qInfo("closed on the response head after %lld ms", elapsed);
            QVERIFY2(elapsed < 60'000, qPrintable(u"%1 ms"_s.arg(elapsed)));
        }
    }

    void detached_thread_delivers_it()
    {
        if (under_wine())
            QSKIP("Wine does not verify against the test CA");
        LoopbackServer server(Mode::Answer, certificates_->loopback, certificates_->key);
        QVERIFY(server.start());
        const BeaconConfig config = config_for(server);
        korvantis::run_detached([config] { korvantis::send_beacon(config); });
        QTRY_COMPARE_WITH_TIMEOUT(server.closed_by_client, 1, 60'000);
        QVERIFY(server.requests.value(0).startsWith("GET /hm.gif?cc=1&"));
    }

    // A server that never answers costs the sender its 5 s wait, once, and no more.
    void silent_server_costs_one_wait_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<BeaconOutcome>("outcome");
        QTest::newRow("accepts and says nothing") << Mode::SilentAfterAccept << BeaconOutcome::HandshakeFailed;
        QTest::newRow("reads the request, never answers") << Mode::SilentAfterHandshake << BeaconOutcome::NoResponse;
    }

    void silent_server_costs_one_wait()
    {
        QFETCH(Mode, mode);
        QFETCH(BeaconOutcome, outcome);
        if (mode == Mode::SilentAfterHandshake && under_wine())
            QSKIP("Wine does not verify against the test CA");
        LoopbackServer server(mode, certificates_->loopback, certificates_->key);
        QVERIFY(server.start());
        qint64 elapsed = 0;
        QCOMPARE(send_meanwhile(config_for(server), &elapsed), outcome);
        qInfo("gave up after %lld ms", elapsed);
        // One wait, however slow the machine, and not a second one.
        const BeaconConfig defaults;
        QVERIFY2(elapsed >= defaults.wait_timeout_ms - 1000 && elapsed < 2 * defaults.wait_timeout_ms,
                 qPrintable(u"%1 ms"_s.arg(elapsed)));
        QCOMPARE(server.connections, 1);
        if (mode == Mode::SilentAfterHandshake)
            QVERIFY(server.requests[0].endsWith("\r\n\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(server.closed_by_client, 1, 60'000);
    }

    void no_network_ends_quietly_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("nothing listens on the port") << u"127.0.0.1"_s;
        // Rejected before any name lookup, so no query leaves the machine.
        QTest::newRow("name that cannot resolve") << u"no such host"_s;
    }

    void no_network_ends_quietly()
    {
        QFETCH(QString, host);
        LoopbackServer closed(Mode::Answer, certificates_->loopback, certificates_->key);
        QVERIFY(closed.start());
        BeaconConfig config = config_for(closed);
        closed.close();
        config.host = host;
        QCOMPARE(send_meanwhile(config), BeaconOutcome::ConnectFailed);
    }

    // The certificate is checked as usual: a failed check ends the send before a byte of the request.
    void unverified_server_gets_no_request_data()
    {
        QTest::addColumn<bool>("trust_test_ca");
        QTest::addColumn<bool>("right_name");
        QTest::newRow("issuer not trusted") << false << true;
        QTest::newRow("certificate for another name") << true << false;
    }

    void unverified_server_gets_no_request()
    {
        QFETCH(bool, trust_test_ca);
        QFETCH(bool, right_name);
        LoopbackServer server(Mode::Answer, right_name ? certificates_->loopback : certificates_->other_name,
                              certificates_->key);
        QVERIFY(server.start());
        BeaconConfig config = config_for(server);
        if (!trust_test_ca)
            config.trusted_roots.clear(); // the system's roots, as in the product
        QCOMPARE(send_meanwhile(config), BeaconOutcome::HandshakeFailed);
        QCOMPARE(server.connections, 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed_by_client, 1, 60'000);
        QVERIFY(server.requests[0].isEmpty());
    }
};

QTEST_GUILESS_MAIN(BeaconSendTest)
#include "beacon_send_test.moc"
