// What was changed on a screen, through the window with the scripted adb and dialogs: the record kept
// after each confirmed change, undo from the window "变更记录", the list file exported and imported, and
// the offer to do the changes again once they have been undone by a factory reset.
#include "apps/app_list_file.h"
#include "apps/change_record.h"
#include "ops_support.h"

#include <QLineEdit>
#include <QTemporaryDir>
#include <QListWidget>

using namespace Qt::Literals::StringLiterals;
using ops::check_box;
using ops::cmd;
using Command = AppFixture::Command;

namespace {

const QString kWeather = u"com.sim.tv.weather"_s;
const QString kMusic = u"com.sim.tv.music"_s;
const QString kVideo = u"com.sim.tv.video"_s;
const QString kOwn = u"com.example.own"_s;
const QString kLauncher = u"com.sim.tv.launcher"_s;

QStringList remove_for_user(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"uninstall"_s, u"-k"_s, u"--user"_s, u"0"_s, package};
}

QStringList disable_user(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"disable-user"_s, u"--user"_s, u"0"_s, package};
}

QStringList install_existing(const QString &package)
{
    return {u"shell"_s, u"cmd"_s, u"package"_s, u"install-existing"_s, package};
}

QStringList enable(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"enable"_s, package};
}

// Who the screen says it is, after the listing's last list, as its getprop and settings print it.
QString screen_lines(const QString &serial = u"TV2024A0001"_s, const QString &model = u"Vista 55"_s)
{
    return u"@@screen@@\n%1\nSimMaker\n%2\n11\n"_s.arg(serial, model);
}

// The listing with the screen's identity: `listed` installed, `removed` removed for this user; every
// package but the user's own is preinstalled.
QString state(const QStringList &listed, const QStringList &disabled = {}, const QStringList &removed = {},
              const QString &screen = screen_lines())
{
    QStringList system;
    for (const QString &package : listed + removed) {
        if (package != kOwn)
            system.append(package);
    }
    return ops::listing(listed, system, disabled, removed) + screen;
}

// The television of these tests: weather, music, video and the launcher preinstalled, and the user's own
// app; names from the dumps.
void script_television(AppFixture &f, const QString &listing)
{
    f.adb().clear_rules();
    f.adb().on(korvantis::listing_args()).out(listing);
    for (const auto &[package, label] : {std::pair{kWeather, u"天气"_s}, {kMusic, u"音乐"_s}, {kVideo, u"视频"_s},
                                         {kOwn, u"Own"_s}, {kLauncher, u"桌面"_s}})
        f.adb()
            .on({u"shell"_s, u"dumpsys"_s, u"package"_s, package})
            .out(u"      labelRes=0x0 nonLocalizedLabel=%1 icon=0x7f030001 banner=0x0\n"_s.arg(label));
}

const QStringList kAll = {kWeather, kMusic, kVideo, kOwn, kLauncher};

void load(AppFixture &f, const QString &listing = state(kAll))
{
    script_television(f, listing);
    f.app().load_installed_apps_with_labels();
    f.app().set_connected_state(true);
    f.commands.clear();
}

int row_of(const QListWidget *list, const QString &package)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().endsWith(u'(' + package + u')'))
            return i;
    }
    return -1;
}

// Selects the apps' rows in the list and presses the button; the question is answered yes, the
// commands answer `answers`, and the screen then lists `after`.
void change(AppFixture &f, const char *button, const QList<std::pair<QStringList, QString>> &answers,
            const QString &after)
{
    QList<int> rows;
    for (const auto &[args, out] : answers)
        rows.append(row_of(f.app().uninstall_listbox, args.last()));
    AppFixture::click_rows(f.app().uninstall_listbox, rows);
    script_television(f, after);
    ops::script_keepers(f);
    for (const auto &[args, out] : answers)
        f.adb().on(args).out(out);
    f.dialogs().answers = {true};
    f.button(button)->click();
    f.commands.clear();
}

QStringList words_of_rows(const QListWidget *list)
{
    // "2026-12-18 04:38 移除 天气 (com.sim.tv.weather)" -> "移除 天气 (com.sim.tv.weather)"
    QStringList rows;
    for (const QString &row : AppFixture::rows(list))
        rows.append(row.section(u' ', 2));
    return rows;
}

