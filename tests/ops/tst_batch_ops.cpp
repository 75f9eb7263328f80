// Uninstall and APK backup, driven through the window with the scripted adb and dialogs.
#include "ops_support.h"
#include "set_files.h"

#include "apk/apk_set.h"
#include "apps/batch_rules.h"

#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using ops::cmd;
using Command = AppFixture::Command;

namespace {

// Ten packages; the rows show them in this order.
QStringList ten_packages()
{
    // com.example.p0 to com.example.p9. fill_lists labels them App 00 to App 09, so row N reads
    // App 0N (com.example.pN).
    QStringList packages;
    for (int i = 0; i < 10; ++i)
        packages.append(u"com.example.p%1"_s.arg(i));
    return packages;
}

// The arguments the backup uses to ask for a package's APK paths. Scripted answers give one
// package: line per file on the screen.
QStringList path_query(const QString &package)
{
    return {u"shell"_s, u"pm"_s, u"path"_s, package};
}

// One pull summary line naming the copied path. The rules below put it on standard output or on
// the error output; its figures play no part.
QString pulled_summary(const QString &device_path)
{
    return device_path + u": 1 file pulled, 0 skipped. 21.5 MB/s (7 bytes in 0.000s)\n"_s;
}

using testfiles::set_parts;

using ops::check_box;

} // namespace

// Each test builds its own AppFixture. It scripts adb answers with on(args) rules and sets dialog
// answers or folders in advance, then clicks one button. It then compares the commands the
// application started (arguments and time limit), the boxes shown, the status text and the files
// left behind.
class TestBatchOps : public QObject
{
    Q_OBJECT

private slots:
    // Uninstall -----------------------------------------------------------------------------------

    void uninstall_needs_a_selection_data()
    {
        // The second row checks that a selection on the other list does not count for
        // uninstalling.
        QTest::addColumn<bool>("other_tab_selected");
        QTest::newRow("nothing selected") << false;
        QTest::newRow("rows selected on the backup tab only") << true;
    }
    void uninstall_needs_a_selection()
    {
        QFETCH(bool, other_tab_selected);
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        if (other_tab_selected)
            AppFixture::click_rows(f.app().backup_listbox, {1, 2});
        f.app().set_status(u"before"_s);

        f.button("uninstall_btn")->click();

        // The warning is the only box, no adb command runs, and the status text is untouched.
        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Warning, u"提示"_s, u"请至少选择一个要卸载的应用！"_s);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    void uninstall_answered_no()
    {
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        // Clicked 3 then 0; the question still lists row 0 first.
        AppFixture::click_rows(f.app().uninstall_listbox, {3, 0});
        ops::script_keepers(f);
        // The confirmation is answered no.
        f.dialogs().answers = {false};
        f.app().set_status(u"before"_s);

        f.button("uninstall_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s,
                  u"确定要卸载以下 2 个应用？\n\nApp 00 (com.example.p0)\nApp 03 (com.example.p3)"_s);
        // Only the question of which apps the screen cannot do without went to the screen.
        QCOMPARE(f.commands, QList<Command>({cmd(korvantis::keepers_args(), 10)}));
        // After a refusal the status shows the connected text rather than before, and the
        // selection stays.
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QCOMPARE(ops::selected_rows(f.app().uninstall_listbox),
                 QStringList({u"App 00 (com.example.p0)"_s, u"App 03 (com.example.p3)"_s}));
    }

