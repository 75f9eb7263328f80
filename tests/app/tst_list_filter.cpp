/*
 * Checks app_matches_filter, which decides from an app's label, its package and the typed filter
 * whether its row shows. Also checks list_counts_text, which words the shown, total and selected
 * counts. Each _data slot feeds its slot one run per row through QFETCH.
 */
#include "app/list_filter.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

class TestListFilter : public QObject
{
    Q_OBJECT

private slots:
    void matches_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("shown");
        QTest::newRow("empty filter") << u"视频"_s << u"com.example.video"_s << QString() << true;
        // Blanks alone, including the ideographic space U+3000, count as no filter, so the app
        // shows.
        QTest::newRow("blanks only") << u"视频"_s << u"com.example.video"_s << u"  \u3000"_s << true;
        QTest::newRow("part of the label") << u"腾讯视频"_s << u"com.tencent.qqlivetv"_s << u"视频"_s << true;
        QTest::newRow("part of the package") << u"腾讯视频"_s << u"com.tencent.qqlivetv"_s << u"qqlive"_s << true;
        // Letter case is ignored, and an inner blank belongs to the filter text: "KODI p" matches
        // "Kodi Player".
        QTest::newRow("other letter case") << u"Kodi Player"_s << u"org.xbmc.kodi"_s << u"KODI p"_s << true;
        QTest::newRow("package, other case") << u"视频"_s << u"com.Example.Video"_s << u"example.v"_s << true;
        // Blanks around the filter are dropped before matching.
        QTest::newRow("blanks around") << u"腾讯视频"_s << u"com.tencent.qqlivetv"_s << u" 腾讯 "_s << true;
        // There is no width folding: full-width ｋｏｄｉ does not match kodi.
        QTest::newRow("full-width letters are other letters") << u"Kodi"_s << u"org.xbmc.kodi"_s << u"ｋｏｄｉ"_s << false;
        QTest::newRow("in neither") << u"腾讯视频"_s << u"com.tencent.qqlivetv"_s << u"音乐"_s << false;
        // The row's text around the two is not searched: not its parentheses, not its marks.
        QTest::newRow("row punctuation") << u"视频"_s << u"com.example.video"_s << u"("_s << false;
        // The label and the package are searched one at a time, so a filter that spans both does
        // not match.
        QTest::newRow("across label and package") << u"视频"_s << u"com.example.video"_s << u"视频 (com"_s << false;
        // With a null label, the package alone decides.
        QTest::newRow("empty label") << QString() << u"com.sim.tv.service.core"_s << u"service"_s << true;
    }
    void matches()
    {
        QFETCH(QString, label);
        QFETCH(QString, package);
        QFETCH(QString, filter);
        QFETCH(bool, shown);
        QCOMPARE(app_matches_filter(label, package, filter), shown);
    }

    void counts_data()
    {
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty list") << 0 << 0 << 0 << u"显示 0/0，已选 0"_s;
        QTest::newRow("filtered") << 12 << 312 << 3 << u"显示 12/312，已选 3"_s;
        // The numbers are printed as given, with no check that selected stays at or below shown.
        QTest::newRow("more selected than shown") << 1 << 312 << 40 << u"显示 1/312，已选 40"_s;
    }
    void counts()
    {
        QFETCH(int, shown);
        QFETCH(int, total);
        QFETCH(int, selected);
        QFETCH(QString, text);
        QCOMPARE(list_counts_text(shown, total, selected), text);
    }
};

QTEST_MAIN(TestListFilter)
#include "tst_list_filter.moc"
