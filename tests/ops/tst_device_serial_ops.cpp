// The connected screen's serial, driven through the window with the scripted adb and dialogs: learnt
// from a successful connect, put before the arguments of every device command, left out of the
// connection runs, forgotten by the disconnect button and by a connect that fails; and a screen that
// adb reports gone fails each operation on its failure path.
#include "ops_support.h"

#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;
using Command = AppFixture::Command;

namespace {

const QString kDevicePath = u"/data/app/com.a-1/base.apk"_s;

QStringList named(const QString &serial, const QStringList &args)
{
    return QStringList{u"-s"_s, serial} + args;
}

// A screen with one app (none once `uninstalled`), whose every device command names `serial` ("" for
// none); the texts are the simulated screen's as the 29.0.6 client printed them.
void script_screen(FakeAdb &adb, const QString &serial, bool uninstalled = false)
{
    const QStringList prefix = serial.isEmpty() ? QStringList() : QStringList{u"-s"_s, serial};
    adb.on(prefix + korvantis::listing_args()).out(uninstalled ? QString() : u"package:com.a\n"_s);
    adb.on(prefix + QStringList{u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.a"_s})
        .out(u"      labelRes=0x0 nonLocalizedLabel=Alpha icon=0x7f030001 banner=0x0\n"_s);
    adb.on(prefix + QStringList{u"uninstall"_s, u"com.a"_s}).out(u"Success\n"_s);
    adb.on(prefix + QStringList{u"shell"_s, u"pm"_s, u"path"_s, u"com.a"_s}).out(u"package:"_s + kDevicePath + u"\n"_s);
    adb.on(prefix + QStringList{u"pull"_s, kDevicePath, u"*"_s})
        .out(kDevicePath + u": 1 file pulled, 0 skipped. 30.4 MB/s (7 bytes in 0.000s)\n"_s)
        .writes(prefix.size() + 2, "apk one");
    adb.on(prefix + QStringList{u"install"_s, u"-r"_s, u"**"_s}).out(u"Performing Streamed Install\nSuccess\n"_s);
    adb.on(prefix + QStringList{u"push"_s, u"**"_s})
        .out(u"f.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.000s)\n"_s);
}

void connect_to(AppFixture &f, const QString &typed)
{
    f.app().ip_entry->setText(typed);
    f.button("connect_btn")->click();
}

// Every device operation once: a refresh, an uninstall, a backup, an install and a push of com.a. With
// `scripted`, the screen of script_screen answers the uninstall's read-back without com.a.
void run_every_operation(AppFixture &f, const QString &folder, const QString &file, bool scripted = true)
{
    f.button("uninstall_refresh_btn")->click();
    if (f.app().uninstall_listbox->count() == 0)
        ops::fill_lists(f, {u"com.a"_s}); // a failed load empties the lists; the rows as last shown
    f.app().backup_listbox->item(0)->setSelected(true);
    f.dialogs().folders = {folder};
    f.button("backup_btn")->click();
    f.app().apk_path_entry->setText(file);
    f.button("install_btn")->click();
    f.dialogs().files = {file};
    f.button("push_btn")->click();
    if (f.app().uninstall_listbox->count() == 0)
        ops::fill_lists(f, {u"com.a"_s});
    if (scripted) {
        f.adb().clear_rules();
        script_screen(f.adb(), f.app().device_serial, true);
    }
    f.app().uninstall_listbox->item(0)->setSelected(true);
    f.dialogs().answers = {true};
    f.button("uninstall_btn")->click();
}

// The message boxes shown from `from` on, choosers left out.
QList<ScriptedDialogs::Shown> boxes(const ScriptedDialogs &d, qsizetype from = 0)
{
    QList<ScriptedDialogs::Shown> out;
    for (qsizetype i = from; i < d.shown.size(); ++i)
        if (d.shown.at(i).kind != BoxKind::OpenFile && d.shown.at(i).kind != BoxKind::ChooseFolder)
            out.append(d.shown.at(i));
    return out;
}

QStringList titles(const ScriptedDialogs &d, qsizetype from = 0)
{
    QStringList out;
    for (const auto &box : boxes(d, from))
        out.append(box.title);
    return out;
}

} // namespace

class TestDeviceSerialOps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir files_;
    QString apk_;

private slots:
    void initTestCase()
    {
        apk_ = files_.filePath(u"f.apk"_s);
        QVERIFY(ops::write_file(apk_, "apk"));
    }

    void before_any_connect_nothing_is_named()
    {
        AppFixture f;
        script_screen(f.adb(), QString());
        run_every_operation(f, files_.path(), apk_);

        QCOMPARE(titles(f.dialogs()), (QStringList{u"备份完成"_s, u"成功"_s, u"成功"_s, u"确认"_s, u"完成"_s}));
        QCOMPARE(boxes(f.dialogs()).at(4).text, u"卸载完成，成功 1/1 个"_s);
        QVERIFY(f.commands.size() >= 8);
        for (const Command &c : std::as_const(f.commands))
            QVERIFY2(!c.args.contains(u"-s"_s), qPrintable(c.args.join(u' ')));
    }

    void every_command_after_a_connect_names_the_screen_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("serial");
        QTest::newRow("connected, adb adds the port")
            << u"192.168.1.8"_s << u"connected to 192.168.1.8:5555\n"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("already connected")
            << u"192.168.1.8"_s << u"already connected to 192.168.1.8:5555\n"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("CR LF") << u"192.168.1.8"_s << u"connected to 192.168.1.8:5555\r\n"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("already connected, CR LF")
            << u"192.168.1.8"_s << u"already connected to 192.168.1.8:5555\r\n"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("port typed, blanks around")
            << u" 127.0.0.1:5701\u3000"_s << u"connected to 127.0.0.1:5701\n"_s << u"127.0.0.1:5701"_s;
    }
    void every_command_after_a_connect_names_the_screen()
    {
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, serial);
        AppFixture f;
        const QString ip = typed.trimmed();
        f.adb().on({u"connect"_s, ip}).out(answer);
        script_screen(f.adb(), serial);

