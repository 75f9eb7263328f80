// A television through the window, with the real adb client and the simulated screen: the maker's apps
// removed for the user and brought back, an updated one that must not come back as a success, the
// refusals with their reasons, the launcher kept, switching off; the screen's state read back after each
// step with the test's own adb.
#include "e2e_fixture.h"

#include "apkbytes.h"
#include "app_fixture.h"
#include "test_files.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each test builds its own screen from this description, so what one test removes or disables
// never carries into the next. The flags decide where an app shows: com.sim.tv.ads, with
// "user_installed" false, never reaches the uninstall list and appears only in the restore list as
// 已移除, while com.sim.tv.cast, "disabled-user", appears in both lists tagged 已停用.
const QByteArray kTelevision = R"({"apps": [
    {"package": "com.android.tv.launcher", "label": "桌面", "partition": "system/priv", "home": true},
    {"package": "com.sim.tv.video", "label": "视频", "partition": "product", "update_file": true},
    {"package": "com.sim.tv.weather", "label": "天气", "partition": "system"},
    {"package": "com.sim.tv.guard", "label": "安全", "partition": "vendor", "protection": "protected", "launcher": true},
    {"package": "com.sim.tv.mdm", "label": "管理", "partition": "system", "protection": "admin", "launcher": false,
     "receivers": [{"name": ".Admin", "permission": "android.permission.BIND_DEVICE_ADMIN"}]},
    {"package": "com.sim.tv.ads", "label": "广告", "partition": "vendor", "user_installed": false, "launcher": true},
    {"package": "com.sim.tv.cast", "label": "投屏", "partition": "product", "enabled": "disabled-user", "launcher": true,
     "providers": [{"name": ".Devices", "authorities": "com.sim.tv.cast.devices"}]},
    {"package": "com.sim.tv.source", "label": "信号源", "partition": "vendor", "launcher": false,
     "services": [{"name": ".Hdmi", "permission": "android.permission.BIND_TV_INPUT", "action": "android.media.tv.TvInputService"}]},
    {"package": "com.example.own", "label": "Own"}
]})";

// findChild searches the whole tree under the window's root by object name and returns null when
// no widget has that name, so a renamed button turns the click into a failure.
QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}


// What the screen lists now, asked with the test's own adb.
QStringList listed(EndToEnd &e, const QStringList &options = {})
{
    // The test's own adb talks to the screen at the tool's address but runs apart from the window,
    // so the answer is the device's state and not what the window believes; extra options such as
    // "-u" or "-d" are appended after "pm list packages".
    QByteArray out;
    e.run_adb(QStringList{u"-s"_s, e.address(), u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s} + options, &out);
    QStringList names;
    for (const QByteArray &line : out.split('\n')) {
        // Only lines with the "package:" prefix count; the 8 characters are cut and the rest
        // trimmed, e.g. "package:com.sim.tv.weather\r" gives "com.sim.tv.weather".
        if (line.startsWith("package:"))
            names.append(QString::fromUtf8(line.mid(8)).trimmed());
    }
    return names;
}

// Connecting counts as done only if some box was shown and the last one is an Information box; no
// box, or a warning or error last, is a failure.
bool connect_screen(EndToEnd &e)
{
    e.app().ip_entry->setText(e.address());
    QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
    return !e.dialogs().shown.isEmpty() && e.dialogs().shown.last().kind == BoxKind::Information;
}

} // namespace

// START also connects, so every test begins with both lists already read from the screen, and a
// failed connection stops the test at this QVERIFY.
#define START(e)                                                                                              \
    EndToEnd e(kTelevision);                                                                                  \
    QVERIFY2(e.ready(), qPrintable(e.error()));                                                               \
    QVERIFY(connect_screen(e))

class TestTelevision : public QObject
{
    Q_OBJECT

private slots:
    // Rows are compared with their level and state tags, so a change in an app's level or in the
    // order of the list fails here.
    void rows_tell_each_kind()
    {
        START(e);
        QCOMPARE(AppFixture::rows(e.app().uninstall_listbox),
                 QStringList({u"Own (com.example.own)"_s, u"信号源 [系统] [勿动] (com.sim.tv.source)"_s, u"天气 [系统] [谨慎] (com.sim.tv.weather)"_s,
                              u"安全 [系统] [可移除] (com.sim.tv.guard)"_s, u"投屏 [系统] [谨慎] [已停用] (com.sim.tv.cast)"_s,
                              u"桌面 [系统] [勿动] (com.android.tv.launcher)"_s, u"管理 [系统] [谨慎] (com.sim.tv.mdm)"_s,
                              u"视频 [系统] [谨慎] (com.sim.tv.video)"_s}));
        // The restore list is read only after the click that fills it; it holds the removed app
        // and the disabled one, but not the apps that are merely installed.
        QTest::mouseClick(button(e, "restore_btn"), Qt::LeftButton);
        QCOMPARE(AppFixture::rows(e.app().restore_listbox),
                 QStringList({u"广告 [系统] [可移除] [已移除] (com.sim.tv.ads)"_s, u"投屏 [系统] [谨慎] [已停用] (com.sim.tv.cast)"_s}));
        // KORVANTIS_E2E_SHOTS=folder keeps pictures of the tab and the window, to look at them.
        if (const QString shots = qEnvironmentVariable("KORVANTIS_E2E_SHOTS"); !shots.isEmpty()) {
            // The window is shown and given 300 ms before the grabs, so the pictures hold the
            // painted uninstall tab and restore window.
            e.app().notebook->setCurrentIndex(1);
            e.app().root->show();
            QTest::qWait(300);
            e.app().root->grab().save(shots + u"/uninstall-tab.png"_s);
            e.app().restore_window->grab().save(shots + u"/restore-window.png"_s);
        }
    }

