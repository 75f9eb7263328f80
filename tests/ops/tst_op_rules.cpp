// The decisions of the device operations, without a window: success words, failure texts, the APK
// location from a path answer, the backup file's name and path, the staged backup file, and the APK
// taken from a drop.
#include "apps/batch_rules.h"
#include "apps/staged_file.h"
#include "bridge/connect_rules.h"
#include "transfer/transfer_rules.h"

#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

// Registering PathStyle as a metatype lets join_local_path_data declare a PathStyle column and
// lets QFETCH read it back; without it, QTest cannot hold the enum in its data table.
Q_DECLARE_METATYPE(korvantis::PathStyle)

namespace {

using testfiles::contents;
using testfiles::write_file;

// Lists every entry in `dir` by name, including hidden and system ones but not "." or "..". The
// staged-file tests compare this list to prove that no temporary ".part-" file was left behind.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Data-driven checks that feed fixed adb outputs, paths and names to the rule functions directly,
// with no window and no child process. Each `_data` slot builds the rows, and its partner slot
// fetches them and compares the result.
class TestOpRules : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so its folder is shared by every slot. dropped_apk_path
    // builds its URLs under it and creates "folder.apk" inside it.
    QTemporaryDir files_;

private slots:
    // Connecting ----------------------------------------------------------------------------------

    void connect_success_words_data()
    {
        // Only standard output is passed to connect_succeeded, so every row is a single output
        // text.
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("connected");
        QTest::newRow("connected to") << u"connected to 192.168.1.8:5555\n"_s << true;
        QTest::newRow("already connected") << u"already connected to 192.168.1.8:5555\n"_s << true;
        // The words alone count as success; no address has to follow them.
        QTest::newRow("already connected alone") << u"already connected"_s << true;
        // The match is a plain substring search: "xconnected toy" holds "connected to" and passes,
        // and earlier lines such as a server start line do not matter.
        QTest::newRow("words inside a longer line") << u"* daemon started\nxconnected toy"_s << true;
        QTest::newRow("refused") << u"failed to connect to '10.0.0.9:5555': Connection refused\n"_s << false;
        // "failed to connect to" holds "connect to" but not "connected to", so it does not count
        // as success.
        QTest::newRow("silent peer") << u"failed to connect to 127.0.0.1:5601\n"_s << false;
        QTest::newRow("adb.exe 29: connected, CR LF") << u"connected to 127.0.0.1:37105\r\n"_s << true;
        QTest::newRow("adb.exe 29: already connected, CR LF") << u"already connected to 127.0.0.1:41249\r\n"_s << true;
        QTest::newRow("adb.exe 29: refused")
            << u"cannot connect to 127.0.0.1:1: Connection refused. (10061)\r\n"_s << false;
        QTest::newRow("adb.exe 29: asks for permission") << u"failed to authenticate to 127.0.0.1:36141\r\n"_s << false;
        // The search is case-sensitive: "Connected To" and "ALREADY CONNECTED" both miss, so the
        // result is false.
        QTest::newRow("other letter case") << u"Connected To 10.0.0.9:5555\nALREADY CONNECTED\n"_s << false;
        QTest::newRow("disconnected") << u"disconnected everything\n"_s << false;
        // With empty output there is nothing to match, so the result is false.
        QTest::newRow("empty") << QString() << false;
    }
    void connect_success_words()
    {
        QFETCH(QString, out);
        QFETCH(bool, connected);
        // The result rests only on the words in the text, not on the exit status.
        QCOMPARE(connect_succeeded(out), connected);
    }