        connect_to(f, typed);
        QCOMPARE(f.app().device_serial, serial);
        QCOMPARE(titles(f.dialogs()), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"Alpha (com.a)"_s});
        // The connection runs keep their arguments; the load after them names the screen.
        const qsizetype connect_run = f.commands.indexOf(Command{{u"connect"_s, ip}, 20});
        QVERIFY(connect_run >= 1);
        for (qsizetype i = 0; i < connect_run; ++i)
            QVERIFY2(!f.commands.at(i).args.contains(u"-s"_s), qPrintable(f.commands.at(i).args.join(u' ')));
        QCOMPARE(f.commands.mid(connect_run + 1),
                 (QList<Command>{{named(serial, {u"get-state"_s}), 5},
                                 {named(serial, korvantis::listing_args()), 10},
                                 apk_files_command(1, named(serial, {})),
                                 {named(serial, {u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.a"_s}), 5}}));

        f.commands.clear();
        run_every_operation(f, files_.path(), apk_);
        QCOMPARE(titles(f.dialogs(), 1), (QStringList{u"备份完成"_s, u"成功"_s, u"成功"_s, u"确认"_s, u"完成"_s}));
        QCOMPARE(boxes(f.dialogs()).at(1).text, u"成功备份 1/1 个APK\n保存路径："_s + files_.path());
        QCOMPARE(f.dialogs().shown.last().text, u"卸载完成，成功 1/1 个"_s);
        const QStringList kinds = {u"shell"_s, u"uninstall"_s, u"pull"_s, u"install"_s, u"push"_s};
        QStringList seen;
        for (const Command &c : std::as_const(f.commands)) {
            QVERIFY2(c.args.mid(0, 2) == (QStringList{u"-s"_s, serial}), qPrintable(c.args.join(u' ')));
            seen.append(c.args.value(2));
        }
        for (const QString &kind : kinds)
            QVERIFY2(seen.contains(kind), qPrintable(kind));
    }

    // A new attempt names no device in its own runs, and afterwards names the screen it reached.
    void a_second_connect_names_the_new_screen()
    {
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.1"_s}).out(u"connected to 10.0.0.1:5555\n"_s);
        f.adb().on({u"connect"_s, u"10.0.0.2:6000"_s}).out(u"connected to 10.0.0.2:6000\n"_s);
        script_screen(f.adb(), u"10.0.0.2:6000"_s);
        connect_to(f, u"10.0.0.1"_s);
        f.commands.clear();

        connect_to(f, u"10.0.0.2:6000"_s);
        QCOMPARE(f.app().device_serial, u"10.0.0.2:6000"_s);
        const qsizetype connect_run = f.commands.indexOf(Command{{u"connect"_s, u"10.0.0.2:6000"_s}, 20});
        QVERIFY(connect_run >= 1);
        for (qsizetype i = 0; i < connect_run; ++i)
            QVERIFY2(!f.commands.at(i).args.contains(u"-s"_s), qPrintable(f.commands.at(i).args.join(u' ')));
        QCOMPARE(f.commands.at(connect_run + 1).args.mid(0, 2), (QStringList{u"-s"_s, u"10.0.0.2:6000"_s}));
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"Alpha (com.a)"_s});
    }

    void the_serial_is_forgotten_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("disconnect button") << u"disconnect"_s;
        QTest::newRow("connect refused") << u"refused"_s;
        QTest::newRow("connect passes its limit") << u"timeout"_s;
    }
    void the_serial_is_forgotten()
    {
        QFETCH(QString, how);
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.1"_s}).out(u"connected to 10.0.0.1:5555\n"_s);
        f.adb().on({u"disconnect"_s}).out(u"disconnected everything\n"_s);
        if (how == u"refused"_s)
            f.adb()
                .on({u"connect"_s, u"10.0.0.9"_s})
                .out(u"failed to connect to '10.0.0.9:5555': Connection refused\n"_s);
        if (how == u"timeout"_s) {
            f.adb().on({u"connect"_s, u"10.0.0.9"_s}).out(u"connected to 10.0.0.9:5555\n"_s).hangs();
        }
        script_screen(f.adb(), QString());
        connect_to(f, u"10.0.0.1"_s);
        QCOMPARE(f.app().device_serial, u"10.0.0.1:5555"_s);
        f.commands.clear();

        if (how == u"disconnect"_s)
            f.button("disconnect_btn")->click();
        else
            connect_to(f, u"10.0.0.9"_s);
        QVERIFY(f.app().device_serial.isEmpty());
        if (how == u"disconnect"_s)
            QCOMPARE(f.commands, QList<Command>{ops::cmd({u"disconnect"_s}, 5)});

        // Commands run as they stand again.
        f.commands.clear();
        f.button("uninstall_refresh_btn")->click();
        QCOMPARE(f.commands.at(0), ops::cmd(korvantis::listing_args(), 10));
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"Alpha (com.a)"_s});
    }

    // The screen switched off: adb reports it offline, then not found, each client in its own words,
    // in the streams it used (measured with two simulated screens and `-s`). Every operation fails,
    // and a load that fails does not forget the screen: the next command still names it.
    void a_gone_screen_fails_every_operation_data()
    {
        QTest::addColumn<QString>("shell_err"); // shell commands: listing, label, path
        QTest::addColumn<QString>("uninstall_err");
        QTest::addColumn<bool>("uninstall_waits");
        QTest::addColumn<QString>("install_out");
        QTest::addColumn<QString>("install_err");
        QTest::addColumn<int>("install_exit");
        QTest::addColumn<QString>("sync_out"); // push and pull
        QTest::addColumn<QString>("sync_err");
        const QString offline = u"adb: error: failed to get feature set: device offline\n"_s;
        const QString missing = u"adb: error: failed to get feature set: device '10.0.0.1:5555' not found\n"_s;
        // 29.0.6 waits for the device after its first line, until the time limit ends it.
        QTest::newRow("29.0.6, offline") << u"error: device offline\n"_s
                                         << u"error: device offline\n- waiting for device -\n"_s << true
                                         << u"Performing Push Install\n"_s + offline << u"error: device offline\n"_s
                                         << 255 << offline << QString();
        QTest::newRow("29.0.6, not found")
            << u"error: device '10.0.0.1:5555' not found\n"_s
            << u"error: device '10.0.0.1:5555' not found\n- waiting for device -\n"_s << true
            << u"Performing Push Install\n"_s + missing << u"error: device '10.0.0.1:5555' not found\n"_s << 255
            << missing << QString();
        QTest::newRow("34.0.5, offline") << u"adb: device offline\n"_s << u"adb: device offline\n"_s << false
                                         << QString() << u"adb: device offline\n"_s << 1 << offline << QString();
        QTest::newRow("35.0.2, not found")
            << u"adb: device '10.0.0.1:5555' not found\n"_s << u"adb: device '10.0.0.1:5555' not found\n"_s << false
            << QString() << u"adb: device '10.0.0.1:5555' not found\n"_s << 1 << QString() << missing;
    }
    void a_gone_screen_fails_every_operation()
    {
        QFETCH(QString, shell_err);
        QFETCH(QString, uninstall_err);
        QFETCH(bool, uninstall_waits);
        QFETCH(QString, install_out);
        QFETCH(QString, install_err);
        QFETCH(int, install_exit);
        QFETCH(QString, sync_out);
        QFETCH(QString, sync_err);
        AppFixture f;
        const QString serial = u"10.0.0.1:5555"_s;
        f.adb().on({u"connect"_s, u"10.0.0.1"_s}).out(u"connected to 10.0.0.1:5555\n"_s);
        // Still there for the connect's load, then switched off.
        f.adb().on(named(serial, korvantis::listing_args())).out(u"package:com.a\n"_s).times(1);
        f.adb().on(named(serial, {u"shell"_s, u"**"_s})).err(shell_err).exit(1);
        auto &uninstall = f.adb().on(named(serial, {u"uninstall"_s, u"com.a"_s})).err(uninstall_err).exit(1);
        if (uninstall_waits)
            uninstall.hangs(true);
        f.adb().on(named(serial, {u"install"_s, u"**"_s})).out(install_out).err(install_err).exit(install_exit);
        f.adb().on(named(serial, {u"push"_s, u"**"_s})).out(sync_out).err(sync_err).exit(1);
        f.adb().on(named(serial, {u"pull"_s, u"**"_s})).out(sync_out).err(sync_err).exit(1);
        connect_to(f, u"10.0.0.1"_s);
        QCOMPARE(f.app().uninstall_listbox->count(), 1);
        const qsizetype first_box = f.dialogs().shown.size();

        QTemporaryDir out;
        run_every_operation(f, out.path(), apk_, false);

        QCOMPARE(titles(f.dialogs(), first_box), (QStringList{u"失败"_s, u"备份完成"_s, u"安装失败"_s, u"推送失败"_s,
                                                              u"确认"_s, u"失败"_s, u"失败"_s}));
        const auto shown = boxes(f.dialogs(), first_box);
        QCOMPARE(shown.at(0).text, u"获取应用列表失败："_s + shell_err);
        QCOMPARE(shown.at(1).text, u"成功备份 0/1 个APK\n保存路径："_s + out.path());
        QCOMPARE(shown.at(2).text, u"安装失败："_s + install_err);
        QCOMPARE(shown.at(3).text, u"推送失败："_s + sync_out + sync_err);
        // No answer from the screen, and adb's words after the reason (none for a time-out).
        const QString words = uninstall_waits ? QString() : u"。adb："_s + uninstall_err.trimmed();
        QCOMPARE(shown.at(5).text, u"卸载失败，成功 0/1 个\n\n未成功的应用：\nApp 00 (com.a)：智慧屏没有应答"_s + words);
        QCOMPARE(shown.at(6).text, u"获取应用列表失败："_s + shell_err);
        QCOMPARE(ops::tree(out.path()), QStringList());
        // The failed loads turned the indicator off, but every command still named the screen.
        QCOMPARE(f.app().device_serial, serial);
        for (const Command &c : std::as_const(f.commands))
            if (c.args.value(0) != u"connect"_s && c.args.value(0) != u"disconnect"_s &&
                c.args.value(0) != u"start-server"_s)
                QVERIFY2(c.args.mid(0, 2) == (QStringList{u"-s"_s, serial}), qPrintable(c.args.join(u' ')));
    }

    // A screen that goes away between the path query and the copy: the clients that report this on
    // standard output alone, with an empty error output, still fail the copy.
    void a_copy_that_finds_the_screen_gone_fails()
    {
        AppFixture f;
        const QString serial = u"10.0.0.1:5555"_s;
        f.adb().on({u"connect"_s, u"10.0.0.1"_s}).out(u"connected to 10.0.0.1:5555\n"_s);
        f.adb().on(named(serial, korvantis::listing_args())).out(QString());
        f.adb()
            .on(named(serial, {u"shell"_s, u"pm"_s, u"path"_s, u"com.a"_s}))
            .out(u"package:"_s + kDevicePath + u"\n"_s);
        f.adb()
            .on(named(serial, {u"pull"_s, u"**"_s}))
            .out(u"adb: error: failed to get feature set: device offline\n"_s)
            .exit(1);
        connect_to(f, u"10.0.0.1"_s);
        ops::fill_lists(f, {u"com.a"_s});
        f.app().backup_listbox->item(0)->setSelected(true);
        f.dialogs().folders = {files_.path()};

        f.button("backup_btn")->click();

        QCOMPARE(f.dialogs().shown.last().text, u"成功备份 0/1 个APK\n保存路径："_s + files_.path());
        QCOMPARE(f.commands.last().args.mid(0, 3), (QStringList{u"-s"_s, serial, u"pull"_s}));
    }
};

QTEST_MAIN(TestDeviceSerialOps)
#include "tst_device_serial_ops.moc"
