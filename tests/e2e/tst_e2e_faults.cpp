// Faults of the screen, the network and the screen's own text, with the real adb client: every
// operation ends with its box and final status within its time limits, leaves no child running and
// never harms a file on the PC.
#include "e2e_fixture.h"

#include "apkbytes.h"
#include "app/display_row.h"
#include "app_fixture.h"
#include "apps/inventory.h"
#include "test_files.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using testfiles::contents;
using testfiles::write_file;

namespace {

// Time that a whole operation may take beyond the sum of its adb time limits: process starts, the
// client's own start-up, the event loop.
constexpr qint64 kMarginMs = 3000;

struct App
{
    QString package;
    QJsonValue label = QJsonValue::Null;
    qint64 apk_size = 40000;
    qint64 dumpsys_padding = 0;
};

QByteArray screen(const QList<App> &apps, const QJsonObject &faults = {}, int extra_apps = 0)
{
    QJsonArray list;
    for (const App &a : apps) {
        QJsonObject o{{u"package"_s, a.package}, {u"label"_s, a.label}, {u"apk_size"_s, double(a.apk_size)}};
        if (a.dumpsys_padding > 0)
            o.insert(u"dumpsys_padding"_s, double(a.dumpsys_padding));
        list.append(o);
    }
    QJsonObject root{{u"apps"_s, list}};
    if (!faults.isEmpty())
        root.insert(u"faults"_s, faults);
    if (extra_apps > 0)
        root.insert(u"extra_apps"_s, extra_apps);
    return QJsonDocument(root).toJson();
}

const QList<App> kThreeApps = {{u"com.example.alpha"_s, u"阿尔法"_s, 120000},
                               {u"com.example.beta"_s, u"Beta"_s, 90000},
                               {u"com.example.gamma"_s, u"伽马"_s, 60000}};

// Processes whose parent is this test, other than the simulated screen.
QStringList children_except(qint64 sim_pid)
{
    QStringList found;
    const QString me = QString::number(::getpid());
    for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid.toLongLong() == sim_pid || pid.toLongLong() == 0)
            continue;
        QFile stat(u"/proc/"_s + pid + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(stat.readAll());
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so read after the last ')'.
        const QStringList fields = text.mid(text.lastIndexOf(u')') + 2).split(u' ');
        if (fields.size() > 1 && fields[1] == me)
            found.append(text.left(text.lastIndexOf(u')') + 1));
    }
    return found;
}

QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}

void select_all(QListWidget *list)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(true);
}

void select_package(QListWidget *list, const QString &package)
{
    for (int i = 0; i < list->count(); ++i)
        if (korvantis::package_from_row(list->item(i)->text()) == package)
            list->item(i)->setSelected(true);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Connects by the window's button and returns how long the whole operation took.
qint64 connect_by_button(EndToEnd &e)
{
    e.app().ip_entry->setText(e.address());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
    return clock.elapsed();
}

qint64 click(EndToEnd &e, const char *name)
{
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(button(e, name), Qt::LeftButton);
    return clock.elapsed();
}

// What the screen holds in its shared storage, by a plain adb run beside the tool.
QByteArray sdcard_listing(EndToEnd &e)
{
    QByteArray listing;
    e.run_adb({u"-s"_s, e.address(), u"shell"_s, u"ls"_s, u"/sdcard/"_s}, &listing);
    return listing;
}

QStringList titles(const ScriptedDialogs &d)
{
    QStringList out;
    for (const auto &s : d.shown)
        out.append(s.title);
    return out;
}

} // namespace

#define START(e, json)                                                                                        \
    EndToEnd e(json);                                                                                         \
    QVERIFY2(e.ready(), qPrintable(e.error()))

#define NO_CHILD_LEFT(e) QCOMPARE(children_except(e.sim_pid()), QStringList())

class TestEndToEndFaults : public QObject
{
    Q_OBJECT

private slots:
    // KORVANTIS_E2E_SKIP names functions (comma-separated) that run as a test of their own, so that the
    // long ones run beside the rest.
    void init()
    {
        const QStringList skip = qEnvironmentVariable("KORVANTIS_E2E_SKIP").split(u',', Qt::SkipEmptyParts);
        if (skip.contains(QLatin1StringView(QTest::currentTestFunction())))
            QSKIP("runs as a test of its own");
    }

