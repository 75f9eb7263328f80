// A first connect's answers as each adb client words them, the state of a screen that asks for
// permission, and the key fingerprint as the screen's prompt shows it.

#include "bridge/first_connect.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::ConnectAnswer;
using korvantis::DeviceState;

namespace {

// Two public keys as adb writes them into adbkey.pub (made with `adb keygen`). Their fingerprints were
// computed apart from the tool, by the screen's rule: MD5 of the base64-decoded key, upper-case hex
// pairs joined by ":".
const QByteArray kKeyOne = "QAAAAO29Uh8b2F4ZaNqu3nZjTtqG3b/92XkHhhejdu/HZrI2G6eX2YYlP2TkGJdRXKiLoSUCSfnOUW+cMGuwFKof9zjWettFJI1hj7T2xsWefsXvdtwSCIgvxek+3mekgUB6s7OttIiJEcm5BHZeSUCGypv0TbArhyR8WEc2IpdYoInAo4Q1qlSr1SgTaKFGGG6LerGYZRTFmj8reeBAHhWv7QAbWBLxMQYWtSclykv6pO4XdJoed+5VUkVT0YatL1hMzQdiyGvbrhrrP72F3NS9RaOIJG1SBDfkkzN3fAt9tbnYPlvZOE04RPLzpGBZ5wUojvL5AcKhWY+/cZ87M2fHF7owPFCRfc8wt3b2g58mFD/DR9lLudzeVEM3Y79yWZdeupmglOsnDtzEmnp5XH77bzq2UVMhCJnjjaTHoCwVGlF6S7Y+WfKJZsCchnYuRNICB5FEXQL+bdJLs0gQ8Rmj9hokQtOm0nuGUN8liYKXsIg9P71o+kdfrwK4CZGGzMLscR/q6wAMafSfBzFJJNxMwhsUMESEZV41IB3kIBpE4Rw/L/T15E/FSGwDMOxW0CqXtsqMHHcLa7kydSNMn9DOzZoba2jsa0cZ7C4Oc9UG/YDsxadtP4M328fiFD/h1zAc98xItXQrLxkzTNBy6bwC3wOMNOqd9br8c0HemYuBd0PADiM6MgEAAQA= @unknown"_ba;
// This key ends with a line end, as a file read whole would; its row shows the line end leaves the
// fingerprint unchanged.
const QByteArray kKeyTwo = "QAAAAEenfGGJLYVlU79iekCUL8ClkxeBLbvCP4eiHb4RSJVjTmrP6OCLe3xqtduUP8IL6rnmdyImdmrj8SxzvOhOSATkh9zBxa7BJYrf4RORxqReMHC95I6ixpFKkm+wlunqaF+fAcuz2eV3GfuI8+J54UlhTlgLoz029Ykr+0qcfssKOhSgaHcqkzdWErkNSoVWaBLO/TAp8qxwCcBuSpKrtqf2El/3jC5jnc/8a7geN/VSP3KeMiuKYdENDfetF72/j4b3B9Qhf+KIqN7Mm1cWyAwJOI3T4No9+5g2MtdxYmFnwMlZc8TT8Lr6XZo1DHYwj/w/PwFIsjwSCRF8Im1ldc+YzuWryJx13k8nsDTCuaQkEmmfWCnEtxxsT0Ls5nnN4MLvhMNvSWPnHzUlE58C/uUCGmtBT6vfLicArnDMqgYrVuJGMS3hmRSNtMPtkDZEJ7+FlVZQDFP/pd/aYIxglbKTMpsLiYg1jn+T6YUQwnGDXBN1+sHVg1IKyM1Val2tvP+fE0uYLte1lG3NeJ4XsLhmzJlUih4GMKGAZhvCpcQq/Gtq1ttLpg8vyQEOj0Wdm7KwuBdietm5j+tHsHPaQBubbQFyflyQVmFron5CrspNOc5RHGJb6KEynTV+ofULfM8n3eWsy3Kx3dfYWSAnPZl3F5l7HqHBWPL6I0FL9YJIvLRFZwEAAQA= @unknown\n"_ba;

} // namespace

