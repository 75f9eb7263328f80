// The pairing window and its run of `adb pair`, driven through the window with the scripted adb and
// dialogs, and the connect's advice on ports after it.
//
// The replayed texts are real clients' (code written to standard input):
//   35.0.2 and 34.0.5 (Debian's, Linux), a closed port: stdout "Enter pairing code: " (no line end), stderr
//     "error: protocol fault (couldn't read status message): Success", exit 1; the same against a TLS
//     server that is no pairing server, and (adb34-mingw's README) for a wrong code.
//   adb.exe 34.0.5 under Wine against AOSP's pairing server (../shared/toolchains/adb34-mingw/README.md):
//     "Successfully paired to 127.0.0.1:47435 [guid=adb-TLSPAIR0001-test]"; here after the prompt, as
//     the stdin path prints it, with the address of the test.
//   `adb version` of 29.0.6 (Debian 12) and 35.0.2; 29.0.6's "adb: unknown command pair".
//   35.0.2's `connect` to a TLS port that is no adbd (openssl s_server): "failed to connect to
//     127.0.0.1:47627" after 10 s; a refused one: "failed to connect to '127.0.0.1:5555': Connection
//     refused"; the package's adb.exe 34.0.5 under Wine: "cannot connect to 127.0.0.1:5555: Connection
//     refused. (10061)" with CR LF.
#include "ops_support.h"

#include <QLabel>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;
using korvantis::PortState;
using ops::cmd;

Q_DECLARE_METATYPE(korvantis::PortState)

namespace {

const QString kVersion29 = u"Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\n"
                           "Installed as /usr/lib/android-sdk/platform-tools/adb\n"_s;
const QString kVersion35 = u"Android Debug Bridge version 1.0.41\nVersion 35.0.2-debian\n"
                           "Installed as /usr/lib/android-sdk/platform-tools/adb\nRunning on Linux 6.1.0 (x86_64)\n"_s;
const QString kPrompt = u"Enter pairing code: "_s;
const QString kFault = u"error: protocol fault (couldn't read status message): Success\n"_s;
const QString kPaired = u"Successfully paired to 192.168.1.8:37215 [guid=adb-TLSPAIR0001-test]\n"_s;
const QString kAddress = u"192.168.1.8:37215"_s;
const QString kCode = u"482913"_s;

QString crlf(QString text)
{
    return text.replace(u"\n"_s, u"\r\n"_s);
}

QWidget *pair_window(AppFixture &f)
{
    return f.app().root->findChild<QWidget *>(u"pair_window"_s);
}

// Opens the window through its button, with a client that pairs.
void open_window(AppFixture &f, const QString &version = kVersion35)
{
    f.adb().on({u"version"_s}).out(version);
    f.button("pair_btn")->click();
}

QPushButton *start_button(AppFixture &f)
{
    return pair_window(f)->findChild<QPushButton *>(u"pair_start_btn"_s);
}

} // namespace

