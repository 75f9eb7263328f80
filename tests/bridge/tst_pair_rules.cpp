// The rules of pairing: the address and code as typed, the client's version, adb's answer to `adb pair`,
// the boxes, and the connect's advice on ports; and the look at a port, against loopback servers.
//
// Where the replayed texts come from (each printed by a real client, code written to its standard input):
//   35.0.2 and 34.0.5 (Debian's packages, Linux) against a closed port and against a TLS server that is no
//     pairing server (openssl s_server): "Enter pairing code: " on standard output, then on standard error
//     "error: protocol fault (couldn't read status message): Success", exit 1 — for both.
//   adb.exe 34.0.5 (the package's) under Wine, a closed port: the same prompt and error, CR LF; its
//     `adb version` as in the rows. Against AOSP's pairing server (../shared/toolchains/adb34-mingw/
//     README.md, its test run): "Successfully paired to 127.0.0.1:47435 [guid=adb-TLSPAIR0001-test]", and
//     the same protocol fault for a wrong code.
//   29.0.6 (Debian 12): "adb: unknown command pair" on standard error, exit 1.
#include "bridge/pair_rules.h"
#include "bridge/port_probe.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::PairAnswer;
using korvantis::PortState;

// Table-driven tests fix the pairing rules: the address typed for `adb pair` and `adb connect`,
// the six-digit code, `adb version` output, adb's pair answer, and the boxes and advice built from
// that answer and a port probe. Each `_data` slot adds rows that its matching slot reads by column
// name with QFETCH and QTEST, so a misspelt name fails only at run time. These metatype
// declarations let PairAnswer and PortState be used as column types. The last tests run probe_port
// against QTcpServer instances on loopback. They check both the verdict and the exact greeting the
// server received.
Q_DECLARE_METATYPE(korvantis::PairAnswer)
Q_DECLARE_METATYPE(korvantis::PortState)

namespace {
const QString kPrompt = u"Enter pairing code: "_s;
const QString kFault = u"error: protocol fault (couldn't read status message): Success\n"_s;
const QString kPaired = u"Successfully paired to 127.0.0.1:47435 [guid=adb-TLSPAIR0001-test]\n"_s;
// Takes the text by value and turns each LF into CR LF, for example "a\nb\n" into "a\r\nb\r\n".
// Text that already has CR LF would gain a second CR, so only LF-only text is passed.
QString crlf(QString text)
{
    return text.replace(u"\n"_s, u"\r\n"_s);
}
} // namespace

