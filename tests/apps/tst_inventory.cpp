/*
 * Checks the text helpers that turn Android package-tool output into a list of installed apps.
 * Output is split at Unicode line ends, package names are taken from the listing, and each app's
 * label is pulled from its dump. When no label is found, one is made from the package name, and
 * the list is then sorted by label. Every test is table-driven: the `_data` slot lists rows and
 * the slot of the same name fetches each row and compares one helper's result against it. The
 * helpers are pure functions of their input, so no state carries from one row to the next.
 */
#include "apps/inventory.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

class TestInventory : public QObject
{
    Q_OBJECT

private slots:
    // Splitting happens at each Unicode line end: \n, \r\n counted as one end, a lone \r, \v, \f,
    // \x1c to \x1e, U+0085, U+2028 and U+2029. A single line end at the very end adds no empty
    // line. "\n\r" is two ends with an empty line between them, and empty text gives no lines at
    // all.
    void split_lines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("no final line end") << u"a\nb"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("final line end") << u"a\nb\n"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("crlf is one end") << u"a\r\nb"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("lf cr is two") << u"a\n\rb"_s << QStringList{u"a"_s, u""_s, u"b"_s};
        QTest::newRow("empty lines kept") << u"\n\na"_s << QStringList{u""_s, u""_s, u"a"_s};
        QTest::newRow("every other line end")
            << u"1\v2\f3\x1c" "4\x1d" "5\x1e" "6\u0085" "7\u2028" "8\u2029" "9\r0"_s
            << QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s, u"0"_s};
        // The split is needed here too, since b is a hex digit and "\x1fb" would read as one
        // escape. \x1f and tab must stay inside the line.
        QTest::newRow("unit separator and tab are not line ends") << u"a\x1f" "b\tc"_s
                                                                  << QStringList{u"a\x1f" "b\tc"_s};
    }
    void split_lines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(split_unicode_lines(text), lines);
    }

    // Only lines that begin exactly with "package:" count, with no leading blanks and in this case
    // only. Every occurrence of "package:" is removed from such a line, so "package:com.package:x"
    // gives "com.x". Trailing blanks are trimmed, while duplicates, empty names and the order of
    // lines are all kept.
    void listing_data()
    {
        QTest::addColumn<QString>("stdout_text");
        QTest::addColumn<QStringList>("packages");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("no counted line") << u"Error: nothing\nfoo\n"_s << QStringList();
        QTest::newRow("order kept") << u"package:com.b\npackage:com.a\n"_s << QStringList{u"com.b"_s, u"com.a"_s};
        QTest::newRow("blanks before do not count") << u"  package:com.x\npackage:com.y"_s << QStringList{u"com.y"_s};
        QTest::newRow("trailing blanks trimmed") << u"package:com.x  \t\n"_s << QStringList{u"com.x"_s};
        QTest::newRow("every occurrence removed") << u"package:com.package:x"_s << QStringList{u"com.x"_s};
        QTest::newRow("duplicates and empty names stay")
            << u"package:a\npackage:a\npackage:\n"_s << QStringList{u"a"_s, u"a"_s, u""_s};
        QTest::newRow("case as written") << u"Package:com.x\nPACKAGE:com.y\n"_s << QStringList();
        QTest::newRow("split at unicode line ends") << u"package:a\u2028package:b\u0085package:c"_s
                                                    << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("daemon chatter") << u"* daemon started successfully\npackage:com.x\n"_s
                                        << QStringList{u"com.x"_s};
    }
    void listing()
    {
        QFETCH(QString, stdout_text);
        QFETCH(QStringList, packages);
        QCOMPARE(parse_package_listing(stdout_text), packages);
    }

    // The label is the first "nonLocalizedLabel=" value that is not the word null. It ends at the
    // end of its line or just before a following " icon=0x" or " banner=0x" field, and it is then
    // trimmed. If only null values are found, there is no result and the caller falls back.
    void label_data()
    {
        QTest::addColumn<QString>("dump");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("found");
        QTest::newRow("simple") << u"Packages:\n  nonLocalizedLabel=视频\n  x=1\n"_s << u"视频"_s << true;
        QTest::newRow("at end of output") << u"nonLocalizedLabel=Last"_s << u"Last"_s << true;
        QTest::newRow("first occurrence ends its line")
            << u"a nonLocalizedLabel=\nb nonLocalizedLabel=  Two  Words \n"_s << u"Two  Words"_s << true;
        // Android's own form: one field of a line of fields, "null" for an app named by its resources.
        QTest::newRow("android line with banner")
            << u"      labelRes=0x0 nonLocalizedLabel=Plain Name icon=0x7f030000 banner=0x0\n"_s << u"Plain Name"_s << true;
        QTest::newRow("older android line, icon last")
            << u"      labelRes=0x0 nonLocalizedLabel=My  TV icon=0x7f030000\n"_s << u"My  TV"_s << true;
        QTest::newRow("banner without icon") << u"nonLocalizedLabel=Box banner=0x7f020001\n"_s << u"Box"_s << true;
        QTest::newRow("null first, a real label later")
            << u"    labelRes=0x7f0a0037 nonLocalizedLabel=null icon=0x0 banner=0x0\n"
               u"    labelRes=0x0 nonLocalizedLabel=视频 icon=0x0 banner=0x0\n"_s << u"视频"_s << true;
        QTest::newRow("null only: fallback") << u"  labelRes=0x7f0a0037 nonLocalizedLabel=null icon=0x0 banner=0x0\n"
                                                u"  nonLocalizedLabel=null\n"_s << QString() << false;
        QTest::newRow("null is a word, not a prefix") << u"nonLocalizedLabel=nullable icon=0x0\n"_s << u"nullable"_s << true;
        // "iconic=0x1" is not the icon field and "a=b" is part of the label, so only the "
        // icon=0x0" field ends it.
        QTest::newRow("= and icon inside the label")
            << u"nonLocalizedLabel=a=b icon pack iconic=0x1 icon=0x0 banner=0x0\n"_s << u"a=b icon pack iconic=0x1"_s << true;
        QTest::newRow("icon= without 0x stays") << u"nonLocalizedLabel=Set icon=none\n"_s << u"Set icon=none"_s << true;
        QTest::newRow("label alone to the end of its line") << u"nonLocalizedLabel=  My TV  \n"_s << u"My TV"_s << true;
        // A value of only blanks still counts as found and gives an empty label. The later "Later"
        // is not used, unlike the null case, which moves on.
        QTest::newRow("blanks only: empty label") << u"nonLocalizedLabel=   \nnonLocalizedLabel=Later\n"_s << QString()
                                                  << true;
        // A marker with no character after it gives no result, unlike a marker followed by blanks
        // and a line end.
        QTest::newRow("marker at the very end") << u"x nonLocalizedLabel="_s << QString() << false;
        QTest::newRow("no marker") << u"Unable to find package: x\n"_s << QString() << false;
        QTest::newRow("case as written") << u"nonlocalizedlabel=x\n"_s << QString() << false;
        QTest::newRow("empty") << QString() << QString() << false;
    }
    void label()
    {
        QFETCH(QString, dump);
        QFETCH(QString, label);
        QFETCH(bool, found);
        const auto result = extract_label(dump);
        QCOMPARE(result.has_value(), found);
        if (found)
            QCOMPARE(*result, label);
    }

    // Only ASCII letters, digits, underscores and dots pass, with upper case allowed. An empty
    // name fails, as do any blank, quote, shell sign, slash, dash, non-ASCII letter or control
    // character.
    void android_package_name_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("android");
        QTest::newRow("plain") << u"com.example.my_app2"_s << true;
        QTest::newRow("upper case") << u"com.Example.TV"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("semicolon") << u"com.a;reboot"_s << false;
        QTest::newRow("command substitution") << u"$(id)"_s << false;
        QTest::newRow("backquote") << u"a`id`"_s << false;
        QTest::newRow("quotes") << u"a'b\"c"_s << false;
        QTest::newRow("blank") << u"com.a b"_s << false;
        QTest::newRow("slash") << u"../x"_s << false;
        QTest::newRow("dash") << u"com.a-b"_s << false;
        QTest::newRow("non-ascii letter") << u"com.视频"_s << false;
        QTest::newRow("control character") << u"com.a\nb"_s << false;
    }
    void android_package_name()
    {
        QFETCH(QString, name);
        QFETCH(bool, android);
        QCOMPARE(is_android_package_name(name), android);
    }

    // The label is the part after the last dot, with its first character upper-cased and the rest
    // lower-cased, so "MyTV" becomes "Mytv". A leading digit stays as it is, a name with no dot is
    // used whole, and a trailing dot leaves nothing.
    void fallback_data()
    {
        QTest::addColumn<QString>("package");
        QTest::addColumn<QString>("label");
        QTest::newRow("lower") << u"com.example.mytv"_s << u"Mytv"_s;
        QTest::newRow("mixed") << u"com.example.MyTV"_s << u"Mytv"_s;
        QTest::newRow("no dot") << u"android"_s << u"Android"_s;
        QTest::newRow("digit first") << u"com.example.123abc"_s << u"123abc"_s;
        QTest::newRow("underscore") << u"com.example.my_app"_s << u"My_app"_s;
        QTest::newRow("trailing dot") << u"com.example."_s << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("non-latin") << u"com.例子.视频"_s << u"视频"_s;
    }
    void fallback()
    {
        QFETCH(QString, package);
        QFETCH(QString, label);
        QCOMPARE(fallback_label(package), label);
    }

    // Labels are compared case-folded and by Unicode code point, with no locale collation. A
    // prefix sorts before its longer forms, an empty label comes first, and "é" (U+00E9) comes
    // after "f". CJK and astral characters fall after Latin by their code points.
    void sort_data()
    {
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("case folded, prefix first, chinese last")
            << QStringList{u"Beta"_s, u"视频"_s, u"alpha player"_s, u"alpha"_s}
            << QStringList{u"alpha"_s, u"alpha player"_s, u"Beta"_s, u"视频"_s};
        QTest::newRow("digits before letters") << QStringList{u"b"_s, u"2x"_s, u"A"_s}
                                               << QStringList{u"2x"_s, u"A"_s, u"b"_s};
        QTest::newRow("empty label first") << QStringList{u"a"_s, QString()} << QStringList{QString(), u"a"_s};
        // By code point: U+1F4FA (a surrogate pair in UTF-16) sorts after U+FF41, unlike a UTF-16 compare.
        QTest::newRow("astral after BMP") << QStringList{u"📺"_s, u"\uFF41"_s} << QStringList{u"\uFF41"_s, u"📺"_s};
        QTest::newRow("no locale collation") << QStringList{u"é"_s, u"f"_s} << QStringList{u"f"_s, u"é"_s};
    }
    void sort()
    {
        QFETCH(QStringList, labels);
        QFETCH(QStringList, sorted);
        InstalledApps apps;
        for (const QString &label : labels)
            apps.append({u"p."_s + label, label});
        sort_by_label(apps);
        QStringList result;
        for (const InstalledApp &app : apps)
            result.append(app.label);
        QCOMPARE(result, sorted);
    }

    // "TV", "tv" and "Tv" fold equal, so they must keep their input order p1, p3, p4, behind "a".
    void sort_is_stable()
    {
        InstalledApps apps = {{u"p1"_s, u"TV"_s}, {u"p2"_s, u"a"_s}, {u"p3"_s, u"tv"_s}, {u"p4"_s, u"Tv"_s}};
        sort_by_label(apps);
        QCOMPARE(apps, InstalledApps({{u"p2"_s, u"a"_s}, {u"p1"_s, u"TV"_s}, {u"p3"_s, u"tv"_s}, {u"p4"_s, u"Tv"_s}}));
    }
};

QTEST_GUILESS_MAIN(TestInventory)
#include "tst_inventory.moc"
