#include "bridge/adb_locate.h"

#include "fake_adb.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

class TestAdbLocate : public QObject
{
    Q_OBJECT

private slots:
    void where_output_data()
    {
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("match"); // empty: nothing found
        QTest::newRow("one match") << 0 << u"C:\\platform-tools\\adb.exe\n"_s << u"C:\\platform-tools\\adb.exe"_s;
        QTest::newRow("two matches, first wins")
            << 0 << u"C:\\a\\adb.exe\nD:\\b c\\adb.exe\n"_s << u"C:\\a\\adb.exe"_s;
        QTest::newRow("blank lines around") << 0 << u"\n  C:\\x\\adb.exe  \n\n"_s << u"C:\\x\\adb.exe"_s;
        QTest::newRow("non-zero exit") << 1 << u"C:\\a\\adb.exe\n"_s << QString();
        QTest::newRow("blank output") << 0 << u"  \n \t\n"_s << QString();
        QTest::newRow("empty output") << 0 << QString() << QString();
    }
    void where_output()
    {
        QFETCH(int, exit_code);
        QFETCH(QString, output);
        QFETCH(QString, match);
        const auto found = first_where_match(exit_code, output);
        if (match.isEmpty())
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found, std::optional<QString>(match));
    }

    void candidate_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QChar>("sep");
        QTest::addColumn<QString>("path");
        QTest::newRow("windows") << u"C:\\Tools\\Korvantis"_s << QChar(u'\\')
                                 << u"C:\\Tools\\Korvantis\\platform-tools\\adb.exe"_s;
        QTest::newRow("windows drive root") << u"C:\\"_s << QChar(u'\\') << u"C:\\platform-tools\\adb.exe"_s;
        QTest::newRow("posix") << u"/home/u"_s << QChar(u'/') << u"/home/u/platform-tools/adb.exe"_s;
    }
    void candidate()
    {
        QFETCH(QString, dir);
        QFETCH(QChar, sep);
        QFETCH(QString, path);
        QCOMPARE(platform_tools_candidate(dir, sep), path);
    }

    // The search as Windows runs it: the `where` program started hidden, its output read in the ANSI code
    // page, then the platform-tools folder under the working directory. A scripted `where` stands in for
    // the system's one.
    void search_on_windows_data()
    {
        QTest::addColumn<QByteArray>("where_output");
        QTest::addColumn<int>("where_exit");
        QTest::addColumn<bool>("platform_tools");
        QTest::addColumn<QString>("result"); // "<candidate>": the platform-tools path
        QTest::newRow("two matches, CR LF, first wins")
            << QByteArray("C:\\Tools\\adb.exe\r\nD:\\b c\\adb.exe\r\n") << 0 << true << u"C:\\Tools\\adb.exe"_s;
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
        const QString where = adb.dir() + u"/where.exe"_s;
        QVERIFY(QFile::copy(qEnvironmentVariable("KORVANTIS_FAKE_ADB"), where));
        adb.on({u"adb"_s}).out_bytes(where_output).exit(where_exit);
        QTemporaryDir work;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        if (platform_tools) {
            QVERIFY(QDir().mkpath(u"platform-tools"_s));
            QFile exe(u"platform-tools/adb.exe"_s);
            QVERIFY(exe.open(QIODevice::WriteOnly));
        }
        const QString found = locate_adb(where);
        QDir::setCurrent(old);
        if (result == u"<candidate>"_s)
            result = QDir::toNativeSeparators(work.path()) + u"\\platform-tools\\adb.exe"_s;
        QCOMPARE(found, result);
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
        if (!QStandardPaths::findExecutable(u"adb"_s).isEmpty())
            QSKIP("adb is on PATH here");
        QTemporaryDir work;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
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

QTEST_GUILESS_MAIN(TestAdbLocate)
#include "tst_adb_locate.moc"
