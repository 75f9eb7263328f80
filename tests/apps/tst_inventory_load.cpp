/*
 * Checks that load_installed_apps_with_labels drives adb through a fixed order and fills both list
 * boxes with sorted "label (package)" rows. The order is the package listing, then the APK file
 * list, then either reading runs over the APK files or one dumpsys per package. Each test scripts
 * FakeAdb with on(...) rules keyed by argument lists and runs one or more loads on an AppFixture.
 * It then compares the recorded commands with their timeouts, the status text seen as each command
 * started, the rows and any dialog shown. Recorded answers come from the :/names/ resources, so
 * the names-* cases need those files bundled.
 */
#include "app_fixture.h"
#include "test_platform.h"

#include "apps/apk_names.h"

#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Built once, before any test runs; every rule and every expected command reuses it, so the
// listing arguments are stated in one place.
const QStringList kListing = korvantis::listing_args();

// Argument list for one package's dump; the tests expect each such command with a timeout of 5.
QStringList dumpsys(const QString &package) { return {u"shell"_s, u"dumpsys"_s, u"package"_s, package}; }

QByteArray recorded(const QString &name)
{
    QFile file(u":/names/"_s + name);
    // A resource that cannot be opened yields an empty array rather than an error, which is why
    // names_from_the_apk_files first checks names-read.bin is non-empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The answers that adb gave for two apps whose APK files name them (data/README.md).
void script_recorded_screen(FakeAdb &adb)
{
    // A listing rule and a file-list rule; the file-list script is asked for with no digest, so it
    // must send the whole list.
    adb.on(kListing).out_bytes(recorded(u"names-listing.txt"_s));
    adb.on({u"exec-out"_s, korvantis::apk_files_script()}).out_bytes(recorded(u"names-files.bin"_s));
    // Both files (1,787 and 1,711 bytes, as names-files.bin lists them) come whole, from one tail.
    korvantis::ReadToken first;
    first.index = 1;
    first.last = 1792;
    // The second token copies the first, so both share the same last bound and differ only in
    // index.
    korvantis::ReadToken second = first;
    second.index = 2;
    adb.on({u"exec-out"_s, korvantis::apk_read_script(u"KV0123456789abcdef"_s, {first, second})})
        .out_bytes(recorded(u"names-read.bin"_s));
}

} // namespace

