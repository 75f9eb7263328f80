// The connect and disconnect buttons, driven through the window with the scripted adb and dialogs.
#include "ops_support.h"
#include "bridge/first_connect.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QLineEdit>

#include "test_platform.h"

#if !defined(Q_OS_WIN)
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;
using ops::cmd;
using Command = AppFixture::Command;

namespace {

const QString kTimeoutBox = u"连接 %1 超时！\n\n请检查以下事项：\n• 智慧屏与电脑在同一Wi-Fi网络\n"
                            "• 智慧屏「设置 → 关于 → 版本号」连续点击7次开启开发者模式\n"
                            "• 「开发者选项」中已开启「ADB调试」\n• 部分型号需额外开启「网络ADB调试」\n"_s;

QByteArray config_for(const QString &ip)
{
    return "{\"last_ip\": \"" + ip.toUtf8() + "\"}";
}

// A screen with two apps, for the load that follows a good connection; its commands name the screen
// by the serial that the connect's answer gave.
void script_inventory(FakeAdb &adb, const QString &serial)
{
    const QStringList s = {u"-s"_s, serial};
    adb.on(s + korvantis::listing_args()).out(u"package:com.b\npackage:com.a\n"_s);
    adb.on(s + QStringList{u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.b"_s}).out(u"  nonLocalizedLabel=Alpha\n"_s);
    adb.on(s + QStringList{u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.a"_s}).out(u"  nonLocalizedLabel=Beta\n"_s);
}

QList<Command> load_commands(const QString &serial)
{
    const QStringList s = {u"-s"_s, serial};
    return {
        cmd(s + korvantis::listing_args(), 10),
        apk_files_command(2, s),
        cmd(s + QStringList{u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.b"_s}, 5),
        cmd(s + QStringList{u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.a"_s}, 5),
    };
}
const QStringList kLoadedRows = {u"Alpha (com.b)"_s, u"Beta (com.a)"_s};

// What adb 29.0.6 printed for a screen that asks for permission (a connect, then get-state while the
// prompt is open), and its words for a serial it no longer has.
QStringList box_titles(AppFixture &f)
{
    QStringList titles;
    for (const auto &box : f.dialogs().shown)
        titles.append(box.title);
    return titles;
}

const QString kAuthenticate = u"failed to authenticate to 10.0.0.4:5555\n"_s;
const QString kUnauthorized = u"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                              "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on "
                              "your device.\n"_s;
const QString kGone = u"error: device '10.0.0.4:5555' not found\n"_s;
// A key as adb writes it, and its fingerprint as the screen's prompt shows it.
const QByteArray kKey = "QAAAAO29Uh8b2F4ZaNqu3nZjTtqG3b/92XkHhhejdu/HZrI2G6eX2YYlP2TkGJdRXKiLoSUCSfnOUW+cMGuwFKof9zjWettFJI1hj7T2xsWefsXvdtwSCIgvxek+3mekgUB6s7OttIiJEcm5BHZeSUCGypv0TbArhyR8WEc2IpdYoInAo4Q1qlSr1SgTaKFGGG6LerGYZRTFmj8reeBAHhWv7QAbWBLxMQYWtSclykv6pO4XdJoed+5VUkVT0YatL1hMzQdiyGvbrhrrP72F3NS9RaOIJG1SBDfkkzN3fAt9tbnYPlvZOE04RPLzpGBZ5wUojvL5AcKhWY+/cZ87M2fHF7owPFCRfc8wt3b2g58mFD/DR9lLudzeVEM3Y79yWZdeupmglOsnDtzEmnp5XH77bzq2UVMhCJnjjaTHoCwVGlF6S7Y+WfKJZsCchnYuRNICB5FEXQL+bdJLs0gQ8Rmj9hokQtOm0nuGUN8liYKXsIg9P71o+kdfrwK4CZGGzMLscR/q6wAMafSfBzFJJNxMwhsUMESEZV41IB3kIBpE4Rw/L/T15E/FSGwDMOxW0CqXtsqMHHcLa7kydSNMn9DOzZoba2jsa0cZ7C4Oc9UG/YDsxadtP4M328fiFD/h1zAc98xItXQrLxkzTNBy6bwC3wOMNOqd9br8c0HemYuBd0PADiM6MgEAAQA= @unknown\n"_ba;

// What the window looked like while a box was open.
struct AtBox {
    QString status;
    bool disconnect_enabled = false;
    qsizetype commands = 0;
};

} // namespace

class TestConnectOps : public QObject
{
    Q_OBJECT

private:
    // Records the window's state each time a box opens.
    QList<AtBox> at_box_;
    void watch(AppFixture &f)
    {
        at_box_.clear();
        f.dialogs().on_shown = [this, &f](const ScriptedDialogs::Shown &) {
            at_box_.append({f.app().status_var, f.app().disconnect_btn->isEnabled(), f.commands.size()});
        };
    }

private slots:
    // The screen asks whether this PC may debug it: the tool waits, polling the state, and goes on as a
    // connect the moment the screen allows it.
    void permission_asked_then_given_data()
    {
        QTest::addColumn<QString>("authenticate");
        QTest::addColumn<QString>("unauthorized");
        // Every client printed the same words (29.0.6, 34.0.5, 35.0.2); adb.exe ends its lines with CR LF.
        QTest::newRow("adb") << kAuthenticate << kUnauthorized;
        QTest::newRow("adb.exe") << QString(kAuthenticate).replace(u"\n"_s, u"\r\n"_s)
                                 << QString(kUnauthorized).replace(u"\n"_s, u"\r\n"_s);
    }
    void permission_asked_then_given()
    {
        QFETCH(QString, authenticate);
        QFETCH(QString, unauthorized);
        AppFixture f;
        QTemporaryDir keys;
        {
            QFile pub(keys.filePath(u"adbkey.pub"_s));
            QVERIFY(pub.open(QIODevice::WriteOnly));
            pub.write(kKey);
        }
        qputenv("ANDROID_USER_HOME", QFile::encodeName(keys.path()));
        f.adb().on({u"connect"_s, u"10.0.0.4"_s}).out(authenticate);
        f.adb().on({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s}).err(unauthorized).exit(1).times(2);
        f.adb().on({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s}).out(u"device\n"_s);
        script_inventory(f.adb(), u"10.0.0.4:5555"_s);
        ops::StatusAtCommands status(f);
        watch(f);
        f.app().ip_entry->setText(u"10.0.0.4"_s);

        f.button("connect_btn")->click();
        qunsetenv("ANDROID_USER_HOME");
        // The wait's two lines give way to the connect's own text while its box is up.
        QCOMPARE(at_box_.at(0).status, u"正在连接..."_s);

        QCOMPARE(box_titles(f), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), kLoadedRows);
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.app().disconnect_btn->isEnabled());
        const QList<Command> polls = {cmd({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s}, 5)};
        QCOMPARE(f.commands.mid(3, 3), polls + polls + polls);
        const QString fingerprint = *korvantis::adb_key_fingerprint(kKey);
        // A second between the polls (the fixture's clock passes as the wait pauses).
        QCOMPARE(status.texts.at(3), korvantis::permission_wait_status(60, fingerprint));
        QCOMPARE(status.texts.at(4), korvantis::permission_wait_status(59, fingerprint));
        QCOMPARE(status.texts.at(5), korvantis::permission_wait_status(58, fingerprint));
    }

    void permission_not_given_data()
    {
        QTest::addColumn<QString>("then");  // what get-state says after the first poll, if anything else
        QTest::addColumn<QByteArray>("track"); // what adb track-devices writes
        QTest::addColumn<QString>("words"); // the box's last line
        // One list of adb track-devices: its length in four hexadecimal digits, then its lines.
        const auto list = [](const QByteArray &lines) {
            return QByteArray::number(lines.size(), 16).rightJustified(4, '0') + lines;
        };
        const QByteArray asked = list("10.0.0.4:5555\tunauthorized\n");
        const QByteArray dropped = list("10.0.0.4:5555\toffline\n");
        // A screen that closes the connection on a "deny": gone, or offline until the client's own new
        // connection; the server's list of changes sees the offline moment that the polls miss (adb.exe
        // may end its lines with CR LF).
        QTest::newRow("refused: gone") << kGone << asked << kGone.trimmed();
        QTest::newRow("refused: offline") << u"error: device offline\n"_s << asked << u"error: device offline"_s;
        QTest::newRow("refused: in the list of changes")
            << QString() << asked + dropped << u"adb track-devices: 10.0.0.4:5555 offline"_s;
        QTest::newRow("refused: in the list of changes, CR LF")
            << QString() << QByteArray(asked + dropped).replace("\n", "\r\n")
            << u"adb track-devices: 10.0.0.4:5555 offline"_s;
        QTest::newRow("refused: left the list") << QString() << asked + list({}) << u"adb track-devices: 10.0.0.4:5555 offline"_s;
        // "Deny" on a screen that keeps the connection, or no answer: the wait runs to its end.
        QTest::newRow("nobody answers") << QString() << asked << kUnauthorized.trimmed();
    }
    void permission_not_given()
    {
        QFETCH(QString, then);
        QFETCH(QByteArray, track);
        QFETCH(QString, words);
        const bool refused = !words.startsWith(u"error: device unauthorized"_s);
        AppFixture f;
        // The list of changes comes from a program of its own, read after each poll, which on a busy
        // machine may start after several polls: its rows give it the whole wait.
        const bool by_track = refused && then.isEmpty();
        f.app().permission_wait_seconds = by_track ? 60 : 3;
        f.adb().on({u"connect"_s, u"10.0.0.4"_s}).out(kAuthenticate);
        f.adb().on({u"track-devices"_s}).out(QString::fromLatin1(track));
        auto &state = f.adb().on({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s}).err(kUnauthorized).exit(1);
        if (!then.isEmpty()) {
            state.times(1);
            f.adb().on({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s}).err(then).exit(1);
        }
        watch(f);
        f.app().ip_entry->setText(u"10.0.0.4"_s);

        f.button("connect_btn")->click();

        QCOMPARE(box_titles(f), QStringList{u"❌ 连接失败"_s});
        QCOMPARE(at_box_.at(0).status, u"正在连接..."_s);
        const QString text = f.dialogs().shown.at(0).text;
        QVERIFY2(text.contains(refused ? u"拒绝"_s : u"60 秒"_s), qPrintable(text));
        QVERIFY(text.contains(u"本机的密钥指纹"_s));
        QVERIFY2(text.endsWith(words), qPrintable(text));
        QCOMPARE(f.app().status_var, u"未连接"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QVERIFY(f.app().device_serial.isEmpty());
        // The polls after the connect: a refusal seen by get-state at the second, or polled at 0, 1, 2
        // and 3 s of the fixture's clock. After a refusal the client is told to let go of the screen, which it would
        // otherwise connect to again and again, each time with a new prompt on the screen.
        // Everything after the connect but the list of changes, which starts beside the polls, before
        // or after the first of them.
        QList<Command> after;
        bool connected = false;
        for (const Command &c : std::as_const(f.commands)) {
            if (connected && c.args.value(0) != u"track-devices"_s)
                after.append(c);
            connected = connected || c.args == QStringList{u"connect"_s, u"10.0.0.4"_s};
        }
        if (refused) {
            QVERIFY(!after.isEmpty());
            QCOMPARE(after.takeLast(), cmd({u"disconnect"_s, u"10.0.0.4:5555"_s}, 3));
            if (by_track)
                QVERIFY2(after.size() < 61, qPrintable(QString::number(after.size())));
            else
                QCOMPARE(after.size(), 2);
        } else {
            QCOMPARE(after.size(), 4);
        }
        for (const Command &c : after)
            QCOMPARE(c.args.last(), u"get-state"_s);
    }

    // The other first-connect failures, in words the user can act on, adb's own last.
    void first_connect_failures_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("hint");
        QTest::newRow("refused") << u"failed to connect to '10.0.0.9:5555': Connection refused\n"_s << u"网络ADB调试"_s;
        QTest::newRow("no answer") << u"failed to connect to 10.0.0.9:5555\n"_s << u"同一个 Wi-Fi"_s;
        QTest::newRow("refused, adb.exe") << u"cannot connect to 10.0.0.9:5555: No connection could be made because the target machine actively refused it. (10061)\r\n"_s
                                          << u"网络ADB调试"_s;
    }
    void first_connect_failures()
    {
        QFETCH(QString, out);
        QFETCH(QString, hint);
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.9"_s}).out(out);
        f.app().ip_entry->setText(u"10.0.0.9"_s);
        f.button("connect_btn")->click();
        QCOMPARE(box_titles(f), QStringList{u"❌ 连接失败"_s});
        const QString text = f.dialogs().shown.at(0).text;
        QVERIFY2(text.contains(hint), qPrintable(text));
        QVERIFY(text.endsWith(u"详细信息：\n"_s + out.trimmed().replace(u"\r"_s, QString())));
        QCOMPARE(f.commands.size(), 3);
    }

    void connect_success_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("serial");
        QTest::newRow("connected to") << u"192.168.1.8"_s << u"192.168.1.8"_s
                                      << QByteArray("connected to 192.168.1.8:5555\n") << u"192.168.1.8:5555"_s;
        QTest::newRow("already connected, blanks around")
            << u"  192.168.1.8\t"_s << u"192.168.1.8"_s << QByteArray("already connected to 192.168.1.8:5555\n")
            << u"192.168.1.8:5555"_s;
        QTest::newRow("already connected, CR LF") << u"192.168.1.8"_s << u"192.168.1.8"_s
                                                  << QByteArray("already connected to 192.168.1.8:5555\r\n")
                                                  << u"192.168.1.8:5555"_s;
        QTest::newRow("full-width spaces around, inner kept")
            << u"\u3000\u3000tv box\u3000"_s << u"tv box"_s << QByteArray("connected to tv box:5555\n")
            << u"tv box:5555"_s;
        QTest::newRow("own port, shown as typed")
            << u"10.0.0.5:5556"_s << u"10.0.0.5:5556"_s << QByteArray("connected to 10.0.0.5:5556\n")
            << u"10.0.0.5:5556"_s;
    }
    void connect_success()
    {
        QFETCH(QString, typed);
        QFETCH(QString, ip);
        QFETCH(QByteArray, out);
        QFETCH(QString, serial);
        AppFixture f;
        f.adb().on({u"connect"_s, ip}).out_bytes(out).err(u"* daemon started successfully\n"_s);
        script_inventory(f.adb(), serial);
        ops::StatusAtCommands status(f);
        watch(f);
        f.app().ip_entry->setText(typed);

        f.button("connect_btn")->click();

        // After the connect, whether the screen still asks for permission.
        const QList<Command> expected =
            QList<Command>{cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3), cmd({u"connect"_s, ip}, 20),
                           cmd({u"-s"_s, serial, u"get-state"_s}, 5)} +
            load_commands(serial);
        QCOMPARE(f.commands, expected);
        QCOMPARE(f.adb().calls().size(), expected.size());
        QCOMPARE(f.adb().calls().at(2), QStringList({u"connect"_s, ip}));
        QCOMPARE(status.texts.mid(0, 2), QStringList({u"正在连接..."_s, u"正在连接..."_s}));

        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.kind, BoxKind::Information);
        QCOMPARE(box.title, u"✅ 连接成功"_s);
        // The address adb connected to, which is the serial of every row.
        QCOMPARE(box.text, u"已连接到智慧屏：%1"_s.arg(serial));
        // The box comes before the load, while the status line still says so and the button is off.
        QCOMPARE(at_box_.at(0).commands, 4);
        QCOMPARE(at_box_.at(0).status, u"正在连接..."_s);
        QVERIFY(!at_box_.at(0).disconnect_enabled);

        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.app().disconnect_btn->isEnabled());
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), kLoadedRows);
        QCOMPARE(AppFixture::rows(f.app().backup_listbox), kLoadedRows);
        QCOMPARE(ops::contents(f.work_dir() + u"/config.json"_s), config_for(ip));
        QCOMPARE(f.app().ip_entry->text(), typed);
    }

