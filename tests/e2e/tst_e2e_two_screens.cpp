// Two simulated screens on one adb server, the real client: the tool's operations reach the screen it
// connected to and no other, also once that screen is switched off and adb has dropped it.
#include "e2e_fixture.h"

#include "apkbytes.h"
#include "app/display_row.h"
#include "app_fixture.h"
#include "test_files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using testfiles::contents;
using testfiles::write_file;

namespace {

QByteArray screen_apps()
{
    QFile file(QStringLiteral(KORVANTIS_E2E_SCREEN));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The other screen holds the same user apps with APKs of other sizes, so a backup tells which screen
// it came from.
const QByteArray kOtherScreen = R"({"apps": [
    {"package": "com.example.videoplayer", "label": "视频", "apk_size": 310000},
    {"package": "com.example.musicbox", "label": "Music Box", "apk_size": 130000},
    {"package": "com.sim.tv.settings", "label": "设置", "apk_size": 50000, "system": true}]})";

const QStringList kRows = {u"Core [系统] (com.sim.tv.service.core)"_s,   u"K歌 (TV版) (com.example.karaoke)"_s,
                           u"Music Box (com.example.musicbox)"_s, u"Split App (com.example.splitapp)"_s,
                           u"视频 (com.example.videoplayer)"_s,   u"设置 [系统] (com.sim.tv.settings)"_s};

QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}

void select_only(QListWidget *list, const QString &package)
{
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i)
        if (korvantis::package_from_row(list->item(i)->text()) == package)
            list->item(i)->setSelected(true);
}

// What a screen holds, by plain adb runs beside the tool that name it.
QByteArray packages_on(EndToEnd &e, const QString &serial)
{
    QByteArray out;
    e.run_adb({u"-s"_s, serial, u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}, &out);
    return out;
}
QByteArray sdcard_of(EndToEnd &e, const QString &serial)
{
    QByteArray out;
    e.run_adb({u"-s"_s, serial, u"shell"_s, u"ls"_s, u"/sdcard/"_s}, &out);
    return out;
}
QByteArray state_of(EndToEnd &e, const QString &serial)
{
    QByteArray devices;
    e.run_adb({u"devices"_s}, &devices);
    for (const QByteArray &line : devices.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split('\t');
        if (fields.size() == 2 && fields[0] == serial.toUtf8())
            return fields[1];
    }
    return {};
}

QString last_text(EndToEnd &e)
{
    return e.dialogs().shown.isEmpty() ? QString() : e.dialogs().shown.last().text;
}

} // namespace

