/*
 * Checks the developer guide text from korvantis::developer_guide_text() against a fixed
 * expectation, line by line and as a whole. The helper lines() turns the text into its 32 lines,
 * and lines_holding() maps a needle to the lines that contain it. The data-driven slots pair each
 * line number with its indent and remaining text, and each marked character with the exact lines
 * where it may appear. The other slots bound the whole text: its line count, its line ends, its
 * whitespace and the set of code points it may use.
 */
#include "help/guide_text.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The expected lines spell every character that has a look-alike as an escape, so a wrong check mark,
// bullet, bracket, quote or full-width sign in the guide cannot hide behind a matching glyph here.
class GuideTextTest : public QObject
{
    Q_OBJECT

private:
    // A text that ends in a line feed splits into one more piece than it has lines, and the last
    // piece is empty; dropping it leaves 32 lines. On an empty text the single empty piece is
    // dropped, leaving no lines at all.
    static QStringList lines()
    {
        QStringList split = korvantis::developer_guide_text().split(u'\n');
        split.removeLast(); // after the final line feed
        return split;
    }

    // Numbers are 1-based and ascending, so they compare directly with the expected lists. A
    // needle found twice on one line still counts that line once.
    static QList<int> lines_holding(const QString &needle)
    {
        QList<int> numbers;
        const QStringList all = lines();
        for (int i = 0; i < all.size(); ++i) {
            if (all[i].contains(needle))
                numbers.append(i + 1);
        }
        return numbers;
    }

private slots:
    void thirty_two_lines_each_ended_by_a_line_feed()
    {
        const QString text = korvantis::developer_guide_text();
        // Thirty-two line feeds, with the text ending in one, mean exactly 32 lines and no
        // unterminated tail.
        QCOMPARE(text.count(u'\n'), 32);
        QVERIFY(text.endsWith(u'\n'));
        QVERIFY(!text.contains(u'\r'));
    }