    void uninstall_counts_and_reloads()
    {
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        // Clicked 4, 1, 8: handled in row order 1, 4, 8.
        AppFixture::click_rows(f.app().uninstall_listbox, {4, 1, 8});
        f.dialogs().answers = {true};
        ops::script_keepers(f);
        // p1 succeeds, p4 is refused with adb's failure text, and p8 succeeds on standard output
        // with a warning on the error output, which still counts as success.
        f.adb().on({u"uninstall"_s, u"com.example.p1"_s}).out(u"Success\n"_s);
        f.adb().on({u"uninstall"_s, u"com.example.p4"_s}).out(u"Failure [DELETE_FAILED_INTERNAL_ERROR]\n"_s);
        f.adb().on({u"uninstall"_s, u"com.example.p8"_s}).out(u"Success\n"_s).err(u"warning: stale\n"_s);
        // The reload finds only p4 left, and its label comes from the dumpsys answer.
        f.adb().on(korvantis::listing_args()).out(ops::listing({u"com.example.p4"_s}));
        f.adb().on({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.p4"_s}).out(u"nonLocalizedLabel=Four\n"_s);
        // Records the status text at the start of each command from here on.
        ops::StatusAtCommands status(f);
        qsizetype commands_at_final_box = -1;
        // Counts the commands run by the time the first box other than the question appears.
        f.dialogs().on_shown = [&](const ScriptedDialogs::Shown &box) {
            if (box.kind != BoxKind::Question)
                commands_at_final_box = f.commands.size();
        };

        f.button("uninstall_btn")->click();

        // Keepers, three uninstalls at 20 seconds each, two listings at 10, the command
        // apk_files_command(1) gives, then a 5-second label lookup for the one package left.
        QCOMPARE(f.commands, QList<Command>({
                                 cmd(korvantis::keepers_args(), 10),
                                 cmd({u"uninstall"_s, u"com.example.p1"_s}, 20),
                                 cmd({u"uninstall"_s, u"com.example.p4"_s}, 20),
                                 cmd({u"uninstall"_s, u"com.example.p8"_s}, 20),
                                 cmd(korvantis::listing_args(), 10),
                                 cmd(korvantis::listing_args(), 10),
                                 apk_files_command(1),
                                 cmd({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.p4"_s}, 5),
                             }));
        // Entry 0 belongs to the keepers query. Entries 1 to 4 are one status per package, then
        // the confirming text before the first listing.
        QCOMPARE(status.texts.mid(1, 4), QStringList({u"正在卸载 com.example.p1..."_s, u"正在卸载 com.example.p4..."_s,
                                                      u"正在卸载 com.example.p8..."_s, u"正在确认结果..."_s}));
        QCOMPARE(f.dialogs().shown.size(), 2);
        check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s,
                  u"确定要卸载以下 3 个应用？\n\nApp 01 (com.example.p1)\nApp 04 (com.example.p4)\nApp 08 (com.example.p8)"_s);
        // A failure is named, with its reason and adb's words, and the box is no plain success.
        check_box(f.dialogs().shown.at(1), BoxKind::Warning, u"部分失败"_s,
                  u"卸载完成，成功 2/3 个\n\n未成功的应用：\n"
                  u"App 04 (com.example.p4)：智慧屏拒绝了此操作。adb：Failure [DELETE_FAILED_INTERNAL_ERROR]"_s);
        // Five means keepers, the three uninstalls and the first listing ran before the result
        // box.
        QCOMPARE(commands_at_final_box, 5); // the reload comes after the box
        QCOMPARE(f.app().status_var, u"卸载完成"_s);
        // Both lists show the reloaded row with the label taken from dumpsys.
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"Four (com.example.p4)"_s});
        QCOMPARE(AppFixture::rows(f.app().backup_listbox), QStringList{u"Four (com.example.p4)"_s});
        // The reload succeeded, so the connected controls stay enabled.
        QVERIFY(f.app().disconnect_btn->isEnabled());
    }

    // A name outside Android's form never reaches the screen; it counts as a failed uninstall.
    void uninstall_of_a_name_outside_the_android_form()
    {
        AppFixture f;
        // Shaped like a package name but carrying a shell command after the semicolon.
        const QString hostile = u"com.a;reboot"_s;
        ops::fill_lists(f, {hostile, u"com.good"_s});
        AppFixture::click_rows(f.app().uninstall_listbox, {0, 1});
        // Selection passes the name through; the check happens when the uninstall runs.
        QCOMPARE(f.app().get_selected_packages(f.app().uninstall_listbox), QStringList({hostile, u"com.good"_s}));
        f.dialogs().answers = {true};
        ops::script_keepers(f);
        // Answers success to any uninstall, so only the name check can keep the hostile name from
        // the screen.
        f.adb().on({u"uninstall"_s, u"**"_s}).out(u"Success\n"_s);

        f.button("uninstall_btn")->click();

        // Command 0 is the keepers query, so the first uninstall sent is for com.good.
        QCOMPARE(f.commands.value(1), cmd({u"uninstall"_s, u"com.good"_s}, 20));
        // No argument list sent to adb contains the extra command in any form.
        for (const QStringList &call : f.adb().calls())
            QVERIFY2(!call.join(u' ').contains(u"reboot"_s), qPrintable(call.join(u' ')));
        // The hostile name is reported as not on the screen, so 1 of 2 succeeds.
        check_box(f.dialogs().shown.at(1), BoxKind::Warning, u"部分失败"_s,
                  u"卸载完成，成功 1/2 个\n\n未成功的应用：\nApp 00 (com.a;reboot)：智慧屏上没有这个应用"_s);
    }

    void uninstall_failures_data()
    {
        // Every row must fail: a lower-case word, the right word on the wrong stream, silence, and
        // a command that never ends. Only the first two quote adb's text in the reason.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("times_out");
        QTest::addColumn<QString>("reason");
        QTest::newRow("lower-case success") << u"success\n"_s << QString() << false
                                            << u"智慧屏拒绝了此操作。adb：success"_s;
        QTest::newRow("success only in error output") << QString() << u"Success\n"_s << false
                                                      << u"智慧屏没有应答。adb：Success"_s;
        QTest::newRow("both streams empty") << QString() << QString() << false << u"智慧屏没有应答"_s;
        QTest::newRow("no device: waits until the limit")
            << QString() << u"- waiting for device -\n"_s << true << u"智慧屏没有应答"_s;
    }
    void uninstall_failures()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, times_out);
        QFETCH(QString, reason);
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        AppFixture::click_rows(f.app().uninstall_listbox, {2});
        f.dialogs().answers = {true};
        ops::script_keepers(f);
        // The rule is kept so the time-out row can make it hang.
        auto &rule = f.adb().on({u"uninstall"_s, u"com.example.p2"_s}).out(out).err(err);
        if (times_out)
            rule.hangs(true);
        f.adb().on(korvantis::listing_args()).out(ops::listing({u"com.example.p2"_s}));