class TestPairOps : public QObject
{
    Q_OBJECT

private slots:
    void window_opens_with_its_fields_and_guide()
    {
        AppFixture f;
        f.app().ip_entry->setText(u"192.168.1.8"_s);
        open_window(f);
        QWidget *window = pair_window(f);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), u"无线调试配对"_s);
        QVERIFY(window->findChild<QLineEdit *>(u"pair_address_entry"_s));
        QVERIFY(window->findChild<QLineEdit *>(u"pair_code_entry"_s));
        QCOMPARE(start_button(f)->text(), u"开始配对"_s);
        const QLabel *guide = window->findChild<QLabel *>(u"pair_guide"_s);
        QVERIFY(guide->text().contains(u"设置 → 设备偏好设置 → 开发者选项 → 无线调试 → 使用配对码配对设备"_s));
        // The host of the connect entry is offered; the port is the pairing window's own.
        QCOMPARE(f.app().pair_address_entry->text(), u"192.168.1.8:"_s);
        QCOMPARE(f.commands, QList<AppFixture::Command>{cmd({u"version"_s}, 10)});
        QVERIFY(f.dialogs().shown.isEmpty());
    }

    // A client without `adb pair`: the box names the version found and what to install; nothing else
    // runs and no window opens. Also when the window is open and another adb answers the pair run.
    void client_that_cannot_pair()
    {
        AppFixture f;
        open_window(f, kVersion29);
        QVERIFY(!pair_window(f));
        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.kind, BoxKind::Warning);
        QCOMPARE(box.title, u"无法配对"_s);
        for (const QString &part : {u"Android Debug Bridge version 1.0.41"_s, u"Version 29.0.6-debian"_s,
                                    u"30.0.0"_s, QDir::toNativeSeparators(f.app().adb_path)})
            QVERIFY2(box.text.contains(part), qPrintable(box.text));
        QCOMPARE(f.commands, QList<AppFixture::Command>{cmd({u"version"_s}, 10)});
        QCOMPARE(f.app().status_var, u"未连接"_s);
    }
    void client_changed_under_the_window()
    {
        AppFixture f;
        f.adb().on({u"version"_s}).out(kVersion35).times(1);
        f.adb().on({u"version"_s}).out(kVersion29);
        f.adb().on({u"pair"_s, u"**"_s}).err(u"adb: unknown command pair\n"_s).exit(1);
        f.button("pair_btn")->click();
        f.app().pair_address_entry->setText(kAddress);
        f.app().pair_code_entry->setText(kCode);
        start_button(f)->click();
        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).title, u"无法配对"_s);
        QVERIFY(f.dialogs().shown.at(0).text.contains(u"Version 29.0.6-debian"_s));
    }

    // What was typed is checked before anything runs.
    void typed_wrongly_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("says");
        QTest::newRow("no port") << u"192.168.1.8"_s << kCode << u"IP 地址和端口"_s;
        QTest::newRow("empty address") << QString() << kCode << u"IP 地址和端口"_s;
        QTest::newRow("short code") << kAddress << u"4829"_s << u"六位配对码"_s;
        QTest::newRow("no code") << kAddress << QString() << u"六位配对码"_s;
    }
    void typed_wrongly()
    {
        QFETCH(QString, address);
        QFETCH(QString, code);
        AppFixture f;
        open_window(f);
        f.commands.clear();
        f.app().pair_address_entry->setText(address);
        f.app().pair_code_entry->setText(code);
        start_button(f)->click();
        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::Warning);
        QFETCH(QString, says);
        QVERIFY2(f.dialogs().shown.at(0).text.contains(says), qPrintable(f.dialogs().shown.at(0).text));
        QVERIFY(f.commands.isEmpty());
    }

    // Each outcome: the code goes on adb's standard input and never into its arguments; the box says what
    // happened in Chinese with adb's words after it. A failure is told apart by the look at the port.
    void outcome_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exit");
        QTest::addColumn<PortState>("port");
        QTest::addColumn<bool>("probed");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("says");
        QTest::newRow("paired") << kPrompt + kPaired << QString() << 0 << PortState::Tls << false << u"✅ 配对成功"_s
                                << u"配对成功"_s;
        QTest::newRow("paired, adb.exe CR LF") << crlf(kPrompt + kPaired) << QString() << 0 << PortState::Tls << false
                                               << u"✅ 配对成功"_s << u"配对成功"_s;
        QTest::newRow("wrong code") << kPrompt << kFault << 1 << PortState::Tls << true << u"❌ 配对失败"_s
                                    << u"配对码错误"_s;
        QTest::newRow("port closed") << kPrompt << kFault << 1 << PortState::Refused << true << u"❌ 配对失败"_s
                                     << u"配对端口已关闭"_s;
        QTest::newRow("no answer") << kPrompt << kFault << 1 << PortState::NoAnswer << true << u"❌ 配对失败"_s
                                   << u"没有应答"_s;
        QTest::newRow("port closed, adb.exe") << kPrompt << crlf(kFault) << 1 << PortState::Refused << true
                                              << u"❌ 配对失败"_s << u"配对端口已关闭"_s;
    }
    void outcome()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exit);
        QFETCH(PortState, port);
        QFETCH(bool, probed);
        QFETCH(QString, title);
        QFETCH(QString, says);
        AppFixture f;
        QStringList probes;
        f.app().port_probe = [&](const QString &host, quint16 p) {
            probes.append(host + u':' + QString::number(p));
            return port;
        };
        const QString stdin_file = f.adb().dir() + u"/stdin.txt"_s;
        f.adb().on({u"pair"_s, kAddress}).out(out).err(err).exit(exit).stdin_to(stdin_file);
        open_window(f);
        f.app().pair_address_entry->setText(kAddress);
        f.app().pair_code_entry->setText(kCode);
        start_button(f)->click();

        const QList<AppFixture::Command> expected = {cmd({u"version"_s}, 10), cmd({u"start-server"_s}, 20),
                                                     cmd({u"pair"_s, kAddress}, 30)};
        QCOMPARE(f.commands, expected);
        QCOMPARE(ops::contents(stdin_file), QByteArray("482913\n"));
        for (const QStringList &call : f.adb().calls())
            QVERIFY(!call.join(u' ').contains(kCode));
        QCOMPARE(probes, probed ? QStringList{kAddress} : QStringList());

        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.title, title);
        QCOMPARE(box.kind, title.startsWith(u"✅"_s) ? BoxKind::Information : BoxKind::Error);
        QVERIFY2(box.text.contains(says), qPrintable(box.text));
        const QString words = QString(out + u"\n"_s + err).remove(kPrompt).remove(u"\r"_s).trimmed();
        QVERIFY2(box.text.endsWith(u"adb 的信息：\n"_s + words), qPrintable(box.text));
        QCOMPARE(f.app().status_var, u"未连接"_s);
        const bool paired = title.startsWith(u"✅"_s);
        QCOMPARE(f.app().paired_host, paired ? u"192.168.1.8"_s : QString());
        // After a pairing the connect entry holds the host, for the connect port to be typed after it.
        QCOMPARE(f.app().ip_entry->text(), paired ? u"192.168.1.8:"_s : QString());
    }

    // A connect that fails on a wireless-debugging screen says which port to use: its pairing port
    // answers TLS, and 5555 of a screen just paired is closed.
    void connect_advice_data()
    {
        QTest::addColumn<bool>("paired_first");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("out");
        QTest::addColumn<PortState>("port");
        QTest::addColumn<QString>("says"); // empty: the box as before, no advice
        QTest::newRow("the pairing port") << false << kAddress << u"failed to connect to 192.168.1.8:37215\n"_s
                                          << PortState::Tls << u"192.168.1.8:37215 是无线调试的配对端口"_s;
        QTest::newRow("5555 after pairing") << true << u"192.168.1.8"_s
                                            << u"failed to connect to '192.168.1.8:5555': Connection refused\n"_s
                                            << PortState::Refused << u"不使用 5555 端口"_s;
        // The package's adb.exe 34.0.5 under Wine, as it printed it.
        QTest::newRow("5555 after pairing, adb.exe") << true << u"192.168.1.8"_s
                                                     << u"cannot connect to 192.168.1.8:5555: Connection refused. (10061)\r\n"_s
                                                     << PortState::Refused << u"不使用 5555 端口"_s;
        QTest::newRow("5555 with nothing paired") << false << u"192.168.1.8"_s
                                                  << u"failed to connect to '192.168.1.8:5555': Connection refused\n"_s
                                                  << PortState::Refused << QString();
        QTest::newRow("no answer, not TLS") << false << u"192.168.1.8:41235"_s
                                            << u"failed to connect to 192.168.1.8:41235\n"_s << PortState::NoAnswer
                                            << QString();
    }
    void connect_advice()
    {
        QFETCH(bool, paired_first);
        QFETCH(QString, typed);
        QFETCH(QString, out);
        QFETCH(PortState, port);
        QFETCH(QString, says);
        AppFixture f;
        f.app().port_probe = [&](const QString &, quint16) { return port; };
        if (paired_first) {
            f.adb().on({u"pair"_s, kAddress}).out(kPrompt + kPaired);
            open_window(f);
            f.app().pair_address_entry->setText(kAddress);
            f.app().pair_code_entry->setText(kCode);
            start_button(f)->click();
            f.dialogs().shown.clear();
        }
        f.adb().on({u"connect"_s, typed}).out(out);
        f.app().ip_entry->setText(typed);
        f.button("connect_btn")->click();
        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.title, u"❌ 连接失败"_s);
        if (says.isEmpty()) {
            QVERIFY2(!box.text.contains(u"IP 地址和端口"_s), qPrintable(box.text));
        } else {
            QVERIFY2(box.text.startsWith(says) || box.text.contains(says), qPrintable(box.text));
            QVERIFY(box.text.contains(u"「无线调试」页面上「IP 地址和端口」"_s));
        }
        // adb's words still come last.
        QVERIFY2(box.text.endsWith(out.trimmed()), qPrintable(box.text));
    }
};

QTEST_MAIN(TestPairOps)
#include "tst_pair_ops.moc"