    void connect_failure_detail_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("detail");
        // A non-blank error output is chosen over standard output. Here "  error: x \n" is trimmed
        // to "error: x", and "failed to connect" is ignored.
        QTest::newRow("error output wins, trimmed") << u"failed to connect\n"_s << u"  error: x \n"_s << u"error: x"_s;
        // Trimming also strips U+3000, the ideographic space, because QString::trimmed treats it
        // as whitespace.
        QTest::newRow("standard output, trimmed")
            << u"\u3000failed to resolve host: 'tv'\n"_s << QString() << u"failed to resolve host: 'tv'"_s;
        // An error output that is only blanks does not count as an error, so the detail falls back
        // to the trimmed standard output, "empty address".
        QTest::newRow("blank error output falls through") << u"empty address\n"_s << u" \n\t"_s << u"empty address"_s;
        // Only the two ends are trimmed: "a\n\nb\n" becomes "a\n\nb", and the blank line inside
        // stays.
        QTest::newRow("inner line breaks stay") << QString() << u"a\n\nb\n"_s << u"a\n\nb"_s;
        QTest::newRow("both empty") << QString() << QString() << u"未知错误"_s;
        // When both outputs trim to nothing, the fixed text 未知错误 is returned, just as for two
        // empty strings.
        QTest::newRow("both blank") << u"\n \u3000"_s << u"\t\r\n"_s << u"未知错误"_s;
    }
    void connect_failure_detail()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, detail);
        // The two outputs go in as one {standard output, error output} pair.
        QCOMPARE(korvantis::connect_failure_detail({out, err}), detail);
    }

    // Install and push ----------------------------------------------------------------------------

    void install_success_words_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("installed");
        QTest::newRow("success after progress") << u"Performing Streamed Install\nSuccess\n"_s << QString() << true;
        QTest::newRow("success with CR LF") << u"Performing Streamed Install\r\nSuccess\r\n"_s << QString() << true;
        // Success is decided by the word on standard output; a warning on the error output does
        // not spoil it.
        QTest::newRow("success with error output") << u"Success\n"_s << u"warning\n"_s << true;
        QTest::newRow("refused: failure on error output")
            << u"Performing Streamed Install\n"_s
            << u"adb: failed to install /tmp/w/bad.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse "
               "/data/app/vmdl1873529475.tmp/base.apk: Failed to load asset path "
               "/data/app/vmdl1873529475.tmp/base.apk]\n"_s
            << false;
        // The match is case-sensitive: "success" and "SUCCESS" do not count.
        QTest::newRow("other letter case") << u"success\nSUCCESS\n"_s << QString() << false;
        QTest::newRow("adb.exe 29: refused, CR LF")
            << u"Performing Streamed Install\r\n"_s
            << u"adb: failed to install Z:\\tmp\\w\\bad.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse "
               "/data/app/vmdl1873529475.tmp/base.apk: Failed to load asset path "
               "/data/app/vmdl1873529475.tmp/base.apk]\r\n"_s
            << false;
        // A device-offline error on both streams, with no "Success" anywhere, reads as a failed
        // install.
        QTest::newRow("adb.exe 29: device offline")
            << u"Performing Push Install\r\nadb: error: failed to get feature set: device offline\r\n"_s
            << u"error: device offline\r\n"_s << false;
        // "Success" counts only on standard output; the same word on the error output alone gives
        // false.
        QTest::newRow("word only in error output") << QString() << u"Success\n"_s << false;
        QTest::newRow("both empty") << QString() << QString() << false;
    }
    void install_success_words()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, installed);
        QCOMPARE(install_succeeded({out, err}), installed);
    }

    // What each client prints for a push, exactly: 29.0.6 and 34.0.5 on standard output, 35.0.2 and
    // Google's adb.exe (CR LF, "adb.exe:") on standard error; 34.0.5 and later say "1 file pushed" also
    // for a refused push. Only the exit status and the absence of an error line tell them apart.
    void push_success_data()
    {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("pushed");
        // The path in the summary holds blanks and Chinese, to show the summary is recognised
        // whatever path text comes before it.
        const QString ok = u"/tmp/w/a b 视频.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\n"_s;
        const QString refused = u"adb: error: failed to copy '/tmp/w/a b 视频.txt' to '/system/a b 视频.txt': remote "
                                "couldn't create file: Read-only file system\n"_s;
        const QString ok_win = u"Z:/tmp/w/节目 单.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\r\n"_s;
        const QString refused_win = u"adb.exe: error: failed to copy 'Z:/tmp/w/节目 单.txt' to '/system/节目 单.txt': "
                                    "remote couldn't create file: Read-only file system\r\n"_s;
        // Each row gives an exit status, standard output, error output and the expected verdict.
        QTest::newRow("29/34: summary on standard output") << 0 << ok << QString() << true;
        QTest::newRow("35: summary on error output") << 0 << QString() << ok << true;
        QTest::newRow("adb.exe 35+: summary on error output, CR LF") << 0 << QString() << ok_win << true;
        // Debian's adb.exe 29.0.6: on standard output as on Linux, the path as given, CR LF.
        const QString ok_29 = u"Z:\\tmp\\w\\节目 单.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.023s)\r\n"_s;
        QTest::newRow("adb.exe 29: summary on standard output, CR LF") << 0 << ok_29 << QString() << true;
        QTest::newRow("adb.exe 29: refused")
            << 1
            << u"adb: error: failed to copy 'Z:\\tmp\\w\\节目 单.txt' to '/system/节目 单.txt': remote couldn't create "
               "file: Read-only file system\r\nZ:\\tmp\\w\\节目 单.txt: 0 files pushed, 0 skipped. 0.0 MB/s (6 bytes in "
               "0.020s)\r\n"_s
            << QString() << false;
        // Server start lines on the error output, with status 0 and a summary, still count as a
        // push; the error output is not taken as a failure just for being non-empty.
        QTest::newRow("adb.exe 29: cold server, start lines on error output")
            << 0 << ok_29 << u"* daemon not running; starting now at tcp:15124\r\n* daemon started successfully\r\n"_s
            << true;
        QTest::newRow("adb.exe 29: device offline")
            << 1 << u"adb: error: failed to get feature set: device offline\r\n"_s << QString() << false;
        QTest::newRow("cold server: start lines on error output")
            << 0 << ok << u"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"_s << true;
        // The client lists the error line and then "0 files pushed", so neither the summary nor
        // the status points to success.
        QTest::newRow("29: refused")
            << 1 << refused + u"/tmp/w/a b 视频.txt: 0 files pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\n"_s
            << QString() << false;
        // The summary "1 file pushed" appears, but the error line and status 1 still make this a
        // failure.
        QTest::newRow("34: refused, yet 1 file pushed") << 1 << ok + refused << QString() << false;
        QTest::newRow("35: refused, on error output") << 1 << QString() << refused + ok << false;
        QTest::newRow("adb.exe: refused, on error output") << 1 << QString() << refused_win + ok_win << false;
        // Status 0 with a summary is not enough when an error line is also present: the verdict is
        // false.
        QTest::newRow("error line with status 0") << 0 << refused + ok << QString() << false;
        // A push needs a visible summary; status 0 with silent streams is no push.
        QTest::newRow("status 0 without a summary") << 0 << QString() << QString() << false;
        // The summary words are matched case-sensitively, so "1 File Pushed" misses.
        QTest::newRow("other letter case") << 0 << u"f: 1 File Pushed, 0 skipped.\n"_s << QString() << false;
        QTest::newRow("no device") << 1 << u"adb: error: failed to get feature set: no devices/emulators found\n"_s
                                   << QString() << false;
    }
    void push_success()
    {
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, pushed);
        // The row's outputs are wrapped as a finished child with the row's exit status; the same
        // outputs are then checked again as a time-out and as a child that never started.
        QCOMPARE(push_succeeded({ChildOutcome::Kind::Finished, exit, {out, err}}), pushed);
        // A run that never finished is no copy, whatever it printed before.
        QVERIFY(!push_succeeded({ChildOutcome::Kind::TimedOut, 0, {out, u"命令执行超时"_s}}));
        // A child that failed to start is never a push, even when the row's outputs alone would
        // pass.
        QVERIFY(!push_succeeded({ChildOutcome::Kind::FailedToStart, 0, {out, err}}));
    }

    void adb_error_text_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("text");
        // The error output is returned exactly as written, trailing line break included, and
        // standard output is ignored.
        QTest::newRow("error output as written")
            << u"Performing Push Install\n"_s << u"error: no devices/emulators found\n"_s
            << u"error: no devices/emulators found\n"_s;
        // Unlike connect_failure_detail, nothing is trimmed or tested for blankness: a single
        // blank on the error output still wins over "out\n".
        QTest::newRow("blank error output still counts") << u"out\n"_s << u" "_s << u" "_s;
        // Standard output is used as written, leading blanks included, only when the error output
        // is empty.
        QTest::newRow("standard output as written") << u"  Failure [X]\n"_s << QString() << u"  Failure [X]\n"_s;
        // With both outputs empty, the caller's fallback text comes back unchanged.
        QTest::newRow("both empty") << QString() << QString() << u"<fixed>"_s;
    }
    void adb_error_text()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, text);
        // The second argument is the fallback, and it is returned only in the empty case.
        QCOMPARE(korvantis::adb_error_text({out, err}, u"<fixed>"_s), text);
    }

    void apk_extension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("apk");
        // Only the last suffix counts, and it is compared without regard to letter case.
        QTest::newRow("lower") << u"/a/b.apk"_s << true;
        QTest::newRow("upper") << u"C:\\a\\B.APK"_s << true;
        QTest::newRow("mixed") << u"b.aPk"_s << true;
        // A name that is only ".apk" still ends in the extension, so it counts.
        QTest::newRow("name is the extension") << u".apk"_s << true;
        QTest::newRow("other") << u"b.zip"_s << false;
        QTest::newRow("apk inside") << u"b.apk.bak"_s << false;
        // "xapk" is not "apk": the suffix after the last dot must be exactly those three letters.
        QTest::newRow("xapk") << u"b.xapk"_s << false;
        // Without a dot there is no extension, even though the whole name is "apk".
        QTest::newRow("no dot") << u"apk"_s << false;
    }
    void apk_extension()
    {
        QFETCH(QString, path);
        QFETCH(bool, apk);
        QCOMPARE(has_apk_extension(path), apk);
    }

    void dropped_apk_path_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("path"); // null: the drop is refused
        // Paths are built under the shared folder, which exists, so each local URL points inside a
        // real directory.
        const QString dir = files_.path();
        const auto local = [](const QString &path) { return QUrl::fromLocalFile(path); };
        // A accepted drop yields the local path in the platform's native separators: with
        // backslashes on Windows and unchanged on other systems.
        QTest::newRow("one apk") << QList<QUrl>{local(dir + u"/tv.apk"_s)}
                                 << QDir::toNativeSeparators(dir + u"/tv.apk"_s);
        QTest::newRow("upper-case extension")
            << QList<QUrl>{local(dir + u"/TV.APK"_s)} << QDir::toNativeSeparators(dir + u"/TV.APK"_s);
        QTest::newRow("blanks and Chinese in the name")
            << QList<QUrl>{local(dir + u"/我的 应用.Apk"_s)} << QDir::toNativeSeparators(dir + u"/我的 应用.Apk"_s);
        // Whether it exists is the install's check, which tells the user.
        QTest::newRow("missing file") << QList<QUrl>{local(dir + u"/gone.apk"_s)}
                                      << QDir::toNativeSeparators(dir + u"/gone.apk"_s);
