#include "bridge/adb_locate.h"

#include <QDir>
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