        f.button("uninstall_btn")->click();
        // Checked right after the click, which matters most for the row whose command hangs until
        // its limit.
        QVERIFY(f.children_gone());

        // The uninstall keeps its 20-second limit even when it hangs.
        QCOMPARE(f.commands.at(1), cmd({u"uninstall"_s, u"com.example.p2"_s}, 20));
        QCOMPARE(f.commands.at(2), cmd(korvantis::listing_args(), 10));
        QCOMPARE(f.dialogs().shown.size(), 2);
        // With no success, the box is an error with a failure title rather than a partial one, and
        // reads 0/1.
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"失败"_s,
                  u"卸载失败，成功 0/1 个\n\n未成功的应用：\nApp 02 (com.example.p2)："_s + reason);
        QCOMPARE(f.app().status_var, u"卸载失败"_s);
        // The listing still holds p2, so its row remains.
        QCOMPARE(f.app().uninstall_listbox->count(), 1);
    }

    void uninstall_without_adb()
    {
        AppFixture f;
        // A program that cannot start, so every command fails to launch.
        f.app().adb_path = ops::missing_program(f);
        ops::fill_lists(f, ten_packages());
        AppFixture::click_rows(f.app().uninstall_listbox, {0, 9});
        f.dialogs().answers = {true};

        f.button("uninstall_btn")->click();

        // Without an answer about the launcher the user's own apps may still go; nothing reached a screen.
        QCOMPARE(f.commands, QList<Command>({
                                 cmd(korvantis::keepers_args(), 10),
                                 cmd({u"uninstall"_s, u"com.example.p0"_s}, 20),
                                 cmd({u"uninstall"_s, u"com.example.p9"_s}, 20),
                                 cmd(korvantis::listing_args(), 10),
                                 cmd(korvantis::listing_args(), 10),
                             }));
        // The question, the uninstall result, then the reload's own error.
        QCOMPARE(f.dialogs().shown.size(), 3);
        // adb's words here are the platform's start-failure message, obtained the same way the
        // runner gets it.
        const QString words = u"智慧屏没有应答。adb："_s + ops::start_failure_message(f.app().adb_path);
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"失败"_s,
                  u"卸载失败，成功 0/2 个\n\n未成功的应用：\nApp 00 (com.example.p0)："_s + words
                      + u"\nApp 09 (com.example.p9)："_s + words);
        // The reload reports its own failure and turns the indicator off; the final text still stands.
        check_box(f.dialogs().shown.at(2), BoxKind::Error, u"失败"_s,
                  u"获取应用列表失败："_s + ops::start_failure_message(f.app().adb_path));
        // The reload's failure leaves the uninstall's final status in place.
        QCOMPARE(f.app().status_var, u"卸载失败"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        // The failed reload leaves the uninstall list empty.
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
    }

    // Backup --------------------------------------------------------------------------------------

    void backup_needs_a_selection_data()
    {
        QTest::addColumn<bool>("other_tab_selected");
        QTest::newRow("nothing selected") << false;
        QTest::newRow("rows selected on the uninstall tab only") << true;
    }
    void backup_needs_a_selection()
    {
        QFETCH(bool, other_tab_selected);
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        // A selection on the uninstall list does not count for backup.
        if (other_tab_selected)
            AppFixture::click_rows(f.app().uninstall_listbox, {1});
        f.app().set_status(u"before"_s);

        f.button("backup_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Warning, u"提示"_s, u"请至少选择一个要备份的应用！"_s);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    void backup_folder_chooser_cancelled()
    {
        AppFixture f;
        ops::fill_lists(f, ten_packages());
        AppFixture::click_rows(f.app().backup_listbox, {1});
        // An empty folder is how the scripted chooser reports a cancel.
        f.dialogs().folders = {QString()};
        f.app().set_status(u"before"_s);

        f.button("backup_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        // The chooser comes before any adb command, so cancelling it ends the backup with nothing
        // run and the status unchanged.
        QCOMPARE(f.dialogs().shown.at(0).kind, BoxKind::ChooseFolder);
        QCOMPARE(f.dialogs().shown.at(0).title, u"选择APK保存目录"_s);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    void backup_counts_and_writes_files_data()
    {
        // The second row adds a separator to the chosen folder. The joined file paths must come
        // out the same, and the box shows the folder as chosen.
        QTest::addColumn<bool>("trailing_separator");
        QTest::newRow("folder as chosen") << false;
        QTest::newRow("folder that ends with a separator") << true;
    }
    void backup_counts_and_writes_files()
    {
        QFETCH(bool, trailing_separator);
        AppFixture f;
        QTemporaryDir dir;
        const QString folder = dir.path() + (trailing_separator ? u"/"_s : QString());
        ops::fill_lists(f, ten_packages());
        // Clicked 8, 4, 1; the commands go in row order 1, 4, 8.
        AppFixture::click_rows(f.app().backup_listbox, {8, 4, 1});
        // The inventory from before the click, to show afterwards that no reload happened.
        const InstalledApps inventory = f.app().installed_apps_info;
        f.dialogs().folders = {folder};
        const QString p8_base = u"/data/app/p8/base.apk"_s;
        const QString p8_split = u"/data/app/p8/split_config.arm64_v8a.apk"_s;
        f.adb().on(path_query(u"com.example.p1"_s)).out(u"package:/data/app/p1-x==/base.apk\n"_s);
        f.adb()
            .on({u"pull"_s, u"/data/app/p1-x==/base.apk"_s, u"*"_s})
            .out(pulled_summary(u"/data/app/p1-x==/base.apk"_s))
            .writes(2, "apk one");
        // p4's only path ends in upper-case .APK, which the backup does not accept. p4 gets no
        // pull and fails, so the count is 2 of 3.
        f.adb().on(path_query(u"com.example.p4"_s)).out(u"package:/data/app/p4/base.APK\n"_s);
        // p8 has a base file and a split file, so it is saved as one .apks set.
        f.adb()
            .on(path_query(u"com.example.p8"_s))
            .out(u"package:/data/app/p8/base.apk\npackage:/data/app/p8/split_config.arm64_v8a.apk\n"_s);
        f.adb().on({u"pull"_s, p8_base, u"*"_s}).out(pulled_summary(p8_base)).writes(2, "PK\x03\x04 eight");
        f.adb().on({u"pull"_s, p8_split, u"*"_s}).out(pulled_summary(p8_split)).writes(2, "PK\x03\x04 arm");
        ops::StatusAtCommands status(f);

        f.button("backup_btn")->click();

        // Path queries run at 8 seconds and pulls at 30; p4 adds only its query.
        QCOMPARE(f.commands.size(), 6);
        QCOMPARE(f.commands.at(0), cmd(path_query(u"com.example.p1"_s), 8));
        QCOMPARE(f.commands.at(1).timeout, 30);
        QCOMPARE(f.commands.at(1).args.mid(0, 2), QStringList({u"pull"_s, u"/data/app/p1-x==/base.apk"_s}));
        QCOMPARE(f.commands.at(2), cmd(path_query(u"com.example.p4"_s), 8));
        QCOMPARE(f.commands.at(3), cmd(path_query(u"com.example.p8"_s), 8));
        // An app stored as several APK files: one copy per file, each with the copy's limit.
        QCOMPARE(f.commands.at(4).args.mid(0, 2), QStringList({u"pull"_s, p8_base}));
        QCOMPARE(f.commands.at(4).timeout, 30);
        QCOMPARE(f.commands.at(5).args.mid(0, 2), QStringList({u"pull"_s, p8_split}));
        QCOMPARE(f.commands.at(5).timeout, 30);
        // Each copy goes to a temporary beside its backup file, never to the file itself.
        // Joined by the platform's rules, as the tool joins them ("\" on Windows).
        const QString p1_file = korvantis::join_local_path(folder, u"com.example.p1.apk"_s);
        const QString p8_file = korvantis::join_local_path(folder, u"com.example.p8.apks"_s);
        // The pull target is p1's final file plus .part- and a varying suffix, so only the start
        // is compared.
        QVERIFY2(f.commands.at(1).args.at(2).startsWith(p1_file + u".part-"_s),
                 qPrintable(f.commands.at(1).args.at(2)));
        // The parts go into a staging folder beside the set, under their own names.
        for (int i : {4, 5}) {
            // Each part lands in the set's .parts- staging folder under the file's name on the
            // screen. Separators are normalised because the joined path may use native ones.
            const QString local = f.commands.at(i).args.at(2);
            QVERIFY2(QDir::fromNativeSeparators(local).startsWith(QDir::fromNativeSeparators(p8_file) + u".parts-"_s),
                     qPrintable(local));
            QCOMPARE(QFileInfo(local).fileName(), korvantis::device_file_name(f.commands.at(i).args.at(1)));
        }
        // Every recorded command reached the scripted adb.
        QCOMPARE(f.adb().calls().size(), 6);

        // Only the two finished files remain; the temporaries and the staging folder are gone.
        QCOMPARE(ops::tree(dir.path()), QStringList({u"com.example.p1.apk"_s, u"com.example.p8.apks"_s}));
        QCOMPARE(ops::contents(p1_file), QByteArray("apk one"));
        // set_parts reads the .apks back as pairs of part name and bytes.
        QCOMPARE(set_parts(p8_file), (QList<std::pair<QString, QByteArray>>{
                                         {u"base.apk"_s, "PK\x03\x04 eight"},
                                         {u"split_config.arm64_v8a.apk"_s, "PK\x03\x04 arm"}}));

        // The start message stays for all six commands; no per-package status is set during a
        // backup.
        QCOMPARE(status.texts, QStringList(6, u"开始备份 3 个APK..."_s));
        QCOMPARE(f.dialogs().shown.size(), 2);
        // A backup with failures still ends in an information box that counts successes out of the
        // selection.
        check_box(f.dialogs().shown.at(1), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 2/3 个APK\n保存路径："_s + folder);
        QCOMPARE(f.app().status_var, u"备份完成"_s);
        // No reload: rows, selection and inventory are as they were.
        QCOMPARE(f.app().installed_apps_info, inventory);
        QCOMPARE(
            ops::selected_rows(f.app().backup_listbox),
            QStringList({u"App 01 (com.example.p1)"_s, u"App 04 (com.example.p4)"_s, u"App 08 (com.example.p8)"_s}));
    }

    // The copy as each client reports it: the summary on standard output up to 34.0.5, on standard
    // error from 35.0.2 on (and in adb.exe, with CR LF); only the exit status tells a failed copy.
    void backup_result_rules_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("answer_err");
        QTest::addColumn<bool>("pull_expected");
        QTest::addColumn<int>("pull_exit");
        QTest::addColumn<QString>("pull_out");
        QTest::addColumn<QString>("pull_err");
        QTest::addColumn<bool>("backed_up");
        // path is a valid answer. pulled is a summary and pulled_win the same summary with CR LF.
        // missing is the client's message for an absent remote file.
        const QString path = u"package:/data/app/a/base.apk\n"_s;
        const QString pulled =
            u"/data/app/a/base.apk: 1 file pulled, 0 skipped. 30.4 MB/s (1450000 bytes in 0.045s)\n"_s;
        QString pulled_win = pulled;
        pulled_win.replace(u"\n"_s, u"\r\n"_s);
        const QString missing =
            u"adb: error: failed to stat remote object '/data/app/a/base.apk': No such file or directory\n"_s;
        // The first three rows never reach a pull: an empty answer, a line without the package:
        // prefix, and a path ending in .APK.
        QTest::newRow("empty path answer")
            << QString() << u"error: device offline\n"_s << false << 1 << QString() << QString() << false;
        QTest::newRow("answer without package:")
            << u"/data/app/a/base.apk\n"_s << QString() << false << 0 << QString() << QString() << false;
        QTest::newRow("answer ending in .APK")
            << u"package:/data/app/a/base.APK\n"_s << QString() << false << 0 << QString() << QString() << false;
        // Error output of the path query is ignored while standard output holds a usable path.
        QTest::newRow("error output of the path query is ignored")
            << path << u"WARNING: linker\n"_s << true << 0 << pulled << QString() << true;
        QTest::newRow("29/34: summary on standard output") << path << QString() << true << 0 << pulled << QString()
                                                         << true;
        QTest::newRow("35: summary on error output") << path << QString() << true << 0 << QString() << pulled << true;
        QTest::newRow("adb.exe: summary on error output, CR LF")
            << path << QString() << true << 0 << QString() << pulled_win << true;
        QTest::newRow("29/34: missing") << path << QString() << true << 1 << missing << QString() << false;
        QTest::newRow("35: missing, on error output") << path << QString() << true << 1 << QString() << missing
                                                      << false;
        // The last three rows show that a copy needs both status 0 and a summary on one of the two
        // streams.
        QTest::newRow("copy: both outputs empty") << path << QString() << true << 0 << QString() << QString() << false;
        QTest::newRow("copy: other words, no error output")
            << path << QString() << true << 0 << u"[100%] /data/app/a/base.apk\n"_s << QString() << false;
        QTest::newRow("copy: summary with a failing status") << path << QString() << true << 1 << pulled << QString()
                                                           << false;
    }
    void backup_result_rules()
    {
        QFETCH(QString, answer);
        QFETCH(QString, answer_err);
        QFETCH(bool, pull_expected);
        QFETCH(int, pull_exit);
        QFETCH(QString, pull_out);
        QFETCH(QString, pull_err);
        QFETCH(bool, backed_up);
        AppFixture f;
        QTemporaryDir dir;
        ops::fill_lists(f, {u"com.a"_s});
        AppFixture::click_rows(f.app().backup_listbox, {0});
        f.dialogs().folders = {dir.path()};
        f.adb().on(path_query(u"com.a"_s)).out(answer).err(answer_err);
        // The bytes do not start like a zip, yet a single APK still counts when status and summary
        // are right.
        f.adb().on({u"pull"_s, u"**"_s}).out(pull_out).err(pull_err).exit(pull_exit).writes(2, "apk bytes");

        f.button("backup_btn")->click();

        // Only the path query runs when its answer holds no usable path.
        QCOMPARE(f.commands.size(), pull_expected ? 2 : 1);
        QCOMPARE(f.commands.at(0), cmd(path_query(u"com.a"_s), 8));
        if (pull_expected)
            QCOMPARE(f.commands.at(1).args.at(1), u"/data/app/a/base.apk"_s);
        // The same information box appears whatever the count; only the number changes.
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 %1/1 个APK\n保存路径：%2"_s.arg(backed_up ? 1 : 0).arg(dir.path()));
        // A failed copy leaves no file behind, temporary included.
        QCOMPARE(ops::tree(dir.path()), backed_up ? QStringList{u"com.a.apk"_s} : QStringList());
        QCOMPARE(f.app().status_var, u"备份完成"_s);
    }

    // An app stored as several APK files counts once, and only when every part arrived whole; an
    // earlier set in the folder survives any failure, and nothing else is left behind.
    void backup_of_a_split_app_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("split_exit");
        QTest::addColumn<QString>("split_out");
        QTest::addColumn<QString>("split_err");
        QTest::addColumn<QByteArray>("split_bytes");
        QTest::addColumn<bool>("backed_up");
        // Paths with LF ends; the CR LF row repeats them with CR LF to show both line ends are
        // read.
        const QString lf = u"package:/data/app/s-1/base.apk\npackage:/data/app/s-1/split_config.xhdpi.apk\n"_s;
        const QString split = u"/data/app/s-1/split_config.xhdpi.apk"_s;
        const QByteArray apk("PK\x03\x04 xhdpi");
        QTest::newRow("every part copied") << lf << 0 << pulled_summary(split) << QString() << apk << true;
        QTest::newRow("CR LF line ends")
            << u"package:/data/app/s-1/base.apk\r\npackage:/data/app/s-1/split_config.xhdpi.apk\r\n"_s << 0
            << pulled_summary(split) << QString() << apk << true;
        QTest::newRow("summary on the error output (newer clients)")
            << lf << 0 << QString() << pulled_summary(split) << apk << true;
        // A missing part exits 1 and writes nothing. The not-a-zip and empty rows exit 0 with a
        // summary, so only the content check rejects them.
        QTest::newRow("second part missing")
            << lf << 1
            << u"adb: error: failed to stat remote object '/data/app/s-1/split_config.xhdpi.apk': No such file or directory\n"_s
            << QString() << QByteArray() << false;
        QTest::newRow("second part not a zip") << lf << 0 << pulled_summary(split) << QString()
                                               << QByteArray("<html>") << false;
        QTest::newRow("second part empty") << lf << 0 << pulled_summary(split) << QString() << QByteArray("")
                                           << false;
    }
    void backup_of_a_split_app()
    {
        QFETCH(QString, answer);
        QFETCH(int, split_exit);
        QFETCH(QString, split_out);
        QFETCH(QString, split_err);
        QFETCH(QByteArray, split_bytes);
        QFETCH(bool, backed_up);
        AppFixture f;
        QTemporaryDir dir;
        // An earlier file of the set's name is written first, to see whether it survives.
        const QString target = korvantis::join_local_path(dir.path(), u"com.s.apks"_s);
        ops::write_file(target, "an earlier set");
        ops::fill_lists(f, {u"com.s"_s});
        AppFixture::click_rows(f.app().backup_listbox, {0});
        f.dialogs().folders = {dir.path()};
        f.adb().on(path_query(u"com.s"_s)).out(answer);
        f.adb()
            .on({u"pull"_s, u"/data/app/s-1/base.apk"_s, u"*"_s})
            .out(pulled_summary(u"/data/app/s-1/base.apk"_s))
            .writes(2, "PK\x03\x04 base");
        // The base part always arrives whole; only the split rule varies by row.
        auto &rule = f.adb()
                         .on({u"pull"_s, u"/data/app/s-1/split_config.xhdpi.apk"_s, u"*"_s})
                         .out(split_out)
                         .err(split_err)
                         .exit(split_exit);
        // A failing copy writes nothing.
        if (split_exit == 0)
            rule.writes(2, split_bytes);

        f.button("backup_btn")->click();

        // A path query, then one pull per part, even when the second part fails.
        QCOMPARE(f.commands.size(), 3);
        QCOMPARE(f.commands.at(1).args.at(1), u"/data/app/s-1/base.apk"_s);
        QCOMPARE(f.commands.at(2).args.at(1), u"/data/app/s-1/split_config.xhdpi.apk"_s);
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 %1/1 个APK\n保存路径：%2"_s.arg(backed_up ? 1 : 0).arg(dir.path()));
        // In every row the folder holds only the set, with no staging folder or temporary left.
        QCOMPARE(ops::tree(dir.path()), QStringList{u"com.s.apks"_s});
        if (backed_up) {
            QCOMPARE(set_parts(target), (QList<std::pair<QString, QByteArray>>{
                                            {u"base.apk"_s, "PK\x03\x04 base"},
                                            {u"split_config.xhdpi.apk"_s, split_bytes}}));
        } else {
            // On failure the earlier set keeps its bytes.
            QCOMPARE(ops::contents(target), QByteArray("an earlier set"));
        }
    }

    void backup_without_adb()
    {
        AppFixture f;
        QTemporaryDir dir;
        f.app().adb_path = ops::missing_program(f);
        ops::fill_lists(f, {u"com.a"_s, u"com.b"_s});
        AppFixture::click_rows(f.app().backup_listbox, {0, 1});
        f.dialogs().folders = {dir.path()};

        f.button("backup_btn")->click();

        // Each package is still asked for its paths with the 8-second limit; the batch goes on
        // after the first failure.
        QCOMPARE(f.commands, QList<Command>({cmd(path_query(u"com.a"_s), 8), cmd(path_query(u"com.b"_s), 8)}));
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 0/2 个APK\n保存路径："_s + dir.path());
        // Nothing is written to the chosen folder.
        QCOMPARE(ops::tree(dir.path()), QStringList());
    }

    // A package name the screen reports never leads outside the chosen folder: such a package
    // fails without any adb command, and the others go on.
    void hostile_package_names_data()
    {
        QTest::addColumn<QString>("package");
        // Each of these, used as a file name, would leave the chosen folder or name a special
        // file.
        QTest::newRow("climbing path") << u"../../x"_s;
        QTest::newRow("slash") << u"a/b"_s;
        QTest::newRow("backslash") << u"a\\b"_s;
        QTest::newRow("drive letter") << u"C:x"_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("absolute") << u"/tmp/x"_s;
        QTest::newRow("device name") << u"NUL"_s;
        // Names the screen's shell would parse as more than a name.
        QTest::newRow("command after ;") << u"com.a;reboot"_s;
        QTest::newRow("command in backquotes") << u"com.a`reboot`"_s;
        QTest::newRow("quote") << u"com.a'b"_s;
        QTest::newRow("blank") << u"com.a b"_s;
    }
    void hostile_package_names()
    {
        QFETCH(QString, package);
        AppFixture f;
        QTemporaryDir root;
        // Two levels deep, so a climbing name that resolves inside root would still show in its
        // tree.
        const QString folder = root.path() + u"/inner/deep"_s;
        QVERIFY(QDir().mkpath(folder));
        ops::fill_lists(f, {package, u"com.good"_s});
        // Nothing is selected before the clicks.
        QCOMPARE(f.app().get_selected_packages(f.app().backup_listbox), QStringList());
        AppFixture::click_rows(f.app().backup_listbox, {0, 1});
        // The hostile name passes selection; the backup itself must refuse it.
        QCOMPARE(f.app().get_selected_packages(f.app().backup_listbox), QStringList({package, u"com.good"_s}));
        f.dialogs().folders = {folder};
        // A screen that answers everything, so only the name check can stop the copy.
        f.adb().on({u"shell"_s, u"pm"_s, u"path"_s, u"*"_s}).out(u"package:/data/app/x/base.apk\n"_s);
        f.adb().on({u"pull"_s, u"**"_s}).out(u"1 file pulled\n"_s).writes(2, "apk bytes");
        // The working directory's contents before the click, to show nothing lands there either.
        const QStringList work_before = ops::tree(f.work_dir());

        f.button("backup_btn")->click();

        // Only com.good's query and pull ran; the hostile package led to no command.
        QCOMPARE(f.commands.size(), 2);
        QCOMPARE(f.commands.at(0), cmd(path_query(u"com.good"_s), 8));
        QCOMPARE(f.commands.at(1).args.at(0), u"pull"_s);
        QVERIFY(f.commands.at(1).args.at(2).startsWith(korvantis::join_local_path(folder, u"com.good.apk.part-"_s)));
        // No argument equals the hostile name.
        for (const QStringList &call : f.adb().calls())
            QVERIFY2(!call.contains(package), qPrintable(call.join(u' ')));
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 1/2 个APK\n保存路径："_s + folder);
        // Only the good file exists, inside the chosen folder.
        QCOMPARE(ops::tree(root.path()), QStringList({u"inner"_s, u"inner/deep"_s, u"inner/deep/com.good.apk"_s}));
        QCOMPARE(ops::tree(f.work_dir()), work_before);
    }

    // An earlier backup of the same package survives every copy that does not succeed.
    void earlier_backup_survives_data()
    {
        // how picks the pull's behaviour in the switch below.
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("backed_up");
        QTest::addColumn<QByteArray>("final");
        QTest::newRow("copy writes garbage, then reports an error") << 0 << false << QByteArray("old good apk");
        QTest::newRow("copy writes part of the file, then passes its limit")
            << 1 << false << QByteArray("old good apk");
        QTest::newRow("error on standard output only, nothing written") << 2 << false << QByteArray("old good apk");
        QTest::newRow("good copy replaces it") << 3 << true << QByteArray("new apk");
    }
    void earlier_backup_survives()
    {
        QFETCH(int, how);
        QFETCH(bool, backed_up);
        QFETCH(QByteArray, final);
        AppFixture f;
        QTemporaryDir dir;
        const QString file = korvantis::join_local_path(dir.path(), u"com.a.apk"_s);
        // An earlier good backup that every failed copy must leave intact.
        QVERIFY(ops::write_file(file, "old good apk"));
        ops::fill_lists(f, {u"com.a"_s});
        AppFixture::click_rows(f.app().backup_listbox, {0});
        f.dialogs().folders = {dir.path()};
        f.adb().on(path_query(u"com.a"_s)).out(u"package:/data/app/a/base.apk\n"_s);
        auto &pull = f.adb().on({u"pull"_s, u"/data/app/a/base.apk"_s, u"*"_s});
        switch (how) {
        case 0:
            // Writes garbage and shows progress, then reports an error on the error output.
            pull.writes(2, "\x01garbage").out(u"[ 42%] /data/app/a/base.apk\n"_s).err(u"error: device offline\n"_s);
            break;
        case 1:
            // Writes part of a zip, then hangs until the 30-second limit.
            pull.writes(2, "PK\x03\x04 half", true).out(u"[ 10%]"_s).hangs(true);
            break;
        case 2:
            // What a real adb prints when the file vanished on the screen: its error on standard output,
            // none on the error output, which the word test alone would take for a copy.
            pull.out(u"adb: error: failed to stat remote object '/data/app/a/base.apk': No such file or directory\n"_s);
            break;
        default:
            // A whole file with the summary: the only case that replaces the old backup.
            pull.writes(2, "new apk").out(pulled_summary(u"/data/app/a/base.apk"_s));
            break;
        }

        f.button("backup_btn")->click();
        // Checked right after the click, which matters for the hanging case.
        QVERIFY(f.children_gone());

        QCOMPARE(ops::contents(file), final);
        // No temporary is left beside the file in any case.
        QCOMPARE(ops::tree(dir.path()), QStringList{u"com.a.apk"_s});
        QCOMPARE(f.commands.size(), 2);
        QCOMPARE(f.commands.at(1).timeout, 30);
        // The copy targets a temporary beside the file, never the file itself.
        QVERIFY(f.commands.at(1).args.at(2).startsWith(file + u".part-"_s));
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 %1/1 个APK\n保存路径：%2"_s.arg(backed_up ? 1 : 0).arg(dir.path()));
    }

    void backup_same_package_twice_uses_one_name()
    {
        AppFixture f;
        QTemporaryDir dir;
        // The same package appears in two rows.
        ops::fill_lists(f, {u"com.a"_s, u"com.a"_s});
        AppFixture::click_rows(f.app().backup_listbox, {0, 1});
        f.dialogs().folders = {dir.path()};
        f.adb().on(path_query(u"com.a"_s)).out(u"package:/data/app/a/base.apk\n"_s);
        // Two one-shot rules: the first pull writes first and the second writes second.
        f.adb().on({u"pull"_s, u"**"_s}).times(1).writes(2, "first").out(u"1 file pulled\n"_s);
        f.adb().on({u"pull"_s, u"**"_s}).times(1).writes(2, "second").out(u"1 file pulled\n"_s);

        f.button("backup_btn")->click();

        // A query and a pull for each row.
        QCOMPARE(f.commands.size(), 4);
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"备份完成"_s,
                  u"成功备份 2/2 个APK\n保存路径："_s + dir.path());
        // Both rows save under one name, so the later copy replaces the earlier.
        QCOMPARE(ops::tree(dir.path()), QStringList{u"com.a.apk"_s});
        QCOMPARE(ops::contents(dir.filePath(u"com.a.apk"_s)), QByteArray("second"));
    }
};

// Creates the QApplication and runs every private slot, each data-driven one once per row.
QTEST_MAIN(TestBatchOps)
#include "tst_batch_ops.moc"
