// The package manager's answers beside the listing, and the answers of the commands that remove, switch
// off and bring back apps, as the screens of Android 9 to 11 word them.
#include "apps/inventory.h"
#include "apps/package_states.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

namespace {

// The stack that follows an exception's first line, as ShellCommand prints it.
const QString kFrames = u"\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
                        u"\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n"_s;

// Builds a SecurityException answer the way the shell prints it: a summary line, a blank line, the
// exception line, then the frames.
QString security(const QString &message)
{
    return u"Security exception: %1\n\njava.lang.SecurityException: %1\n"_s.arg(message) + kFrames;
}

} // namespace

class TestPackageStates : public QObject
{
    Q_OBJECT

private slots:
    void listing_answer()
    {
        // The text before the first marker is the plain listing. The lists after the @@system@@,
        // @@disabled@@ and @@all@@ markers give the states.
        const ListingAnswer answer = split_listing_answer(
            u"package:com.a\r\npackage:android\r\n@@system@@\r\npackage:android\r\npackage:com.gone\r\n"
            u"@@disabled@@\r\npackage:com.a\r\n@@all@@\r\npackage:com.a\r\npackage:com.gone\r\npackage:android\r\n"_s);
        QCOMPARE(answer.listing, u"package:com.a\r\npackage:android\r\n"_s);
        QVERIFY(answer.states.known);
        QCOMPARE(answer.states.system, (QSet<QString>{u"android"_s, u"com.gone"_s}));
        QCOMPARE(answer.states.disabled, QSet<QString>{u"com.a"_s});
        // Packages in the @@all@@ list but not in the plain listing count as removed: here only
        // com.gone.
        QCOMPARE(removed_packages(answer.states, parse_package_listing(answer.listing)), QStringList{u"com.gone"_s});

        InstalledApps apps = {{u"com.a"_s, u"A"_s}, {u"android"_s, u"Android"_s}};
        // Sets each app's system and disabled flags from the state sets.
        mark_apps(apps, answer.states);
        QVERIFY(!apps.at(0).system && apps.at(0).disabled);
        QVERIFY(apps.at(1).system && !apps.at(1).disabled);
    }

    void listing_answer_without_states_data()
    {
        QTest::addColumn<QString>("out");
        // Each row lacks complete state lists, so the states must be unknown and empty. The
        // missing @@all@@ section in the cut row is enough for this.
        QTest::newRow("an answer of the plain listing alone") << u"package:com.a\npackage:com.b\n"_s;
        QTest::newRow("the last list cut off") << u"package:com.a\n@@system@@\n@@disabled@@\npackage:com.b\n"_s;
        QTest::newRow("empty") << QString();
    }
    void listing_answer_without_states()
    {
        QFETCH(QString, out);
        const ListingAnswer answer = split_listing_answer(out);
        QVERIFY(!answer.states.known);
        QVERIFY(answer.states.system.isEmpty() && answer.states.with_removed.isEmpty());
        // Whatever the answer, the listing is a marker-free prefix of it.
        QVERIFY(out.startsWith(answer.listing));
        QVERIFY(!answer.listing.contains(u"@@"_s));
    }

    void removed_ones_once_and_of_android_form()
    {
        PackageStates states;
        states.known = true;
        states.with_removed = {u"com.a"_s, u"com.b"_s, u"com.b"_s, u"com.x;reboot"_s, u"com.c"_s};
        // The result drops names already listed, repeats and names not of Android form, and keeps
        // the order: com.b once, then com.c.
        QCOMPARE(removed_packages(states, {u"com.a"_s}), (QStringList{u"com.b"_s, u"com.c"_s}));
    }

