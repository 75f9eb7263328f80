/*
 * Tests how the tool picks its adb program. choose_adb gets an AdbSearch (Windows flag, ADB
 * variable, own folder, working folder), a predicate for "this path is a program file" and a PATH
 * lookup, so its order is checked without touching the disk. where_matches and first_path_match
 * read the output of Windows' `where`, and adb_search_places writes the list of places looked in.
 * locate_adb runs against real files: those tests change the ADB variable through ScopedVariable
 * and the current folder through QDir::setCurrent. Tests for one platform skip on the other.
 */
#include "bridge/adb_locate.h"

#include "fake_adb.h"
#include "test_platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

// Registered so both types can be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(korvantis::AdbSource)
Q_DECLARE_METATYPE(korvantis::AdbSearch)

namespace {

// An empty variable stands for ADB being unset; the places test shows it as "未设置".
AdbSearch windows_search(const QString &variable = {})
{
    return {true, variable, u"C:\\Tools\\Korvantis"_s, u"D:\\Downloads"_s};
}
// The same search with the Windows flag off; the Linux rows show that its folders are never used.
AdbSearch linux_search(const QString &variable = {})
{
    return {false, variable, u"/opt/korvantis"_s, u"/home/u"_s};
}

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedVariable
{
public:
    // Records the old value and whether the variable existed before overwriting it, so the
    // destructor can tell a variable that was set but empty from one that was never set.
    ScopedVariable(const char *name, const QString &value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name_, value.toUtf8());
    }
    ~ScopedVariable()
    {
        // Puts back exactly the earlier state: the old bytes if the variable existed, otherwise
        // removes it.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Points at the caller's string, which must outlive the object; every call here passes a
    // literal.
    const char *name_;
    QByteArray old_;
    bool had_;
};

} // namespace