    // The TV input app is 勿动 by what its manifest declares: the line under the list names the reason,
    // removing it asks a second time, and "否" sends nothing to the screen.
    void a_keep_app_asks_twice()
    {
        START(e);
        QListWidget *list = e.app().uninstall_listbox;
        // row stays -1 when no item ends with the package, which the QVERIFY below catches;
        // setting the current row is what fills the explanation label compared next.
        int row = -1;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text().endsWith(u"(com.sim.tv.source)"_s))
                row = i;
        }
        QVERIFY(row >= 0);
        list->setCurrentRow(row);
        auto *explanation = e.app().root->findChild<QLabel *>(u"uninstall_explanation"_s);
        QCOMPARE(explanation->text(), u"信号源（com.sim.tv.source）：勿动。电视信号源（TV 输入服务）：移除后 HDMI 或电视频道可能无法使用；"
                                      u"没有桌面图标：在后台为系统或其他应用工作"_s);
        EndToEnd::select_packages(list, {u"com.sim.tv.source"_s});
        // The first answer accepts the first question and the second refuses the 再次确认 box, which
        // defaults to 否; exactly two new boxes and the package still listed by adb show that
        // nothing reached the screen.
        e.dialogs().answers = {true, false};
        const qsizetype before = e.dialogs().shown.size();
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), before + 2);
        QCOMPARE(e.dialogs().shown.last().title, u"再次确认"_s);
        QVERIFY(e.dialogs().shown.last().default_no);
        QVERIFY(listed(e).contains(u"com.sim.tv.source"_s));
    }

    // A preinstalled app, an updated one and the user's own: all three leave the listing; the two
    // preinstalled ones stay on the screen for `-u`, and come back from "恢复应用" with their names.
    void removed_and_brought_back()
    {
        START(e);
        // After one confirmation all three are counted in 3/3; plain "pm list packages" no longer
        // shows them, while "-u", which also lists packages uninstalled for the user, still shows
        // the two preinstalled apps but not com.example.own, which left the device entirely.
        EndToEnd::select_packages(e.app().uninstall_listbox, {u"com.sim.tv.weather"_s, u"com.sim.tv.video"_s, u"com.example.own"_s});
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"完成"_s);
        QCOMPARE(e.dialogs().shown.last().text, u"卸载完成，成功 3/3 个"_s);
        const QStringList now = listed(e);
        for (const QString &gone : {u"com.sim.tv.weather"_s, u"com.sim.tv.video"_s, u"com.example.own"_s})
            QVERIFY2(!now.contains(gone), qPrintable(gone));
        const QStringList kept = listed(e, {u"-u"_s});
        QVERIFY(kept.contains(u"com.sim.tv.weather"_s) && kept.contains(u"com.sim.tv.video"_s));
        QVERIFY(!kept.contains(u"com.example.own"_s));

        QTest::mouseClick(button(e, "restore_btn"), Qt::LeftButton);
        QVERIFY(AppFixture::rows(e.app().restore_listbox).contains(u"视频 [系统] [谨慎] [已移除] (com.sim.tv.video)"_s));
        // The disabled com.sim.tv.cast is brought back together with the two removed apps;
        // afterwards "-d" lists no disabled package, and only com.sim.tv.ads is left in the
        // restore list.
        EndToEnd::select_packages(e.app().restore_listbox, {u"com.sim.tv.weather"_s, u"com.sim.tv.video"_s, u"com.sim.tv.cast"_s});
        QTest::mouseClick(e.app().restore_window->findChild<QPushButton *>(u"restore_selected_btn"_s), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().text, u"恢复完成，成功 3/3 个"_s);
        const QStringList back = listed(e);
        for (const QString &package : {u"com.sim.tv.weather"_s, u"com.sim.tv.video"_s, u"com.sim.tv.cast"_s})
            QVERIFY2(back.contains(package), qPrintable(package));
        QVERIFY(listed(e, {u"-d"_s}).isEmpty());
        QVERIFY(AppFixture::rows(e.app().uninstall_listbox).contains(u"天气 [系统] [谨慎] (com.sim.tv.weather)"_s));
        QCOMPARE(AppFixture::rows(e.app().restore_listbox), QStringList{u"广告 [系统] [可移除] [已移除] (com.sim.tv.ads)"_s});
    }

    void refusals_name_their_reasons()
    {
        START(e);
        // Each failed row carries the tool's reason, taken from the app's protection or its
        // device-admin receiver, followed by adb's own Failure text; with 0/2 successes the box is
        // titled 失败.
        EndToEnd::select_packages(e.app().uninstall_listbox, {u"com.sim.tv.guard"_s, u"com.sim.tv.mdm"_s});
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        const auto &box = e.dialogs().shown.last();
        QCOMPARE(box.title, u"失败"_s);
        QCOMPARE(box.text, u"卸载失败，成功 0/2 个\n\n未成功的应用：\n"
                           u"安全 [系统] [可移除] (com.sim.tv.guard)：受厂商保护。adb：Failure [DELETE_FAILED_INTERNAL_ERROR]\n"
                           u"管理 [系统] [谨慎] (com.sim.tv.mdm)：是设备管理器应用。adb：Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"_s);
        QVERIFY(listed(e).contains(u"com.sim.tv.guard"_s));
    }

    void the_launcher_is_refused_with_no_command_sent()
    {
        START(e);
        QStringList sent;
        // The observer records every command the tool sends from here on. The launcher is refused
        // before anything is removed, so the single command sent is the resolve-activity query,
        // and com.example.own, selected together with it, stays installed.
        e.app().command_observer = [&](const QStringList &args, int) { sent.append(args.join(u' ')); };
        EndToEnd::select_packages(e.app().uninstall_listbox, {u"com.android.tv.launcher"_s, u"com.example.own"_s});
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"提示"_s);
        QVERIFY2(e.dialogs().shown.last().text.contains(u"桌面 [系统] [勿动] (com.android.tv.launcher)：当前桌面"_s),
                 qPrintable(e.dialogs().shown.last().text));
        QCOMPARE(sent.size(), 1);
        QVERIFY2(sent.first().contains(u"resolve-activity"_s), qPrintable(sent.first()));
        QVERIFY(listed(e).contains(u"com.example.own"_s));
    }

    void switched_off()
    {
        START(e);
        // One success out of two gives the title 部分失败, not the 失败 of a 0/2 result; "-d" then lists
        // the weather app beside cast, which was already disabled in the screen's description.
        EndToEnd::select_packages(e.app().uninstall_listbox, {u"com.sim.tv.weather"_s, u"com.sim.tv.guard"_s});
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "disable_btn"), Qt::LeftButton);
        const auto &box = e.dialogs().shown.last();
        QCOMPARE(box.title, u"部分失败"_s);
        QCOMPARE(box.text, u"停用完成，成功 1/2 个\n\n未成功的应用：\n安全 [系统] [可移除] (com.sim.tv.guard)：受厂商保护。"
                           u"adb：Security exception: Cannot disable a protected package: com.sim.tv.guard"_s);
        QCOMPARE(listed(e, {u"-d"_s}), (QStringList{u"com.sim.tv.weather"_s, u"com.sim.tv.cast"_s}));
        QVERIFY(AppFixture::rows(e.app().uninstall_listbox).contains(u"天气 [系统] [谨慎] [已停用] (com.sim.tv.weather)"_s));
    }

    // The backup of an updated app is its update; of a preinstalled one, the file on its partition.
    void backups_of_each_kind()
    {
        START(e);
        // The chosen folder answers the folder picker, and the success text ends with that path.
        // The video app has an update file, so its backup must equal the update's base.apk, while
        // the weather app's backup must equal TvWeather.apk on its partition.
        const QString folder = e.scratch(u"out"_s);
        QVERIFY(QDir().mkpath(folder));
        EndToEnd::select_packages(e.app().backup_listbox, {u"com.sim.tv.video"_s, u"com.sim.tv.weather"_s});
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 2/2 个APK\n保存路径："_s + folder);
        QCOMPARE(testfiles::contents(folder + u"/com.sim.tv.video.apk"_s),
                 screensim::apkBytes(u"com.sim.tv.video"_s, u"update/base.apk"_s, 65536));
        QCOMPARE(testfiles::contents(folder + u"/com.sim.tv.weather.apk"_s),
                 screensim::apkBytes(u"com.sim.tv.weather"_s, u"TvWeather.apk"_s, 65536));
    }
};

// QTEST_MAIN creates the application and runs every private slot in turn; the generated .moc is
// included because the class declares Q_OBJECT inside this .cpp file.
QTEST_MAIN(TestTelevision)
#include "tst_e2e_television.moc"
