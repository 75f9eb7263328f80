// The maker's apps through the window, with the scripted adb and dialogs: rows that say what each app
// is, removal for this user, switching off, the window "恢复应用", the apps that must stay, and outcomes
// checked against the listing read back.
#include "ops_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

using namespace Qt::Literals::StringLiterals;
using ops::cmd;
using Command = AppFixture::Command;

namespace {

// Arguments the tests expect for removing a preinstalled app for user 0 only; pm's "-k" keeps the
// app's data, which matches the confirmation text saying the data stays on the screen.
QStringList remove_for_user(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"uninstall"_s, u"-k"_s, u"--user"_s, u"0"_s, package};
}

// Arguments for switching an app off for user 0. They are used both to script the fake adb and to
// compare against the recorded commands.
QStringList disable_user(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"disable-user"_s, u"--user"_s, u"0"_s, package};
}

// Arguments for the per-package dump. Each scripted answer carries the app's display name in
// nonLocalizedLabel.
QStringList dumpsys(const QString &package)
{
    return {u"shell"_s, u"dumpsys"_s, u"package"_s, package};
}

// A television as a load sees it: two preinstalled apps (one switched off), one removed for the user,
// the user's own app; names from the dumps.
void script_television(AppFixture &f)
{
    // With these four lists, weather, music and own are listed; weather, music and video are
    // system apps; music is switched off; and video is removed. The rows and removed_apps_info
    // expected in rows_say_what_each_app_is follow from exactly this.
    f.adb().on(korvantis::listing_args())
        .out(ops::listing({u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s, u"com.example.own"_s},
                          {u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s, u"com.sim.tv.video"_s},
                          {u"com.sim.tv.music"_s}, {u"com.sim.tv.video"_s}));
    // Video gets a dump too, although it is not among the listed packages. That is the only place
    // its name "视频" in removed_apps_info can come from.
    for (const auto &[package, label] : {std::pair{u"com.sim.tv.weather"_s, u"天气"_s}, {u"com.sim.tv.music"_s, u"音乐"_s},
                                         {u"com.example.own"_s, u"Own"_s}, {u"com.sim.tv.video"_s, u"视频"_s}})
        f.adb().on(dumpsys(package)).out(u"      labelRes=0x0 nonLocalizedLabel=%1 icon=0x7f030001 banner=0x0\n"_s.arg(label));
}

// Clearing the recorded commands last means later comparisons of f.commands see only what the
// action under test sent, not the load's listing and dump calls.
void load(AppFixture &f)
{
    f.app().load_installed_apps_with_labels();
    f.app().set_connected_state(true);
    f.commands.clear();
}

using ops::check_box;

} // namespace

