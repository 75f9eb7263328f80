/*
 * Checks that display_row writes an app as its label, any marks in square brackets, then the
 * package in parentheses, and that package_from_row gets the package back from such a row or gives
 * std::nullopt. Each slot with a _data partner runs once for every row that partner adds and reads
 * the columns by name through QFETCH, so a column's name and type must match in both.
 */
#include "app/display_row.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

class TestDisplayRow : public QObject
{
    Q_OBJECT

private slots:
    // Labels here carry their own parentheses, so reading the package back must not stop at the
    // first one.
    void round_trip_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("row");
        QTest::newRow("plain") << u"视频"_s << u"com.example.video"_s << u"视频 (com.example.video)"_s;
        QTest::newRow("label with parentheses") << u"Foo (Lite)"_s << u"com.example.foo"_s
                                                << u"Foo (Lite) (com.example.foo)"_s;
        QTest::newRow("unclosed parenthesis") << u"Test (beta"_s << u"com.example.t"_s
                                              << u"Test (beta (com.example.t)"_s;
        // A null label still gives a row, which then starts with the space before the package.
        QTest::newRow("empty label") << QString() << u"com.example.e"_s << u" (com.example.e)"_s;
        QTest::newRow("label ending in parenthesis") << u"x)"_s << u"p"_s << u"x) (p)"_s;
    }
    void round_trip()
    {
        QFETCH(QString, label);
        QFETCH(QString, package);
        QFETCH(QString, row);
        // The braces fill InstalledApp with the package first, then the label; the row built from
        // them must give the same package back.
        QCOMPARE(display_row({package, label}), row);
        QCOMPARE(package_from_row(row), std::optional<QString>(package));
    }

    // The marks stand between the label and the package, so the package still reads back.
    void marks_data()
    {
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("disabled");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("row");
        QTest::newRow("the user's own") << false << false << false << u"Foo (Lite) (com.example.foo)"_s;
        QTest::newRow("preinstalled") << true << false << false << u"Foo (Lite) [系统] (com.example.foo)"_s;
        QTest::newRow("switched off") << false << true << false << u"Foo (Lite) [已停用] (com.example.foo)"_s;
        // With all three marks set, they come in this order: system, disabled, removed.
        QTest::newRow("preinstalled, off, removed")
            << true << true << true << u"Foo (Lite) [系统] [已停用] [已移除] (com.example.foo)"_s;
    }
    void marks()
    {
        QFETCH(bool, system);
        QFETCH(bool, disabled);
        QFETCH(bool, removed);
        QFETCH(QString, row);
        const InstalledApp app{u"com.example.foo"_s, u"Foo (Lite)"_s, system, disabled, removed};
        QCOMPARE(display_row(app), row);
        QCOMPARE(package_from_row(row), std::optional<QString>(u"com.example.foo"_s));
    }

    void rows_without_package_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("empty") << QString();
        QTest::newRow("no parenthesis") << u"plain text"_s;
        // A blank after the closing parenthesis is enough to mean no package, because the row must
        // end with that parenthesis.
        QTest::newRow("not ending in parenthesis") << u"a (b) "_s;
        QTest::newRow("only a closing one") << u"abc)"_s;
        QTest::newRow("empty inside") << u"label ()"_s;
        // The text inside the last opening parenthesis holds a closing one, so it is refused.
        QTest::newRow("closing inside") << u"x (a)b)"_s;
        QTest::newRow("lone closing parenthesis") << u")"_s;
    }
    void rows_without_package()
    {
        QFETCH(QString, row);
        QCOMPARE(package_from_row(row), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestDisplayRow)
#include "tst_display_row.moc"