// Covers the pure readers of first-connect output: classify_connect_answer, classify_device_state,
// the track-devices stream reader, the key fingerprint, and the message texts built from their
// results.
class TestFirstConnect : public QObject
{
    Q_OBJECT

private slots:
    void connect_answers_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<ConnectAnswer>("answer");
        QTest::newRow("connected") << u"connected to 127.0.0.1:5701\n"_s << QString() << ConnectAnswer::Connected;
        QTest::newRow("already connected, CR LF") << u"already connected to 10.0.0.5:5555\r\n"_s << QString()
                                                  << ConnectAnswer::Connected;
        QTest::newRow("asks for permission") << u"failed to authenticate to 127.0.0.1:5701\n"_s << QString()
                                             << ConnectAnswer::Unauthorized;
        // A "connected" on stdout is overridden by an unauthorized error on stderr.
        QTest::newRow("connected, yet unauthorized") << u"connected to 127.0.0.1:5701\n"_s
                                                     << u"adb: device unauthorized.\n"_s << ConnectAnswer::Unauthorized;
        QTest::newRow("refused") << u"failed to connect to '10.0.0.9:5555': Connection refused\n"_s << QString()
                                 << ConnectAnswer::Refused;
        // Windows clients report the refusal in the system's language; the row still classes as
        // Refused.
        QTest::newRow("refused, Windows") << u"cannot connect to 192.168.1.20:5555: 由于目标计算机积极拒绝，无法连接。 (10061)\r\n"_s
                                          << QString() << ConnectAnswer::Refused;
        // Debian's adb.exe 29.0.6 under Wine, its words as it printed them.
        QTest::newRow("adb.exe 29: connected") << u"connected to 127.0.0.1:37105\r\n"_s << QString()
                                               << ConnectAnswer::Connected;
        QTest::newRow("adb.exe 29: asks for permission") << u"failed to authenticate to 127.0.0.1:36141\r\n"_s
                                                         << QString() << ConnectAnswer::Unauthorized;
        QTest::newRow("adb.exe 29: refused") << u"cannot connect to 127.0.0.1:1: Connection refused. (10061)\r\n"_s
                                             << QString() << ConnectAnswer::Refused;
        QTest::newRow("adb.exe 29: unresolvable")
            << u"cannot resolve host 'nosuchhost.invalid' and port 5555: Host not found. (11001)\r\n"_s << QString()
            << ConnectAnswer::Unresolved;
        // "failed to connect" with no reason after it classes as Unreachable, not Refused.
        QTest::newRow("no answer in 10 s") << u"failed to connect to 127.0.0.1:5601\n"_s << QString()
                                           << ConnectAnswer::Unreachable;
        QTest::newRow("no route") << u"failed to connect to '10.9.9.9:5555': No route to host\n"_s << QString()
                                  << ConnectAnswer::Unreachable;
        QTest::newRow("timed out, Windows") << u"cannot connect to 10.9.9.9:5555: 由于连接方在一段时间后没有正确答复或连接的主机没有反应，连接尝试失败。 (10060)\r\n"_s
                                            << QString() << ConnectAnswer::Unreachable;
        QTest::newRow("unresolvable") << u"failed to resolve host: 'tv.local': Name or service not known\n"_s
                                      << QString() << ConnectAnswer::Unresolved;
        // The offline state is read from stderr alone.
        QTest::newRow("offline") << QString() << u"error: device offline\n"_s << ConnectAnswer::Offline;
        // The same words in another letter case are not recognised, so matching depends on case.
        QTest::newRow("other words") << u"Connected To 10.0.0.9:5555\n"_s << QString() << ConnectAnswer::Other;
        // No output at all gives Other and not an error state.
        QTest::newRow("nothing") << QString() << QString() << ConnectAnswer::Other;
    }
    void connect_answers()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(ConnectAnswer, answer);
        // The classifier takes stdout and stderr as one pair.
        QCOMPARE(korvantis::classify_connect_answer({out, err}), answer);
    }

    void device_states_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<DeviceState>("state");
        QTest::newRow("device") << u"device\n"_s << QString() << DeviceState::Device;
        QTest::newRow("device, CR LF") << u"device\r\n"_s << QString() << DeviceState::Device;
        // The multi-line message of older clients classes the same as the one-line message of
        // newer ones.
        QTest::newRow("unauthorized, 29.0.6")
            << QString()
            << u"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\nTry 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n"_s
            << DeviceState::Unauthorized;
        QTest::newRow("unauthorized, newer") << QString() << u"adb: device unauthorized.\n"_s << DeviceState::Unauthorized;
        QTest::newRow("offline") << QString() << u"error: device offline\n"_s << DeviceState::Offline;
        QTest::newRow("gone") << QString() << u"error: device '127.0.0.1:5701' not found\n"_s << DeviceState::Gone;
        // Windows clients begin with "adb.exe:" rather than "error:"; both class as Gone.
        QTest::newRow("gone, Windows") << QString() << u"adb.exe: device '10.0.0.5:5555' not found\r\n"_s << DeviceState::Gone;
        QTest::newRow("adb.exe 29: unauthorized")
            << QString()
            << u"error: device unauthorized.\r\nThis adb server's $ADB_VENDOR_KEYS is not set\r\nTry 'adb kill-server' if that seems wrong.\r\nOtherwise check for a confirmation dialog on your device.\r\n"_s
            << DeviceState::Unauthorized;
        QTest::newRow("adb.exe 29: offline") << QString() << u"error: device offline\r\n"_s << DeviceState::Offline;
        QTest::newRow("adb.exe 29: gone") << QString() << u"error: device '127.0.0.1:1' not found\r\n"_s
                                          << DeviceState::Gone;
        // Text with none of the known words falls to Other.
        QTest::newRow("time-out") << QString() << u"命令执行超时"_s << DeviceState::Other;
    }
    void device_states()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(DeviceState, state);
        QCOMPARE(korvantis::classify_device_state({out, err}), state);
    }

    // adb track-devices' lists, as every client writes them, read as they arrive.
    void track_lists_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces"); // read one after the other
        QTest::addColumn<QList<bool>>("dropped");      // after each piece
        QTest::addColumn<QByteArray>("left");          // what waits for more at the end
        // Frames lines the way track-devices does: the byte count as four hex digits, then the
        // text. For example "A.example:5555\tunauthorized\n" is 28 bytes, so it becomes "001c"
        // followed by the line.
        const auto list = [](const QByteArray &lines) {
            return QByteArray::number(lines.size(), 16).rightJustified(4, '0') + lines;
        };
        const QByteArray asked = list("A.example:5555\tunauthorized\n");
        const QByteArray offline = list("A.example:5555\toffline\n");
        // An unauthorized entry means the prompt is up; it is not a drop.
        QTest::newRow("asked") << QList<QByteArray>{asked} << QList<bool>{false} << QByteArray();
        QTest::newRow("asked, then offline") << QList<QByteArray>{asked, offline} << QList<bool>{false, true} << QByteArray();
        // Two whole lists in one read are both used and leave nothing behind.
        QTest::newRow("both in one read") << QList<QByteArray>{asked + offline} << QList<bool>{true} << QByteArray();
        // The second piece cuts the offline list after its length and five bytes. The first call
        // uses the whole unauthorized list and keeps the partial one until the rest arrives.
        QTest::newRow("cut inside a list") << QList<QByteArray>{asked + offline.left(9), offline.mid(9)}
                                           << QList<bool>{false, true} << QByteArray();
        // Even the four-digit length can be split; two digits are not enough to read a list.
        QTest::newRow("cut inside the length") << QList<QByteArray>{"00", asked.mid(2)} << QList<bool>{false, false}
                                               << QByteArray();
        // The same two lists with CR LF line ends still show the drop.
        QTest::newRow("CR LF") << QList<QByteArray>{QByteArray(asked + offline).replace("\n", "\r\n")} << QList<bool>{true}
                               << QByteArray();
        // An empty list ("0000") after the device was listed means it left, which counts as a
        // drop.
        QTest::newRow("gone from the list") << QList<QByteArray>{asked, "0000"} << QList<bool>{false, true} << QByteArray();
        // Only the named serial matters; another device going offline is not a drop.
        QTest::newRow("another device offline")
            << QList<QByteArray>{list("A.example:5555\tunauthorized\nB.example:5555\toffline\n")} << QList<bool>{false}
            << QByteArray();
        // The serial must match whole. A list holding only "A.example:55550" no longer holds the
        // device, so that counts as a drop.
        QTest::newRow("only a serial that starts like it") << QList<QByteArray>{asked + list("A.example:55550\toffline\n")}
                                                      << QList<bool>{true} << QByteArray();
        // authorizing is another waiting state, not a drop.
        QTest::newRow("authorizing again") << QList<QByteArray>{list("A.example:5555\tauthorizing\n")} << QList<bool>{false}
                                           << QByteArray();
        // Bytes that are not a framed list give no drop and are not kept in the stream.
        QTest::newRow("not adb's lists") << QList<QByteArray>{"error: protocol fault\n"} << QList<bool>{false} << QByteArray();
        // A frame shorter than its length stays in the stream to wait for more bytes.
        QTest::newRow("unfinished") << QList<QByteArray>{offline.left(20)} << QList<bool>{false} << offline.left(20);
    }
    void track_lists()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<bool>, dropped);
        QFETCH(QByteArray, left);
        QByteArray stream;
        // Pieces are appended to one buffer; each call takes the complete lists from its front and
        // leaves the rest for the next call.
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            stream += pieces.at(i);
            QCOMPARE(korvantis::track_shows_drop(&stream, u"A.example:5555"_s), dropped.at(i));
        }
        QCOMPARE(stream, left);
    }

    void fingerprints_data()
    {
        QTest::addColumn<QByteArray>("pub");
        QTest::addColumn<QString>("fingerprint");
        QTest::newRow("key one") << kKeyOne << u"47:00:CF:D5:CB:31:28:4F:01:6B:F9:2B:14:DD:B4:E6"_s;
        QTest::newRow("key two, line end") << kKeyTwo << u"D5:48:E5:57:96:EB:E5:E5:4D:08:57:74:8B:07:38:A2"_s;
        // The comment after the space is ignored; only the base64 part is hashed.
        QTest::newRow("another comment") << kKeyOne.left(kKeyOne.indexOf(' ')) + " me@pc"
                                         << u"47:00:CF:D5:CB:31:28:4F:01:6B:F9:2B:14:DD:B4:E6"_s;
        // A key that does not decode gives nullopt, which value_or turns into the empty string
        // compared here.
        QTest::newRow("not base64") << "####### @unknown"_ba << QString();
        QTest::newRow("empty") << QByteArray() << QString();
    }
    void fingerprints()
    {
        QFETCH(QByteArray, pub);
        QFETCH(QString, fingerprint);
        QCOMPARE(korvantis::adb_key_fingerprint(pub).value_or(QString()), fingerprint);
    }

    // The boxes say what happened and what to do, with adb's words last.
    void texts()
    {
        // The arguments are the host, a flag, the fingerprint and adb's own words; with the flag
        // true the text says the screen refused.
        const QString denied = korvantis::permission_failure_text(u"10.0.0.5"_s, true, u"AB:CD"_s, u"adb words"_s);
        QVERIFY(denied.startsWith(u"无法连接到 10.0.0.5\n\n智慧屏拒绝了"_s));
        for (const QString &part : {u"允许 USB 调试吗？"_s, u"始终允许"_s, u"撤消 USB 调试授权"_s, u"AB:CD"_s})
            QVERIFY2(denied.contains(part), qPrintable(part));
        QVERIFY(denied.endsWith(u"详细信息：\nadb words"_s));
        // With the flag false the text gives the 60-second wait instead.
        QVERIFY(korvantis::permission_failure_text(u"x"_s, false, {}, {}).contains(u"60 秒"_s));
        // The wait: the seconds left, the fingerprint, and that a refusal shows only at the end.
        QCOMPARE(korvantis::permission_wait_status(42, u"AB:CD"_s),
                 u"智慧屏正在请求调试授权：请用遥控器勾选「始终允许」，再选择「允许」（还剩 42 秒）\n"
                 "电视上提示的密钥指纹应为：AB:CD\n"
                 "如果在电视上选择了「拒绝」：断开连接的电视会立即显示结果，其他电视要等倒计时结束；按「取消」可以立即停止等待"_s);
        // The caption promises no time-out advice: the screen's prompt may be up.
        const QString caption = korvantis::connect_section_caption();
        // The caption must not promise what happens on a timeout, because a slow answer may only
        // mean the screen's prompt is still open.
        QVERIFY(caption.startsWith(u"1. 连接智慧屏（"_s));
        QVERIFY(caption.contains(u"几秒内"_s));
        QVERIFY(caption.contains(u"允许"_s));
        QVERIFY(!caption.contains(u"无响应"_s));
        // A refusal's advice names network ADB debugging and port 5555, and ends with adb's words.
        const QString refused = korvantis::connect_failure_text(u"10.0.0.9"_s, ConnectAnswer::Refused, u"words"_s);
        QVERIFY(refused.contains(u"网络ADB调试"_s));
        QVERIFY(refused.contains(u"5555"_s));
        QVERIFY(refused.endsWith(u"详细信息：\nwords"_s));
        // Other gets no advice, only the heading and the details.
        QCOMPARE(korvantis::connect_failure_text(u"10.0.0.9"_s, ConnectAnswer::Other, u"words"_s),
                 u"无法连接到 10.0.0.9\n\n详细信息：\nwords"_s);
    }
};

// Nothing here needs a GUI, so a core application is enough.
QTEST_GUILESS_MAIN(TestFirstConnect)
#include "tst_first_connect.moc"
