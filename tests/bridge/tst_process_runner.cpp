/*
 * Tests adb child processes run through the app's run_adb_command and korvantis::run_child, using
 * a scripted adb whose answers each test sets up per argument list through AppFixture. They check
 * how raw output bytes become text, and that arguments reach the child exactly as given. They also
 * check that time-outs and cancellation end the run at once and leave no child running. The
 * fixture's recorded commands, calls and pids let each test see what was asked, what the child
 * received, and whether the child is gone.
 */
#include "app_fixture.h"
#include "bridge/process_runner.h"
#include "test_files.h"
#include "test_platform.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestProcessRunner : public QObject
{
    Q_OBJECT

private slots:
    // CR LF and a lone CR both become LF. Bytes that do not decode make only that stream's text
    // empty, and a non-zero exit leaves both texts as they are.
    void outputs_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("stdout_text");
        QTest::addColumn<QString>("stderr_text");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << 0 << QString() << QString();
        QTest::newRow("both streams, non-zero exit")
            << QByteArray("Performing Push Install\n") << QByteArray("error: no devices/emulators found\n") << 255
            << u"Performing Push Install\n"_s << u"error: no devices/emulators found\n"_s;
        QTest::newRow("crlf and lone cr") << QByteArray("package:a\r\npackage:b\r") << QByteArray("x\r\ny") << 0
                                          << u"package:a\npackage:b\n"_s << u"x\ny"_s;
        QTest::newRow("utf-8 text") << QByteArray("nonLocalizedLabel=\xE8\xA7\x86\xE9\xA2\x91\n") << QByteArray() << 0
                                    << u"nonLocalizedLabel=视频\n"_s << QString();
        QTest::newRow("undecodable stdout only") << QByteArray("\xCA\xD3\xC6\xB5") << QByteArray("warn\n") << 1
                                                 << QString() << u"warn\n"_s;
        QTest::newRow("undecodable stderr only") << QByteArray("ok\n") << QByteArray("\xFF\xFE") << 0 << u"ok\n"_s
                                                 << QString();
    }
    void outputs()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exit_code);
        QFETCH(QString, stdout_text);
        QFETCH(QString, stderr_text);
        // Only rows that expect an empty text pass their bytes to SKIP_IF_THE_SYSTEM_DECODES. Rows
        // with an expected non-empty text always run.
        if (stdout_text.isEmpty())
            SKIP_IF_THE_SYSTEM_DECODES(out);
        if (stderr_text.isEmpty())
            SKIP_IF_THE_SYSTEM_DECODES(err);
        AppFixture f;
        f.adb().on({u"devices"_s}).out_bytes(out).err_bytes(err).exit(exit_code);
        const AdbResult result = f.app().run_adb_command({u"devices"_s}, 5);
        QCOMPARE(result.stdout_text, stdout_text);
        QCOMPARE(result.stderr_text, stderr_text);
        // The command is recorded with the exact arguments and the 5 passed as the limit.
        QCOMPARE(f.commands, QList<AppFixture::Command>({{{u"devices"_s}, 5}}));
    }

    // On Windows the list becomes one command line, which adb's C run-time splits again by its rules
    // for quotes and backslashes.
    void arguments_arrive_whole_data()
    {
        // The rows target what is hardest to rebuild from one command line: empty arguments,
        // trailing backslashes, backslash runs before quotes, doubled quotes, and characters the
        // shell treats specially.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("spaces, empty, shell characters")
            << QStringList{u"push"_s, u"/tmp/my file 文件.txt"_s, u"/sdcard/a b/"_s, u""_s, u"'\"$HOME;|"_s};
        QTest::newRow("windows path with a trailing backslash")
            << QStringList{u"push"_s, u"C:\\Users\\李 雷\\"_s, u"C:\\dir\\"_s, u"/sdcard/"_s};
        QTest::newRow("quotes and backslashes")
            << QStringList{u"shell"_s, u"\"quoted\""_s, u"a\\\"b"_s, u"a\\\\\"b c"_s, u"\\\\server\\share"_s, u"x\"\"y"_s};
        QTest::newRow("tabs, percent, carets") << QStringList{u"a\tb"_s, u"%PATH%"_s, u"^&<>"_s, u"中文"_s};
    }
    void arguments_arrive_whole()
    {
        QFETCH(QStringList, args);
        AppFixture f;
        f.adb().on(args).out(u"matched\n"_s);
        QCOMPARE(f.app().run_adb_command(args, 5).stdout_text, u"matched\n"_s);
        // Exactly one call must arrive, equal to the list, with nothing split, merged or dropped,
        // including the empty argument.
        QCOMPARE(f.adb().calls(), QList<QStringList>{args});
    }

    // The scripted adb prints partial output and then hangs. After the limit, that partial output
    // is discarded and standard error holds only the time-out message.
    void time_out_kills_the_child()
    {
        AppFixture f;
        f.adb().on({u"uninstall"_s, u"com.x"_s}).out(u"partial output\n"_s).err(u"- waiting for device -\n"_s)
            .hangs(true);
        const AdbResult result = f.app().run_adb_command({u"uninstall"_s, u"com.x"_s}, 20);
        QCOMPARE(result.stdout_text, QString());
        QCOMPARE(result.stderr_text, u"命令执行超时"_s);
        const QList<qint64> pids = f.adb().pids();
        QCOMPARE(pids.size(), 1);
        // The single recorded pid must no longer be running, so the time-out killed the child
        // instead of abandoning it.
        QVERIFY(!testplatform::process_running(pids.first()));
    }

    // A cancel ends the run at once and kills its child; a run after it starts no child at all.
    void cancel_kills_the_child()
    {
        AppFixture f;
        f.adb().on({u"pull"_s, u"*"_s, u"*"_s}).out(u"partial\n"_s).hangs(true);
        korvantis::Cancellation cancel;
        QTimer poll;
        // Polling every 20 ms until the child has recorded its call makes the cancel reach a
        // running child, not a run that has not yet started.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (f.adb().calls().isEmpty())
                return;
            poll.stop();
            cancel.request();
        });
        poll.start(20);
        const korvantis::ChildRun run{f.app().adb_path, {u"pull"_s, u"/a"_s, u"/b"_s}, 120'000,
                                      korvantis::Capture::AdbText, 0, &cancel, {}, {}};
        QElapsedTimer clock;
        clock.start();
        const korvantis::ChildOutcome outcome = korvantis::run_child(run);
        QCOMPARE(outcome.kind, korvantis::ChildOutcome::Kind::Cancelled);
        QCOMPARE(outcome.result.stdout_text, QString());
        QCOMPARE(outcome.result.stderr_text, u"已取消"_s);
        // Far below the child's ten minutes, however slowly it started.
        QVERIFY2(clock.elapsed() < 120'000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f.adb().pids().size(), 1);
        QVERIFY(!testplatform::process_running(f.adb().pids().first()));

        // While the cancel is still requested, a new run returns Cancelled at once, and the call
        // count staying at 1 proves no child started.
        QCOMPARE(korvantis::run_child(run).kind, korvantis::ChildOutcome::Kind::Cancelled);
        QCOMPARE(f.adb().calls().size(), 1);
        // Only after reset() and with the rules cleared is the same run expected to finish
        // normally.
        cancel.reset();
        f.adb().clear_rules();
        QCOMPARE(korvantis::run_child(run).kind, korvantis::ChildOutcome::Kind::Finished);
    }

    // The product's own limit, on the steady clock: never before it, and long before the child would
    // end by itself (ten minutes).
    void the_limit_is_kept_on_the_steady_clock()
    {
        AppFixture f;
        // run_deadline is set back to its empty value before this run.
        f.app().run_deadline = {};
        f.adb().on({u"uninstall"_s, u"com.x"_s}).out(u"partial output\n"_s).hangs(true);
        QElapsedTimer clock;
        clock.start();
        const AdbResult result = f.app().run_adb_command({u"uninstall"_s, u"com.x"_s}, 2);
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(result.stderr_text, u"命令执行超时"_s);
        // The 2-second limit must not end early; 1900 leaves room for timer granularity. The upper
        // bound of 60000 shows the child was stopped long before it would end by itself.
        QVERIFY2(elapsed >= 1900 && elapsed < 60'000, qPrintable(QString::number(elapsed)));
        QVERIFY(f.children_gone());
    }

    void missing_program()
    {
        AppFixture f;
        // The path lies in the fixture's directory but names no file. Standard error must carry
        // the platform's missing-file message, and no call may be recorded.
        f.app().adb_path = f.adb().dir() + u"/no-such-adb"_s;
        const AdbResult result = f.app().run_adb_command({u"devices"_s}, 5);
        QCOMPARE(result.stdout_text, QString());
        QVERIFY2(result.stderr_text.contains(testplatform::missing_file_message()), qPrintable(result.stderr_text));
        QVERIFY(f.adb().calls().isEmpty());
    }

    // Windows: through CreateProcess with STARTF_USESHOWWINDOW, SW_HIDE and CREATE_NO_WINDOW, so no
    // console window opens; Linux: with only the standard descriptors.
    void start_settings()
    {
        AppFixture f;
        const QString report = f.adb().dir() + u"/start.txt"_s;
        // The scripted adb writes how it was started to the report file. The file must hold
        // exactly the platform's kCleanStart followed by a newline.
        f.adb().on({u"devices"_s}).out(u"List of devices attached\n"_s).report_start(report);
        QCOMPARE(f.app().run_adb_command({u"devices"_s}, 5).stdout_text, u"List of devices attached\n"_s);
        QCOMPARE(testfiles::contents(report), QByteArray(testplatform::kCleanStart) + '\n');
    }

    void default_limit_is_ten_seconds()
    {
        AppFixture f;
        // With no limit argument, run_adb_command records 10. value(0) yields a default Command if
        // nothing was recorded, so the comparison fails without crashing.
        f.app().run_adb_command({u"version"_s});
        QCOMPARE(f.commands.value(0).timeout, 10);
    }
};

QTEST_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