QPushButton *window_button(AppFixture &f, const char *name)
{
    return f.app().changes_window->findChild<QPushButton *>(QString::fromLatin1(name));
}

QString write_list(AppFixture &f, const QByteArray &bytes)
{
    const QString path = f.work_dir() + u"/list.json"_s;
    ops::write_file(path, bytes);
    return path;
}

} // namespace

class TestChangeOps : public QObject
{
    Q_OBJECT

private slots:
    // Esc closes the windows 恢复应用 and 变更记录, from wherever the focus is; in a filter entry with text
    // the first Esc clears the filter and the window stays.
    void escape_closes_the_windows_data()
    {
        QTest::addColumn<bool>("changes");
        QTest::newRow("恢复应用") << false;
        QTest::newRow("变更记录") << true;
    }
    void escape_closes_the_windows()
    {
        QFETCH(bool, changes);
        AppFixture f;
        if (changes)
            f.app().show_changes_window();
        else
            f.app().show_restore_window();
        QWidget *window = changes ? f.app().changes_window : f.app().restore_window;
        QVERIFY(window && window->isVisible());
        if (changes) {
            auto *filter = window->findChild<QLineEdit *>(u"changes_filter"_s);
            QVERIFY(filter);
            QTest::keyClicks(filter, u"weather"_s);
            QTest::keyClick(filter, Qt::Key_Escape);
            QCOMPARE(filter->text(), QString());
            QVERIFY(window->isVisible());
            QTest::keyClick(filter, Qt::Key_Escape);
        } else {
            QTest::keyClick(f.app().restore_listbox, Qt::Key_Escape);
        }
        QVERIFY(!window->isVisible());
        // Esc with a modifier is someone else's key.
        window->show();
        QTest::keyClick(window, Qt::Key_Escape, Qt::ShiftModifier);
        QVERIFY(window->isVisible());
    }