// Each slot builds its own AppFixture, so scripted adb rules, queued dialog answers and recorded
// commands never carry over between tests.
class TestPackageOps : public QObject
{
    Q_OBJECT

private slots:
    void rows_say_what_each_app_is()
    {
        AppFixture f;
        script_television(f);
        load(f);
        // The user's own app comes first with no tags. Preinstalled apps carry [系统] [谨慎], and
        // music adds [已停用]. Video has no row because the listing marks it removed.
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Own (com.example.own)"_s, u"天气 [系统] [谨慎] (com.sim.tv.weather)"_s,
                              u"音乐 [系统] [谨慎] [已停用] (com.sim.tv.music)"_s}));
        // The backup list is expected to hold the same rows as the uninstall list.
        QCOMPARE(AppFixture::rows(f.app().backup_listbox), AppFixture::rows(f.app().uninstall_listbox));
        QCOMPARE(f.app().removed_apps_info,
                 InstalledApps({{u"com.sim.tv.video"_s, u"视频"_s, true, false, true, korvantis::AppLevel::Careful}}));
        // Rows are clicked as 2 then 1, yet the packages come back as weather then music. The
        // selection is read in row order, not click order.
        AppFixture::click_rows(f.app().uninstall_listbox, {2, 1});
        QCOMPARE(f.app().get_selected_packages(f.app().uninstall_listbox),
                 QStringList({u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s}));
    }

    void preinstalled_apps_go_for_this_user_only()
    {
        AppFixture f;
        script_television(f);
        load(f);
        AppFixture::click_rows(f.app().uninstall_listbox, {0, 1});
        // A single true answer confirms the one question box this action shows.
        f.dialogs().answers = {true};
        // Dropping the load's rules leaves only the rules for this action, so an unexpected
        // command would get no scripted answer.
        f.adb().clear_rules();
        ops::script_keepers(f);
        f.adb().on(remove_for_user(u"com.sim.tv.weather"_s)).out(u"Success\n"_s);
        // The user's own app is removed with plain adb uninstall, while the preinstalled weather
        // app uses the per-user form.
        f.adb().on({u"uninstall"_s, u"com.example.own"_s}).out(u"Success\n"_s);
        // What the screen lists once both are gone.
        f.adb().on(korvantis::listing_args())
            .out(ops::listing({u"com.sim.tv.music"_s}, {u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s},
                              {u"com.sim.tv.music"_s}, {u"com.sim.tv.weather"_s}));

        f.button("uninstall_btn")->click();

        check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s,
                  u"确定要卸载以下 2 个应用？\n\nOwn (com.example.own)\n天气 [系统] [谨慎] (com.sim.tv.weather)\n\n"
                  u"标有“系统”的是预装应用：只为当前用户移除，其数据保留在智慧屏上，之后可用“恢复应用”找回。"_s);
        // The keepers query runs first. Then the commands follow row order (own before weather),
        // and one listing is read back to judge the outcomes.
        QCOMPARE(f.commands.mid(0, 4), QList<Command>({cmd(korvantis::keepers_args(), 10),
                                                       cmd({u"uninstall"_s, u"com.example.own"_s}, 20),
                                                       cmd(remove_for_user(u"com.sim.tv.weather"_s), 20),
                                                       cmd(korvantis::listing_args(), 10)}));
        // 2/2 succeed because the listing read back no longer lists own and names weather as
        // removed.
        check_box(f.dialogs().shown.at(1), BoxKind::Information, u"完成"_s, u"卸载完成，成功 2/2 个"_s);
        // Video, removed in the first load, is gone from removed_apps_info. The info is rebuilt
        // from the listing read back, which names only weather as removed.
        QCOMPARE(f.app().removed_apps_info.size(), 1);
        QCOMPARE(f.app().removed_apps_info.first().package, u"com.sim.tv.weather"_s);
        QCOMPARE(f.app().status_var, u"卸载完成"_s);
    }

    // A screen whose answer says it worked while the app is still listed (an updated preinstalled app
    // that `adb uninstall` only took the update from) is no success.
    void success_words_without_the_change_are_no_success()
    {
        AppFixture f;
        // fill_lists gives a single row for com.sim.tv.video, shown as "App 00" in the failure
        // text.
        ops::fill_lists(f, {u"com.sim.tv.video"_s});
        AppFixture::click_rows(f.app().uninstall_listbox, {0});
        ops::script_keepers(f);
        f.dialogs().answers = {true};
        f.adb().on({u"uninstall"_s, u"com.sim.tv.video"_s}).out(u"Success\n"_s);
        // The listing read back still lists the package, so adb's "Success" is checked against it
        // and the app is counted as failed.
        f.adb().on(korvantis::listing_args()).out(u"package:com.sim.tv.video\n"_s);

        f.button("uninstall_btn")->click();

        // shown.at(0) is the confirmation; the result box follows at index 1.
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"失败"_s,
                  u"卸载失败，成功 0/1 个\n\n未成功的应用：\n"
                  u"App 00 (com.sim.tv.video)：智慧屏回答成功，但应用的状态没有改变。adb：Success"_s);
    }

    // Each row pairs an adb failure answer with the reason the result box is expected to name for
    // it.
    void failures_name_their_reasons_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("reason");
        QTest::newRow("protected by the maker") << u"Failure [DELETE_FAILED_INTERNAL_ERROR]\n"_s << u"受厂商保护"_s;
        QTest::newRow("device administrator") << u"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n"_s
                                              << u"是设备管理器应用"_s;
        QTest::newRow("restriction") << u"Failure [DELETE_FAILED_USER_RESTRICTED]\n"_s << u"智慧屏的限制不允许此操作"_s;
        QTest::newRow("not there for this user") << u"Failure [not installed for 0]\n"_s << u"智慧屏上没有这个应用"_s;
    }
    void failures_name_their_reasons()
    {
        QFETCH(QString, out);
        QFETCH(QString, reason);
        AppFixture f;
        script_television(f);
        load(f);
        AppFixture::click_rows(f.app().uninstall_listbox, {1});
        f.dialogs().answers = {true};
        f.adb().clear_rules();
        ops::script_keepers(f);
        // Row 1 is the preinstalled weather app, so the per-user removal is scripted to fail with
        // the row's output and exit code 1.
        f.adb().on(remove_for_user(u"com.sim.tv.weather"_s)).out(out).exit(1);

        f.button("uninstall_btn")->click();

        // The reason is followed by adb's answer with its trailing newline trimmed.
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"失败"_s,
                  u"卸载失败，成功 0/1 个\n\n未成功的应用：\n天气 [系统] [谨慎] (com.sim.tv.weather)："_s + reason + u"。adb："_s
                      + out.trimmed());
    }

    // What keeps the screen usable is refused before any change, with the reason.
    void keepers_are_refused_before_any_change_data()
    {
        // Columns: the package, whether its row is marked system, the keepers query's answer, the
        // expected reason, and which button is pressed.
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("system");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("button");
        QTest::newRow("the launcher the screen names") << u"com.sim.tv.launcher"_s << true << ops::kHomeAnswer
                                                       << u"当前桌面"_s << u"uninstall_btn"_s;
        QTest::newRow("the framework") << u"android"_s << true << ops::kHomeAnswer << u"系统框架"_s << u"disable_btn"_s;
        // This answer names the launcher in its first part and com.sim.tv.ime after @@ime@@. So
        // the input method is refused even though its row is not a system app.
        QTest::newRow("the input method")
            << u"com.sim.tv.ime"_s << false
            << u"priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
               u"com.sim.tv.launcher/.MainActivity\n@@ime@@\ncom.sim.tv.ime/.ImeService\n"_s
            << u"当前输入法"_s << u"uninstall_btn"_s;
        // With an empty answer a system app cannot be shown not to be the home screen, so it is
        // refused as well.
        QTest::newRow("no answer: no preinstalled app") << u"com.sim.tv.weather"_s << true << QString()
                                                         << u"无法确认它不是当前桌面"_s << u"uninstall_btn"_s;
    }
    void keepers_are_refused_before_any_change()
    {
        QFETCH(QString, package);
        QFETCH(bool, system);
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        QFETCH(QString, button);
        AppFixture f;
        // The list is set directly instead of loaded, and update_listboxes must run for the rows
        // to exist before they are clicked.
        f.app().installed_apps_info = {{u"com.example.own"_s, u"Own"_s}, {package, u"App"_s, system}};
        f.app().update_listboxes();
        f.app().set_connected_state(true);
        // Both rows are selected, so the refusal of one stops the whole action, including the
        // user's own app.
        AppFixture::click_rows(f.app().uninstall_listbox, {0, 1});
        ops::script_keepers(f, answer);
        f.dialogs().answers = {true};

        f.button(qPrintable(button))->click();

        // Only the keepers query ran: no removal or disable command, and no listing read.
        QCOMPARE(f.commands, QList<Command>({cmd(korvantis::keepers_args(), 10)}));
        const QString verb = button == u"uninstall_btn"_s ? u"卸载"_s : u"停用"_s;
        const QString row = system ? u"App [系统] ("_s + package + u')' : u"App ("_s + package + u')';
        // Exactly one box is shown, the warning. The queued true answer is never used because no
        // confirmation is asked.
        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Warning, u"提示"_s,
                  u"以下应用是智慧屏正常使用所必需的，不能%1：\n\n%2：%3\n\n请取消选择它们后再试。"_s.arg(verb, row, reason));
    }

    void switching_off()
    {
        AppFixture f;
        script_television(f);
        load(f);
        AppFixture::click_rows(f.app().uninstall_listbox, {0, 1});
        f.dialogs().answers = {true};
        f.adb().clear_rules();
        ops::script_keepers(f);
        // Own's attempt fails on stderr with exit 255. The expected failure text keeps only the
        // first line of that error, not the stack trace.
        f.adb().on(disable_user(u"com.example.own"_s))
            .err(u"Security exception: Cannot disable a protected package: com.example.own\n\n"
                 u"java.lang.SecurityException: Cannot disable a protected package: com.example.own\n"
                 u"\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
                 u"\tat com.android.server.pm.PackageManagerService.setApplicationEnabledSetting(PackageManagerService.java)\n"
                 u"\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n"_s)
            .exit(255);
        f.adb().on(disable_user(u"com.sim.tv.weather"_s)).out(u"Package com.sim.tv.weather new state: disabled-user\n"_s);
        // The read-back lists weather as switched off and own as still present and enabled. So
        // weather counts as done and own as failed.
        f.adb().on(korvantis::listing_args())
            .out(ops::listing({u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s, u"com.example.own"_s},
                              {u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s},
                              {u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s}));
        // StatusAtCommands records the status text at each command. Entries 1 and 2 are the texts
        // seen while the two disable commands ran.
        ops::StatusAtCommands status(f);

        f.button("disable_btn")->click();

        check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s,
                  u"确定要停用以下 2 个应用？\n\nOwn (com.example.own)\n天气 [系统] [谨慎] (com.sim.tv.weather)\n\n"
                  u"停用的应用可用“恢复应用”重新启用。"_s);
        QCOMPARE(f.commands.mid(0, 4), QList<Command>({cmd(korvantis::keepers_args(), 10),
                                                       cmd(disable_user(u"com.example.own"_s), 20),
                                                       cmd(disable_user(u"com.sim.tv.weather"_s), 20),
                                                       cmd(korvantis::listing_args(), 10)}));
        QCOMPARE(status.texts.mid(1, 2), QStringList({u"正在停用 com.example.own..."_s, u"正在停用 com.sim.tv.weather..."_s}));
        // One of two succeeded, so the box is a Warning titled 部分失败 rather than an Error.
        check_box(f.dialogs().shown.at(1), BoxKind::Warning, u"部分失败"_s,
                  u"停用完成，成功 1/2 个\n\n未成功的应用：\nOwn (com.example.own)：受厂商保护。adb：Security exception: "
                  u"Cannot disable a protected package: com.example.own"_s);
        QCOMPARE(f.app().status_var, u"停用完成"_s);
        // The weather row rebuilt from the listing read back now carries [已停用].
        QVERIFY(AppFixture::rows(f.app().uninstall_listbox).contains(u"Weather [系统] [谨慎] [已停用] (com.sim.tv.weather)"_s));
    }

    // Each preinstalled row carries its level; the line under the list explains the current row; the
    // filter finds a level by its word; an app marked 勿动 asks a second time, and "否" sends nothing.
    void levels_in_the_rows()
    {
        AppFixture f;
        const QString tv = u"com.android.providers.tv"_s;
        // The listing is followed by @@screen@@ and @@home@@ sections, with home answered by
        // ops::kHomeAnswer. The launcher row is expected to be explained as the current home.
        f.adb().on(korvantis::listing_args())
            .out(ops::listing({u"com.sim.tv.weather"_s, tv, u"com.sim.tv.launcher"_s, u"com.example.own"_s},
                              {u"com.sim.tv.weather"_s, tv, u"com.sim.tv.launcher"_s})
                 + u"@@screen@@\nTV0001\nSimMaker\nVista\n11\n@@home@@\n"_s + ops::kHomeAnswer);
        for (const auto &[package, label] : {std::pair{u"com.sim.tv.weather"_s, u"天气"_s}, {tv, u"电视节目"_s},
                                             {u"com.sim.tv.launcher"_s, u"桌面"_s}, {u"com.example.own"_s, u"Own"_s}})
            f.adb().on(dumpsys(package)).out(u"      labelRes=0x0 nonLocalizedLabel=%1 icon=0x7f030001 banner=0x0\n"_s.arg(label));
        load(f);
        // The launcher and the TV provider are marked [勿动], while weather stays [谨慎]; own has no
        // level.
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Own (com.example.own)"_s, u"天气 [系统] [谨慎] (com.sim.tv.weather)"_s,
                              u"桌面 [系统] [勿动] (com.sim.tv.launcher)"_s, u"电视节目 [系统] [勿动] (com.android.providers.tv)"_s}));

        // The explanation line is looked up by object name and must carry its accessible name.
        auto *explanation = f.app().root->findChild<QLabel *>(u"uninstall_explanation"_s);
        QVERIFY(explanation);
        QCOMPARE(explanation->accessibleName(), u"应用说明"_s);
        // Changing the current row rewrites the explanation for that row, here the launcher.
        f.app().uninstall_listbox->setCurrentRow(2);
        QCOMPARE(explanation->text(), u"桌面（com.sim.tv.launcher）：勿动。当前桌面；未能读取它的应用清单"_s);
        f.app().uninstall_listbox->setCurrentRow(3);
        // Only the start is compared because the provider's text goes on after "说明：".
        QVERIFY2(explanation->text().startsWith(u"电视节目（com.android.providers.tv）：勿动。未能读取它的应用清单。说明："_s),
                 qPrintable(explanation->text()));
        f.app().uninstall_listbox->setCurrentRow(0);
        QCOMPARE(explanation->text(), u"Own（com.example.own）：用户自己安装的应用"_s);

        auto *filter = f.app().root->findChild<QLineEdit *>(u"uninstall_filter"_s);
        // Filtering by the word "勿动" hides rows 0 and 1 and leaves the two rows whose text
        // contains it.
        filter->setText(u"勿动"_s);
        QList<bool> hidden;
        for (int i = 0; i < f.app().uninstall_listbox->count(); ++i)
            hidden.append(f.app().uninstall_listbox->isRowHidden(i));
        QCOMPARE(hidden, QList<bool>({true, true, false, false}));
        // The filter is cleared so no row stays hidden before row 3 is selected.
        filter->clear();

        // Clearing the selection first leaves only row 3 selected for the removal.
        f.app().uninstall_listbox->clearSelection();
        AppFixture::click_rows(f.app().uninstall_listbox, {3});
        f.adb().clear_rules();
        ops::script_keepers(f);
        // The first answer confirms the usual question. The second, false, declines the 再次确认
        // question, which is expected to default to no.
        f.dialogs().answers = {true, false};
        f.button("uninstall_btn")->click();
        QCOMPARE(f.dialogs().shown.size(), 2);
        const ScriptedDialogs::Shown warning = f.dialogs().shown.at(1);
        QCOMPARE(warning.kind, BoxKind::Question);
        QCOMPARE(warning.title, u"再次确认"_s);
        QVERIFY(warning.default_no);
        QVERIFY2(warning.text.contains(u"电视节目 [系统] [勿动] (com.android.providers.tv)：未能读取它的应用清单"_s), qPrintable(warning.text));
        // After the second question is declined, only the keepers query was sent.
        QCOMPARE(f.commands, QList<Command>({cmd(korvantis::keepers_args(), 10)}));
    }

    void bringing_back()
    {
        AppFixture f;
        script_television(f);
        load(f);
        // The restore window opens without sending anything; it uses what the last load read.
        f.button("restore_btn")->click();
        QVERIFY(f.app().restore_window && f.app().restore_window->isVisible());
        QCOMPARE(f.app().restore_window->windowTitle(), u"恢复应用"_s);
        QVERIFY(f.commands.isEmpty()); // the window shows what the last load learnt
        // Video is tagged [已移除] and music [已停用], the two states this window offers to undo.
        QCOMPARE(AppFixture::rows(f.app().restore_listbox),
                 QStringList({u"视频 [系统] [谨慎] [已移除] (com.sim.tv.video)"_s, u"音乐 [系统] [谨慎] [已停用] (com.sim.tv.music)"_s}));

        // Nothing selected: only the warning.
        f.app().restore_window->findChild<QPushButton *>(u"restore_selected_btn"_s)->click();
        check_box(f.dialogs().shown.at(0), BoxKind::Warning, u"提示"_s, u"请至少选择一个要恢复的应用！"_s);
        QVERIFY(f.commands.isEmpty());

        // Both rows are selected, so each state's own command is tried.
        AppFixture::click_rows(f.app().restore_listbox, {0, 1});
        f.adb().clear_rules();
        // A removed app comes back with install-existing, a switched-off one with pm enable, and
        // the two are sent in row order.
        const QStringList existing = {u"shell"_s, u"cmd"_s, u"package"_s, u"install-existing"_s, u"com.sim.tv.video"_s};
        const QStringList enable = {u"shell"_s, u"pm"_s, u"enable"_s, u"com.sim.tv.music"_s};
        // The success line of install-existing comes whether or not anything changed.
        f.adb().on(existing).out(u"Package com.sim.tv.video installed for user: 0\n"_s);
        f.adb().on(enable).out(u"Package com.sim.tv.music new state: enabled\n"_s);
        // The listing read back has no app switched off but still names video as removed. So music
        // counts as restored and video as failed despite its success line.
        f.adb().on(korvantis::listing_args())
            .out(ops::listing({u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s, u"com.example.own"_s},
                              {u"com.sim.tv.weather"_s, u"com.sim.tv.music"_s, u"com.sim.tv.video"_s}, {},
                              {u"com.sim.tv.video"_s}));

        f.app().restore_window->findChild<QPushButton *>(u"restore_selected_btn"_s)->click();

        QCOMPARE(f.commands.mid(0, 3), QList<Command>({cmd(existing, 20), cmd(enable, 20),
                                                       cmd(korvantis::listing_args(), 10)}));
        check_box(f.dialogs().shown.at(1), BoxKind::Warning, u"部分失败"_s,
                  u"恢复完成，成功 1/2 个\n\n未成功的应用：\n视频 [系统] [谨慎] [已移除] (com.sim.tv.video)：智慧屏回答成功，"
                  u"但应用的状态没有改变。adb：Package com.sim.tv.video installed for user: 0"_s);
        // The main lists and the window's were filled again from the screen.
        QCOMPARE(f.commands.at(3), cmd(korvantis::listing_args(), 10));
        // Music's row no longer carries [已停用] after the main lists are rebuilt.
        QVERIFY(AppFixture::rows(f.app().uninstall_listbox).contains(u"Music [系统] [谨慎] (com.sim.tv.music)"_s));
        // Only video, still removed, stays in the restore list.
        QCOMPARE(AppFixture::rows(f.app().restore_listbox).size(), 1);
        QCOMPARE(f.app().status_var, u"恢复完成"_s);
    }
};

// QTEST_MAIN supplies main and runs each private slot. Each slot ending in _data feeds rows to the
// test of the same name without it.
QTEST_MAIN(TestPackageOps)
#include "tst_package_ops.moc"