#if defined(Q_OS_WIN)
        QTest::newRow("drive path, native separators")
            << QList<QUrl>{QUrl(u"file:///C:/Users/u/TV.apk"_s)} << u"C:\\Users\\u\\TV.apk"_s;
#else
        // The URL's percent-encoding is decoded, so "My%20Apps" comes back as "My Apps".
        QTest::newRow("absolute path as given")
            << QList<QUrl>{QUrl(u"file:///home/u/My%20Apps/tv.apk"_s)} << u"/home/u/My Apps/tv.apk"_s;
#endif
        QTest::newRow("another kind of file") << QList<QUrl>{local(dir + u"/tv.zip"_s)} << QString();
        QTest::newRow("apk inside the name") << QList<QUrl>{local(dir + u"/tv.apk.zip"_s)} << QString();
        // The name ends in .apk, but the path is a folder created by dropped_apk_path before the
        // lookup, so the drop is refused.
        QTest::newRow("folder named .apk") << QList<QUrl>{local(dir + u"/folder.apk"_s)} << QString();
        // A drop must hold exactly one URL; two APKs are refused, not just the first taken.
        QTest::newRow("two apks") << QList<QUrl>{local(dir + u"/a.apk"_s), local(dir + u"/b.apk"_s)} << QString();
        QTest::newRow("nothing") << QList<QUrl>{} << QString();
        // Only local file URLs are taken; a web address with an .apk name is refused.
        QTest::newRow("web address") << QList<QUrl>{QUrl(u"https://example.com/tv.apk"_s)} << QString();
        // A file URL with no path gives nothing to install and is refused.
        QTest::newRow("no path") << QList<QUrl>{QUrl(u"file:"_s)} << QString();
    }
    void dropped_apk_path()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, path);
        // This runs for every row; mkpath succeeds when the folder already exists, so later rows
        // are unaffected, and the "folder named .apk" row sees a directory.
        QVERIFY(QDir().mkpath(files_.filePath(u"folder.apk"_s)));
        const std::optional<QString> dropped = korvantis::dropped_apk_path(urls);
        // A null expected path means a refused drop: QString() is null, while every accepted row
        // carries a non-empty path.
        QCOMPARE(dropped.has_value(), !path.isNull());
        if (dropped)
            QCOMPARE(*dropped, path);
    }

    void push_remote_path_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        // The default "/sdcard/" is returned both when it is typed and when the entry is empty or
        // blank.
        QTest::newRow("default text") << u"/sdcard/"_s << u"/sdcard/"_s;
        QTest::newRow("empty") << QString() << u"/sdcard/"_s;
        // Blanks include a tab and U+3000; they trim to nothing, so the default is used.
        QTest::newRow("blanks only") << u" \t\u3000 "_s << u"/sdcard/"_s;
        // Only the ends are trimmed; the blank inside "My Movies" stays part of the remote folder.
        QTest::newRow("trimmed, inner blank kept") << u"  /sdcard/My Movies/\u3000"_s << u"/sdcard/My Movies/"_s;
    }
    void push_remote_path()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QCOMPARE(korvantis::push_remote_path(entry), remote);
    }

    // Uninstall -----------------------------------------------------------------------------------

    void uninstall_question_data()
    {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("question");
        // The question is the count, a blank line, and then the package names, one per line.
        QTest::newRow("one") << QStringList{u"com.a"_s} << u"确定要卸载以下 1 个应用？\n\ncom.a"_s;
        QTest::newRow("three, no line break after the last")
            << QStringList{u"com.b"_s, u"com.a"_s, u"com.c"_s} << u"确定要卸载以下 3 个应用？\n\ncom.b\ncom.a\ncom.c"_s;
        QStringList many;
        for (int i = 0; i < 40; ++i)
            many << u"p%1"_s.arg(i);
        // Forty names are all listed, and the count reads 40; the list is not cut short.
        QTest::newRow("no cap") << many << u"确定要卸载以下 40 个应用？\n\n"_s + many.join(u'\n');
    }
    void uninstall_question()
    {
        QFETCH(QStringList, packages);
        QFETCH(QString, question);
        QCOMPARE(korvantis::uninstall_question(packages), question);
    }

    void uninstall_success_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("removed");
        // As with install, only a case-sensitive "Success" on standard output counts as removed.
        QTest::newRow("success") << u"Success\n"_s << QString() << true;
        QTest::newRow("success with error output") << u"Success\n"_s << u"warning: x\n"_s << true;
        QTest::newRow("failure") << u"Failure [DELETE_FAILED_INTERNAL_ERROR]\n"_s << QString() << false;
        QTest::newRow("adb.exe 29: success, CR LF") << u"Success\r\n"_s << QString() << true;
        QTest::newRow("adb.exe 29: failure, CR LF") << u"Failure [DELETE_FAILED_INTERNAL_ERROR]\r\n"_s << QString() << false;
        // A waiting client that reports offline on the error output, with nothing on standard
        // output, is not a removal.
        QTest::newRow("adb.exe 29: offline, waiting")
            << QString() << u"error: device offline\r\n- waiting for device -\r\n"_s << false;
        QTest::newRow("lower case") << u"success\n"_s << QString() << false;
        QTest::newRow("only in error output") << QString() << u"Success\n"_s << false;
        // The time-out text sits on the error output, so it cannot match and the result is false.
        QTest::newRow("time-out") << QString() << u"命令执行超时"_s << false;
        QTest::newRow("both empty") << QString() << QString() << false;
    }
    void uninstall_success()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, removed);
        QCOMPARE(uninstall_succeeded({out, err}), removed);
    }

    // Backup --------------------------------------------------------------------------------------

    void device_path_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("path");
        // The "package:" marker is removed, and the trailing line break goes with the trimming.
        QTest::newRow("one path") << u"package:/data/app/com.a-1/base.apk\n"_s << true
                                  << u"/data/app/com.a-1/base.apk"_s;
        // The whole answer is trimmed before the marker is removed, including the leading U+3000
        // and both trailing line breaks.
        QTest::newRow("blanks around the whole answer")
            << u" \u3000package:/system/app/A/A.apk\n\n"_s << true << u"/system/app/A/A.apk"_s;
        // After the removal nothing is trimmed again, so the blank that followed the marker stays
        // at the front of the path.
        QTest::newRow("nothing trimmed after the removal") << u"package: /a b/x.apk"_s << true << u" /a b/x.apk"_s;
        // Every "package:" is removed, even one inside the path: "/x/package:y.apk" becomes
        // "/x/y.apk".
        QTest::newRow("every occurrence removed") << u"package:/x/package:y.apk"_s << true << u"/x/y.apk"_s;
        // Several lines keep their line breaks, giving two paths in one string, both ending in
        // .apk.
        QTest::newRow("several paths keep their line breaks")
            << u"package:/data/app/b/base.apk\npackage:/data/app/b/split_config.xxhdpi.apk\n"_s << true
            << u"/data/app/b/base.apk\n/data/app/b/split_config.xxhdpi.apk"_s;
        // The first line is an APK, but the last ends in ".dm", so the whole answer yields
        // nothing.
        QTest::newRow("several paths, last not an apk")
            << u"package:/data/app/b/base.apk\npackage:/data/app/b/b.dm\n"_s << false << QString();
        // Here the ".apk" check is case-sensitive, unlike has_apk_extension: "base.APK" is not
        // found.
        QTest::newRow("upper-case extension") << u"package:/data/app/c/base.APK\n"_s << false << QString();
        QTest::newRow("mixed-case extension") << u"package:/data/app/c/base.Apk"_s << false << QString();
        // Without the marker the answer is rejected, even though the path itself ends in .apk.
        QTest::newRow("no package: marker") << u"/data/app/c/base.apk\n"_s << false << QString();
        // The marker is matched case-sensitively; "Package:" does not count.
        QTest::newRow("marker in another case") << u"Package:/data/app/c/base.apk\n"_s << false << QString();
        // Only the marker leaves an empty path, which yields nothing.
        QTest::newRow("marker alone") << u"package:\n"_s << false << QString();
        QTest::newRow("empty") << QString() << false << QString();
    }
    void device_path()
    {
        QFETCH(QString, answer);
        QFETCH(bool, found);
        QFETCH(QString, path);
        // An empty optional means no usable path was found; the path is compared only when one was
        // found.
        const std::optional<QString> result = device_path_from_answer(answer);
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, path);
    }

    void pull_success_data()
    {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("pulled");
        const QString ok = u"/data/app/com.example.translator-1/base.apk: 1 file pulled, 0 skipped. 10.1 MB/s (12000 "
                           "bytes in 0.001s)\n"_s;
        const QString missing =
            u"adb: error: failed to stat remote object '/sdcard/nope.apk': No such file or directory\n"_s;
        // The CR LF form is built from the LF text, so the two differ only in their line ends.
        QString ok_win = ok;
        ok_win.replace(u"\n"_s, u"\r\n"_s);
        QTest::newRow("29/34: summary on standard output") << 0 << ok << QString() << true;
        QTest::newRow("35: summary on error output") << 0 << QString() << ok << true;
        QTest::newRow("adb.exe 35+: summary on error output, CR LF") << 0 << QString() << ok_win << true;
        QTest::newRow("29/34: missing") << 1 << missing << QString() << false;
        QString missing_win = missing;
        missing_win.replace(u"\n"_s, u"\r\n"_s);
        QTest::newRow("adb.exe 29: summary on standard output, CR LF") << 0 << ok_win << QString() << true;
        QTest::newRow("adb.exe 29: missing, on standard output") << 1 << missing_win << QString() << false;
        QTest::newRow("adb.exe 29: device offline")
            << 1 << u"adb: error: failed to get feature set: device offline\r\n"_s << QString() << false;
        QTest::newRow("35: missing, on error output") << 1 << QString() << missing << false;
        QTest::newRow("adb.exe: missing")
            << 1 << QString()
            << u"adb.exe: error: failed to stat remote object '/sdcard/nope.apk': No such file or "
               "directory\r\n"_s
            << false;
        QTest::newRow("connection dropped") << 1
                                            << u"adb: error: failed to copy '/data/app/a/base.apk' to "
                                               "'/tmp/a.apk': couldn't read from device\n"_s
                                            << QString() << false;
        // Progress text without the "file pulled" summary is not a pull, even with status 0.
        QTest::newRow("status 0, other output only") << 0 << u"[100%] /data/app/a/base.apk\n"_s << QString() << false;
        // A full summary with a failing status is still a failure, so both the status and the
        // summary are required.
        QTest::newRow("summary with a failing status") << 1 << ok << QString() << false;
        // Status 0 with no output at all is not taken as a pull.
        QTest::newRow("both empty") << 0 << QString() << QString() << false;
    }
    void pull_success()
    {
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, pulled);
        // The same row is checked as a finished child and then, below, as a time-out, which never
        // counts as a pull.
        QCOMPARE(pull_succeeded({ChildOutcome::Kind::Finished, exit, {out, err}}), pulled);
        QVERIFY(!pull_succeeded({ChildOutcome::Kind::TimedOut, 0, {out, u"命令执行超时"_s}}));
    }

    void plain_file_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        // Names real screens report, and harmless odd ones.
        QTest::newRow("package") << u"com.example.app"_s << true;
        QTest::newRow("one letter") << u"a"_s << true;
        QTest::newRow("underscores and digits") << u"com.a_b.c2"_s << true;
        QTest::newRow("leading dot") << u".hidden"_s << true;
        // Dots are allowed anywhere, as long as the whole name is not "." or "..".
        QTest::newRow("two dots inside") << u"a..b"_s << true;
        QTest::newRow("three dots") << u"..."_s << true;
        QTest::newRow("blanks and trailing dot") << u" a b. "_s << true;
        QTest::newRow("non-ASCII") << u"视频.应用"_s << true;
        // DEL (0x7f) and shell characters pass; only control characters below 0x20 are rejected by
        // the rows below.
        QTest::newRow("DEL and shell characters") << u"a\x7f;$&'b"_s << true;
        // Reserved device names matter only as the part before the first dot; "con" and "nul"
        // later in the name are fine.
        QTest::newRow("device name later in the name") << u"com.con.nul"_s << true;
        // "console" only begins with "con"; the part before the dot must equal the device name to
        // be rejected.
        QTest::newRow("device name as a prefix") << u"console.app"_s << true;
        // COM and LPT are rejected only with a single digit: "com10" has two, so it passes.
        QTest::newRow("COM with two digits") << u"com10.x"_s << true;
        // LPT with no digit is not a device name.
        QTest::newRow("LPT without digit") << u"lpt.x"_s << true;
        // Names that would leave the folder or are no file name on Windows or Linux.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("dot") << u"."_s << false;
        QTest::newRow("dot dot") << u".."_s << false;
        QTest::newRow("climbing path") << u"../../x"_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("absolute") << u"/etc/x"_s << false;
        QTest::newRow("backslash") << u"a\\b"_s << false;
        QTest::newRow("climbing with backslashes") << u"..\\..\\x"_s << false;
        QTest::newRow("drive letter") << u"C:x"_s << false;
        QTest::newRow("stream colon") << u"a:b"_s << false;
        // The literal's range includes its closing null char16_t, which the `if` skips; each
        // forbidden character gets its own row, named through addRow's format.
        for (const char16_t c : u"<>\"|?*") {
            if (c)
                QTest::addRow("forbidden %c", char(c)) << u"a"_s + QChar(c) + u"b"_s << false;
        }
        // A NUL inside the name is rejected, apart from the null skipped in the loop above.
        QTest::newRow("NUL character") << u"a"_s + QChar(0) + u"b"_s << false;
        QTest::newRow("tab") << u"a\tb"_s << false;
        QTest::newRow("line feed") << u"a\nb"_s << false;
        QTest::newRow("U+001F") << u"a\x1f"_s << false;
        QTest::newRow("CON") << u"CON"_s << false;
        QTest::newRow("nul lower case") << u"nul"_s << false;
        QTest::newRow("Aux with extensions") << u"Aux.foo.bar"_s << false;
        // Blanks before the dot are ignored when the stem is compared, so "prn  " still counts as
        // PRN.
        QTest::newRow("device name with blanks before the dot") << u"prn  .x"_s << false;
        QTest::newRow("COM1") << u"com1.example"_s << false;
        // COM followed by the digit 0 is rejected too, as are digits 1 to 9.
        QTest::newRow("COM0") << u"COM0"_s << false;
        QTest::newRow("LPT9") << u"lpt9.x"_s << false;
        // A superscript digit after COM or LPT also makes a device name.
        QTest::newRow("COM superscript") << u"COM\u00b9"_s << false;
        QTest::newRow("LPT superscript") << u"lpt\u00b3.a"_s << false;
        // Device names are matched in any letter case, here "conin$" for CONIN$.
        QTest::newRow("CONIN$") << u"conin$"_s << false;
        QTest::newRow("CONOUT$") << u"CONOUT$.x"_s << false;
    }
    void plain_file_name()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(is_plain_file_name(name), plain);
    }

    void join_local_path_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("path");
        // The POSIX style adds "/" between the folder and the name unless the folder already ends
        // in "/".
        QTest::newRow("posix") << u"/home/u/backup"_s << PathStyle::Posix << u"/home/u/backup/a.apk"_s;
        QTest::newRow("posix, ends with a separator")
            << u"/home/u/backup/"_s << PathStyle::Posix << u"/home/u/backup/a.apk"_s;
        // The root "/" already ends in the separator, giving "/a.apk" rather than "//a.apk".
        QTest::newRow("posix root") << u"/"_s << PathStyle::Posix << u"/a.apk"_s;
        // A backslash is an ordinary character in POSIX style, so "/" is still added after it.
        QTest::newRow("posix: backslash is no separator") << u"/x\\"_s << PathStyle::Posix << u"/x\\/a.apk"_s;
        // The Windows style adds a backslash, even after a folder written with forward slashes,
        // giving "C:/Users/u\\a.apk".
        QTest::newRow("windows, Qt form") << u"C:/Users/u"_s << PathStyle::Windows << u"C:/Users/u\\a.apk"_s;
        // In Windows style, a folder ending in either "/" or "\\" gets no extra separator.
        QTest::newRow("windows, ends with slash") << u"C:/Users/u/"_s << PathStyle::Windows << u"C:/Users/u/a.apk"_s;
        QTest::newRow("windows, ends with backslash")
            << u"C:\\Users\\u\\"_s << PathStyle::Windows << u"C:\\Users\\u\\a.apk"_s;
        QTest::newRow("windows drive root") << u"D:/"_s << PathStyle::Windows << u"D:/a.apk"_s;
        // A network share path is joined like any other folder, with one backslash added.
        QTest::newRow("windows share") << u"\\\\nas\\apk"_s << PathStyle::Windows << u"\\\\nas\\apk\\a.apk"_s;
        // An empty folder gives the bare name, with no separator in front.
        QTest::newRow("empty folder") << QString() << PathStyle::Posix << u"a.apk"_s;
    }
    void join_local_path()
    {
        QFETCH(QString, folder);
        QFETCH(PathStyle, style);
        QFETCH(QString, path);
        QCOMPARE(korvantis::join_local_path(folder, u"a.apk"_s, style), path);
    }

    // Staged backup file --------------------------------------------------------------------------

    void staged_file_reserves_beside_target()
    {
        // Each staged-file test uses its own temporary folder, so entries() sees only what that
        // test left.
        QTemporaryDir dir;
        const QString target = dir.filePath(u"com.a.apk"_s);
        QString temp;
        {
            // Constructing a StagedFile creates nothing; the file appears only on reserve().
            StagedFile staged(target);
            QVERIFY(staged.reserve());
            temp = staged.temp_path();
            // The temporary file sits beside the target, named after it with ".part-" added.
            QVERIFY2(temp.startsWith(target + u".part-"_s), qPrintable(temp));
            // Twelve extra characters: ".part-" has six, so the suffix after it is six more.
            QCOMPARE(temp.size(), target.size() + 12);
            // reserve() creates the temporary file, and it is empty.
            QCOMPARE(contents(temp), QByteArray());
            // The target itself is not created before a commit.
            QVERIFY(!QFile::exists(target));

            StagedFile other(target);
            // A second reservation for the same target succeeds and gets a different temporary
            // name, so the two do not clash.
            QVERIFY(other.reserve());
            QVERIFY(other.temp_path() != temp);
        }
        // Leaving the scope without a commit removes both temporary files, so the folder is empty
        // again.
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void staged_file_commit_replaces_earlier_copy()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(u"com.a.apk"_s);
        QVERIFY(write_file(target, "old"));
        StagedFile staged(target);
        QVERIFY(staged.reserve());
        QVERIFY(write_file(staged.temp_path(), "new"));
        // commit() moves the temporary file over an existing target and replaces its contents.
        QVERIFY(staged.commit());
        QCOMPARE(contents(target), QByteArray("new"));
        // After the commit only the target remains; the ".part-" file is gone.
        QCOMPARE(entries(dir.path()), QStringList{u"com.a.apk"_s});
    }

    void staged_file_discard_keeps_earlier_copy()
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(u"com.a.apk"_s);
        QVERIFY(write_file(target, "old"));
        {
            StagedFile staged(target);
            QVERIFY(staged.reserve());
            QVERIFY(write_file(staged.temp_path(), "half"));
        } // not committed
        // The discarded copy, "half", never reaches the target, so "old" stays.
        QCOMPARE(contents(target), QByteArray("old"));
        QCOMPARE(entries(dir.path()), QStringList{u"com.a.apk"_s});
    }

    void staged_file_tells_whether_it_is_filled()
    {
        QTemporaryDir dir;
        StagedFile staged(dir.filePath(u"com.a.apk"_s));
        // Before reserve() there is no file, so holds_data() is false.
        QVERIFY(!staged.holds_data());
        QVERIFY(staged.reserve());
        QVERIFY(!staged.holds_data()); // reserved, still empty
        QVERIFY(write_file(staged.temp_path(), "x"));
        // holds_data() turns true once the temporary file has content.
        QVERIFY(staged.holds_data());
        QVERIFY(QFile::remove(staged.temp_path()));
        // holds_data() looks at the file as it is now: once the file is deleted, the answer is
        // false again.
        QVERIFY(!staged.holds_data());
        QVERIFY(!staged.commit()); // nothing left to move
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void staged_file_cannot_reserve_in_missing_folder()
    {
        QTemporaryDir dir;
        StagedFile staged(dir.filePath(u"missing/com.a.apk"_s));
        // Without the parent folder, reserve() fails and creates nothing.
        QVERIFY(!staged.reserve());
        // After a failed reservation there is no temporary path, and commit() has nothing to move.
        QVERIFY(staged.temp_path().isEmpty());
        QVERIFY(!staged.commit());
        QCOMPARE(entries(dir.path()), QStringList());
    }

    void staged_file_failed_commit_leaves_target()
    {
        // A folder where the backup file should go cannot be replaced by a file.
        QTemporaryDir dir;
        const QString target = dir.filePath(u"com.a.apk"_s);
        // The target path is a directory holding a file, which the commit must not disturb.
        QVERIFY(QDir().mkdir(target));
        QVERIFY(write_file(target + u"/inside"_s, "keep"));
        StagedFile staged(target);
        QVERIFY(staged.reserve());
        QVERIFY(write_file(staged.temp_path(), "new"));
        // The commit fails because a folder stands at the target.
        QVERIFY(!staged.commit());
        QCOMPARE(contents(target + u"/inside"_s), QByteArray("keep"));
        // After the failed commit, only the folder is left; the temporary file has not stayed
        // beside it.
        QCOMPARE(entries(dir.path()), QStringList{u"com.a.apk"_s});
    }

    void staged_file_replaces_a_link_not_its_target()
    {
        QTemporaryDir dir;
        const QString outside = dir.filePath(u"outside.txt"_s);
        QVERIFY(write_file(outside, "precious"));
        QVERIFY(QDir().mkdir(dir.filePath(u"backup"_s)));
        const QString target = dir.filePath(u"backup/com.a.apk"_s);
        // Creating a symbolic link can fail on some systems or without permission, so the test is
        // skipped there rather than failed.
        if (!QFile::link(outside, target))
            QSKIP("no symbolic links here");
        StagedFile staged(target);
        QVERIFY(staged.reserve());
        QVERIFY(write_file(staged.temp_path(), "apk"));
        QVERIFY(staged.commit());
        // The file the link pointed to keeps "precious", so the commit did not write through the
        // link.
        QCOMPARE(contents(outside), QByteArray("precious"));
        // The link itself is replaced by a regular file holding the staged content.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(contents(target), QByteArray("apk"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, since none of them needs a widget.
QTEST_GUILESS_MAIN(TestOpRules)
#include "tst_op_rules.moc"