    // The screen takes the connection and greets the client, then answers nothing.
    void screen_that_never_answers()
    {
        START(e, screen(kThreeApps, {{u"never_answer"_s, true}}));
        const qint64 connect_ms = connect_by_button(e);
        QCOMPARE(titles(e.dialogs()), (QStringList{u"✅ 连接成功"_s, u"失败"_s}));
        QCOMPARE(e.dialogs().shown[1].text, u"获取应用列表失败：命令执行超时"_s);
        QVERIFY2(connect_ms < (3 + 20 + 10) * 1000 + kMarginMs, qPrintable(QString::number(connect_ms)));
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
        NO_CHILD_LEFT(e);

        const qint64 refresh_ms = click(e, "backup_refresh_btn");
        QCOMPARE(e.dialogs().shown.size(), 3);
        QCOMPARE(e.dialogs().shown[2].text, u"获取应用列表失败：命令执行超时"_s);
        QVERIFY2(refresh_ms >= 9'500 && refresh_ms < 10'000 + kMarginMs, qPrintable(QString::number(refresh_ms)));
        QCOMPARE(e.app().status_var, u"未连接"_s);
        NO_CHILD_LEFT(e);
    }

    // Switched off after the listing and the first label: the other labels give up at their limit.
    void screen_switched_off_during_a_load()
    {
        // The listing, the list of the APK files, the ends of the files (which name nothing here: no end
        // record in their last bytes, nor in the 64 KiB before), the first dump.
        START(e, screen(kThreeApps, {{u"stop_after"_s, 5}}));
        const qint64 ms = connect_by_button(e);
        QCOMPARE(titles(e.dialogs()), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(e.app().uninstall_listbox),
                 (QStringList{u"Beta (com.example.beta)"_s, u"Gamma (com.example.gamma)"_s,
                              u"阿尔法 (com.example.alpha)"_s}));
        QCOMPARE(e.app().status_var, u"已连接"_s);
        QVERIFY2(ms < (3 + 20 + 10 + 3 * 5) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        NO_CHILD_LEFT(e);
    }

    // Switched off in the middle of a backup: the first copy is whole, the second fails at its limit.
    void screen_switched_off_during_a_backup()
    {
        // The listing, the three runs on the APK files, three labels, then the first package's path and
        // copy (Beta comes first in the list).
        START(e, screen(kThreeApps, {{u"stop_after"_s, 1 + 3 + 3 + 2}}));
        connect_by_button(e);
        const QString folder = e.scratch(u"backups"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(write_file(folder + u"/com.example.alpha.apk"_s, "an earlier backup"));
        select_package(e.app().backup_listbox, u"com.example.alpha"_s);
        select_package(e.app().backup_listbox, u"com.example.beta"_s);
        e.dialogs().folders = {folder};
        const qint64 ms = click(e, "backup_btn");
        QCOMPARE(e.dialogs().shown.last().title, u"备份完成"_s);
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 1/2 个APK\n保存路径："_s + folder);
        QCOMPARE(e.app().status_var, u"备份完成"_s);
        QVERIFY2(ms < 2 * (8 + 30) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        QCOMPARE(contents(folder + u"/com.example.beta.apk"_s),
                 screensim::apkBytes(u"com.example.beta"_s, u"base.apk"_s, 90000));
        QCOMPARE(contents(folder + u"/com.example.alpha.apk"_s), QByteArray("an earlier backup"));
        QCOMPARE(sorted(QDir(folder).entryList(QDir::Files | QDir::Hidden)),
                 (QStringList{u"com.example.alpha.apk"_s, u"com.example.beta.apk"_s}));
        NO_CHILD_LEFT(e);
    }

    // Switched off after the first of two uninstalls: the second gives up at its limit, and so does the
    // reload that follows, which empties the lists.
    void screen_switched_off_during_an_uninstall()
    {
        // The connect's load, the launcher question, the first uninstall.
        START(e, screen(kThreeApps, {{u"stop_after"_s, 1 + 3 + 3 + 1 + 1}}));
        connect_by_button(e);
        select_package(e.app().uninstall_listbox, u"com.example.alpha"_s);
        select_package(e.app().uninstall_listbox, u"com.example.beta"_s);
        e.dialogs().answers = {true};
        const qint64 ms = click(e, "uninstall_btn");
        QCOMPARE(titles(e.dialogs()).mid(1), (QStringList{u"确认"_s, u"失败"_s, u"失败"_s}));
        // The first said it worked, but the listing that would show it never came.
        QCOMPARE(e.dialogs().shown[2].text, u"卸载失败，成功 0/2 个\n\n未成功的应用：\n"
                                            u"Beta (com.example.beta)：无法读回智慧屏上的状态。adb：Success\n"
                                            u"阿尔法 (com.example.alpha)：智慧屏没有应答"_s);
        QCOMPARE(e.dialogs().shown[3].text, u"获取应用列表失败：命令执行超时"_s);
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
        QCOMPARE(e.app().status_var, u"卸载失败"_s);
        QVERIFY2(ms < (2 * 20 + 10) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        NO_CHILD_LEFT(e);
    }

    void slow_screen_data()
    {
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("slow, within every limit") << 300
                                                  << QStringList{u"Beta (com.example.beta)"_s, u"伽马 (com.example.gamma)"_s,
                                                                 u"阿尔法 (com.example.alpha)"_s};
        // Longer than a label may take (5 s), shorter than the listing's limit (10 s): seconds to spare on
        // either side, for a busy machine's late timers and slow process starts.
        QTest::newRow("slower than the label limit")
            << 7000 << QStringList{u"Alpha (com.example.alpha)"_s, u"Beta (com.example.beta)"_s, u"Gamma (com.example.gamma)"_s};
    }
    void slow_screen()
    {
        QFETCH(int, delay_ms);
        QFETCH(QStringList, rows);
        START(e, screen(kThreeApps, {{u"delay_all"_s, delay_ms}}));
        const qint64 ms = connect_by_button(e);
        QCOMPARE(titles(e.dialogs()), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(AppFixture::rows(e.app().backup_listbox), rows);
        QVERIFY2(ms < (3 + 20 + 10 + 3 * 5) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        NO_CHILD_LEFT(e);
    }

    // The connection drops halfway through the copy: the earlier backup of the package stays as it was.
    void dropped_pull_keeps_the_earlier_backup()
    {
        START(e, screen(kThreeApps, {{u"cut_during"_s, QJsonArray{u"pull"_s}}}));
        connect_by_button(e);
        const QString folder = e.scratch(u"备份"_s);
        QVERIFY(QDir().mkpath(folder));
        const QByteArray earlier = screensim::apkBytes(u"com.example.alpha"_s, u"base.apk"_s, 100000);
        QVERIFY(write_file(folder + u"/com.example.alpha.apk"_s, earlier));
        select_package(e.app().backup_listbox, u"com.example.alpha"_s);
        e.dialogs().folders = {folder};
        const qint64 ms = click(e, "backup_btn");
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 0/1 个APK\n保存路径："_s + folder);
        QCOMPARE(e.app().status_var, u"备份完成"_s);
        QVERIFY2(ms < (8 + 30) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        QCOMPARE(contents(folder + u"/com.example.alpha.apk"_s), earlier);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"com.example.alpha.apk"_s});
        NO_CHILD_LEFT(e);
    }

    void dropped_push_is_reported()
    {
        START(e, screen(kThreeApps, {{u"cut_during"_s, QJsonArray{u"push"_s}}}));
        connect_by_button(e);
        const QString local = e.scratch(u"大 文件.bin"_s);
        const QByteArray content(400000, 'k');
        QVERIFY(write_file(local, content));
        e.dialogs().files = {local};
        const qint64 ms = click(e, "push_btn");
        QCOMPARE(e.dialogs().shown.last().title, u"推送失败"_s);
        QVERIFY2(e.dialogs().shown.last().text.startsWith(u"推送失败："_s) &&
                     e.dialogs().shown.last().text.contains(u"adb: error: failed to "_s),
                 qPrintable(e.dialogs().shown.last().text));
        QCOMPARE(e.app().status_var, u"推送失败"_s);
        QVERIFY2(ms < 120'000 + kMarginMs, qPrintable(QString::number(ms)));
        QCOMPARE(contents(local), content);
        NO_CHILD_LEFT(e);
    }

    void dropped_install_is_reported()
    {
        START(e, screen(kThreeApps, {{u"cut_during"_s, QJsonArray{u"install"_s}}}));
        connect_by_button(e);
        const QString apk = e.scratch(u"app.apk"_s);
        QVERIFY(write_file(apk, EndToEnd::zip_archive({{u"classes.dex"_s, QByteArray(300000, 'd')}})));
        e.app().apk_path_entry->setText(apk);
        const qint64 ms = click(e, "install_btn");
        QCOMPARE(e.dialogs().shown.last().title, u"安装失败"_s);
        QVERIFY2(e.dialogs().shown.last().text.startsWith(u"安装失败："_s), qPrintable(e.dialogs().shown.last().text));
        QCOMPARE(e.app().status_var, u"安装失败"_s);
        QVERIFY2(ms < 120'000 + kMarginMs, qPrintable(QString::number(ms)));
        NO_CHILD_LEFT(e);
    }

    // Labels that a hostile screen reports are shown as they are, and each row still gives back its package.
    void hostile_labels_are_shown_and_read_back()
    {
        const QList<App> apps = {
            {u"com.hostile.long"_s, QString(10'000, u'长')},
            {u"com.hostile.control"_s, u"a\u0001b\u0007c\u001bd\te"_s},
            {u"com.hostile.rtl"_s, u"\u202eevil\u202c \u200fשלום"_s},
            {u"com.hostile.emoji"_s, u"📺 TV 🎮👨‍👩‍👧"_s},
            {u"com.hostile.parens"_s, u"x) (com.example.other) ("_s},
            {u"com.hostile.path"_s, u"../../etc/passwd /x \\\\server\\share"_s},
            {u"com.hostile.shell"_s, u"$(touch /sdcard/label) `id`; rm -rf / \"'"_s},
            {u"com.hostile.fields"_s, u"icon=0x1 banner=null"_s},
        };
        START(e, screen(apps));
        connect_by_button(e);
        QCOMPARE(titles(e.dialogs()), QStringList{u"✅ 连接成功"_s});
        QStringList expected;
        for (const App &a : apps)
            expected.append(korvantis::display_row({a.package, a.label.toString()}));
        QCOMPARE(sorted(AppFixture::rows(e.app().uninstall_listbox)), sorted(expected));
        for (const App &a : apps) {
            e.app().uninstall_listbox->clearSelection();
            select_package(e.app().uninstall_listbox, a.package);
            QCOMPARE(e.app().get_selected_packages(e.app().uninstall_listbox), QStringList{a.package});
        }
        const QByteArray sdcard = sdcard_listing(e);
        QVERIFY2(!sdcard.contains("label"), sdcard.constData());
    }

    // Names that no Android screen reports, holding shell syntax: listed with their fallback label, and
    // never put into a command line of the screen's shell, whatever the user does with them.
    void hostile_names_never_reach_the_shell()
    {
        const QList<App> apps = {
            {u"com.example.fine"_s, u"Fine"_s},
            {u"x;touch /sdcard/m1"_s, u"semicolon"_s},
            {u"x$(touch /sdcard/m2)"_s, u"substitution"_s},
            {u"x`touch /sdcard/m3`"_s, u"backquotes"_s},
            {u"x' ; touch /sdcard/m4 ; '"_s, u"quotes"_s},
            {u"x&&touch /sdcard/m5"_s, u"and"_s},
            {u"x|touch /sdcard/m6"_s, u"pipe"_s},
            {u"../../x"_s, u"dots"_s},
            {u"a b"_s, u"space"_s},
        };
        START(e, screen(apps));
        QStringList shell_lines;
        e.app().command_observer = [&](const QStringList &args, int) {
            if (args.value(0) == u"shell" || args.value(0) == u"uninstall")
                shell_lines.append(args.join(u' '));
        };
        // Nothing that the screen's shell sees may hold a hostile name, and no marker file may appear.
#define NO_INJECTION()                                                                                        \
    do {                                                                                                      \
        for (const QString &line : std::as_const(shell_lines))                                                \
            QVERIFY2(!line.contains(u"touch"_s) && !line.contains(u"../"_s) && !line.contains(u"a b"_s),      \
                     qPrintable(line));                                                                       \
        const QByteArray sdcard = sdcard_listing(e);                                                          \
        QVERIFY2(!QString::fromUtf8(sdcard).contains(QRegularExpression(u"\\bm[1-6]\\b"_s)), sdcard.constData()); \
    } while (false)

        connect_by_button(e);
        QCOMPARE(e.app().uninstall_listbox->count(), apps.size());
        NO_INJECTION();

        // A row whose package holds parentheses cannot be read back, so it is not among the selected.
        select_all(e.app().backup_listbox);
        const qsizetype selected = e.app().get_selected_packages(e.app().backup_listbox).size();
        QCOMPARE(selected, apps.size() - 1);

        const QString folder = e.scratch(u"out"_s);
        QVERIFY(QDir().mkpath(folder));
        e.dialogs().folders = {folder};
        click(e, "backup_btn");
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 1/%1 个APK\n保存路径："_s.arg(selected) + folder);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"com.example.fine.apk"_s});
        NO_INJECTION();

        select_all(e.app().uninstall_listbox);
        e.dialogs().answers = {true};
        click(e, "uninstall_btn");
        QVERIFY2(e.dialogs().shown.last().text.startsWith(u"卸载完成，成功 1/%1 个\n\n未成功的应用：\n"_s.arg(selected)),
                 qPrintable(e.dialogs().shown.last().text));

        NO_INJECTION();
        NO_CHILD_LEFT(e);
    }

    void five_thousand_packages()
    {
        START(e, screen({}, {}, 5000));
        // The names are checked here, not the limits: the screen's shell reads the 5,000 files in its
        // own time, which on a busy machine under the sanitizers is far longer than a screen's.
        e.stretch_reads(30);
        const qint64 ms = connect_by_button(e);
        QCOMPARE(titles(e.dialogs()), QStringList{u"✅ 连接成功"_s});
        QCOMPARE(e.app().uninstall_listbox->count(), 5000);
        QCOMPARE(e.app().backup_listbox->item(0)->text(), u"批量应用 00001 (com.sim.bulk.app00001)"_s);
        QCOMPARE(e.app().backup_listbox->item(4999)->text(), u"批量应用 05000 (com.sim.bulk.app05000)"_s);
        QCOMPARE(e.app().status_var, u"已连接"_s);
        qInfo("5000 packages loaded in %lld ms", ms);
        NO_CHILD_LEFT(e);
    }

    // A dump of 5 MB before the label line: read whole, within the label's limit.
    void five_megabyte_dump()
    {
        START(e, screen({{u"com.example.big"_s, u"大报告"_s, 40000, 5'000'000}, {u"com.example.small"_s, u"Small"_s}}));
        QByteArray dump;
        e.run_adb({u"connect"_s, e.address()});
        e.run_adb({u"-s"_s, e.address(), u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.big"_s}, &dump);
        QVERIFY2(dump.size() > 5'000'000, qPrintable(QString::number(dump.size())));
        const qint64 ms = connect_by_button(e);
        QCOMPARE(AppFixture::rows(e.app().backup_listbox),
                 (QStringList{u"Small (com.example.small)"_s, u"大报告 (com.example.big)"_s}));
        QVERIFY2(ms < (3 + 20 + 10 + 2 * 5) * 1000 + kMarginMs, qPrintable(QString::number(ms)));
        NO_CHILD_LEFT(e);
    }
};

QTEST_MAIN(TestEndToEndFaults)
#include "tst_e2e_faults.moc"