    void line_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("indent");
        QTest::addColumn<QString>("rest");
    QTest::newRow("line 1") << 1 << 0 << u"\u3010华为智慧屏 开启 ADB 步骤\u3011"_s;
    QTest::newRow("line 2") << 2 << 0 << u"华为智慧屏型号种类比较多\uFF0C不同型号开启开发者选项的步骤可能略有差异\u3002"_s;
    QTest::newRow("line 3") << 3 << 0 << u"以下是 华为Vision智慧屏5SE 开启的步骤\uFF1A"_s;
    QTest::newRow("line 4") << 4 << 0 << u"设置-系统-关于本机-型号代码\uFF08连续按7次遥控OK键直到出现已开启调试模式\uFF09"_s;
    QTest::newRow("line 5") << 5 << 0 << u"然后返回设置\uFF0C打开通用-其他-开发者人员选项-打开HDC调试 即可"_s;
    QTest::newRow("line 6") << 6 << 0 << u""_s;
    QTest::newRow("line 7") << 7 << 0 << u"不同机型开启的方式不同\uFF0C以下是一些常见型号的开启步骤\uFF08仅供参考\uFF09\uFF1A"_s;
    QTest::newRow("line 8") << 8 << 0 << u"\u2705 第一步\uFF1A进入\u300C设置\u300D"_s;
    QTest::newRow("line 9") << 9 << 3 << u"遥控器按\u300C菜单键\u300D\u2192 选择\u300C设置\u300D"_s;
    QTest::newRow("line 10") << 10 << 0 << u"\u2705 第二步\uFF1A开启\u300C开发者选项\u300D"_s;
    // The two spaces after the full-width colon are part of the expected text; the trailing-space
    // check below skips only this line.
    QTest::newRow("line 11") << 11 << 3 << u"路径可能为以下之一\uFF08不同型号略有差异\uFF09\uFF1A  "_s;
    QTest::newRow("line 12") << 12 << 3 << u"\u2022 方式A\uFF08常见\uFF09\uFF1A"_s;
    QTest::newRow("line 13") << 13 << 5 << u"设置 \u2192 关于 \u2192 版本号"_s;
    QTest::newRow("line 14") << 14 << 5 << u"连续快速点击\u300C版本号\u300D7次\uFF0C直到提示\u201C您已进入开发者模式\u201D"_s;
    QTest::newRow("line 15") << 15 << 3 << u"\u2022 方式B\uFF08部分新型号\uFF09\uFF1A"_s;
    QTest::newRow("line 16") << 16 << 5 << u"设置 \u2192 系统与更新 \u2192 开发人员选项"_s;
    QTest::newRow("line 17") << 17 << 5 << u"直接开启\uFF08若未显示\uFF0C请先通过方式A激活\uFF09"_s;
    QTest::newRow("line 18") << 18 << 0 << u"\u2705 第三步\uFF1A开启\u300CADB调试\u300D"_s;
    QTest::newRow("line 19") << 19 << 3 << u"返回\u300C设置\u300D主界面 \u2192 找到\u300C开发者选项\u300D"_s;
    QTest::newRow("line 20") << 20 << 3 << u"开启以下两个开关\uFF1A"_s;
    QTest::newRow("line 21") << 21 << 5 << u"\u2022 ADB调试"_s;
    QTest::newRow("line 22") << 22 << 5 << u"\u2022 网络ADB调试\uFF08或\u201C允许通过网络ADB调试\u201D\uFF09"_s;
    QTest::newRow("line 23") << 23 << 0 << u"\u2705 第四步\uFF1A获取IP地址"_s;
    QTest::newRow("line 24") << 24 << 3 << u"设置 \u2192 网络 \u2192 查看当前Wi-Fi的IP地址\uFF08如 192.168.x.x\uFF09"_s;
    QTest::newRow("line 25") << 25 << 0 << u"\u26A0\uFE0F 注意事项\uFF1A"_s;
    QTest::newRow("line 26") << 26 << 3 << u"\u2022 智慧屏和电脑必须在同一局域网\uFF08同一个Wi-Fi\uFF09"_s;
    QTest::newRow("line 27") << 27 << 3 << u"\u2022 部分运营商定制版系统可能阉割ADB功能"_s;
    QTest::newRow("line 28") << 28 << 3 << u"\u2022 首次连接时\uFF0C智慧屏可能会弹出\u201C允许调试\u201D对话框\uFF0C请点\u300C允许\u300D"_s;
    QTest::newRow("line 29") << 29 << 0 << u"\U0001F4A1 小技巧\uFF1A"_s;
    QTest::newRow("line 30") << 30 << 3 << u"若连接失败\uFF0C可尝试重启智慧屏的 ADB 服务\uFF1A"_s;
    QTest::newRow("line 31") << 31 << 5 << u"设置 \u2192 开发者选项 \u2192 关闭再打开\u300CADB调试\u300D"_s;
    QTest::newRow("line 32") << 32 << 0 << u"如有疑问\uFF0C可查阅华为官网支持文档\u3002"_s;
    }

    void line()
    {
        QFETCH(int, number);
        QFETCH(int, indent);
        QFETCH(QString, rest);
        const QStringList all = lines();
        // The size is compared first so that a short guide fails here instead of indexing past the
        // end of the list.
        QCOMPARE(all.size(), 32);
        QCOMPARE(all[number - 1], QString(indent, u' ') + rest);
    }

    // The notes on the text, each as the lines it names.
    void marked_characters_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QList<int>>("expected_lines");
        QTest::newRow("check mark U+2705") << u"\u2705 "_s << QList<int>{8, 10, 18, 23};
        QTest::newRow("warning sign U+26A0 U+FE0F") << u"\u26A0\uFE0F "_s << QList<int>{25};
        QTest::newRow("bare U+26A0 only with its selector") << u"\u26A0"_s << QList<int>{25};
        QTest::newRow("light bulb U+1F4A1") << u"\U0001F4A1 "_s << QList<int>{29};
        QTest::newRow("lenticular brackets") << u"\u3010"_s << QList<int>{1};
        QTest::newRow("curly opening quote") << u"\u201C"_s << QList<int>{14, 22, 28};
        QTest::newRow("curly closing quote") << u"\u201D"_s << QList<int>{14, 22, 28};
        QTest::newRow("full stop U+3002") << u"\u3002"_s << QList<int>{2, 32};
        QTest::newRow("hyphen-minus") << u"-"_s << QList<int>{4, 5, 24, 26};
        QTest::newRow("two trailing spaces") << u"\uFF1A  "_s << QList<int>{11};
    }

    void marked_characters()
    {
        QFETCH(QString, needle);
        QFETCH(QList<int>, expected_lines);
        QCOMPARE(lines_holding(needle), expected_lines);
    }

    void no_other_trailing_spaces_tabs_or_wide_spaces()
    {
        const QStringList all = lines();
        for (int i = 0; i < all.size(); ++i) {
            if (i + 1 != 11)
                QVERIFY2(!all[i].endsWith(u' '), qPrintable(u"line %1"_s.arg(i + 1)));
        }
        const QString text = korvantis::developer_guide_text();
        QVERIFY(!text.contains(u'\t'));
        QVERIFY(!text.contains(QChar(0x3000)));
        QVERIFY(!text.contains(QChar(0x00A0)));
    }

    // Every code point is printable ASCII, a line feed, a CJK ideograph or one the notes name.
    void only_expected_code_points()
    {
        const QList<uint> named = {0x2705, 0x26A0, 0xFE0F, 0x1F4A1, 0x2022, 0x2192, 0x300C, 0x300D, 0x3010,
                                       0x3011, 0x201C, 0x201D, 0xFF0C, 0xFF1A, 0xFF08, 0xFF09, 0x3002};
        // toUcs4 joins surrogate pairs, so U+1F4A1 is tested as one code point and not as two
        // halves that would fail every range.
        const QList<uint> code_points = korvantis::developer_guide_text().toUcs4();
        for (uint c : code_points) {
            const bool ok = c == '\n' || (c >= 0x20 && c <= 0x7E) || (c >= 0x4E00 && c <= 0x9FFF)
                            || named.contains(c);
            // The message is padded to at least four hex digits and then fully uppercased, so
            // 0x3000 reports as "UNEXPECTED U+3000".
            QVERIFY2(ok, qPrintable(u"unexpected U+%1"_s.arg(c, 4, 16, QChar(u'0')).toUpper()));
        }
    }
};

// The test runs without a QCoreApplication, since every slot only reads a string.
QTEST_APPLESS_MAIN(GuideTextTest)
#include "guide_text_test.moc"
