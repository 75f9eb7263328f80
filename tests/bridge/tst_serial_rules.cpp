// The serial that a connect's answer names, and the answers that say a named device is not there, as
// the clients 29.0.6, 34.0.5 and 35.0.2 wrote them (the Windows client begins its lines with "adb.exe:").
#include "bridge/connect_rules.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

// Data-driven checks of three functions from connect_rules.h: each *_data slot fills a table of
// rows, and the slot of the same name runs once per row and compares the function's result with
// the expected column.
class TestSerialRules : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives adb connect's text, the address the user typed, and the serial expected back.
    // The rows cover LF and CR LF endings, a missing final line end, an unrelated earlier line,
    // and answers that hold the words but no serial.
    void connected_serial_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("serial");
        // A typed address with no port gains :5555 in adb's answer, so the serial differs from the
        // typed text.
        QTest::newRow("connected, port added by adb")
            << u"connected to 192.168.1.8:5555\n"_s << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("connected, port typed")
            << u"connected to 127.0.0.1:5701\n"_s << u"127.0.0.1:5701"_s << u"127.0.0.1:5701"_s;
        // The "already connected to" form yields the same serial as a fresh connect.
        QTest::newRow("already connected")
            << u"already connected to 192.168.1.8:5555\n"_s << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        // The CR of a CR LF ending must not end up inside the serial.
        QTest::newRow("CR LF") << u"connected to 192.168.1.8:5555\r\n"_s << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("already, CR LF") << u"already connected to 10.0.0.2:6000\r\n"_s << u"10.0.0.2:6000"_s
                                        << u"10.0.0.2:6000"_s;
        QTest::newRow("no final line end") << u"connected to tv.local:5555"_s << u"tv.local"_s << u"tv.local:5555"_s;
        // Only the line with the connect words counts; the daemon line before it is passed over.
        QTest::newRow("after another line") << u"* daemon started successfully\nconnected to 192.168.1.8:5555\n"_s
                                            << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        // adb's answer wins over the typed text: it is the name adb will look for.
        QTest::newRow("adb's name, not the typed one")
            << u"connected to 192.168.1.8:5555\n"_s << u"192.168.1.8:5555 "_s << u"192.168.1.8:5555"_s;
        // With no serial in the answer, the result falls back to the typed address, with :5555
        // added only when no port was typed, as address_with_port does.
        QTest::newRow("words without a serial, no port typed")
            << u"already connected"_s << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("words without a serial, port typed")
            << u"already connected\n"_s << u"192.168.1.8:7000"_s << u"192.168.1.8:7000"_s;
        // The words must not be read out of a longer word: "xconnected toy" yields no serial, so
        // the fallback applies.
        QTest::newRow("words inside a longer line") << u"xconnected toy\n"_s << u"10.0.0.9"_s << u"10.0.0.9:5555"_s;
    }
    void connected_serial()
    {
        QFETCH(QString, out);
        QFETCH(QString, address);
        QFETCH(QString, serial);
        // connected_serial takes the command's output first and the typed address second.
        QCOMPARE(korvantis::connected_serial(out, address), serial);
    }

    // The success box's address: a port only where none was typed, as adb names the screen.
    void address_with_port_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        // An address without a port gets 5555; one with any port, 5555 included, keeps its own.
        QTest::newRow("no port") << u"192.168.1.8"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("own port") << u"192.168.1.8:5556"_s << u"192.168.1.8:5556"_s;
        QTest::newRow("default port typed") << u"192.168.1.8:5555"_s << u"192.168.1.8:5555"_s;
        QTest::newRow("host name") << u"tv.local"_s << u"tv.local:5555"_s;
        QTest::newRow("host name with port") << u"tv.local:7000"_s << u"tv.local:7000"_s;
        // An IPv6 address has colons of its own, so it is wrapped in brackets before the port is
        // added; an address already in brackets keeps its port or gains one the same way.
        QTest::newRow("bare IPv6") << u"fe80::1"_s << u"[fe80::1]:5555"_s;
        QTest::newRow("IPv6 in brackets") << u"[fe80::1]"_s << u"[fe80::1]:5555"_s;
        QTest::newRow("IPv6 in brackets with port") << u"[fe80::1]:5556"_s << u"[fe80::1]:5556"_s;
    }
    void address_with_port()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QCOMPARE(korvantis::address_with_port(typed), shown);
    }

    // Each row gives standard output, error output, and whether they say adb could not reach the
    // named device. A "not found" or "device offline" message counts whichever prefix (error:,
    // adb:, adb.exe:) and whichever stream carries it.
    void named_device_gone_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("gone");
        // Shell commands (listing, label, path), uninstall, install: the error output.
        QTest::newRow("29: not found") << QString() << u"error: device '127.0.0.1:46121' not found\n"_s << true;
        QTest::newRow("29: uninstall waiting")
            << QString() << u"error: device '127.0.0.1:1' not found\n- waiting for device -\n"_s << true;
        // "device offline" names no serial but still counts as gone.
        QTest::newRow("29: offline") << QString() << u"error: device offline\n"_s << true;
        // An offline install reports on both streams, and the answer is still simply true.
        QTest::newRow("29: install, offline")
            << u"Performing Push Install\nadb: error: failed to get feature set: device offline\n"_s
            << u"error: device offline\n"_s << true;
        QTest::newRow("34: not found") << QString() << u"adb: device '127.0.0.1:1' not found\n"_s << true;
        QTest::newRow("34: offline") << QString() << u"adb: device offline\n"_s << true;
        // adb.exe 34.0.5 (the package's) under Wine: "error:" for a serial it has not, "adb.exe:" when offline.
        QTest::newRow("Windows: offline, CR LF") << QString() << u"adb.exe: device offline\r\n"_s << true;
        QTest::newRow("adb.exe 34: not found, CR LF") << QString() << u"error: device '127.0.0.1:1' not found\r\n"_s << true;
        QTest::newRow("adb.exe 29: offline, CR LF") << QString() << u"error: device offline\r\n"_s << true;
        QTest::newRow("adb.exe 29: not found, CR LF") << QString() << u"error: device '127.0.0.1:1' not found\r\n"_s << true;
        QTest::newRow("adb.exe 29: install, offline")
            << u"Performing Push Install\r\nadb: error: failed to get feature set: device offline\r\n"_s
            << u"error: device offline\r\n"_s << true;
        // Here the offline message is on standard output alone, with empty error output.
        QTest::newRow("adb.exe 29: push, offline")
            << u"adb: error: failed to get feature set: device offline\r\n"_s << QString() << true;
        // Push and pull: on standard output alone (29, 34), on the error output (35).
        QTest::newRow("29: pull, not found")
            << u"adb: error: failed to get feature set: device '127.0.0.1:1' not found\n"_s << QString() << true;
        QTest::newRow("34: push, offline")
            << u"adb: error: failed to get feature set: device offline\n"_s << QString() << true;
        QTest::newRow("35: pull, offline")
            << QString() << u"adb: error: failed to get feature set: device offline\n"_s << true;
        QTest::newRow("Windows: push, CR LF")
            << u"adb.exe: error: failed to get feature set: device offline\r\n"_s << QString() << true;
        // Anything else is the command's own answer.
        QTest::newRow("listing") << u"package:com.example.videoplayer\npackage:android\n"_s << QString() << false;
        // More than one device, an unauthorized device and a closed connection are not counted as
        // gone.
        QTest::newRow("more than one device") << QString() << u"adb: more than one device/emulator\n"_s << false;
        QTest::newRow("unauthorized")
            << QString() << u"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"_s << false;
        QTest::newRow("closed") << QString() << u"error: closed\n"_s << false;
        // Device text that merely contains the phrase partway through a line must not count, or an
        // app label could make a reachable device look gone.
        QTest::newRow("words inside a line")
            << u"      labelRes=0x0 nonLocalizedLabel=error: device offline\n"_s << QString() << false;
        // A refused install is the command's own failure, not a missing device.
        QTest::newRow("install refused")
            << u"Performing Streamed Install\n"_s
            << u"adb: failed to install bad.apk: Failure [INSTALL_PARSE_FAILED_NOT_APK: …]\n"_s << false;
        // Empty output on both streams is not gone.
        QTest::newRow("empty") << QString() << QString() << false;
    }
    void named_device_gone()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(bool, gone);
        // named_device_gone takes the two streams as one braced argument, standard output first.
        QCOMPARE(korvantis::named_device_gone({out, err}), gone);
    }
};

QTEST_GUILESS_MAIN(TestSerialRules)
#include "tst_serial_rules.moc"