    // Each kind of change is kept, shown newest first, and undone with what the screen can do; a user's
    // own app that was uninstalled cannot come back from the screen, and its row says so.
    void changes_are_kept_and_undone()
    {
        AppFixture f;
        load(f);
        change(f, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}, {{u"uninstall"_s, kOwn}, u"Success\n"_s}},
               state({kMusic, kVideo, kLauncher}, {}, {kWeather}));
        change(f, "disable_btn", {{disable_user(kMusic), u"Package com.sim.tv.music new state: disabled-user\n"_s}},
               state({kMusic, kVideo, kLauncher}, {kMusic}, {kWeather}));

        f.button("changes_btn")->click();
        QVERIFY(f.app().changes_window && f.app().changes_window->isVisible());
        QCOMPARE(f.app().changes_window->windowTitle(), u"变更记录"_s);
        QCOMPARE(words_of_rows(f.app().changes_listbox),
                 QStringList({u"停用 音乐 (com.sim.tv.music)"_s, u"移除 天气 (com.sim.tv.weather)"_s,
                              u"卸载 Own (com.example.own)"_s}));
        QVERIFY(QFile::exists(f.work_dir() + u"/data/changes.json"_s));

        // Nothing selected: only the warning.
        window_button(f, "undo_selected_btn")->click();
        check_box(f.dialogs().shown.last(), BoxKind::Warning, u"提示"_s, u"请至少选择一条要撤销的记录！"_s);
        QVERIFY(f.commands.isEmpty());

        AppFixture::click_rows(f.app().changes_listbox, {2, 0, 1});
        script_television(f, state({kWeather, kMusic, kVideo, kLauncher}, {}, {}));
        f.adb().on(install_existing(kWeather)).out(u"Package com.sim.tv.weather installed for user: 0\n"_s);
        f.adb().on(enable(kMusic)).out(u"Package com.sim.tv.music new state: enabled\n"_s);
        f.dialogs().answers = {true};
        const qsizetype before = f.dialogs().shown.size();
        window_button(f, "undo_selected_btn")->click();

        QCOMPARE(f.dialogs().shown.at(before).kind, BoxKind::Question);
        QCOMPARE(f.commands.mid(0, 3),
                 QList<Command>({cmd(enable(kMusic), 20), cmd(install_existing(kWeather), 20), cmd(korvantis::listing_args(), 10)}));
        check_box(f.dialogs().shown.at(before + 1), BoxKind::Warning, u"部分失败"_s,
                  u"撤销完成，成功 2/3 个\n\n未成功的应用：\nOwn (com.example.own)：无法撤销：卸载时它的安装文件已从智慧屏删除，"
                  u"请重新安装它的 APK"_s);
        // The undoing is kept like every change, and itself undone by doing the change again.
        QCOMPARE(words_of_rows(f.app().changes_listbox).mid(0, 2),
                 QStringList({u"恢复 天气 (com.sim.tv.weather)"_s, u"启用 音乐 (com.sim.tv.music)"_s}));
        QCOMPARE(f.app().changes_listbox->count(), 5);

        f.app().changes_listbox->clearSelection();
        AppFixture::click_rows(f.app().changes_listbox, {0, 1});
        script_television(f, state({kMusic, kVideo, kLauncher}, {kMusic}, {kWeather}));
        ops::script_keepers(f);
        f.adb().on(remove_for_user(kWeather)).out(u"Success\n"_s);
        f.adb().on(disable_user(kMusic)).out(u"Package com.sim.tv.music new state: disabled-user\n"_s);
        f.dialogs().answers = {true};
        f.commands.clear();
        window_button(f, "undo_selected_btn")->click();
        QCOMPARE(f.commands.mid(0, 4), QList<Command>({cmd(korvantis::keepers_args(), 10), cmd(remove_for_user(kWeather), 20),
                                                       cmd(disable_user(kMusic), 20), cmd(korvantis::listing_args(), 10)}));
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"完成"_s, u"撤销完成，成功 2/2 个"_s);
    }

    // A change that the screen refused, or that the state read back does not show, is not kept; nor is
    // anything on a screen that does not say who it is.
    void only_confirmed_changes_of_a_known_screen_are_kept()
    {
        AppFixture f;
        load(f);
        change(f, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}, {remove_for_user(kVideo), u"Success\n"_s}},
               state({kWeather, kMusic, kOwn, kLauncher}, {}, {kVideo}));
        f.button("changes_btn")->click();
        QCOMPARE(words_of_rows(f.app().changes_listbox), QStringList({u"移除 视频 (com.sim.tv.video)"_s}));

        AppFixture g;
        load(g, state(kAll, {}, {}, {}));
        change(g, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}}, state({kMusic, kVideo, kOwn, kLauncher}, {}, {kWeather}, {}));
        QVERIFY(!QFile::exists(g.work_dir() + u"/data/changes.json"_s));
        g.button("changes_btn")->click();
        QCOMPARE(g.app().changes_listbox->count(), 0);
    }

    // A records file that does not add up is moved aside with a box, and the change goes into a new one.
    void a_broken_records_file_is_set_aside()
    {
        AppFixture f;
        const QString path = f.work_dir() + u"/data/changes.json"_s;
        QDir().mkpath(f.work_dir() + u"/data"_s);
        ops::write_file(path, "{\"format\": \"korvantis-changes\", \"screens\": [");
        load(f);
        change(f, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}}, state({kMusic, kVideo, kOwn, kLauncher}, {}, {kWeather}));
        const auto notice = std::find_if(f.dialogs().shown.cbegin(), f.dialogs().shown.cend(),
                                         [](const auto &shown) { return shown.title == u"变更记录"_s; });
        QVERIFY(notice != f.dialogs().shown.cend());
        QCOMPARE(notice->kind, BoxKind::Warning);
        const QStringList aside = QDir(f.work_dir() + u"/data"_s).entryList({u"changes.json.corrupt-*"_s});
        QCOMPARE(aside.size(), 1);
        QVERIFY2(notice->text.contains(aside.first()), qPrintable(notice->text));
        QCOMPARE(ops::contents(f.work_dir() + u"/data/"_s + aside.first()), QByteArray("{\"format\": \"korvantis-changes\", \"screens\": ["));
        f.button("changes_btn")->click();
        QCOMPARE(words_of_rows(f.app().changes_listbox), QStringList({u"移除 天气 (com.sim.tv.weather)"_s}));
    }

    // The list holds what the screen has now (not what the record says), with the names of the rows.
    void export_writes_the_screens_state()
    {
        AppFixture f;
        load(f, state({kWeather, kMusic, kOwn, kLauncher}, {kMusic, kOwn}, {kVideo}));
        f.button("changes_btn")->click();
        const QString path = f.work_dir() + u"/out/tv.json"_s;
        QDir().mkpath(f.work_dir() + u"/out"_s);
        f.dialogs().saves = {path};
        window_button(f, "export_list_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd(korvantis::listing_args(), 10)}));
        const ScriptedDialogs::Shown save = f.dialogs().shown.at(0);
        QCOMPARE(save.kind, BoxKind::SaveFile);
        QCOMPARE(save.title, u"保存清单"_s);
        QCOMPARE(save.text, u"Vista_55-%1.json"_s.arg(QDate::currentDate().toString(u"yyyyMMdd"_s)));
        check_box(f.dialogs().shown.at(1), BoxKind::Information, u"导出清单"_s,
                  u"已导出 3 个应用（已移除或已停用）到：\n%1"_s.arg(path));
        const auto read = korvantis::read_app_list(ops::contents(path));
        QVERIFY(std::holds_alternative<korvantis::AppListFile>(read));
        const korvantis::AppListFile list = std::get<korvantis::AppListFile>(read);
        QCOMPARE(list.maker, u"SimMaker"_s);
        QCOMPARE(list.model, u"Vista 55"_s);
        QCOMPARE(list.android, u"11"_s);
        QCOMPARE(list.apps, QList<korvantis::ListedApp>({{kOwn, u"Own"_s, korvantis::WantedState::Disabled},
                                                         {kVideo, u"视频"_s, korvantis::WantedState::Removed},
                                                         {kMusic, u"音乐"_s, korvantis::WantedState::Disabled}}));

        // Cancelled: nothing is written.
        f.dialogs().saves = {u""_s};
        QFile::remove(path);
        window_button(f, "export_list_btn")->click();
        QVERIFY(!QFile::exists(path));
    }

    // Before anything is sent, every entry says what would happen on this screen; only what can be
    // done may be ticked, and what is ticked runs with the read-back and is kept.
    void import_shows_what_would_happen_then_applies()
    {
        AppFixture f;
        load(f, state({kWeather, kMusic, kOwn, kLauncher}, {kMusic}, {kVideo}));
        korvantis::AppListFile list;
        list.maker = u"SimMaker"_s;
        list.model = u"Vista 65"_s;
        list.apps = {{kWeather, u"天气"_s, korvantis::WantedState::Removed},
                     {kOwn, u"Own"_s, korvantis::WantedState::Disabled},
                     {kMusic, u"音乐"_s, korvantis::WantedState::Disabled},
                     {kVideo, u"视频"_s, korvantis::WantedState::Removed},
                     {u"com.other.gone"_s, u"别处的应用"_s, korvantis::WantedState::Removed},
                     {kLauncher, u"桌面"_s, korvantis::WantedState::Removed}};
        f.button("changes_btn")->click();
        f.dialogs().files = {write_list(f, korvantis::write_app_list(list))};
        f.dialogs().picks = {QList<int>{0, 1, 2, 3, 4, 5}};
        ops::script_keepers(f);
        window_button(f, "import_list_btn")->click();

        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::OpenFile);
        QCOMPARE(f.dialogs().shown.at(0).title, u"选择清单文件"_s);
        QCOMPARE(f.dialogs().shown.at(1).kind, BoxKind::Pick);
        QCOMPARE(f.dialogs().last_pick.title, u"导入清单"_s);
        QCOMPARE(f.dialogs().last_pick.confirm, u"应用清单"_s);
        QCOMPARE(f.dialogs().last_pick.rows,
                 QStringList({u"天气 [系统] [谨慎] (com.sim.tv.weather)：将移除"_s, u"Own (com.example.own)：将停用"_s,
                              u"音乐 [系统] [谨慎] [已停用] (com.sim.tv.music)：已是如此"_s,
                              u"视频 [系统] [谨慎] [已移除] (com.sim.tv.video)：已是如此"_s,
                              u"别处的应用 (com.other.gone)：本机没有此应用"_s,
                              u"桌面 [系统] [谨慎] (com.sim.tv.launcher)：受保护，不会处理"_s}));
        QCOMPARE(f.dialogs().last_pick.tickable, QList<bool>({true, true, false, false, false, false}));
        // The file is read and the screen asked; nothing is changed before the user confirms.
        QCOMPARE(f.commands.mid(0, 2), QList<Command>({cmd(korvantis::listing_args(), 10), cmd(korvantis::keepers_args(), 10)}));
        // Unscripted commands answer nothing: both changes fail on the read-back, and nothing is kept.
        QCOMPARE(f.commands.mid(2, 3), QList<Command>({cmd(remove_for_user(kWeather), 20), cmd(disable_user(kOwn), 20),
                                                       cmd(korvantis::listing_args(), 10)}));
        QCOMPARE(f.dialogs().shown.at(2).title, u"失败"_s);
        QVERIFY(f.dialogs().shown.at(2).text.startsWith(u"清单应用失败，成功 0/2 个"_s));

        // Again, the screen doing it this time.
        f.commands.clear();
        f.dialogs().files = {f.work_dir() + u"/list.json"_s};
        f.dialogs().picks = {QList<int>{0}};
        f.adb().clear_rules();
        f.adb().on(korvantis::listing_args()).out(state({kWeather, kMusic, kOwn, kLauncher}, {kMusic}, {kVideo})).times(1);
        f.adb().on(korvantis::listing_args()).out(state({kMusic, kOwn, kLauncher}, {kMusic}, {kVideo, kWeather}));
        ops::script_keepers(f);
        f.adb().on(remove_for_user(kWeather)).out(u"Success\n"_s);
        window_button(f, "import_list_btn")->click();
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"完成"_s, u"清单已应用，成功 1/1 个"_s);
        QCOMPARE(f.commands.at(2), cmd(remove_for_user(kWeather), 20));
        QCOMPARE(words_of_rows(f.app().changes_listbox), QStringList({u"移除 天气 (com.sim.tv.weather)"_s}));

        // The window closed: nothing at all is sent after the screen was asked.
        f.commands.clear();
        f.dialogs().files = {f.work_dir() + u"/list.json"_s};
        f.dialogs().picks = {std::nullopt};
        window_button(f, "import_list_btn")->click();
        QCOMPARE(f.commands, QList<Command>({cmd(korvantis::listing_args(), 10), cmd(korvantis::keepers_args(), 10)}));
    }

    void a_bad_list_sends_nothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        // Plain literals: the meta-object compiler loses its way in raw strings that end in a quote.
        const QByteArray head = "{\"format\": \"korvantis-app-list\", \"version\": 1, ";
        QTest::newRow("not JSON") << QByteArray("{\"format\": ") << u"JSON"_s;
        QTest::newRow("another format") << QByteArray("{\"format\": \"other\", \"version\": 1, \"apps\": []}") << u"清单"_s;
        QTest::newRow("a name for the shell")
            << head + "\"apps\": [{\"package\": \"com.a.b\", \"state\": \"removed\"}, "
                      "{\"package\": \"com.x;reboot\", \"state\": \"removed\"}]}"
            << u"第 2 项"_s;
        QTest::newRow("over 1 MiB") << head + "\"apps\": [], \"x\": \"" + QByteArray(1 << 20, 'a') + "\"}" << u"1 MiB"_s;
    }

    void a_bad_list_sends_nothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        AppFixture f;
        load(f);
        f.button("changes_btn")->click();
        const QString path = write_list(f, bytes);
        f.dialogs().files = {path};
        window_button(f, "import_list_btn")->click();
        QCOMPARE(f.commands, QList<Command>());
        QStringList boxes;
        for (const ScriptedDialogs::Shown &shown : f.dialogs().shown)
            boxes.append(shown.title + u": "_s + shown.text.left(200));
        QVERIFY2(f.dialogs().shown.size() == 2, qPrintable(boxes.join(u" | "_s)));
        const ScriptedDialogs::Shown box = f.dialogs().shown.at(1);
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"清单无效"_s);
        QVERIFY2(box.text.contains(words) && box.text.contains(u"没有对智慧屏做任何更改"_s), qPrintable(box.text));
        QCOMPARE(ops::contents(path), bytes); // an import never writes to the file
    }

    // After a factory reset the apps are back: the tool says which, once, and "否" holds until the
    // record changes.
    void changes_undone_by_a_reset_are_offered_again()
    {
        AppFixture f;
        load(f);
        change(f, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}}, state({kMusic, kVideo, kOwn, kLauncher}, {}, {kWeather}));
        change(f, "disable_btn", {{disable_user(kMusic), u"Package com.sim.tv.music new state: disabled-user\n"_s}},
               state({kMusic, kVideo, kOwn, kLauncher}, {kMusic}, {kWeather}));

        // The same screen, reset: everything back.
        load(f);
        f.dialogs().answers = {false};
        const qsizetype before = f.dialogs().shown.size();
        ops::script_keepers(f);
        f.app().offer_reapply();
        QCOMPARE(f.dialogs().shown.size(), before + 1);
        check_box(f.dialogs().shown.at(before), BoxKind::Question, u"再次应用更改"_s,
                  u"上次移除或停用的 2 个应用又出现了（智慧屏可能恢复了出厂设置或更新了系统）：\n\n"
                  u"天气 [系统] [谨慎] (com.sim.tv.weather)：将移除\n音乐 [系统] [谨慎] (com.sim.tv.music)：将停用\n\n要再次移除或停用它们吗？"_s);
        // Declined: not asked again.
        f.app().offer_reapply();
        QCOMPARE(f.dialogs().shown.size(), before + 1);

        // A change to the record makes a new offer; "是" runs the changes with their read-back.
        change(f, "uninstall_btn", {{remove_for_user(kVideo), u"Success\n"_s}}, state({kWeather, kMusic, kOwn, kLauncher}, {}, {kVideo}));
        load(f, state({kWeather, kMusic, kOwn, kLauncher}, {}, {kVideo}));
        ops::script_keepers(f);
        f.adb().on(remove_for_user(kWeather)).out(u"Success\n"_s);
        f.adb().on(disable_user(kMusic)).out(u"Package com.sim.tv.music new state: disabled-user\n"_s);
        f.dialogs().answers = {true};
        f.commands.clear();
        f.app().offer_reapply();
        QCOMPARE(f.commands.mid(0, 5), QList<Command>({cmd(korvantis::listing_args(), 10), cmd(korvantis::keepers_args(), 10),
                                                       cmd(remove_for_user(kWeather), 20), cmd(disable_user(kMusic), 20),
                                                       cmd(korvantis::listing_args(), 10)}));
    }

    // The "否" is kept in the records file: a new run of the tool does not ask again. Another screen of
    // the same model knows nothing of the record.
    void a_declined_offer_holds_for_the_next_run()
    {
        QTemporaryDir kept;
        {
            AppFixture f;
            load(f);
            change(f, "uninstall_btn", {{remove_for_user(kWeather), u"Success\n"_s}}, state({kMusic, kVideo, kOwn, kLauncher}, {}, {kWeather}));
            load(f);
            f.dialogs().answers = {false};
            ops::script_keepers(f);
            f.app().offer_reapply();
            QCOMPARE(f.dialogs().shown.last().title, u"再次应用更改"_s);
            QVERIFY(QFile::copy(f.work_dir() + u"/data/changes.json"_s, kept.filePath(u"changes.json"_s)));
        }
        for (const QString &serial : {u"TV2024A0001"_s, u"TV2024A0002"_s}) {
            AppFixture g;
            QDir().mkpath(g.work_dir() + u"/data"_s);
            QVERIFY(QFile::copy(kept.filePath(u"changes.json"_s), g.work_dir() + u"/data/changes.json"_s));
            load(g, state(kAll, {}, {}, screen_lines(serial)));
            g.app().offer_reapply();
            QCOMPARE(g.dialogs().shown.size(), 0);
            QCOMPARE(g.commands.size(), 0);
        }
    }
};

QTEST_MAIN(TestChangeOps)
#include "tst_change_ops.moc"
