/*
 * Checks how raw bytes from child processes become text. decode_adb_stream reads adb's output as
 * UTF-8 and turns each CR LF or lone CR into LF; bytes that are not UTF-8 get the same result as
 * decode_system_stream, which on Windows tries the ANSI code page through decode_in_code_page and
 * elsewhere gives empty text. The code_page rows fix that decision for given code pages, and
 * chinese_system checks a real machine only when an environment variable asks for it.
 */
#include "bridge/text_capture.h"

#include <QTest>

#if defined(Q_OS_WIN)
#include "bridge/code_page_win.h"
#endif

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

class TestTextCapture : public QObject
{
    Q_OBJECT

private slots:
    void adb_stream_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("ascii") << QByteArray("Success\n") << u"Success\n"_s;
        // A CR LF pair and a lone CR each become one LF.
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << u"a\nb\n"_s;
        QTest::newRow("lone cr") << QByteArray("a\rb\r") << u"a\nb\n"_s;
        // In "a\r\r\nb" the first CR is lone and the CR LF after it is one break, so two LFs
        // result.
        QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << u"a\n\nb"_s;
        QTest::newRow("utf-8 label") << QByteArray("nonLocalizedLabel=\xE8\xA7\x86\xE9\xA2\x91\r\n")
                                     << u"nonLocalizedLabel=视频\n"_s;
        // Only CR is rewritten: a vertical tab and U+2028 pass through unchanged.
        QTest::newRow("other line ends stay") << QByteArray("a\x0b" "b\xE2\x80\xA8" "c") << u"a\vb\u2028c"_s;
        // The byte array is built with an explicit length of 3 so the NUL stays inside, and the
        // text must keep it.
        QTest::newRow("nul byte") << QByteArray("a\0b", 3) << QString(u"a\0b"_s);
    }
    void adb_stream()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_adb_stream(bytes), text);
    }

    // Not UTF-8. On Linux the locale encoding is UTF-8 too, so these are valid in neither and become
    // empty; on Windows they go on to the ANSI code page.
    void not_utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("gbk bytes") << QByteArray("\xCA\xD3\xC6\xB5");
        QTest::newRow("lone continuation byte") << QByteArray("ok \x80");
        QTest::newRow("cut-off sequence at the end") << QByteArray("\xE8\xA7\x86\xE9");
        QTest::newRow("invalid lead byte") << QByteArray("\xFF");
    }
    void not_utf8()
    {
        QFETCH(QByteArray, bytes);
#if defined(Q_OS_WIN)
        // On Windows the expected text is what the ANSI code page makes of the bytes, or empty
        // when they are invalid there too.
        const std::optional<QString> in_code_page = decode_in_code_page(bytes, ansi_code_page());
        QCOMPARE(decode_system_stream(bytes), in_code_page.value_or(QString()));
        // For bytes that are not UTF-8, the adb decoder must give exactly what the system decoder
        // gives.
        QCOMPARE(decode_adb_stream(bytes), decode_system_stream(bytes));
#else
        // Off Windows nothing is tried after UTF-8, so invalid bytes give empty text.
        QCOMPARE(decode_adb_stream(bytes), QString());
        QCOMPARE(decode_system_stream(bytes), QString());
#endif
    }

#if defined(Q_OS_WIN)
    // The decision for a given code page, whatever the code page of the machine the test runs on.
    void code_page_data()
    {
        QTest::addColumn<uint>("code_page");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("text");
        // decode_in_code_page keeps CR LF as it is, as this row shows; line ends are rewritten
        // only by the stream decoders.
        QTest::newRow("936: GBK label") << 936u << QByteArray("\xCA\xD3\xC6\xB5\r\n") << true << u"视频\r\n"_s;
        QTest::newRow("936: ascii") << 936u << QByteArray("Success") << true << u"Success"_s;
        // A lead byte with nothing after it makes the whole input invalid, not just its last
        // character.
        QTest::newRow("936: lead byte cut off at the end") << 936u << QByteArray("ok \xCA") << false << QString();
        QTest::newRow("936: byte that starts nothing") << 936u << QByteArray("\xFF") << false << QString();
        // Empty input is valid and gives empty text, not an absent value.
        QTest::newRow("936: empty") << 936u << QByteArray() << true << QString();
        // Code page 1252 accepts these same bytes, each becoming the character of the same number.
        QTest::newRow("1252: the same bytes") << 1252u << QByteArray("\xCA\xD3") << true << u"\u00CA\u00D3"_s;
        QTest::newRow("65001: utf-8") << 65001u << QByteArray("\xE8\xA7\x86") << true << u"视"_s;
        QTest::newRow("65001: not utf-8") << 65001u << QByteArray("\xE8\xA7") << false << QString();
    }
    void code_page()
    {
        QFETCH(uint, code_page);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QFETCH(QString, text);
        const std::optional<QString> decoded = decode_in_code_page(bytes, code_page);
        QCOMPARE(decoded.has_value(), valid);
        // Text is compared only for valid rows, since an invalid result holds no value.
        if (valid)
            QCOMPARE(*decoded, text);
    }
#endif

    // Run with KORVANTIS_EXPECT_CODE_PAGE=936 on a machine set to Simplified Chinese: adb output that is
    // not UTF-8 is read as GBK there, and bytes invalid in both give the empty text.
    void chinese_system()
    {
        const QByteArray expected = qgetenv("KORVANTIS_EXPECT_CODE_PAGE");
        if (expected.isEmpty())
            QSKIP("not asked to check a Chinese system code page");
#if defined(Q_OS_WIN)
        // The machine's code page must be the one asked for, or the checks below would test some
        // other encoding.
        QCOMPARE(ansi_code_page(), expected.toUInt());
        QCOMPARE(decode_adb_stream("nonLocalizedLabel=\xCA\xD3\xC6\xB5\r\n"), u"nonLocalizedLabel=视频\n"_s);
        QCOMPARE(decode_system_stream("C:\\\xB9\xA4\xBE\xDF\\adb.exe\r\n"), u"C:\\工具\\adb.exe\n"_s);
        // A lead byte cut off at the end is invalid both as UTF-8 and in this code page, so the
        // whole output is empty.
        QCOMPARE(decode_adb_stream("ok \xCA"), QString());
        // Bytes that are valid UTF-8 are read as UTF-8 on this machine too.
        QCOMPARE(decode_adb_stream("\xE8\xA7\x86\xE9\xA2\x91"), u"视频"_s);
#else
        QSKIP("a Windows code page");
#endif
    }
};

QTEST_GUILESS_MAIN(TestTextCapture)
#include "tst_text_capture.moc"