    void connect_failure_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QString>("detail");
        QTest::newRow("words in another letter case")
            << QByteArray("Connected To 10.0.0.9:5555\n") << QByteArray() << u"Connected To 10.0.0.9:5555"_s;
        QTest::newRow("success words only in error output")
            << QByteArray() << QByteArray("  connected to 10.0.0.9:5555\n") << u"connected to 10.0.0.9:5555"_s;
        QTest::newRow("both streams: error output alone")
            << QByteArray("failed to connect\n") << QByteArray("\u3000error: protocol fault\n")
            << u"error: protocol fault"_s;
        QTest::newRow("both empty") << QByteArray() << QByteArray() << u"未知错误"_s;
        QTest::newRow("both blank") << QByteArray(" \n") << QByteArray("\t\r\n") << u"未知错误"_s;
        QTest::newRow("standard output not valid text")
            << QByteArray("connected to \xff\xfe\n") << QByteArray() << u"未知错误"_s;
    }
    void connect_failure()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QString, detail);
        AppFixture f;
        if (QTest::currentDataTag() == QByteArray("standard output not valid text"))
            SKIP_IF_THE_SYSTEM_DECODES(out);
        f.adb().on({u"connect"_s, u"10.0.0.9"_s}).out_bytes(out).err_bytes(err).exit(0);
        script_inventory(f.adb(), u"10.0.0.9:5555"_s);
        // An attempt made while connected: the old state stays until the outcome is known.
        ops::fill_lists(f, {u"com.old"_s});
        watch(f);
        f.app().ip_entry->setText(u" 10.0.0.9 "_s);

        f.button("connect_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3),
                                             cmd({u"connect"_s, u"10.0.0.9"_s}, 20)}));
        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"❌ 连接失败"_s);
        QCOMPARE(box.text, u"无法连接到 10.0.0.9\n\n详细信息：\n"_s + detail);
        QCOMPARE(at_box_.at(0).status, u"正在连接..."_s);
        QVERIFY(at_box_.at(0).disconnect_enabled);

        QCOMPARE(f.app().status_var, u"未连接"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QVERIFY(f.app().installed_apps_info.isEmpty());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(f.app().backup_listbox->count(), 0);
        QCOMPARE(ops::contents(f.work_dir() + u"/config.json"_s), config_for(u"10.0.0.9"_s));
    }

    void empty_address_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << QString();
        QTest::newRow("blanks") << u"  \t "_s;
        QTest::newRow("full-width spaces") << u"\u3000\u3000"_s;
    }
    void empty_address()
    {
        QFETCH(QString, typed);
        const QByteArray saved(R"({"last_ip": "10.1.1.1"})");
        AppFixture f(&saved);
        ops::fill_lists(f, {u"com.a"_s});
        f.app().ip_entry->setText(typed);

        f.button("connect_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::Warning);
        QCOMPARE(f.dialogs().shown.at(0).title, u"提示"_s);
        QCOMPARE(f.dialogs().shown.at(0).text, u"请输入智慧屏IP地址！"_s);
        QVERIFY(f.commands.isEmpty());
        QVERIFY(f.adb().calls().isEmpty());
        QCOMPARE(ops::contents(f.work_dir() + u"/config.json"_s), saved);
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().uninstall_listbox->count(), 1);
    }

    void connect_time_out()
    {
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.7"_s}).out(u"connected to 10.0.0.7:5555\n"_s).hangs();
        ops::fill_lists(f, {u"com.a"_s});
        f.app().ip_entry->setText(u"10.0.0.7"_s);

        f.button("connect_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3),
                                             cmd({u"connect"_s, u"10.0.0.7"_s}, 20)}));
        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::Error);
        QCOMPARE(f.dialogs().shown.at(0).title, u"❌ 连接超时"_s);
        QCOMPARE(f.dialogs().shown.at(0).text, kTimeoutBox.arg(u"10.0.0.7"_s));
        QVERIFY(f.dialogs().shown.at(0).text.endsWith(u'\n'));
        QCOMPARE(f.app().status_var, u"未连接"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(ops::contents(f.work_dir() + u"/config.json"_s), config_for(u"10.0.0.7"_s));
        // The stopped child is gone.
        QCOMPARE(f.adb().calls().last(), QStringList({u"connect"_s, u"10.0.0.7"_s}));
        QVERIFY(f.children_gone());
    }

    // Neither the server start nor the disconnect decides anything: failing, or killed at its limit,
    // the attempt goes on.
    void first_run_outcome_is_ignored_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<bool>("times_out");
        QTest::newRow("server start fails with output") << u"start-server"_s << false;
        QTest::newRow("server start passes its limit") << u"start-server"_s << true;
        QTest::newRow("disconnect fails with output") << u"disconnect"_s << false;
        QTest::newRow("disconnect passes its limit") << u"disconnect"_s << true;
    }
    void first_run_outcome_is_ignored()
    {
        QFETCH(QString, run);
        QFETCH(bool, times_out);
        AppFixture f;
        auto &first = f.adb().on({run}).out(u"error: oops\n"_s).err(u"boom\n"_s).exit(1);
        if (times_out)
            first.hangs();
        f.adb().on({u"connect"_s, u"10.0.0.8"_s}).out(u"connected to 10.0.0.8:5555\n"_s);
        f.adb().on(QStringList{u"-s"_s, u"10.0.0.8:5555"_s} + korvantis::listing_args()).out(QString());
        f.app().ip_entry->setText(u"10.0.0.8"_s);

        f.button("connect_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3),
                                             cmd({u"connect"_s, u"10.0.0.8"_s}, 20),
                                             cmd({u"-s"_s, u"10.0.0.8:5555"_s, u"get-state"_s}, 5),
                                             cmd(QStringList{u"-s"_s, u"10.0.0.8:5555"_s} + korvantis::listing_args(),
                                                 10)}));
        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).title, u"✅ 连接成功"_s);
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.app().disconnect_btn->isEnabled());
    }

    void success_then_failed_load()
    {
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.2"_s}).out(u"connected to 10.0.0.2:5555\n"_s);
        f.adb()
            .on(QStringList{u"-s"_s, u"10.0.0.2:5555"_s} + korvantis::listing_args())
            .err(u"error: device offline\n"_s)
            .exit(1);
        f.app().ip_entry->setText(u"10.0.0.2"_s);

        f.button("connect_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 2);
        QCOMPARE(f.dialogs().shown.at(0).title, u"✅ 连接成功"_s);
        QCOMPARE(f.dialogs().shown.at(1).kind, BoxKind::Error);
        QCOMPARE(f.dialogs().shown.at(1).title, u"失败"_s);
        // On after the load, whatever the load did.
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(f.app().backup_listbox->count(), 0);
    }

    void no_adb_data()
    {
        QTest::addColumn<bool>("via_path");
        QTest::newRow("adb_path names a missing program") << false;
        QTest::newRow("no adb on PATH") << true;
    }
    void no_adb()
    {
        QFETCH(bool, via_path);
        AppFixture f;
        QTemporaryDir empty_bin;
        QString program = ops::missing_program(f);
        if (via_path) {
            // FakeAdb puts PATH back when the fixture ends.
            fake_adb_set_environment("PATH", QFile::encodeName(QDir::toNativeSeparators(empty_bin.path())));
            program = u"adb"_s;
        }
        f.app().adb_path = program;
        ops::fill_lists(f, {u"com.a"_s});
        f.app().ip_entry->setText(u"10.0.0.3"_s);

        f.button("connect_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3),
                                             cmd({u"connect"_s, u"10.0.0.3"_s}, 20)}));
        QVERIFY(f.adb().calls().isEmpty());
        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"连接异常"_s);
        const QString message = ops::start_failure_message(program);
        QVERIFY(!message.isEmpty());
        // What happened, where the tool looked (on Windows its own folder and the working folder's
        // platform-tools too), what to do, and the platform's own words last.
        QVERIFY2(box.text.startsWith(u"启动连接时出错：找不到 adb 程序"_s), qPrintable(box.text));
        const korvantis::AdbSearch search = korvantis::current_adb_search();
        QVERIFY(box.text.contains(korvantis::adb_search_places(search)));
        QVERIFY(box.text.contains(u"• PATH 中的 adb"_s));
        if (testplatform::kWindows) {
            QVERIFY(box.text.contains(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()) + u"\\adb.exe"_s));
            QVERIFY(box.text.contains(QDir::toNativeSeparators(f.work_dir()) + u"\\platform-tools\\adb.exe"_s));
        }
        QVERIFY(box.text.contains(korvantis::adb_missing_advice(search)));
        QVERIFY(box.text.endsWith(u"详细信息：\n"_s + message));
        QCOMPARE(f.app().status_var, u"未连接"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(ops::contents(f.work_dir() + u"/config.json"_s), config_for(u"10.0.0.3"_s));
    }

    // The two connection runs start like every other command: through the observer, and on Linux
    // with nothing but the three standard descriptors (on Windows, the same call adds the
    // hidden-window flags).
    void connection_runs_use_the_common_start_path()
    {
        AppFixture f;
        const QString report = f.adb().dir() + u"/start.txt"_s;
        f.adb().on({u"disconnect"_s}).report_start(report);
        f.adb().on({u"connect"_s, u"10.0.0.4"_s}).out(u"failed to connect to '10.0.0.4:5555'\n"_s).report_start(report);
#if !defined(Q_OS_WIN)
        const int leaked = ::open("/dev/null", O_RDONLY); // inheritable on purpose
        QVERIFY(leaked > 2);
#endif
        f.app().ip_entry->setText(u"10.0.0.4"_s);

        f.button("connect_btn")->click();
#if !defined(Q_OS_WIN)
        ::close(leaked);
#endif

        QCOMPARE(f.commands, QList<Command>({cmd({u"start-server"_s}, 20), cmd({u"disconnect"_s}, 3),
                                             cmd({u"connect"_s, u"10.0.0.4"_s}, 20)}));
        const QByteArray line = QByteArray(testplatform::kCleanStart) + '\n';
        QCOMPARE(ops::contents(report), line + line);
    }

    void disconnect_button_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("adb answers") << 0;
        QTest::newRow("adb passes its limit") << 1;
        QTest::newRow("no adb") << 2;
    }
    void disconnect_button()
    {
        QFETCH(int, how);
        AppFixture f;
        auto &rule = f.adb().on({u"disconnect"_s}).out(u"disconnected everything\n"_s);
        if (how == 1)
            rule.hangs();
        if (how == 2)
            f.app().adb_path = ops::missing_program(f);
        ops::fill_lists(f, {u"com.a"_s, u"com.b"_s});
        f.app().uninstall_listbox->item(1)->setSelected(true);
        watch(f);

        f.button("disconnect_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"disconnect"_s}, 5)}));
        QCOMPARE(f.adb().calls().size(), how == 2 ? 0 : 1);
        QVERIFY(f.children_gone());
        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::Information);
        QCOMPARE(f.dialogs().shown.at(0).title, u"提示"_s);
        QCOMPARE(f.dialogs().shown.at(0).text, u"已断开所有 ADB 连接。"_s);
        // Nothing is said before the run; the indicator turns off after the box.
        QCOMPARE(at_box_.at(0).status, u"已连接"_s);
        QVERIFY(at_box_.at(0).disconnect_enabled);
        QCOMPARE(f.app().status_var, u"未连接"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QVERIFY(f.app().installed_apps_info.isEmpty());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(f.app().backup_listbox->count(), 0);
        QVERIFY(!QFile::exists(f.work_dir() + u"/config.json"_s));
    }
};

QTEST_MAIN(TestConnectOps)
#include "tst_connect_ops.moc"
