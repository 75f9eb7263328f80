/*
 * Checks the beacon's request building without any network. It covers the exact target query, the
 * Host header's form for each port and address kind, the range of the random draw, the rnd value
 * as clock plus draw, and that a config without a host is reported as Disabled.
 */
#include "telemetry/beacon_request.h"
#include "telemetry/beacon_sender.h"

#include <QDateTime>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class BeaconRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void target_is_the_plain_unencoded_query()
    {
        // The page URL appears as given, with its "?" not escaped, and is followed by the given
        // rnd and site id.
        const QByteArray target =
            korvantis::beacon_target(u"https://korvantis/?app"_s, 1700000001234, u"0123456789abcdef0123456789abcdef"_s);
        QCOMPARE(target, QByteArray("/hm.gif?cc=1&ck=1&cl=24-bit&ds=1920x1080&vl=1024x768&ep=&et=0&r="
                                    "&u=https://korvantis/?app&rnd=1700000001234&si=0123456789abcdef0123456789abcdef"));
    }

    void request_has_only_its_three_headers_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("host_header");
        // Port 443 is left out of Host, other ports follow a colon, and an IPv6 literal is
        // bracketed.
        QTest::newRow("standard port") << u"collect.example"_s << 443 << QByteArray("collect.example");
        QTest::newRow("other port") << u"127.0.0.1"_s << 40123 << QByteArray("127.0.0.1:40123");
        QTest::newRow("IPv6 literal") << u"::1"_s << 40123 << QByteArray("[::1]:40123");
    }

    void request_has_only_its_three_headers()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QByteArray, host_header);
        const QByteArray request =
            korvantis::beacon_request(host, quint16(port), "/hm.gif?x=1", u"https://korvantis/?app"_s);
        // Three headers in this order, CRLF line ends, and a blank line with no body after it.
        QCOMPARE(request, "GET /hm.gif?x=1 HTTP/1.1\r\n"
                          "Host: " + host_header + "\r\n"
                          "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36\r\n"
                          "Referer: https://korvantis/?app\r\n"
                          "\r\n");
    }

    // Both ends of 1000..9999 come up and nothing outside; 200000 draws miss an end with odds of e^-22.
    void draw_covers_exactly_1000_to_9999()
    {
        // Both start values lie outside 1000..9999, so the first draw replaces both.
        int lowest = 100000;
        int highest = -1;
        for (int i = 0; i < 200000; ++i) {
            const int draw = korvantis::beacon_draw();
            lowest = qMin(lowest, draw);
            highest = qMax(highest, draw);
        }
        QCOMPARE(lowest, 1000);
        QCOMPARE(highest, 9999);
    }

    void rnd_is_the_clock_plus_the_draw()
    {
        for (int i = 0; i < 1000; ++i) {
            // The clock is read on both sides of the call. With before = after = T, rnd must lie
            // in T+1000 .. T+9999.
            const qint64 before = QDateTime::currentMSecsSinceEpoch();
            const qint64 rnd = korvantis::beacon_rnd();
            const qint64 after = QDateTime::currentMSecsSinceEpoch();
            QVERIFY(rnd >= before + 1000);
            QVERIFY(rnd <= after + 9999);
        }
    }

    void empty_host_sends_nothing()
    {
        // The host is left unset, and Disabled is the only outcome accepted.
        korvantis::BeaconConfig config;
        config.page_url = u"https://korvantis/?app"_s;
        config.site_id = u"0123456789abcdef0123456789abcdef"_s;
        QCOMPARE(korvantis::send_beacon(config), korvantis::BeaconOutcome::Disabled);
    }
};

QTEST_GUILESS_MAIN(BeaconRequestTest)
#include "beacon_request_test.moc"