class TestAdbLocate : public QObject
{
    Q_OBJECT

private slots:
    // The order, on each platform: what exists, what PATH gives, and the program chosen. PATH is asked
    // only when the steps before it found nothing.
    void order_data()
    {
        QTest::addColumn<AdbSearch>("search");
        QTest::addColumn<QStringList>("programs"); // the full paths that are program files
        QTest::addColumn<QString>("on_path");      // what the PATH search gives ("" nothing)
        QTest::addColumn<QString>("program");
        QTest::addColumn<AdbSource>("source");
        // Whether the PATH callback ran; the order requires that PATH is asked only after the
        // earlier steps found nothing.
        QTest::addColumn<bool>("path_asked");

        const QString own = u"C:\\Tools\\Korvantis\\adb.exe"_s;
        const QString sdk = u"C:\\Android\\platform-tools\\adb.exe"_s;
        const QString tools = u"D:\\Downloads\\platform-tools\\adb.exe"_s;
        const QString var = u"E:\\adb 29\\adb.exe"_s;
        // own, tools and var exist as files; sdk exists only as PATH's answer, so it can win only
        // through the PATH step.
        const QStringList all = {own, tools, var};
        QTest::newRow("windows: ADB before everything")
            << windows_search(var) << all << sdk << var << AdbSource::Variable << false;
        // The variable is returned in native form, so forward slashes come back as backslashes.
        QTest::newRow("windows: ADB with forward slashes")
            << windows_search(u"E:/adb 29/adb.exe"_s) << all << sdk << var << AdbSource::Variable << false;
        QTest::newRow("windows: ADB names no file, own folder next")
            << windows_search(u"E:\\gone\\adb.exe"_s) << all << sdk << own << AdbSource::OwnFolder << false;
        // Each of these four rows puts the rejected path into programs, so it fails because of its
        // form (bare, relative, drive-relative, not .exe) and not because it is missing.
        QTest::newRow("windows: ADB a bare name, not taken")
            << windows_search(u"adb.exe"_s) << (all + QStringList{u"adb.exe"_s}) << sdk << own << AdbSource::OwnFolder << false;
        QTest::newRow("windows: ADB relative, not taken")
            << windows_search(u"tools\\adb.exe"_s) << (all + QStringList{u"tools\\adb.exe"_s}) << sdk << own << AdbSource::OwnFolder
            << false;
        QTest::newRow("windows: ADB drive-relative, not taken")
            << windows_search(u"E:adb.exe"_s) << (all + QStringList{u"E:adb.exe"_s}) << sdk << own << AdbSource::OwnFolder << false;
        QTest::newRow("windows: ADB a batch file, not taken")
            << windows_search(u"E:\\x\\adb.cmd"_s) << (all + QStringList{u"E:\\x\\adb.cmd"_s}) << sdk << own
            << AdbSource::OwnFolder << false;
        // A UNC path counts as absolute and is taken.
        QTest::newRow("windows: ADB on a share")
            << windows_search(u"\\\\pc\\tools\\adb.exe"_s) << (all + QStringList{u"\\\\pc\\tools\\adb.exe"_s}) << sdk
            << u"\\\\pc\\tools\\adb.exe"_s << AdbSource::Variable << false;
        QTest::newRow("windows: own folder before PATH")
            << windows_search() << all << sdk << own << AdbSource::OwnFolder << false;
        // With the own folder empty, PATH's answer sdk beats the platform-tools copy that exists.
        QTest::newRow("windows: PATH before platform-tools")
            << windows_search() << QStringList{tools} << sdk << sdk << AdbSource::Path << true;
        QTest::newRow("windows: platform-tools last")
            << windows_search() << QStringList{tools} << QString() << tools << AdbSource::PlatformTools << true;
        // When every step fails, the bare name "adb" is left for the system to resolve at
        // start-up.
        QTest::newRow("windows: nothing, the bare name")
            << windows_search() << QStringList() << QString() << u"adb"_s << AdbSource::BareName << true;

        QTest::newRow("linux: ADB first")
            << linux_search(u"/opt/adb-35/adb"_s) << QStringList{u"/opt/adb-35/adb"_s, u"/opt/korvantis/adb"_s}
            << QString() << u"/opt/adb-35/adb"_s << AdbSource::Variable << false;
        // On Linux a rejected variable falls straight to "adb" with source Path, and the PATH
        // callback is never called.
        QTest::newRow("linux: ADB relative, not taken")
            << linux_search(u"bin/adb"_s) << QStringList{u"bin/adb"_s} << QString() << u"adb"_s << AdbSource::Path
            << false;
        // The blanks are not trimmed, so " /opt/adb " is not an absolute path and is not taken.
        QTest::newRow("linux: ADB with blanks around, not taken")
            << linux_search(u" /opt/adb "_s) << QStringList{u" /opt/adb "_s} << QString() << u"adb"_s
            << AdbSource::Path << false;
        // Linux ignores both the own folder and platform-tools, even when they hold files.
        QTest::newRow("linux: no own folder, no platform-tools, adb as PATH finds it")
            << linux_search() << QStringList{u"/opt/korvantis/adb"_s, u"/home/u/platform-tools/adb.exe"_s}
            << QString() << u"adb"_s << AdbSource::Path << false;
    }
    void order()
    {
        QFETCH(AdbSearch, search);
        QFETCH(QStringList, programs);
        QFETCH(QString, on_path);
        QFETCH(QString, program);
        QFETCH(AdbSource, source);
        QFETCH(bool, path_asked);
        bool asked = false;
        // The lambda's only side effect is setting asked, which the final QCOMPARE checks.
        const AdbChoice choice = choose_adb(
            search, [&](const QString &path) { return programs.contains(path); },
            [&]() -> std::optional<QString> {
                asked = true;
                // An empty on_path in the data means PATH found nothing.
                return on_path.isEmpty() ? std::nullopt : std::optional<QString>(on_path);
            });
        QCOMPARE(choice.program, program);
        QCOMPARE(choice.source, source);
        QCOMPARE(asked, path_asked);
    }

