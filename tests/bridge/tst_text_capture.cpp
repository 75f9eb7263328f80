#include "bridge/text_capture.h"

#include <QTest>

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
        QTest::newRow("crlf") << QByteArray("a\r\nb\r\n") << u"a\nb\n"_s;
        QTest::newRow("lone cr") << QByteArray("a\rb\r") << u"a\nb\n"_s;
        QTest::newRow("cr cr lf") << QByteArray("a\r\r\nb") << u"a\n\nb"_s;
        QTest::newRow("utf-8 label") << QByteArray("nonLocalizedLabel=\xE8\xA7\x86\xE9\xA2\x91\r\n")
                                     << u"nonLocalizedLabel=视频\n"_s;
        QTest::newRow("other line ends stay") << QByteArray("a\x0b" "b\xE2\x80\xA8" "c") << u"a\vb\u2028c"_s;
        QTest::newRow("nul byte") << QByteArray("a\0b", 3) << QString(u"a\0b"_s);
    }
    void adb_stream()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(decode_adb_stream(bytes), text);
    }

    // On these machines the locale encoding is UTF-8 too, so a stream that is not UTF-8 is valid in
    // neither and becomes empty.
    void undecodable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("gbk bytes") << QByteArray("\xCA\xD3\xC6\xB5");
        QTest::newRow("lone continuation byte") << QByteArray("ok \x80");
        QTest::newRow("cut-off sequence at the end") << QByteArray("\xE8\xA7\x86\xE9");
        QTest::newRow("invalid lead byte") << QByteArray("\xFF");
    }
    void undecodable()
    {
        QFETCH(QByteArray, bytes);
        QCOMPARE(decode_adb_stream(bytes), QString());
        QCOMPARE(decode_system_stream(bytes), QString());
    }
};

QTEST_GUILESS_MAIN(TestTextCapture)
#include "tst_text_capture.moc"