class TestTwoScreens : public QObject
{
    Q_OBJECT

private slots:
    void operations_reach_the_connected_screen_only()
    {
        EndToEnd e(screen_apps());
        QVERIFY2(e.ready(), qPrintable(e.error()));
        QVERIFY2(e.start_second_screen(kOtherScreen), qPrintable(e.error()));
        const QString first = e.address();
        const QString second = e.second_address();

        e.app().ip_entry->setText(first);
        QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), 1);
        QCOMPARE(e.dialogs().shown[0].title, u"✅ 连接成功"_s);
        QCOMPARE(e.app().device_serial, first);

        // Another program connects a second screen to the same adb server.
        QByteArray answer;
        e.run_adb({u"connect"_s, second}, &answer);
        QVERIFY2(answer.startsWith("connected to "), answer.constData());
        QList<QStringList> commands;
        e.app().command_observer = [&commands](const QStringList &args, int) { commands.append(args); };
        const QByteArray second_packages = packages_on(e, second);
        const QByteArray second_files = sdcard_of(e, second);
        QVERIFY(second_packages.contains("package:com.example.musicbox"));

        // Refresh.
        QTest::mouseClick(button(e, "uninstall_refresh_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), 1);
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRows);
        QCOMPARE(e.app().status_var, u"已连接"_s);

        // Backup: the first screen's APK.
        const QString folder = e.scratch(u"backups"_s);
        QVERIFY(QDir().mkpath(folder));
        select_only(e.app().backup_listbox, u"com.example.musicbox"_s);
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(last_text(e), u"成功备份 1/1 个APK\n保存路径："_s + folder);
        QCOMPARE(contents(folder + u"/com.example.musicbox.apk"_s),
                 screensim::apkBytes(u"com.example.musicbox"_s, u"base.apk"_s, 120000));

        // Install.
        const QString apk = e.scratch(u"new.apk"_s);
        QVERIFY(write_file(apk, EndToEnd::zip_archive({{u"classes.dex"_s, QByteArray("dex\n035\0", 8)}})));
        e.app().apk_path_entry->setText(apk);
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"成功"_s);
        QVERIFY(packages_on(e, first).contains("package:com.sim.installed1\n"));

        // Push.
        const QString local = e.scratch(u"pushed.txt"_s);
        QVERIFY(write_file(local, "for the first screen\n"));
        e.dialogs().files = {local};
        QTest::mouseClick(button(e, "push_btn"), Qt::LeftButton);
        QVERIFY2(sdcard_of(e, first).contains("pushed.txt"), sdcard_of(e, first).constData());

        // Uninstall.
        select_only(e.app().uninstall_listbox, u"com.example.musicbox"_s);
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown[e.dialogs().shown.size() - 1].text, u"卸载完成，成功 1/1 个"_s);
        QVERIFY(!packages_on(e, first).contains("package:com.example.musicbox\n"));
        QCOMPARE(e.app().uninstall_listbox->count(), kRows.size()); // less musicbox, plus the new app

        // The second screen saw none of it, and every command named the first.
        QCOMPARE(packages_on(e, second), second_packages);
        QCOMPARE(sdcard_of(e, second), second_files);
        QVERIFY(commands.size() > 10);
        for (const QStringList &args : std::as_const(commands))
            QVERIFY2(args.mid(0, 2) == (QStringList{u"-s"_s, first}), qPrintable(args.join(u' ')));

        // The first screen is switched off: adb keeps it as offline for a while, then drops it. Until
        // then, and after, nothing the tool does reaches the second screen.
        const QString gone_words = u"device '%1' not found"_s.arg(first);
        const QRegularExpression gone(u"device offline|"_s + QRegularExpression::escape(gone_words));
        e.switch_off_screen();
        QDeadlineTimer deadline(300'000);
        while (state_of(e, first) == "device" && !deadline.hasExpired())
            QTest::qWait(200);
        if (state_of(e, first) == "offline") {
            // While offline: a backup and a push fail (neither reloads, so the rows stay).
            select_only(e.app().backup_listbox, u"com.example.videoplayer"_s);
            e.dialogs().folders = {folder};
            QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
            QCOMPARE(last_text(e), u"成功备份 0/1 个APK\n保存路径："_s + folder);
            e.dialogs().files = {local};
            QTest::mouseClick(button(e, "push_btn"), Qt::LeftButton);
            QCOMPARE(e.dialogs().shown.last().title, u"推送失败"_s);
            QVERIFY2(gone.match(last_text(e)).hasMatch(), qPrintable(last_text(e)));
        } else {
            qInfo("the screen was not seen offline");
        }
        while (!state_of(e, first).isEmpty() && !deadline.hasExpired())
            QTest::qWait(1000);
        QVERIFY2(state_of(e, first).isEmpty(), "adb did not drop the screen that was switched off");

        // Gone: the rows still shown fail, as the failure paths say.
        select_only(e.app().backup_listbox, u"com.example.videoplayer"_s);
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(last_text(e), u"成功备份 0/1 个APK\n保存路径："_s + folder);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"com.example.musicbox.apk"_s});

        e.dialogs().files = {local};
        QTest::mouseClick(button(e, "push_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"推送失败"_s);
        QVERIFY2(last_text(e).contains(gone_words), qPrintable(last_text(e)));

        e.app().apk_path_entry->setText(apk);
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"安装失败"_s);
        QVERIFY2(last_text(e).contains(gone_words), qPrintable(last_text(e)));

        // The uninstall counts the package out (a client that waits for the device does so until the
        // limit), then the reload fails on the missing screen and empties the lists.
        select_only(e.app().uninstall_listbox, u"com.example.videoplayer"_s);
        const qsizetype before = e.dialogs().shown.size();
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), before + 3);
        QVERIFY2(e.dialogs().shown[before + 1].text.startsWith(
                     u"卸载失败，成功 0/1 个\n\n未成功的应用：\n视频 (com.example.videoplayer)：智慧屏没有应答"_s),
                 qPrintable(e.dialogs().shown[before + 1].text));
        QCOMPARE(e.dialogs().shown[before + 2].title, u"失败"_s);
        QVERIFY2(QRegularExpression(u"^获取应用列表失败：(error|adb): "_s + QRegularExpression::escape(gone_words) +
                                    u"\\n$"_s)
                     .match(e.dialogs().shown[before + 2].text)
                     .hasMatch(),
                 qPrintable(e.dialogs().shown[before + 2].text));
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
        QCOMPARE(e.app().status_var, u"卸载失败"_s);

        QCOMPARE(packages_on(e, second), second_packages);
        QCOMPARE(sdcard_of(e, second), second_files);
        for (const QStringList &args : std::as_const(commands))
            QVERIFY2(args.mid(0, 2) == (QStringList{u"-s"_s, first}), qPrintable(args.join(u' ')));
    }
};

QTEST_MAIN(TestTwoScreens)
#include "tst_e2e_two_screens.moc"