    void keepers_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("input_method");
        // Only a default resolve names the launcher, and only the package part before "/" is kept;
        // an input method of "null" gives none.
        QTest::newRow("launcher chosen, no input method")
            << u"priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
               u"com.android.tv.launcher/.MainActivity\n@@ime@@\nnull\n"_s
            << true << u"com.android.tv.launcher"_s << QString();
        // Several launchers with no default still count as known, but name no launcher.
        QTest::newRow("several launchers, none chosen")
            << u"priority=0 preferredOrder=0 match=0x0 specificIndex=-1 isDefault=false\n"
               u"android/com.android.internal.app.ResolverActivity\n@@ime@@\n"
               u"com.sim.tv.inputmethod/.ImeService\n"_s
            << true << QString() << u"com.sim.tv.inputmethod"_s;
        QTest::newRow("no launcher") << u"No activity found\n@@ime@@\nnull\n"_s << true << QString() << QString();
        // With no answer at all, the launcher is unknown.
        QTest::newRow("no answer") << QString() << false << QString() << QString();
        // A launcher name not of Android form leaves the launcher unknown. The input method on the
        // CR LF line is still read.
        QTest::newRow("CR LF and a hostile name")
            << u"priority=0\r\ncom.x;reboot/.Main\r\n@@ime@@\r\ncom.ime/.I\r\n"_s << false << QString()
            << u"com.ime"_s;
    }
    void keepers()
    {
        QFETCH(QString, out);
        QFETCH(bool, known);
        QFETCH(QString, launcher);
        QFETCH(QString, input_method);
        const ScreenKeepers keepers = parse_keepers(out);
        QCOMPARE(keepers.launcher_known, known);
        QCOMPARE(keepers.launcher, launcher);
        QCOMPARE(keepers.input_method, input_method);
    }

    void keeper_reasons_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<bool>("preinstalled");
        QTest::addColumn<bool>("launcher_known");
        QTest::addColumn<QString>("reason");
        // Core packages get a fixed reason whether or not the launcher is known.
        QTest::newRow("framework") << u"android"_s << true << true << u"系统框架"_s;
        QTest::newRow("system UI") << u"com.android.systemui"_s << true << true << u"系统界面"_s;
        QTest::newRow("settings provider") << u"com.android.providers.settings"_s << true << true << u"系统设置存储"_s;
        QTest::newRow("TV settings") << u"com.android.tv.settings"_s << true << true << u"设置"_s;
        QTest::newRow("package installer") << u"com.google.android.packageinstaller"_s << true << true
                                           << u"软件包安装程序"_s;
        QTest::newRow("permission controller") << u"com.android.permissioncontroller"_s << true << true
                                               << u"权限控制器"_s;
        QTest::newRow("current launcher") << u"com.sim.home"_s << true << true << u"当前桌面"_s;
        // The current input method is kept even when it is not preinstalled.
        QTest::newRow("current input method") << u"com.sim.ime"_s << false << true << u"当前输入法"_s;
        QTest::newRow("another launcher may go") << u"com.sim.oldhome"_s << true << true << QString();
        // With the launcher unknown, any preinstalled app is kept with a reason, since it could be
        // the launcher; the user's own apps get no reason.
        QTest::newRow("launcher unknown: no preinstalled app")
            << u"com.sim.weather"_s << true << false << u"无法确认它不是当前桌面"_s;
        QTest::newRow("launcher unknown: the user's own may go") << u"com.own"_s << false << false << QString();
    }
    void keeper_reasons()
    {
        QFETCH(QString, package);
        QFETCH(bool, preinstalled);
        QFETCH(bool, launcher_known);
        QFETCH(QString, reason);
        ScreenKeepers keepers;
        keepers.launcher_known = launcher_known;
        // The launcher is named only in rows where it is known.
        keepers.launcher = launcher_known ? u"com.sim.home"_s : QString();
        keepers.input_method = u"com.sim.ime"_s;
        QCOMPARE(keeper_reason(package, preinstalled, keepers).value_or(QString()), reason);
    }

    void change_answers_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("words");
        // Each row pairs a kind of change and its answer with the expected failure, and with the
        // words quoted back from that answer.
        const int uninstall = int(ChangeKind::Uninstall), remove = int(ChangeKind::RemoveForUser),
                  disable = int(ChangeKind::Disable), enable = int(ChangeKind::Enable),
                  existing = int(ChangeKind::InstallExisting);
        QTest::newRow("uninstalled") << uninstall << u"Success\n"_s << QString() << int(ChangeFailure::None)
                                     << u"Success"_s;
        QTest::newRow("refused") << uninstall << u"Failure [DELETE_FAILED_INTERNAL_ERROR]\n"_s << QString()
                                 << int(ChangeFailure::Protected) << u"Failure [DELETE_FAILED_INTERNAL_ERROR]"_s;
        QTest::newRow("device administrator") << remove << u"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n"_s
                                              << QString() << int(ChangeFailure::Admin)
                                              << u"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"_s;
        QTest::newRow("restriction") << remove << u"Failure [DELETE_FAILED_USER_RESTRICTED]\n"_s << QString()
                                     << int(ChangeFailure::Restricted) << u"Failure [DELETE_FAILED_USER_RESTRICTED]"_s;
        QTest::newRow("not for this user") << remove << u"Failure [not installed for 0]\n"_s << QString()
                                           << int(ChangeFailure::NotFound) << u"Failure [not installed for 0]"_s;
        QTest::newRow("switched off") << disable << u"Package com.a new state: disabled-user\n"_s << QString()
                                      << int(ChangeFailure::None) << u"Package com.a new state: disabled-user"_s;
        // A switch-off whose new state is still "enabled" counts as refused, though nothing
        // reported an error.
        QTest::newRow("still on") << disable << u"Package com.a new state: enabled\n"_s << QString()
                                  << int(ChangeFailure::Refused) << u"Package com.a new state: enabled"_s;
        // For exception answers the quoted words are the summary line, without the frames.
        QTest::newRow("protected") << disable << QString() << security(u"Cannot disable a protected package: com.a"_s)
                                   << int(ChangeFailure::Protected)
                                   << u"Security exception: Cannot disable a protected package: com.a"_s;
        QTest::newRow("shell refused") << enable << QString()
                                       << security(u"Shell cannot change component state for com.a/null to 1"_s)
                                       << int(ChangeFailure::ShellRefused)
                                       << u"Security exception: Shell cannot change component state for com.a/null to 1"_s;
        // On Android 9 and 10 the summary line differs, so the words are the java exception line
        // that follows it, and both mean the package is unknown.
        QTest::newRow("unknown, Android 9")
            << enable << QString()
            << u"\nException occurred while dumping:\njava.lang.IllegalArgumentException: Unknown package: com.a\n"_s + kFrames
            << int(ChangeFailure::NotFound) << u"java.lang.IllegalArgumentException: Unknown package: com.a"_s;
        QTest::newRow("unknown, Android 10")
            << disable << QString()
            << u"\nException occurred while executing:\njava.lang.IllegalArgumentException: Unknown package: com.a\n"_s + kFrames
            << int(ChangeFailure::NotFound) << u"java.lang.IllegalArgumentException: Unknown package: com.a"_s;
        QTest::newRow("enabled") << enable << u"Package com.a new state: enabled\n"_s << QString()
                                 << int(ChangeFailure::None) << u"Package com.a new state: enabled"_s;
        QTest::newRow("brought back") << existing << u"Package com.a installed for user: 0\n"_s << QString()
                                      << int(ChangeFailure::None) << u"Package com.a installed for user: 0"_s;
        QTest::newRow("nothing to bring back")
            << existing << u"android.content.pm.PackageManager$NameNotFoundException: Package com.a doesn't exist\n"_s
            << QString() << int(ChangeFailure::NotFound)
            << u"android.content.pm.PackageManager$NameNotFoundException: Package com.a doesn't exist"_s;
        // The timeout text on stderr means no answer, and it is not quoted back.
        QTest::newRow("time-out") << remove << QString() << u"命令执行超时"_s << int(ChangeFailure::NoAnswer) << QString();
        // A missing device also means no answer, but its line is quoted.
        QTest::newRow("screen gone, 35.0.2") << uninstall << QString() << u"adb: device '10.0.0.1:5555' not found\n"_s
                                             << int(ChangeFailure::NoAnswer)
                                             << u"adb: device '10.0.0.1:5555' not found"_s;
    }
    void change_answers()
    {
        QFETCH(int, kind);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, failure);
        QFETCH(QString, words);
        // Result built directly from the out and err strings of the row.
        const AdbResult answer{out, err};
        QCOMPARE(int(judge_change_answer(ChangeKind(kind), answer)), failure);
        QCOMPARE(answer_words(answer), words);
    }

    void outcome_text()
    {
        // Success count over total, appended to the given heading.
        QCOMPARE(change_outcome_text(u"卸载完成"_s, 3, 3, {}), u"卸载完成，成功 3/3 个"_s);
        // None succeeded: worded as a failure, in the box and the status line alike.
        QCOMPARE(change_outcome_text(u"卸载完成"_s, 0, 3, {}), u"卸载失败，成功 0/3 个"_s);
        // When none of a nonzero count succeeds, the heading turns into its failure form. 1/2 and
        // 0/0 keep the given heading.
        QCOMPARE(change_outcome_heading(u"停用完成"_s, 0, 1), u"停用失败"_s);
        QCOMPARE(change_outcome_heading(u"清单已应用"_s, 0, 2), u"清单应用失败"_s);
        QCOMPARE(change_outcome_heading(u"恢复完成"_s, 1, 2), u"恢复完成"_s);
        QCOMPARE(change_outcome_heading(u"撤销完成"_s, 0, 0), u"撤销完成"_s);
        // A failure line holds the app's row text, a reason chosen by the failure kind, and then
        // the adb words.
        const QString line = failure_line(u"天气 [系统] (com.sim.weather)"_s, ChangeFailure::Admin,
                                          u"Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"_s);
        QCOMPARE(line, u"天气 [系统] (com.sim.weather)：是设备管理器应用。adb：Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]"_s);
        // The failure lines follow the count after a blank line and a heading line.
        QCOMPARE(change_outcome_text(u"停用完成"_s, 1, 2, {line}),
                 u"停用完成，成功 1/2 个\n\n未成功的应用：\n"_s + line);
        // With no answer and no words, the adb part is left out.
        QCOMPARE(failure_line(u"x (a)"_s, ChangeFailure::NoAnswer, QString()), u"x (a)：智慧屏没有应答"_s);
        // The quoted words are capped at 200 characters.
        QCOMPARE(answer_words({QString(200, u'a') + u"bbb"_s, QString()}).size(), 200);
    }
};

QTEST_GUILESS_MAIN(TestPackageStates)
#include "tst_package_states.moc"