class TestPairRules : public QObject
{
    Q_OBJECT

private slots:
    // Valid ports run from 1 to 65535, and pairing has no default port. Blanks around the whole
    // text are allowed, but a blank inside makes it invalid. Invalid rows carry an empty host and
    // 0, which are never compared.
    void host_port_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("IPv4 and port") << u"192.168.1.8:37215"_s << true << u"192.168.1.8"_s << 37215;
        QTest::newRow("blanks around") << u"  192.168.1.8:37215 "_s << true << u"192.168.1.8"_s << 37215;
        QTest::newRow("host name") << u"tv.lan:40001"_s << true << u"tv.lan"_s << 40001;
        // Brackets are stripped from the host, but the zone suffix after '%' stays part of it.
        QTest::newRow("IPv6 in brackets") << u"[fe80::1%wlan0]:37215"_s << true << u"fe80::1%wlan0"_s << 37215;
        QTest::newRow("highest port") << u"10.0.0.2:65535"_s << true << u"10.0.0.2"_s << 65535;
        QTest::newRow("no port: pairing has none by default") << u"192.168.1.8"_s << false << QString() << 0;
        QTest::newRow("empty port") << u"192.168.1.8:"_s << false << QString() << 0;
        QTest::newRow("port 0") << u"192.168.1.8:0"_s << false << QString() << 0;
        QTest::newRow("port too large") << u"192.168.1.8:65536"_s << false << QString() << 0;
        QTest::newRow("port not a number") << u"192.168.1.8:37a"_s << false << QString() << 0;
        // Without brackets, an IPv6 address's own colons cannot be told apart from the port
        // separator, so it is rejected.
        QTest::newRow("bare IPv6") << u"fe80::1"_s << false << QString() << 0;
        // The row records that parse_host_port itself accepts a dash-led text such as "--help" as
        // a host name.
        QTest::newRow("an option, not a host") << u"--help:5"_s << true << u"--help"_s << 5;
        QTest::newRow("blank inside") << u"192.168.1.8 :37215"_s << false << QString() << 0;
        QTest::newRow("empty") << QString() << false << QString() << 0;
    }
    // Host and port are compared only on valid rows, because an empty optional must not be
    // dereferenced. The port is cast to int to match the int column.
    void host_port()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        const auto parsed = korvantis::parse_host_port(typed);
        QCOMPARE(parsed.has_value(), valid);
        if (valid) {
            QTEST(parsed->host, "host");
            QTEST(int(parsed->port), "port");
        }
    }

    // Unlike pairing, a connect target with no port gets 5555, and brackets are still stripped
    // when no port follows.
    void connect_target_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("no port: adb's 5555") << u"192.168.1.8"_s << u"192.168.1.8"_s << 5555;
        QTest::newRow("port") << u"192.168.1.8:41235"_s << u"192.168.1.8"_s << 41235;
        QTest::newRow("bracketed IPv6 without port") << u"[fe80::1]"_s << u"fe80::1"_s << 5555;
    }
    // Every row must parse. connect_advice dereferences connect_target's result unchecked, relying
    // on the same kind of input.
    void connect_target()
    {
        QFETCH(QString, typed);
        const auto target = korvantis::connect_target(typed);
        QVERIFY(target);
        QTEST(target->host, "host");
        QTEST(int(target->port), "port");
    }

    // A valid code is exactly six ASCII digits, and a leading zero counts as a digit, not as a
    // number prefix.
    void pairing_code_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("valid");
        QTest::newRow("six digits") << u"482913"_s << true;
        QTest::newRow("leading zero") << u"012345"_s << true;
        QTest::newRow("five") << u"48291"_s << false;
        QTest::newRow("seven") << u"4829130"_s << false;
        QTest::newRow("letters") << u"48a913"_s << false;
        // Full-width digits are Unicode digits but still fail, so the check cannot rest on a
        // generic isDigit test.
        QTest::newRow("full-width digits") << u"４８２９１３"_s << false;
        QTest::newRow("a line break would end adb's read early") << u"482\n913"_s << false;
    }
    void pairing_code()
    {
        QFETCH(QString, code);
        QTEST(korvantis::is_pairing_code(code), "valid");
    }

    // The rows put client_can_pair's line between 29.0.6 (false) and 30.0.0 (true). Output with no
    // "Version" line counts as unable to pair.
    void client_version_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("first_line");
        QTest::addColumn<QString>("version_line");
        QTest::addColumn<bool>("can_pair");
        QTest::newRow("29.0.6, Debian 12")
            << u"Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as /usr/lib/android-sdk/platform-tools/adb\n"_s
            << u"Android Debug Bridge version 1.0.41"_s << u"Version 29.0.6-debian"_s << false;
        QTest::newRow("34.0.5, Debian 13")
            << u"Android Debug Bridge version 1.0.41\nVersion 34.0.5-debian\nInstalled as /usr/lib/android-sdk/platform-tools/adb\nRunning on Linux 6.1.0 (x86_64)\n"_s
            << u"Android Debug Bridge version 1.0.41"_s << u"Version 34.0.5-debian"_s << true;
        // With CR LF output, the extracted lines must come back without the trailing CR.
        QTest::newRow("adb.exe 34.0.5, CR LF")
            << crlf(u"Android Debug Bridge version 1.0.41\nVersion 34.0.5-debian\nInstalled as Z:\\tmp\\winrec\\adb.exe\nRunning on Windows 6.1.7601\n"_s)
            << u"Android Debug Bridge version 1.0.41"_s << u"Version 34.0.5-debian"_s << true;
        QTest::newRow("30.0.0, the first with pair")
            << u"Android Debug Bridge version 1.0.41\nVersion 30.0.0-6374843\n"_s
            << u"Android Debug Bridge version 1.0.41"_s << u"Version 30.0.0-6374843"_s << true;
        QTest::newRow("no version line") << u"Android Debug Bridge version 1.0.39\n"_s
                                         << u"Android Debug Bridge version 1.0.39"_s << QString() << false;
        // Empty output yields empty first and version lines, not an error.
        QTest::newRow("nothing") << QString() << QString() << QString() << false;
    }
    void client_version()
    {
        QFETCH(QString, out);
        const korvantis::ClientVersion v = korvantis::parse_adb_version(out);
        QTEST(v.first_line, "first_line");
        QTEST(v.version_line, "version_line");
        QTEST(korvantis::client_can_pair(v), "can_pair");
    }

    // Only the success line on standard output makes Paired. "unknown command pair" makes
    // NoPairCommand, and everything else, including no output, makes Failed.
    void pair_answer_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<PairAnswer>("answer");
        QTest::addColumn<QString>("words");
        // pair_words drops the code prompt and returns only the paired line, trimmed.
        QTest::newRow("paired, code on stdin") << kPrompt + kPaired << QString() << PairAnswer::Paired << kPaired.trimmed();
        QTest::newRow("paired, adb.exe CR LF") << crlf(kPrompt + kPaired) << QString() << PairAnswer::Paired
                                              << kPaired.trimmed();
        QTest::newRow("wrong code or closed port, 35.0.2") << kPrompt << kFault << PairAnswer::Failed << kFault.trimmed();
        QTest::newRow("the same, adb.exe") << kPrompt << crlf(kFault) << PairAnswer::Failed << kFault.trimmed();
        QTest::newRow("29.0.6 has no pair") << QString() << u"adb: unknown command pair\n"_s
                                            << PairAnswer::NoPairCommand << u"adb: unknown command pair"_s;
        QTest::newRow("no code reached it") << kPrompt << u"adb: No pairing code provided\n"_s << PairAnswer::Failed
                                            << u"adb: No pairing code provided"_s;
        // Finding the success wording inside an error line on standard error must not count as
        // paired.
        QTest::newRow("the paired words quoted in an error are no pairing")
            << kPrompt << u"error: Successfully paired to x\n"_s << PairAnswer::Failed
            << u"error: Successfully paired to x"_s;
        QTest::newRow("nothing at all") << QString() << QString() << PairAnswer::Failed << QString();
    }
    void pair_answer()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        // Aggregate order is standard output first, then standard error, matching the out and err
        // columns.
        const AdbResult result{out, err};
        QTEST(korvantis::classify_pair_answer(result), "answer");
        QTEST(korvantis::pair_words(result), "words");
    }

    // Each outcome in its own words, adb's last; the code's failure and the closed port only apart by
    // the look at the port.
    void pair_box_data()
    {
        // For a failure, the port state picks the wording. A port that still answers TLS means the
        // code was wrong, while refused and silent ports each get their own text.
        QTest::addColumn<PairAnswer>("answer");
        QTest::addColumn<bool>("timed_out");
        QTest::addColumn<PortState>("port");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("says");
        QTest::newRow("paired") << PairAnswer::Paired << false << PortState::Accepts << true << u"✅ 配对成功"_s
                                << u"IP 地址和端口"_s;
        QTest::newRow("wrong code: the port still answers TLS") << PairAnswer::Failed << false << PortState::Tls << false
                                                                << u"❌ 配对失败"_s << u"配对码错误"_s;
        QTest::newRow("port closed") << PairAnswer::Failed << false << PortState::Refused << false << u"❌ 配对失败"_s
                                     << u"配对端口已关闭"_s;
        QTest::newRow("no answer") << PairAnswer::Failed << false << PortState::NoAnswer << false << u"❌ 配对失败"_s
                                   << u"没有应答"_s;
        // A time-out gets its own wording only while the port still accepts.
        QTest::newRow("past the limit on an open port") << PairAnswer::Failed << true << PortState::Accepts << false
                                                        << u"❌ 配对失败"_s << u"限定时间内没有完成配对"_s;
        // When the port has closed, the closed-port wording takes precedence over the time-out.
        QTest::newRow("past the limit, then closed") << PairAnswer::Failed << true << PortState::Refused << false
                                                     << u"❌ 配对失败"_s << u"配对端口已关闭"_s;
    }
    // Beyond the title, the checks are that the expected phrase appears, that adb's words come
    // last after a fixed header, and that any failure names the typed address.
    void pair_box()
    {
        QFETCH(PairAnswer, answer);
        QFETCH(bool, timed_out);
        QFETCH(PortState, port);
        QFETCH(QString, says);
        const korvantis::PairBox box =
            korvantis::pair_outcome_box(answer, timed_out, u"192.168.1.8:37215"_s, port, u"adb said this"_s);
        QTEST(box.success, "success");
        QTEST(box.title, "title");
        QVERIFY2(box.text.contains(says), qPrintable(box.text));
        QVERIFY(box.text.endsWith(u"\n\nadb 的信息：\nadb said this"_s));
        // The address must appear in every failure box; success boxes are exempt.
        QVERIFY(box.success || box.text.contains(u"192.168.1.8:37215"_s));
    }

    // The explanation must name the adb path it was given, both version lines as printed, and
    // 30.0.0 as the version to reach.
    void unsupported_client()
    {
        const auto v = korvantis::parse_adb_version(
            u"Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as /usr/lib/android-sdk/platform-tools/adb\n"_s);
        const QString text = korvantis::pair_unsupported_text(v, u"/usr/bin/adb"_s);
        for (const QString &part : {u"/usr/bin/adb"_s, u"Android Debug Bridge version 1.0.41"_s,
                                    u"Version 29.0.6-debian"_s, u"30.0.0"_s})
            QVERIFY2(text.contains(part), qPrintable(part));
    }

    // Advice appears in two cases only. Either the port answers TLS, so a pairing port was typed,
    // or 5555 is refused on the host that was just paired. Every other row expects an empty
    // string.
    void connect_advice_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<PortState>("port");
        QTest::addColumn<QString>("paired_host");
        QTest::addColumn<QString>("says"); // empty: no advice
        QTest::newRow("a pairing port: it answers TLS") << u"192.168.1.8:37215"_s << PortState::Tls << QString()
                                                        << u"192.168.1.8:37215 是无线调试的配对端口"_s;
        QTest::newRow("5555 of the screen just paired") << u"192.168.1.8"_s << PortState::Refused << u"192.168.1.8"_s
                                                        << u"不使用 5555 端口"_s;
        QTest::newRow("5555 typed, paired") << u"192.168.1.8:5555"_s << PortState::Refused << u"192.168.1.8"_s
                                            << u"不使用 5555 端口"_s;
        // Refused 5555 on a different host than the paired one gives no advice.
        QTest::newRow("5555 of another screen") << u"192.168.1.9"_s << PortState::Refused << u"192.168.1.8"_s << QString();
        QTest::newRow("5555, nothing paired") << u"192.168.1.8"_s << PortState::Refused << QString() << QString();
        QTest::newRow("another port of the paired screen, closed") << u"192.168.1.8:41235"_s << PortState::Refused
                                                                   << u"192.168.1.8"_s << QString();
        QTest::newRow("an open port that is no TLS") << u"192.168.1.8:41235"_s << PortState::Accepts << QString()
                                                     << QString();
    }
    void connect_advice()
    {
        QFETCH(QString, typed);
        QFETCH(PortState, port);
        QFETCH(QString, paired_host);
        QFETCH(QString, says);
        // connect_target is dereferenced without a check. Every typed value here is one that
        // connect_target accepts.
        const QString advice = korvantis::connect_port_advice(*korvantis::connect_target(typed), port, paired_host);
        if (says.isEmpty()) {
            QCOMPARE(advice, QString());
        } else {
            QVERIFY2(advice.contains(says), qPrintable(advice));
            // Every non-empty advice also carries the address-and-port hint.
            QVERIFY(advice.contains(u"IP 地址和端口"_s));
        }
    }

    // The greeting is one well-formed TLS record holding one ClientHello; its lengths add up.
    void client_hello_lengths()
    {
        // Header lengths are big-endian and include only what follows them. For example, a record
        // length of 256 requires 261 bytes in total and a body length of 252.
        const QByteArray hello = korvantis::tls_client_hello();
        QCOMPARE(hello.left(3), QByteArray::fromHex("160301"));
        // The uchar casts stop bytes above 0x7F from sign-extending before they are shifted.
        const int record = (uchar(hello.at(3)) << 8) | uchar(hello.at(4));
        QCOMPARE(hello.size(), 5 + record);
        QCOMPARE(hello.at(5), '\x01');
        const int body = (uchar(hello.at(6)) << 16) | (uchar(hello.at(7)) << 8) | uchar(hello.at(8));
        QCOMPARE(record, 4 + body);
        QVERIFY(hello.contains(QByteArray::fromHex("002b0003020304"))); // supported_versions: TLS 1.3
    }

    // The look at a port, against servers on loopback: one that answers a TLS record, one that reads and
    // says nothing, one that closes at once, and a port that nothing listens on.
    void probe_data()
    {
        // Four rows put data on a connection that probe_port opened, and only the TLS-shaped
        // replies give Tls. A silent connection, a server that closes without writing, or a
        // non-TLS reply all give Accepts.
        QTest::addColumn<QByteArray>("answer"); // what the server writes once it has read the greeting
        QTest::addColumn<bool>("closes");
        QTest::addColumn<PortState>("expected");
        QTest::newRow("TLS server hello") << QByteArray::fromHex("160303007a02") << false << PortState::Tls;
        // The server writes and then closes. The reply that arrives before the close still decides
        // Tls.
        QTest::newRow("TLS alert") << QByteArray::fromHex("15030300020228") << true << PortState::Tls;
        QTest::newRow("adb packet, not TLS") << QByteArray("CNXN\x00\x00\x00\x01", 8) << false << PortState::Accepts;
        QTest::newRow("silent") << QByteArray() << false << PortState::Accepts;
        // The connection was accepted before it was dropped, so this is Accepts, not Refused.
        QTest::newRow("closes at once") << QByteArray() << true << PortState::Accepts;
    }
    void probe()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        // Listening on port 0 of loopback lets the system pick a free port, which serverPort()
        // reports.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        // The slots below capture greeting, answer and closes by reference. They can only run
        // while probe_port waits, so the Tls rows pass only if this process's events are handled
        // during the probe.
        QByteArray greeting;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            // The pending socket is a child of the server, so it is destroyed together with the
            // server at the end of the slot.
            QTcpSocket *peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&, peer] {
                greeting += peer->readAll();
                // TCP may split the greeting across several readyRead signals. The reply is held
                // back until the full greeting length has arrived.
                if (greeting.size() < korvantis::tls_client_hello().size())
                    return;
                if (!answer.isEmpty())
                    peer->write(answer);
                if (closes)
                    peer->disconnectFromHost();
            });
            // The close-at-once row drops the connection on accept, before any greeting is read.
            if (answer.isEmpty() && closes)
                peer->disconnectFromHost();
        });
        // A silent server is told by the limit; a short one keeps the row quick, whatever the machine.
        QFETCH(PortState, expected);
        // The 500 ms limit is what ends the silent rows, so it sets their running time.
        QCOMPARE(korvantis::probe_port(u"127.0.0.1"_s, server.serverPort(), 500), expected);
        // The greeting is skipped only for the close-at-once row, where the server may drop the
        // connection before anything is read.
        if (!(answer.isEmpty() && closes))
            QCOMPARE(greeting, korvantis::tls_client_hello());
    }

    // A port that was just listened on and then closed gives a port with nothing on it. The larger
    // limit leaves time for the refusal to arrive.
    void probe_refused()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        server.close();
        QCOMPARE(korvantis::probe_port(u"127.0.0.1"_s, port, 2000), PortState::Refused);
    }
};

// QTEST_GUILESS_MAIN provides a QCoreApplication, so the loopback sockets have an event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestPairRules)
#include "tst_pair_rules.moc"