class TestInventoryLoad : public QObject
{
    Q_OBJECT

private slots:
    // Dump path: no recorded files answer this screen, so every label comes from dumpsys or from
    // the package name.
    void load_lists_labels_sorted()
    {
        AppFixture f;
        // The indented "package:" line is not taken as a package: only four dumps run and the
        // status counts to 4.
        f.adb().on(kListing).out_bytes("package:com.example.beta\r\npackage:com.example.video\r\n"
                                       "package:com.example.mytv\r\n  package:com.example.hidden\r\n"
                                       "package:com.example.alpha\r\n");
        f.adb().on(dumpsys(u"com.example.beta"_s)).out(u"Packages:\n    nonLocalizedLabel=Beta\n"_s);
        // The empty first field is passed over and the trailing space of the next one is trimmed,
        // giving the video row's label.
        f.adb().on(dumpsys(u"com.example.video"_s))
            .out_bytes("  nonLocalizedLabel=\r\n  nonLocalizedLabel=\xE8\xA7\x86\xE9\xA2\x91 \r\n");
        // A dump without the field falls back to the package's last segment with its first letter
        // upper-cased, giving "Mytv".
        f.adb().on(dumpsys(u"com.example.mytv"_s)).out(u"Unable to find package\n"_s);
        // Text on stderr does not throw away the label on stdout, and the label's lower case is
        // kept.
        f.adb().on(dumpsys(u"com.example.alpha"_s)).out(u"nonLocalizedLabel=alpha player\n"_s).err(u"warning\n"_s);

        QStringList status_at_command;
        // Records each command together with the status text that was current when it started, so
        // the status order can be checked against the command order.
        f.app().command_observer = [&](const QStringList &args, int timeout) {
            f.commands.append({args, timeout});
            status_at_command.append(f.app().status_var);
        };
        f.app().load_installed_apps_with_labels();

        // The listing has a timeout of 10 and each dump 5. The file-list command goes second and
        // is told the count of packages.
        QCOMPARE(f.commands, QList<AppFixture::Command>({{kListing, 10},
                                                          apk_files_command(4),
                                                          {dumpsys(u"com.example.beta"_s), 5},
                                                          {dumpsys(u"com.example.video"_s), 5},
                                                          {dumpsys(u"com.example.mytv"_s), 5},
                                                          {dumpsys(u"com.example.alpha"_s), 5}}));
        // The list of the APK files (which this screen does not answer), then a dump per package.
        QCOMPARE(status_at_command, QStringList({u"正在加载应用列表..."_s, u"正在解析应用名称 (1/4)..."_s,
                                                 u"正在解析应用名称 (1/4)..."_s, u"正在解析应用名称 (2/4)..."_s, u"正在解析应用名称 (3/4)..."_s,
                                                 u"正在解析应用名称 (4/4)..."_s}));
        // The order is not raw code point order, since lowercase "alpha player" comes before
        // "Beta".
        const QStringList rows = {u"alpha player (com.example.alpha)"_s, u"Beta (com.example.beta)"_s,
                                  u"Mytv (com.example.mytv)"_s, u"视频 (com.example.video)"_s};
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), rows);
        QCOMPARE(AppFixture::rows(f.app().backup_listbox), rows);
        QCOMPARE(f.app().installed_apps_info.size(), 4);
        // installed_apps_info is stored in the sorted order, not the listing order: in the
        // listing, entry 3 is alpha, but here it is video.
        QCOMPARE(f.app().installed_apps_info.at(3), (InstalledApp{u"com.example.video"_s, u"视频"_s}));
        // After a successful load the status returns to the connected text.
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.dialogs().shown.isEmpty());
        // A load never changes the disconnect button.
        QVERIFY(!f.app().disconnect_btn->isEnabled());
    }

    // Dumps as Android prints them, with CR LF line ends: the label is one field of its line, and an
    // app named by its resources shows "null" there.
    void android_dumps()
    {
        // The listing answer here uses plain LF line ends while the dumps use CR LF, so both forms
        // are covered.
        AppFixture f;
        f.adb().on(kListing).out(u"package:com.example.player\npackage:com.example.launcher\n"_s);
        // The first field reads "null" and is passed over. The second keeps its inner space yet
        // stops before " icon=", so the label ends at the next field, not at the first space.
        f.adb().on(dumpsys(u"com.example.player"_s))
            .out_bytes("Activity Resolver Table:\r\n  Non-Data Actions:\r\n"
                       "      labelRes=0x7f0a0037 nonLocalizedLabel=null icon=0x7f030000 banner=0x0\r\n"
                       "    applicationInfo:\r\n"
                       "      labelRes=0x0 nonLocalizedLabel=\xE8\xA7\x86\xE9\xA2\x91 Player icon=0x7f030000 banner=0x0\r\n");
        // A dump whose only label is "null" gives the fallback label "Launcher".
        f.adb().on(dumpsys(u"com.example.launcher"_s))
            .out_bytes("      labelRes=0x7f0a0001 nonLocalizedLabel=null icon=0x7f030001\r\n");
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Launcher (com.example.launcher)"_s, u"视频 Player (com.example.player)"_s}));
    }

    // Names from the APK files in three runs and no dump; the next load takes them from the cache.
    void names_from_the_apk_files()
    {
        // File path: names are read out of the APK files in one exec-out run, with no dumpsys at
        // all.
        AppFixture f;
        QVERIFY(!recorded(u"names-read.bin"_s).isEmpty());
        script_recorded_screen(f.adb());
        // Pins the marker so the recorded read answer matches the scripted read command.
        f.app().read_marker = [] { return u"KV0123456789abcdef"_s; };
        QStringList status_at_command;
        QList<QStringList> rows_at_command;
        // Also snapshots the list box rows at each command, to see what the window shows while the
        // names are still being read.
        f.app().command_observer = [&](const QStringList &args, int timeout) {
            f.commands.append({args, timeout});
            status_at_command.append(f.app().status_var);
            rows_at_command.append(AppFixture::rows(f.app().uninstall_listbox));
        };
        f.app().load_installed_apps_with_labels();
        const QStringList rows = {u"启动器 (com.kv.fixture.activity)"_s, u"影视 (com.kv.fixture.zh)"_s};
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), rows);
        // The rows came with the list of packages, before the names: made from the packages.
        QCOMPARE(rows_at_command.value(2), QStringList({u"Activity (com.kv.fixture.activity)"_s, u"Zh (com.kv.fixture.zh)"_s}));
        // Listing, file list and a single reading run: three commands and no dump.
        QCOMPARE(f.commands.size(), 3);
        QCOMPARE(f.commands.at(1), apk_files_command(2));
        QCOMPARE(f.commands.at(2).args.first(), u"exec-out"_s);
        QCOMPARE(status_at_command, QStringList({u"正在加载应用列表..."_s, u"正在解析应用名称 (1/2)..."_s,
                                                 u"正在解析应用名称 (1/2)..."_s}));
        // The load writes the names it learnt to name_cache_path.
        QVERIFY(QFile::exists(f.app().name_cache_path));

        // A screen that now answers nothing but the listing and the files: the names are remembered.
        // The screen is asked whether its list of files still has the digest it had, and says so.
        const QString digest = korvantis::apk_files_digest(recorded(u"names-files.bin"_s));
        // The digest is 32 characters long; files_list_digests pins the accepted form.
        QCOMPARE(digest.size(), 32);
        f.adb().clear_rules();
        f.adb().on(kListing).out_bytes(recorded(u"names-listing.txt"_s));
        // With the digest passed in, the file-list script answers the recorded "unchanged" reply
        // instead of the full list.
        f.adb().on({u"exec-out"_s, korvantis::apk_files_script(digest)}).out_bytes(recorded(u"names-files-unchanged.txt"_s));
        f.commands.clear();
        // Emptying the in-memory cache and marking it unloaded means the names can only come from
        // the file written by the first load.
        f.app().name_cache = {};
        f.app().name_cache_loaded = false;
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), rows);
        // Only the listing and the digest check run: no reading run and no dump.
        QCOMPARE(f.commands.size(), 2);

        // Another screen at the same address is asked for its whole list.
        f.app().device_serial = u"127.0.0.1:5556"_s;
        f.adb().clear_rules();
        f.adb().on({u"-s"_s, u"127.0.0.1:5556"_s, u"shell"_s, u"*"_s}).out_bytes(recorded(u"names-listing.txt"_s));
        // The file-list script has no digest here: the digest from the other serial is not reused,
        // and the whole list is asked for.
        f.adb().on({u"-s"_s, u"127.0.0.1:5556"_s, u"exec-out"_s, korvantis::apk_files_script()}).out_bytes(recorded(u"names-files.bin"_s));
        f.commands.clear();
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), rows);
        // Two commands and the same labels: the cache is matched by the files themselves, not by
        // which screen they came from.
        QCOMPARE(f.commands.size(), 2);
    }

    // The answers of the listing script that say "the same list" or give a digest, and those that do not.
    void files_list_digests()
    {
        // A fixed 32-character lowercase hex value, used only as the digest being checked.
        const QString known = u"eb9531dc653b4538f50dceee4013f2a3"_s;
        // The digest is taken only from a final "digest" line, with or without a trailing newline.
        QCOMPARE(korvantis::apk_files_digest("package:/a=b\n1 2 /a\ndigest " + known.toLatin1() + '\n'), known);
        QCOMPARE(korvantis::apk_files_digest("package:/a=b\ndigest " + known.toLatin1()), known);
        // Uppercase hex, a short value, or a digest line followed by more lines all give an empty
        // digest.
        QCOMPARE(korvantis::apk_files_digest("digest EB9531DC653B4538F50DCEEE4013F2A3\n"), QString());
        QCOMPARE(korvantis::apk_files_digest("digest eb9531dc\n"), QString());
        QCOMPARE(korvantis::apk_files_digest("digest " + known.toLatin1() + "\npackage:/a=b\n"), QString());
        // "unchanged" counts only as the sole line carrying the digest that was asked about; extra
        // lines or an empty digest make it false.
        QVERIFY(korvantis::apk_files_unchanged("unchanged " + known.toLatin1() + '\n', known));
        QVERIFY(!korvantis::apk_files_unchanged("unchanged " + known.toLatin1() + "\nmore\n", known));
        QVERIFY(!korvantis::apk_files_unchanged("unchanged \n", QString()));
        // Only a digest goes into the script; anything else asks for the whole list.
        QCOMPARE(korvantis::apk_files_script(u"$(reboot)"_s), korvantis::apk_files_script());
        QVERIFY(korvantis::apk_files_script(known).contains(known));
    }

    // A reading run that passes its limit is tried again twice; then its apps go to the dump, and the
    // window goes on.
    void a_reading_run_past_its_limit_falls_back_to_the_dump()
    {
        // Every reading run hangs, so the first run and its two retries all pass their limit
        // before the dumps run.
        AppFixture f;
        f.adb().on(kListing).out_bytes(recorded(u"names-listing.txt"_s));
        f.adb().on({u"exec-out"_s, korvantis::apk_files_script()}).out_bytes(recorded(u"names-files.bin"_s));
        // Catches any other exec-out run, which here means the reading runs; the file-list rule
        // above still answers the file-list run.
        f.adb().on({u"exec-out"_s, u"*"_s}).hangs().out_bytes(recorded(u"names-read.bin"_s));
        f.adb().on(dumpsys(u"com.kv.fixture.zh"_s)).out(u"      labelRes=0x0 nonLocalizedLabel=Dumped icon=0x0 banner=0x0\n"_s);
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Activity (com.kv.fixture.activity)"_s, u"Dumped (com.kv.fixture.zh)"_s}));
        // Listing, file list, three reading runs and one dump per app. The activity app has no
        // dump rule, so it keeps its package-derived label.
        QCOMPARE(f.commands.size(), 7);
        QCOMPARE(f.app().status_var, u"已连接"_s);
        // The hung reading runs must leave no child process behind.
        QVERIFY(f.children_gone());
    }

    // What a reading run sent before its limit is kept: the whole piece names its app, and only the
    // app whose piece the limit cut is asked again, and after two more such runs goes to the dump.
    void a_reading_run_past_its_limit_keeps_what_came()
    {
        AppFixture f;
        const QByteArray answer = recorded(u"names-read.bin"_s);
        // Offset where the activity app's piece begins; 200 bytes past it, that piece is cut while
        // the zh app's earlier piece is whole.
        const qsizetype second = answer.indexOf("\n==> /data/app/com.kv.fixture.activity-1/base.apk <==");
        QVERIFY(second > 0);
        f.adb().on(kListing).out_bytes(recorded(u"names-listing.txt"_s));
        f.adb().on({u"exec-out"_s, korvantis::apk_files_script()}).out_bytes(recorded(u"names-files.bin"_s));
        // Sends the cut answer and then hangs, so each run passes its limit after giving partial
        // output.
        f.adb().on({u"exec-out"_s, u"*"_s}).out_bytes(answer.left(second + 200)).hangs(true);
        f.adb().on(dumpsys(u"com.kv.fixture.activity"_s)).out(u"      labelRes=0x0 nonLocalizedLabel=Dumped icon=0x0\n"_s);
        f.app().read_marker = [] { return u"KV0123456789abcdef"_s; };
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Dumped (com.kv.fixture.activity)"_s, u"影视 (com.kv.fixture.zh)"_s}));
        // Listing, file list, the first run, two retries for the activity app alone, and its dump:
        // six commands.
        QCOMPARE(f.commands.size(), 6);
        QVERIFY(f.children_gone());
    }

    // A listed name that the screen's shell would parse as more than a name gets no dump run: its
    // label is the fallback one.
    void names_outside_the_android_form_get_no_dump()
    {
        AppFixture f;
        // Names with ";" or "$(" are still listed and counted, but never put into a dumpsys
        // command.
        f.adb().on(kListing).out(u"package:com.a;reboot\npackage:com.$(id)\npackage:com.ok\n"_s);
        f.adb().on(dumpsys(u"com.ok"_s)).out(u"nonLocalizedLabel=OK\n"_s);
        f.app().load_installed_apps_with_labels();
        QCOMPARE(f.commands, QList<AppFixture::Command>({{kListing, 10}, apk_files_command(3), {dumpsys(u"com.ok"_s), 5}}));
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"$(id) (com.$(id))"_s, u"A;reboot (com.a;reboot)"_s, u"OK (com.ok)"_s}));
    }

    void dump_failures_fall_back_data()
    {
        // Each row is a dump answer that must end in the fallback label with no dialog: empty,
        // stderr only, bytes that do not decode, or a run that hangs before its output counts.
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("empty dump") << false << QByteArray() << QByteArray();
        QTest::newRow("error only") << false << QByteArray() << QByteArray("error: closed\n");
        QTest::newRow("undecodable dump") << false << QByteArray("nonLocalizedLabel=\xCA\xD3\n") << QByteArray();
        QTest::newRow("time-out") << true << QByteArray("nonLocalizedLabel=Late\n") << QByteArray();
    }
    void dump_failures_fall_back()
    {
        QFETCH(bool, hangs);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        // Only the undecodable row depends on the system's text decoding; the macro skips it where
        // those bytes would decode.
        if (QTest::currentDataTag() == QByteArray("undecodable dump"))
            SKIP_IF_THE_SYSTEM_DECODES(out);
        AppFixture f;
        f.adb().on(kListing).out(u"package:com.example.my_app\n"_s);
        // The "*" package matches the dump of whatever package was listed.
        auto &dump = f.adb().on(dumpsys(u"*"_s)).out_bytes(out).err_bytes(err);
        if (hangs)
            dump.hangs();
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"My_app (com.example.my_app)"_s});
        QCOMPARE(f.app().status_var, u"已连接"_s);
        QVERIFY(f.dialogs().shown.isEmpty());
    }

    void empty_listing()
    {
        AppFixture f;
        // A listing of just a newline counts as empty, not as a failure.
        f.adb().on(kListing).out(u"\n"_s);
        // Stale rows are put in first so the test can see the load clear them.
        f.app().installed_apps_info = {{u"old"_s, u"Old"_s}};
        f.app().update_listboxes();
        f.app().load_installed_apps_with_labels();
        QVERIFY(f.app().installed_apps_info.isEmpty());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(f.app().status_var, u"已连接"_s);
        // An empty listing stops after the listing: no file-list command and no dump.
        QCOMPARE(f.adb().calls().size(), 1);
    }

    void duplicates_and_equal_labels_keep_listing_order()
    {
        AppFixture f;
        // A duplicate package stays listed twice, and equal fallback labels keep the listing
        // order.
        f.adb().on(kListing).out(u"package:p.TV\npackage:p.tv\npackage:p.TV\n"_s);
        f.app().load_installed_apps_with_labels();
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox),
                 QStringList({u"Tv (p.TV)"_s, u"Tv (p.tv)"_s, u"Tv (p.TV)"_s}));
    }

    void listing_failure_data()
    {
        // Each row is a listing answer that must fail the load.
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<QString>("box_text");
        QTest::newRow("no device") << QByteArray() << QByteArray("error: no devices/emulators found\n") << false
                                   << u"获取应用列表失败：error: no devices/emulators found\n"_s;
        // Any stderr fails the listing, even beside a full stdout, and its CR LF appears as LF in
        // the box text.
        QTest::newRow("error beside a full listing") << QByteArray("package:com.a\n") << QByteArray("warning\r\n") << false
                                                     << u"获取应用列表失败：warning\n"_s;
        // A hung listing reports the timeout text after the failure prefix.
        QTest::newRow("time-out") << QByteArray("package:com.a\n") << QByteArray() << true
                                  << u"获取应用列表失败：命令执行超时"_s;
    }
    void listing_failure()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(bool, hangs);
        QFETCH(QString, box_text);
        AppFixture f;
        auto &listing = f.adb().on(kListing).out_bytes(out).err_bytes(err);
        if (hangs)
            listing.hangs();
        auto &app = f.app();
        app.installed_apps_info = {{u"old"_s, u"Old"_s}};
        app.update_listboxes();
        // The app starts out connected, so the test can see a failed listing reset it.
        app.set_connected_state(true);
        QString status_at_box;
        // Captures the status at the moment the error box appears; it is still the loading text.
        f.dialogs().on_shown = [&](const ScriptedDialogs::Shown &) { status_at_box = app.status_var; };

        app.load_installed_apps_with_labels();

        QCOMPARE(f.dialogs().shown.size(), 1);
        QCOMPARE(f.dialogs().shown[0].kind, BoxKind::Error);
        QCOMPARE(f.dialogs().shown[0].title, u"失败"_s);
        QCOMPARE(f.dialogs().shown[0].text, box_text);
        QCOMPARE(status_at_box, u"正在加载应用列表..."_s);
        // After the failure the status is the disconnected text, the disconnect button is off,
        // both lists are empty, and no command follows the listing.
        QCOMPARE(app.status_var, u"未连接"_s);
        QVERIFY(!app.disconnect_btn->isEnabled());
        QVERIFY(app.installed_apps_info.isEmpty());
        QCOMPARE(app.uninstall_listbox->count(), 0);
        QCOMPARE(app.backup_listbox->count(), 0);
        QCOMPARE(f.adb().calls().size(), 1);
    }

    void missing_adb_fails_the_listing()
    {
        AppFixture f;
        // A path inside the fake adb directory that does not exist, so starting adb fails.
        f.app().adb_path = f.adb().dir() + u"/missing-adb"_s;
        f.app().load_installed_apps_with_labels();
        QCOMPARE(f.dialogs().shown.size(), 1);
        QVERIFY(f.dialogs().shown[0].text.startsWith(u"获取应用列表失败："_s));
        // The box carries the platform's own missing-file message after the listing failure
        // prefix.
        QVERIFY(f.dialogs().shown[0].text.contains(testplatform::missing_file_message()));
    }

    void both_refresh_buttons_load()
    {
        AppFixture f;
        f.adb().on(kListing).out(u"package:com.a\n"_s);
        QTest::mouseClick(f.button("backup_refresh_btn"), Qt::LeftButton);
        QCOMPARE(AppFixture::rows(f.app().backup_listbox), QStringList{u"A (com.a)"_s});
        // The rules are replaced between clicks, so the second row proves the second button ran a
        // new listing.
        f.adb().clear_rules();
        f.adb().on(kListing).out(u"package:com.b\n"_s);
        QTest::mouseClick(f.button("uninstall_refresh_btn"), Qt::LeftButton);
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"B (com.b)"_s});
        QCOMPARE(f.app().status_var, u"已连接"_s);
    }
};

// The full application macro, since the tests build widgets and send mouse clicks.
QTEST_MAIN(TestInventoryLoad)
#include "tst_inventory_load.moc"