    void where_output_data()
    {
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("working_folder");
        QTest::addColumn<QString>("match"); // empty: nothing found
        const QString here = u"D:\\Downloads"_s;
        QTest::newRow("one match") << 0 << u"C:\\platform-tools\\adb.exe\n"_s << here << u"C:\\platform-tools\\adb.exe"_s;
        QTest::newRow("two matches, first wins")
            << 0 << u"C:\\a\\adb.exe\nD:\\b c\\adb.exe\n"_s << here << u"C:\\a\\adb.exe"_s;
        QTest::newRow("blank lines around") << 0 << u"\n  C:\\x\\adb.exe  \n\n"_s << here << u"C:\\x\\adb.exe"_s;
        // Only an adb.exe directly in the working folder is passed over; the next match is taken.
        QTest::newRow("the working folder's own passed over")
            << 0 << u"D:\\Downloads\\adb.exe\nC:\\sdk\\adb.exe\n"_s << here << u"C:\\sdk\\adb.exe"_s;
        // The working-folder comparison ignores letter case and a trailing separator, so the only
        // match is passed over and nothing is found.
        QTest::newRow("the working folder in another letter case, trailing separator")
            << 0 << u"d:\\downloads\\ADB.EXE\n"_s << u"D:\\Downloads\\"_s << QString();
        // A folder below the working folder is not the working folder, so its adb.exe is kept.
        QTest::newRow("a folder below the working folder is PATH's")
            << 0 << u"D:\\Downloads\\sdk\\adb.exe\n"_s << here << u"D:\\Downloads\\sdk\\adb.exe"_s;
        // A non-zero exit means no match, even when the output holds a path.
        QTest::newRow("non-zero exit") << 1 << u"C:\\a\\adb.exe\n"_s << here << QString();
        QTest::newRow("blank output") << 0 << u"  \n \t\n"_s << here << QString();
        QTest::newRow("empty output") << 0 << QString() << here << QString();
    }
    void where_output()
    {
        QFETCH(int, exit_code);
        QFETCH(QString, output);
        QFETCH(QString, working_folder);
        QFETCH(QString, match);
        // where_matches turns the exit code and text into candidate lines; first_path_match then
        // drops the working folder's own copy.
        const auto found = first_path_match(where_matches(exit_code, output), working_folder);
        if (match.isEmpty())
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found, std::optional<QString>(match));
    }

    // Where the "找不到 adb" box says the tool looked, in the order it looked.
    void places_data()
    {
        QTest::addColumn<AdbSearch>("search");
        QTest::addColumn<QString>("places");
        QTest::newRow("windows")
            << windows_search()
            << u"• 环境变量 ADB：未设置\n• 本工具的文件夹：C:\\Tools\\Korvantis\\adb.exe\n• PATH 中的 adb.exe\n"
               "• 启动本工具的文件夹：D:\\Downloads\\platform-tools\\adb.exe"_s;
        // At a drive root the separator is not doubled: "C:\" plus "adb.exe" gives "C:\adb.exe".
        QTest::newRow("windows, drive root") << AdbSearch{true, u"E:\\x\\adb.exe"_s, u"C:\\"_s, u"C:\\"_s}
                                             << u"• 环境变量 ADB：E:\\x\\adb.exe\n• 本工具的文件夹：C:\\adb.exe\n"
                                                "• PATH 中的 adb.exe\n• 启动本工具的文件夹：C:\\platform-tools\\adb.exe"_s;
        // A rejected variable is shown quoted, with the reason it was not taken.
        QTest::newRow("windows, ADB not taken")
            << windows_search(u"adb"_s)
            << u"• 环境变量 ADB：“adb”（不是 adb.exe 程序的完整路径，未采用）\n• 本工具的文件夹：C:\\Tools\\Korvantis\\adb.exe\n"
               "• PATH 中的 adb.exe\n• 启动本工具的文件夹：D:\\Downloads\\platform-tools\\adb.exe"_s;
        // Off Windows only two places are listed, matching the Linux rows of order_data.
        QTest::newRow("linux") << linux_search() << u"• 环境变量 ADB：未设置\n• PATH 中的 adb"_s;
        QTest::newRow("linux, ADB set") << linux_search(u"/opt/adb"_s) << u"• 环境变量 ADB：/opt/adb\n• PATH 中的 adb"_s;
    }
    void places()
    {
        QFETCH(AdbSearch, search);
        QFETCH(QString, places);
        QCOMPARE(adb_search_places(search), places);
    }

    // This process's search: its platform, its executable's folder and the working folder.
    void current_search()
    {
        ScopedVariable adb("ADB", u"/x/adb"_s);
        const AdbSearch search = current_adb_search();
        QCOMPARE(search.windows, testplatform::kWindows);
        QCOMPARE(search.variable, u"/x/adb"_s);
        // All folders are compared in native separators, which is the form in which the search
        // holds them.
        QCOMPARE(search.own_folder, QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
        QCOMPARE(search.working_folder, QDir::toNativeSeparators(QDir::currentPath()));
    }

    // The ADB variable with real files: a program is taken; a file that is not one (on Windows not an
    // .exe, elsewhere not executable) and a folder are not.
    void variable_with_files()
    {
        // Because a search that falls through finds the fake's adb on PATH, a rejected ADB gives a
        // path other than the one it named.
        FakeAdb fake; // its PATH has an adb, which a search that falls through takes
        QVERIFY(fake.valid());
        QTemporaryDir dir;
        const QString program = QDir::toNativeSeparators(dir.filePath(testplatform::kWindows ? u"my adb.exe"_s : u"my adb"_s));
        // A copy of the fake program with a blank in its name, so a path with a space is taken
        // whole.
        QVERIFY(QFile::copy(qEnvironmentVariable("KORVANTIS_FAKE_ADB"), program));
        // Off Windows only the executable bit makes the copy a program.
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        const QString plain = QDir::toNativeSeparators(dir.filePath(u"adb.txt"_s));
        QFile text(plain);
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();
        {
            ScopedVariable adb("ADB", program);
            QCOMPARE(locate_adb(), program);
        }
        // Both a plain file and a folder must be rejected; the test checks only that the result is
        // something else.
        for (const QString &other : {plain, QDir::toNativeSeparators(dir.path())}) {
            ScopedVariable adb("ADB", other);
            QVERIFY2(locate_adb() != other, qPrintable(other));
        }
    }

    // The search as Windows runs it: the `where` program started hidden, its output read in the ANSI code
    // page, then the platform-tools folder under the working directory. A scripted `where` stands in for
    // the system's one; the test's own folder has no adb.exe.
    void search_on_windows_data()
    {
        // The marker is replaced at run time because the temporary folder's path is not known when
        // the data rows are built.
        QTest::addColumn<QByteArray>("where_output"); // "<work>": the working folder
        QTest::addColumn<int>("where_exit");
        QTest::addColumn<bool>("platform_tools");
        QTest::addColumn<QString>("result"); // "<candidate>": the platform-tools path
        QTest::newRow("two matches, CR LF, first wins")
            << QByteArray("C:\\Tools\\adb.exe\r\nD:\\b c\\adb.exe\r\n") << 0 << true << u"C:\\Tools\\adb.exe"_s;
        QTest::newRow("the working folder's adb.exe passed over")
            << QByteArray("<work>\\adb.exe\r\nC:\\Tools\\adb.exe\r\n") << 0 << true << u"C:\\Tools\\adb.exe"_s;
        QTest::newRow("only the working folder's, platform-tools there")
            << QByteArray("<work>\\adb.exe\r\n") << 0 << true << u"<candidate>"_s;
        QTest::newRow("nothing found, platform-tools there") << QByteArray() << 1 << true << u"<candidate>"_s;
        QTest::newRow("status 0 with blanks only") << QByteArray("  \r\n") << 0 << true << u"<candidate>"_s;
        QTest::newRow("nothing anywhere") << QByteArray("INFO: Could not find files\r\n") << 1 << false << u"adb"_s;
    }
    void search_on_windows()
    {
#if !defined(Q_OS_WIN)
        QSKIP("only Windows searches");
#else
        QFETCH(QByteArray, where_output);
        QFETCH(int, where_exit);
        QFETCH(bool, platform_tools);
        QFETCH(QString, result);
        FakeAdb adb;
        QVERIFY(adb.valid());
        // A copy of the fake program named where.exe; locate_adb is given it in place of the
        // system's `where`.
        const QString where = adb.dir() + u"/where.exe"_s;
        QVERIFY(QFile::copy(qEnvironmentVariable("KORVANTIS_FAKE_ADB"), where));
        QTemporaryDir work;
        const QString native_work = QDir::toNativeSeparators(work.path());
        // The fake answers the call with argument "adb" with these bytes; the working folder is
        // put in in the local 8-bit encoding, the way `where` writes it.
        adb.on({u"adb"_s}).out_bytes(where_output.replace("<work>", native_work.toLocal8Bit())).exit(where_exit);
        const QString old = QDir::currentPath();
        // The platform-tools step looks under the current folder, so the test moves there first.
        QVERIFY(QDir::setCurrent(work.path()));
        if (platform_tools) {
            QVERIFY(QDir().mkpath(u"platform-tools"_s));
            QFile exe(u"platform-tools/adb.exe"_s);
            QVERIFY(exe.open(QIODevice::WriteOnly));
        }
        const QString found = locate_adb(where);
        // Put back before the comparisons, so a failed QCOMPARE does not leave later tests in the
        // temporary folder.
        QDir::setCurrent(old);
        if (result == u"<candidate>"_s)
            result = native_work + u"\\platform-tools\\adb.exe"_s;
        QCOMPARE(found, result);
        // `where` runs exactly once, with the single argument "adb".
        QCOMPARE(adb.calls(), QList<QStringList>{{u"adb"_s}});
#endif
    }

    // The system's own `where` (under Wine a stub that prints nothing): without adb on PATH the search
    // falls through to platform-tools, then to "adb".
    void system_where()
    {
#if !defined(Q_OS_WIN)
        QSKIP("only Windows searches");
#else
        // A real adb on PATH would win over both expected results, so the test would not hold.
        if (!QStandardPaths::findExecutable(u"adb"_s).isEmpty())
            QSKIP("adb is on PATH here");
        QTemporaryDir work;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        // Searched before platform-tools exists, then again after, in the same folder.
        const QString without = locate_adb();
        QVERIFY(QDir().mkpath(u"platform-tools"_s));
        QFile exe(u"platform-tools/adb.exe"_s);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        const QString with = locate_adb();
        QDir::setCurrent(old);
        QCOMPARE(without, u"adb"_s);
        QCOMPARE(with, QDir::toNativeSeparators(work.path()) + u"\\platform-tools\\adb.exe"_s);
#endif
    }

    // Off Windows a platform-tools\adb.exe in the working folder is never taken; the result stays
    // the bare name.
    void bare_name_off_windows()
    {
#if defined(Q_OS_WIN)
        QSKIP("Windows searches with where");
#else
        QTemporaryDir work;
        const QString old = QDir::currentPath();
        QDir::setCurrent(work.path());
        QDir().mkpath(u"platform-tools"_s);
        QFile exe(u"platform-tools/adb.exe"_s);
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        QCOMPARE(locate_adb(), u"adb"_s);
        QDir::setCurrent(old);
#endif
    }
};

// A core application without a GUI, which QCoreApplication::applicationDirPath in current_search
// needs.
QTEST_GUILESS_MAIN(TestAdbLocate)
#include "tst_adb_locate.moc"
