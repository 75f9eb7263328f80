// Pure parts of the simulated screen: command words, binary manifests, APK inspection, packet framing,
// the apps file and the screen model's answers.

#include "adbpacket.h"
#include "apkbytes.h"
#include "apkfile.h"
#include "axml.h"
#include "screenconfig.h"
#include "screenmodel.h"
#include "shellwords.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

// Builds the four-app screen most model tests start from, in this order: a labelled user app with
// a 5000-byte APK, a labelled launcher marked system, an app with no label and default flags, and
// a labelled app with two splits. That order is what `pm list packages` prints. The unlabelled app
// and the split app feed the label-line cases and the `pm path` cases.
ScreenConfig smallScreen()
{
    ScreenConfig c;
    AppConfig video;
    video.package = u"com.example.videoplayer"_s;
    video.label = u"视频"_s;
    video.apkSize = 5000;
    AppConfig launcher;
    launcher.package = u"com.sim.tv.launcher"_s;
    launcher.label = u"桌面"_s;
    launcher.system = true;
    AppConfig bare;
    bare.package = u"com.sim.tv.service.core"_s;
    AppConfig game;
    game.package = u"com.example.gamehub"_s;
    game.label = u"Game (HD)"_s;
    game.splits = {u"config.xhdpi"_s, u"config.zh"_s};
    c.apps = {video, launcher, bare, game};
    return c;
}

// Plans one command line and keeps only its shell result, dropping the rest of the plan, such as
// the stdin byte count; tests that need the plan call planLine or plan themselves.
ShellResult run(ScreenModel &model, const QString &commandLine)
{
    return model.planLine(commandLine).result;
}

// Builds a real zip archive with libzip in a temporary folder and returns its bytes. This gives
// inspection and install tests archives with chosen entries, for example one with no manifest at
// all. The folder and its file are removed when `dir` goes out of scope, which happens only after
// the bytes have been read.
QByteArray zipWith(const QList<std::pair<const char *, QByteArray>> &entries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"x.zip"_s);
    int err = 0;
    // ZIP_CREATE together with ZIP_TRUNCATE starts from an empty archive at a path inside a folder
    // that was just created.
    zip_t *z = zip_open(path.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // Passing 0 as the free flag leaves each buffer owned by `entries`. libzip reads the buffers
    // only at zip_close, and `entries` is still alive at that point.
    for (const auto &[name, bytes] : entries)
        zip_file_add(z, name, zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0), 0);
    // The archive reaches the disk only here, so the file can be opened and read only after this
    // call.
    zip_close(z);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name, which reads the current row through QFETCH.
class TestScreenSimUnits : public QObject {
    Q_OBJECT
private slots:
    void shellWords_data();
    void shellWords();

    void manifestRoundTrip_data();
    void manifestRoundTrip();
    void manifestRejectsBadInput();

    void apkInspection();

    void packetHeaderMatchesClient();
    void packetReaderSplitsAnywhere();
    void packetReaderFailsOnBadFraming();

    void apkBytesFormula();
    void servedManifestFacts_data();
    void servedManifestFacts();
    void manifestFactsRefused_data();
    void manifestFactsRefused();

    void configRoundTripAndErrors();
    void screenIdentity_data();
    void screenIdentity();
    void screenIdentityRefused_data();
    void screenIdentityRefused();
    void screenIdentityIsWrittenOut();
    void restartIsAFactoryReset();

    void shellAnswers_data();
    void shellAnswers();
    void streamedInstallNeedsAStreamOfItsOwn();
    void injectedCommandsRun_data();
    void injectedCommandsRun();
    void uninstallAndInstallChangeTheListing();
    void aospDumpsHaveNoLabelLine();
    void featureSets();
    void installSessions_data();
    void installSessions();
    void pushRules_data();
    void pushRules();
    void filesRoundTrip();
};

// Each row pairs a raw command line with the exact words splitShellWords must give. The rows cover
// quoting, escapes, dropped redirections and whitespace handling.
void TestScreenSimUnits::shellWords_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("client-built uninstall") << u"cmd package 'uninstall' 'com.example.foo'"_s
                                            << QStringList{u"cmd"_s, u"package"_s, u"uninstall"_s, u"com.example.foo"_s};
    QTest::newRow("streamed install") << u"cmd package 'install' '-r' -S 2500000"_s
                                      << QStringList{u"cmd"_s, u"package"_s, u"install"_s, u"-r"_s, u"-S"_s,
                                                     u"2500000"_s};
    QTest::newRow("quoted path with spaces and CJK") << u"pm 'install' '/data/local/tmp/a b 视频.apk'"_s
                                                     << QStringList{u"pm"_s, u"install"_s,
                                                                    u"/data/local/tmp/a b 视频.apk"_s};
    // This is the shell idiom for a quote inside single quotes: close the quote, add an escaped
    // quote, reopen. The result is it's as one word.
    QTest::newRow("escaped single quote") << u"echo 'it'\\''s'"_s << QStringList{u"echo"_s, u"it's"_s};
    // An unclosed single quote does not fail. The text after it joins the current word, so c and
    // the quoted d e become "cd e".
    QTest::newRow("unbalanced quote keeps the rest") << u"echo a b c'd e"_s
                                                     << QStringList{u"echo"_s, u"a"_s, u"b"_s, u"cd e"_s};
    // A lone quote at the very end opens an empty quote and adds nothing, so the word stays x.
    QTest::newRow("quote at the very end") << u"echo x'"_s << QStringList{u"echo"_s, u"x"_s};
    QTest::newRow("double quotes") << u"echo \"a \\\"b\\\" c\" d"_s
                                   << QStringList{u"echo"_s, u"a \"b\" c"_s, u"d"_s};
    QTest::newRow("unbalanced double quote") << u"echo \"abc def"_s << QStringList{u"echo"_s, u"abc def"_s};
    QTest::newRow("backslash outside quotes") << u"echo a\\ b"_s << QStringList{u"echo"_s, u"a b"_s};
    // An empty quoted pair still makes a word, here an empty string between echo and x, unlike an
    // unquoted gap.
    QTest::newRow("empty quoted word stays") << u"echo '' x"_s << QStringList{u"echo"_s, QString(), u"x"_s};
    // Redirections and their targets vanish from the word list, whether glued to the operator or
    // spaced, and so does the 2>&1 duplication.
    QTest::newRow("redirection glued") << u"rm '/data/local/tmp/x.apk' </dev/null"_s
                                       << QStringList{u"rm"_s, u"/data/local/tmp/x.apk"_s};
    QTest::newRow("redirections spaced and dup") << u"ls > /dev/null 2>&1 /sdcard"_s
                                                 << QStringList{u"ls"_s, u"/sdcard"_s};
    QTest::newRow("stderr redirection") << u"ls 2>/dev/null /sdcard"_s << QStringList{u"ls"_s, u"/sdcard"_s};
    QTest::newRow("quoted angle brackets are words") << u"echo '<x>' \">\""_s
                                                     << QStringList{u"echo"_s, u"<x>"_s, u">"_s};
    // A bare number alone is an ordinary word and is kept.
    QTest::newRow("digit word is not a redirection") << u"exit 3"_s << QStringList{u"exit"_s, u"3"_s};
    QTest::newRow("tabs and newlines separate") << u"pm\tlist\npackages  "_s
                                                << QStringList{u"pm"_s, u"list"_s, u"packages"_s};
    // A line of only whitespace gives no words at all.
    QTest::newRow("blank line") << u"   "_s << QStringList{};
}

void TestScreenSimUnits::shellWords()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(splitShellWords(line), words);
}

// Rows for writing a binary manifest and reading it back. They vary the string pool encoding
// (utf8), whether attribute values are stored only in typed form (typedOnly) and an optional split
// name. Two rows use long names that force longer length prefixes.
void TestScreenSimUnits::manifestRoundTrip_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("label"); // "<none>" for no label attribute
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<bool>("typedOnly");
    QTest::addColumn<QString>("split");
    QTest::newRow("utf16 with label") << u"com.test.hello"_s << u"Hello"_s << false << false << QString();
    QTest::newRow("split, utf16") << u"com.test.hello"_s << u"<none>"_s << false << false << u"config.xhdpi"_s;
    QTest::newRow("split, utf8 typed") << u"com.test.hello"_s << u"你好"_s << true << true << u"config.zh"_s;
    QTest::newRow("utf8 with CJK label") << u"com.test.hello"_s << u"你好 World (HD)"_s << true << false << QString();
    QTest::newRow("typed values only") << u"com.test.typed"_s << u"Typed"_s << false << true << QString();
    QTest::newRow("utf8 typed values only") << u"com.test.typed8"_s << u"视频"_s << true << true << QString();
    QTest::newRow("no label") << u"com.test.nolabel"_s << u"<none>"_s << false << false << QString();
    // Over 127 characters: the UTF-8 pool needs its two-byte length form.
    QTest::newRow("long names, utf8") << (u"com.test."_s + QString(150, u'a')) << QString(200, QChar(0x89c6)) << true
                                      << false << QString();
    QTest::newRow("long names, utf16") << (u"com.test."_s + QString(150, u'b')) << QString(300, u'x') << false
                                       << false << QString();
}

void TestScreenSimUnits::manifestRoundTrip()
{
    QFETCH(QString, package);
    QFETCH(QString, label);
    QFETCH(bool, utf8);
    QFETCH(bool, typedOnly);
    QFETCH(QString, split);
    const std::optional<QString> expectedLabel = label == u"<none>" ? std::nullopt : std::optional(label);
    // Only the first three option members come from the row; the fourth is left
    // default-constructed.
    const QByteArray doc = writeBinaryManifest(package, expectedLabel, {utf8, typedOnly, split, {}});
    const auto info = readBinaryManifest(doc);
    QVERIFY(info);
    QCOMPARE(info->package, package);
    QCOMPARE(info->label, expectedLabel);
    QCOMPARE(info->split, split);
}

// Checks that the reader returns nothing for empty input, text XML and zero-filled input. It also
// checks that cut or damaged binary manifests never yield a wrong package.
void TestScreenSimUnits::manifestRejectsBadInput()
{
    QVERIFY(!readBinaryManifest({}));
    QVERIFY(!readBinaryManifest("<?xml version=\"1.0\"?><manifest package=\"a.b\"/>"));
    QVERIFY(!readBinaryManifest(QByteArray(64, '\0')));

    // Every truncation and every single-byte corruption must be handled without reading out of bounds.
    const QByteArray doc = writeBinaryManifest(u"com.test.cut"_s, u"Cut"_s);
    // Every prefix is read, from zero bytes up to one byte short of the full document. A prefix
    // may still parse far enough to give the right package or an empty one, but never another
    // name. The prefix length n is printed on failure.
    for (qsizetype n = 0; n < doc.size(); ++n) {
        const auto info = readBinaryManifest(doc.left(n));
        QVERIFY2(!info || info->package.isEmpty() || info->package == u"com.test.cut", qPrintable(QString::number(n)));
    }
    // Three byte values are tried at every position, so the reader runs three times per byte of
    // the document. The results are not checked: this part only requires that every read returns.
    for (qsizetype i = 0; i < doc.size(); ++i) {
        for (char v : {'\0', '\x7f', '\xff'}) {
            QByteArray bad = doc;
            bad[i] = v;
            (void)readBinaryManifest(bad);
        }
    }

    // A document whose root element is not <manifest> carries no package.
    QByteArray notManifest = writeBinaryManifest(u"com.test.root"_s, std::nullopt);
    // The element name is found in its UTF-16 little-endian form, 16 bytes for 8 characters, which
    // shows the default options store strings as UTF-16. Overwriting the first byte turns the root
    // name into "xanifest".
    const qsizetype at = notManifest.indexOf(QByteArray("m\0a\0n\0i\0f\0e\0s\0t\0", 16));
    QVERIFY(at > 0);
    notManifest[at] = 'x';
    QVERIFY(!readBinaryManifest(notManifest));
}

// Writes a minimal APK to disk and checks it parses as an archive that carries a manifest. It then
// checks an APK built by aapt, and each failure kind inspectApk reports.
void TestScreenSimUnits::apkInspection()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"t.apk"_s);
    // An empty error string means the write succeeded. The resulting file is larger than the 3000
    // bytes passed in.
    QCOMPARE(writeMinimalApk(path, u"com.test.apk"_s, u"测试"_s, 3000), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray apk = f.readAll();
    QVERIFY(apk.size() > 3000);

    ApkInspection r = inspectApk(apk);
    QCOMPARE(r.kind, ApkInspection::Kind::Manifest);
    QCOMPARE(r.manifest.package, u"com.test.apk"_s);
    QCOMPARE(r.manifest.label, std::optional(u"测试"_s));

    // An APK built by the platform's own packaging tool (see data/aapt-compiled.AndroidManifest.xml).
    QFile real(QStringLiteral(SCREEN_SIM_TEST_DATA "/aapt-compiled.apk"));
    QVERIFY(real.open(QIODevice::ReadOnly));
    r = inspectApk(real.readAll());
    QCOMPARE(r.kind, ApkInspection::Kind::Manifest);
    QCOMPARE(r.manifest.package, u"com.fixture.aapt.compiled"_s);
    QCOMPARE(r.manifest.label, std::optional(u"编译 Fixture (aapt)"_s));

    // The kind depends on the input. No zip signature, including empty input, gives NotZip. A zip
    // signature followed by broken or cut content gives BadZip. A readable archive without a
    // binary AndroidManifest.xml gives NoManifest, even when a text manifest carries that name.
    QCOMPARE(inspectApk("hello\n").kind, ApkInspection::Kind::NotZip);
    QCOMPARE(inspectApk({}).kind, ApkInspection::Kind::NotZip);
    QCOMPARE(inspectApk(QByteArray("PK\x03\x04", 4) + QByteArray(200, 'z')).kind, ApkInspection::Kind::BadZip);
    QCOMPARE(inspectApk(apk.left(apk.size() / 2)).kind, ApkInspection::Kind::BadZip);
    QCOMPARE(inspectApk(zipWith({{"classes.dex", QByteArray("dex")}})).kind, ApkInspection::Kind::NoManifest);
    QCOMPARE(inspectApk(zipWith({{"AndroidManifest.xml", QByteArray("<manifest package=\"a.b\"/>")}})).kind,
             ApkInspection::Kind::NoManifest);
}

// Encodes a CNXN packet with the client's banner and compares the 24-byte header byte for byte
// with the captured one. It then checks the magic field of four other commands and the checksum of
// two 0xff bytes.
void TestScreenSimUnits::packetHeaderMatchesClient()
{
    // The client's CNXN as captured on the wire: 119 payload bytes, checksum 0x2e40.
    const QByteArray banner = "host::features=remount_shell,abb_exec,abb,apex,fixed_push_mkdir,ls_v2,stat_v2,"
                              "fixed_push_symlink_timestamp,cmd,shell_v2";
    QCOMPARE(banner.size(), 119);
    const QByteArray wire = encodeAdbPacket({adbcmd::CNXN, 0x01000001, 0x00100000, banner});
    // The header is six 32-bit fields, 24 bytes in all, and the payload follows it unchanged.
    QCOMPARE(wire.left(24).toHex(), QByteArray("434e584e010000010000100077000000402e0000bcb1a7b1"));
    QCOMPARE(wire.mid(24), banner);
    // Magic bytes of the other commands.
    QCOMPARE(encodeAdbPacket({adbcmd::OKAY, 1, 2, {}}).mid(20, 4).toHex(), QByteArray("b0b4bea6"));
    QCOMPARE(encodeAdbPacket({adbcmd::WRTE, 1, 2, {}}).mid(20, 4).toHex(), QByteArray("a8adabba"));
    QCOMPARE(encodeAdbPacket({adbcmd::CLSE, 1, 2, {}}).mid(20, 4).toHex(), QByteArray("bcb3acba"));
    QCOMPARE(encodeAdbPacket({adbcmd::OPEN, 1, 2, {}}).mid(20, 4).toHex(), QByteArray("b0afbab1"));
    // 0xff + 0xff = 510 = 0x1fe, so bytes are summed as unsigned values; a sum of signed chars
    // would give -2.
    QCOMPARE(adbChecksum(QByteArray("\xff\xff", 2)), 0x1feu);
}

// Three encoded packets are joined and fed in pieces of 1, 7, 24 and 4999 bytes, and once all at
// once. Every split must yield the same three packets. A piece of 24 cuts exactly at the end of a
// header, and 4999 cuts inside the 5000-byte payload.
void TestScreenSimUnits::packetReaderSplitsAnywhere()
{
    const QByteArray a = encodeAdbPacket({adbcmd::OPEN, 0x49f1e, 0, QByteArray("shell,v2,raw:pm list packages\0", 30)});
    const QByteArray b = encodeAdbPacket({adbcmd::WRTE, 7, 1, QByteArray(5000, 'x')});
    const QByteArray c = encodeAdbPacket({adbcmd::CLSE, 7, 1, {}});
    const QByteArray all = a + b + c;
    for (qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(24), qsizetype(4999), all.size()}) {
        // Each piece size gets a fresh reader with a 1 MiB payload limit, well above the 5000-byte
        // payload.
        AdbPacketReader reader(1 << 20);
        QList<AdbPacket> got;
        for (qsizetype i = 0; i < all.size(); i += piece) {
            reader.feed(all.mid(i, piece));
            // One feed can complete several packets or none, so after each feed packets are
            // drained until next() comes back empty.
            while (auto p = reader.next())
                got.append(*p);
        }
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].command, adbcmd::OPEN);
        QCOMPARE(got[0].arg0, 0x49f1eu);
        QCOMPARE(got[0].payload, QByteArray("shell,v2,raw:pm list packages\0", 30));
        QCOMPARE(got[1].payload, QByteArray(5000, 'x'));
        QCOMPARE(got[2].command, adbcmd::CLSE);
        QVERIFY(!reader.failed());
    }
}

// A packet with a zeroed magic byte puts the reader into failure. It then yields nothing, not even
// the valid OKAY packet fed behind it in the same buffer, so the failure sticks.
void TestScreenSimUnits::packetReaderFailsOnBadFraming()
{
    QByteArray bad = encodeAdbPacket({adbcmd::WRTE, 1, 2, "abc"});
    bad[20] = 0; // magic
    AdbPacketReader reader(1 << 20);
    reader.feed(bad + encodeAdbPacket({adbcmd::OKAY, 1, 2, {}}));
    QVERIFY(!reader.next());
    QVERIFY(reader.failed());

    // A limit of 16 payload bytes refuses a 17-byte payload, one byte over, rather than waiting
    // for it or delivering it.
    AdbPacketReader small(16);
    small.feed(encodeAdbPacket({adbcmd::WRTE, 1, 2, QByteArray(17, 'x')}));
    QVERIFY(!small.next());
    QVERIFY(small.failed());
}

// apkBytes gives a fixed stream for each package and file name. It has the requested length,
// starts with a zip local header signature, and a shorter request returns a prefix of a longer
// one.
void TestScreenSimUnits::apkBytesFormula()
{
    const QByteArray bytes = apkBytes(u"com.example.browser"_s, u"base.apk"_s, 100000);
    QCOMPARE(bytes.size(), 100000);
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    QCOMPARE(apkBytes(u"com.example.browser"_s, u"base.apk"_s, 100), bytes.left(100)); // a prefix of the same stream
    // Changing the package by one letter, or the file name, changes the first 100 bytes, so every
    // APK of every app gets its own bytes.
    QVERIFY(apkBytes(u"com.example.browsers"_s, u"base.apk"_s, 100) != bytes.left(100));
    QVERIFY(apkBytes(u"com.example.browser"_s, u"split_config.zh.apk"_s, 100) != bytes.left(100));
    // Values computed apart from this code from the formula in apkbytes.h, so a change cannot pass unnoticed.
    QCOMPARE(apkSeed("a", "b"), 0xe620c3190468cf61ull);
    char mid[8];
    fillApkBytes(apkSeed("a", "b"), 8, mid, 8);
    QCOMPARE(QByteArray(mid, 8).toHex(), QByteArray("27c388fd6c983a70"));
}

void TestScreenSimUnits::servedManifestFacts_data()
{
    // Members of one app entry; the lines (trimmed, in this order) that `aapt dump xmltree` must print for its
    // served base.apk, lines it must not print, and the launcher category that `dumpsys package` shows.
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("dumpsysCategory");
    const QString main = u"A: android:name(0x01010003)=\"android.intent.action.MAIN\" (Raw: \"android.intent.action.MAIN\")"_s;
    // Builds the line aapt prints for an android:name attribute whose value is also its raw
    // string, for example ".MainActivity".
    auto named = [](const QString &v) { return u"A: android:name(0x01010003)=\"%1\" (Raw: \"%1\")"_s.arg(v); };
    const QString leanback = u"android.intent.category.LEANBACK_LAUNCHER"_s;
    const QString launcher = u"android.intent.category.LAUNCHER"_s;
    // A true boolean attribute appears in this form; rows list it either as expected or as absent.
    const QString persistent = u"A: android:persistent(0x0101000d)=(type 0x12)0xffffffff"_s;

    // With no launcher member the app gets a leanback launcher activity by default, and
    // sharedUserId is printed before package on the manifest element.
    QTest::newRow("shared user, leanback launcher by default")
        << QByteArray(R"("shared_user_id": "android.uid.system")")
        << QStringList{u"E: manifest (line=2)"_s,
                       u"A: android:sharedUserId(0x0101000b)=\"android.uid.system\" (Raw: \"android.uid.system\")"_s,
                       u"A: package=\"com.test.facts\" (Raw: \"com.test.facts\")"_s, u"E: application (line=3)"_s,
                       u"A: android:label(0x01010001)=\"事实\" (Raw: \"事实\")"_s, named(u".MainActivity"_s), main,
                       named(leanback)}
        << QStringList{persistent, u"coreApp"_s} << leanback;
    // persistent and core_app add their attributes. With launcher false no activity element is
    // written at all, so "E: activity" must be absent.
    QTest::newRow("persistent core app without a launcher entry")
        << QByteArray(R"("persistent": true, "core_app": true, "launcher": false)")
        << QStringList{u"A: coreApp=(type 0x12)0xffffffff"_s, u"A: package=\"com.test.facts\" (Raw: \"com.test.facts\")"_s,
                       persistent}
        << QStringList{u"E: activity"_s, u"sharedUserId"_s} << QString();
    // true picks the phone LAUNCHER category and no leanback one, while "leanback" picks only the
    // leanback category.
    QTest::newRow("phone launcher") << QByteArray(R"("launcher": true)") << QStringList{main, named(launcher)}
                                    << QStringList{leanback} << launcher;
    QTest::newRow("leanback launcher said") << QByteArray(R"("launcher": "leanback")") << QStringList{main, named(leanback)}
                                            << QStringList{named(launcher)} << leanback;
    QTest::newRow("home screen") << QByteArray(R"("home": true, "launcher": false)")
                                 << QStringList{named(u".MainActivity"_s), u"E: intent-filter (line=5)"_s, main,
                                                named(u"android.intent.category.HOME"_s),
                                                named(u"android.intent.category.DEFAULT"_s)}
                                 << QStringList{leanback, named(launcher)} << QString();
    QTest::newRow("setup wizard") << QByteArray(R"("setup_wizard": true, "launcher": false)")
                                  << QStringList{named(u".SetupWizardActivity"_s),
                                                 named(u"android.intent.action.DEVICE_INITIALIZATION_WIZARD"_s),
                                                 named(u"android.intent.category.SETUP_WIZARD"_s)}
                                  << QStringList{named(u".MainActivity"_s)} << QString();
    // Components are written in list order, and the line numbers show where each element sits in
    // the written manifest. A service without permission or action gets only its name.
    QTest::newRow("services, one without permission or action")
        << QByteArray(R"("launcher": false, "services": [
               {"name": ".TvInput", "permission": "android.permission.BIND_TV_INPUT", "action": "android.media.tv.TvInputService"},
               {"name": "com.test.facts.Sync$Worker"}])")
        << QStringList{u"E: service (line=4)"_s, named(u".TvInput"_s),
                       u"A: android:permission(0x01010006)=\"android.permission.BIND_TV_INPUT\" (Raw: \"android.permission.BIND_TV_INPUT\")"_s,
                       u"E: intent-filter (line=5)"_s, named(u"android.media.tv.TvInputService"_s),
                       u"E: service (line=10)"_s, named(u"com.test.facts.Sync$Worker"_s)}
        << QStringList{u"E: receiver"_s} << QString();
    // A receiver with a permission but no action is written without any intent filter.
    QTest::newRow("receiver") << QByteArray(R"("launcher": false, "receivers": [{"name": ".Admin", "permission": "android.permission.BIND_DEVICE_ADMIN"}])")
                              << QStringList{u"E: receiver (line=4)"_s, named(u".Admin"_s),
                                             u"A: android:permission(0x01010006)=\"android.permission.BIND_DEVICE_ADMIN\" (Raw: \"android.permission.BIND_DEVICE_ADMIN\")"_s}
                              << QStringList{u"E: intent-filter"_s} << QString();
    // A provider carries its authorities string exactly as given, semicolons included, and has no
    // permission attribute here.
    QTest::newRow("provider") << QByteArray(R"("launcher": false, "providers": [{"name": ".Provider", "authorities": "com.sim.tv.data;com.sim.tv.more"}])")
                              << QStringList{u"E: provider (line=4)"_s, named(u".Provider"_s),
                                             u"A: android:authorities(0x01010018)=\"com.sim.tv.data;com.sim.tv.more\" (Raw: \"com.sim.tv.data;com.sim.tv.more\")"_s}
                              << QStringList{u"android:permission"_s} << QString();
}

// For each row the app is built from JSON at two sizes. The test checks that the config survives a
// dump and that the model serves the app's base.apk, then inspects that APK and checks the dumpsys
// category. When aapt is installed it also compares aapt's dump of the manifest line by line.
void TestScreenSimUnits::servedManifestFacts()
{
    QFETCH(QByteArray, members);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    QFETCH(QString, dumpsysCategory);
    // apk_size 500 is less than the built APK needs: then the file has its natural size.
    for (const qint64 size : {qint64(500), qint64(150'000)}) {
        // The row's members are spliced into the same app object, right after apk_size.
        const QByteArray json = R"({"apps": [{"package": "com.test.facts", "label": "事实", "apk_size": )"
            + QByteArray::number(size) + ", " + members + "}]}";
        QString error;
        const auto config = parseScreenConfig(json, &error);
        QVERIFY2(config, qPrintable(error));
        // The config dump writes the facts so that they read back the same.
        const auto back = parseScreenConfig(screenConfigToJson(*config), &error);
        QVERIFY2(back, qPrintable(error));
        // The manifest facts and the home flag must come out equal after the config is written and
        // read again.
        QVERIFY(back->apps[0].manifest == config->apps[0].manifest);
        QCOMPARE(back->apps[0].home, config->apps[0].home);

        ScreenModel model(*config);
        // pm path prints "package:/data/app/...-1/base.apk" and a line feed. trimmed drops the
        // line feed and mid(8) drops the 8 characters of "package:", leaving the path.
        const QByteArray path = run(model, u"pm path com.test.facts"_s).out.trimmed().mid(8);
        const auto apk = model.readFile(QString::fromUtf8(path), &error);
        QVERIFY2(apk, qPrintable(error));
        // The size that stat reports must equal the number of bytes readFile serves.
        QCOMPARE(qint64(model.stat(QString::fromUtf8(path)).size), qint64(apk->size()));
        // At 150000 the APK is padded to exactly that size. At 500 the built APK needs more room
        // and keeps its own larger size.
        if (size > 500)
            QCOMPARE(apk->size(), size);
        else
            QVERIFY(apk->size() > size);
        const ApkInspection inspection = inspectApk(*apk);
        QCOMPARE(inspection.kind, ApkInspection::Kind::Manifest);
        QCOMPARE(inspection.manifest.package, u"com.test.facts"_s);
        QCOMPARE(inspection.manifest.label, std::optional(u"事实"_s));

        const QByteArray dump = run(model, u"dumpsys package com.test.facts"_s).out;
        // An empty expected category means there is no launcher activity, so the dump must lack
        // the resolver table entirely.
        if (dumpsysCategory.isEmpty())
            QVERIFY(!dump.contains("Activity Resolver Table:"));
        else
            QVERIFY(dump.contains(u"Category: \"%1\""_s.arg(dumpsysCategory).toUtf8()));

        // findExecutable searches PATH. Without aapt, the rest of this row is reported as skipped.
        const QString aapt = QStandardPaths::findExecutable(u"aapt"_s);
        if (aapt.isEmpty())
            QSKIP("aapt is not installed");
        QTemporaryDir dir;
        QFile file(dir.filePath(u"facts.apk"_s));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(*apk) == apk->size());
        file.close();
        QProcess p;
        p.start(aapt, {u"dump"_s, u"xmltree"_s, file.fileName(), u"AndroidManifest.xml"_s});
        QVERIFY(p.waitForFinished(30'000));
        QCOMPARE(p.exitCode(), 0);
        QStringList got;
        // Lines are trimmed because aapt indents by nesting depth, and the comparisons ignore that
        // indentation.
        for (const QString &l : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
            got.append(l.trimmed());
        QCOMPARE(got.first(), u"N: android=http://schemas.android.com/apk/res/android"_s);
        // Each expected line is searched for from just after the previous match. The lines must
        // therefore appear in order, though other lines may come between them.
        qsizetype at = 0;
        for (const QString &want : lines) {
            const qsizetype found = got.indexOf(want, at);
            QVERIFY2(found >= 0, qPrintable(u"missing or out of order: %1\n%2"_s.arg(want, got.join(u'\n'))));
            at = found + 1;
        }
        // Absent entries are matched as substrings, so no output line may contain them anywhere.
        for (const QString &no : absent)
            QVERIFY2(std::none_of(got.cbegin(), got.cend(), [&](const QString &l) { return l.contains(no); }),
                     qPrintable(no));
    }
}

// Rows of invalid app members, each with a piece of the error it must produce. Errors are matched
// by substring, so a row may give only part of the message.
void TestScreenSimUnits::manifestFactsRefused_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("error");
    // i runs from 0 to 64 inclusive, which builds 65 services, .S0 to .S64: one more than the 64
    // the error allows.
    const QByteArray many = [] {
        QByteArray list;
        for (int i = 0; i <= 64; ++i)
            list += (i ? ", " : "") + QByteArray(R"({"name": ".S)") + QByteArray::number(i) + "\"}";
        return R"("services": [)" + list + "]";
    }();
    QTest::newRow("shared user not a string") << QByteArray(R"("shared_user_id": 1000)")
                                              << u"app 1: \"shared_user_id\" must be a name such as \"android.uid.system\""_s;
    QTest::newRow("shared user with a blank") << QByteArray(R"("shared_user_id": "android.uid system")")
                                              << u"\"shared_user_id\" must be a name"_s;
    // "a." plus 127 letters makes 129 characters, one over the 128 the error names.
    QTest::newRow("shared user too long") << (R"("shared_user_id": "a.)" + QByteArray(127, 'b') + "\"")
                                          << u"at most 128 characters"_s;
    QTest::newRow("persistent as text") << QByteArray(R"("persistent": "true")") << u"\"persistent\" must be true or false"_s;
    QTest::newRow("core app as number") << QByteArray(R"("core_app": 1)") << u"\"core_app\" must be true or false"_s;
    QTest::newRow("setup wizard null") << QByteArray(R"("setup_wizard": null)") << u"\"setup_wizard\" must be true or false"_s;
    QTest::newRow("launcher unknown word") << QByteArray(R"("launcher": "home")")
                                           << u"\"launcher\" must be true, false or \"leanback\""_s;
    QTest::newRow("services not a list") << QByteArray(R"("services": {"name": ".S"})")
                                         << u"\"services\" must be a list of at most 64 objects"_s;
    QTest::newRow("65 services") << many << u"\"services\" must be a list of at most 64 objects"_s;
    QTest::newRow("service not an object") << QByteArray(R"("services": [".S"])") << u"each of \"services\" must be an object"_s;
    QTest::newRow("service without a name") << QByteArray(R"("services": [{"permission": "p.Q"}])")
                                            << u"\"name\" must be a class name such as \".TvInput\""_s;
    QTest::newRow("class name with a slash") << QByteArray(R"("receivers": [{"name": "a/B"}])")
                                             << u"\"name\" must be a class name"_s;
    QTest::newRow("permission with a newline") << QByteArray(R"("receivers": [{"name": ".R", "permission": "a\nb"}])")
                                               << u"\"permission\" must be printable ASCII without blanks, 1..255 characters"_s;
    // An action of 256 characters is refused as too long.
    QTest::newRow("action too long") << (R"("services": [{"name": ".S", "action": ")" + QByteArray(256, 'a') + "\"}]")
                                     << u"\"action\" must be printable ASCII without blanks"_s;
    QTest::newRow("non-ASCII name") << QByteArray(R"("services": [{"name": ".服务"}])") << u"\"name\" must be printable ASCII"_s;
    QTest::newRow("unknown component member") << QByteArray(R"("services": [{"name": ".S", "exported": true}])")
                                              << u"unknown member \"exported\" (known: name, permission, action)"_s;
    // Each component kind has its own set of known members. Providers take authorities where
    // services take action, and the error lists the set that applies.
    QTest::newRow("action on a provider") << QByteArray(R"("providers": [{"name": ".P", "action": "a.B", "authorities": "x"}])")
                                          << u"unknown member \"action\" (known: name, permission, authorities)"_s;
    QTest::newRow("provider without authorities") << QByteArray(R"("providers": [{"name": ".P"}])")
                                                  << u"\"authorities\" is required"_s;
}

// Parses one app with the row's members and requires the parse to fail, with the row's text
// somewhere in the error.
void TestScreenSimUnits::manifestFactsRefused()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, error);
    QString got;
    QVERIFY(!parseScreenConfig(R"({"apps": [{"package": "com.test.facts", )" + members + "}]}", &got));
    QVERIFY2(got.contains(error), qPrintable(got));
}

// Checks several things in turn: the built-in config survives a dump and re-read app by app, and
// the short list-only form gets its defaults. Fault and bulk settings, the feature set and the
// costs must also come back unchanged, and a list of inputs must each be refused with a message.
void TestScreenSimUnits::configRoundTripAndErrors()
{
    const ScreenConfig def = defaultScreenConfig();
    QVERIFY(def.apps.size() >= 35);
    QString error;
    const auto back = parseScreenConfig(screenConfigToJson(def), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->apps.size(), def.apps.size());
    for (qsizetype i = 0; i < def.apps.size(); ++i) {
        QCOMPARE(back->apps[i].package, def.apps[i].package);
        QCOMPARE(back->apps[i].label, def.apps[i].label);
        QCOMPARE(back->apps[i].apkSize, def.apps[i].apkSize);
        QCOMPARE(back->apps[i].splits, def.apps[i].splits);
        QCOMPARE(back->apps[i].system, def.apps[i].system);
        QCOMPARE(back->apps[i].home, def.apps[i].home);
        QVERIFY(back->apps[i].manifest == def.apps[i].manifest);
    }

    // A top-level JSON array is read as the app list alone, so every other setting takes its
    // default. Later checks compare against those defaults.
    const auto minimal = parseScreenConfig(R"([{"package": "a.b", "delays": {"dumpsys": 250}}])", &error);
    QVERIFY2(minimal, qPrintable(error));
    QCOMPARE(minimal->apps.size(), 1);
    QCOMPARE(minimal->apps[0].label, std::nullopt);
    QCOMPARE(minimal->apps[0].delays.value(u"dumpsys"_s), 250);

    // Faults, bulk apps, padding and names that only a hostile screen reports survive the round trip.
    const auto faulty = parseScreenConfig(
        R"({"apps": [{"package": "a;touch /sdcard/x $(id) \"q\"", "dumpsys_padding": 5000000}], "extra_apps": 3,
            "faults": {"never_answer": true, "delay_all": 300, "stop_after": 4, "cut_during": ["pull", "install"]}})",
        &error);
    QVERIFY2(faulty, qPrintable(error));
    // extra_apps 3 adds three generated apps after the one listed. The third of them is app00003,
    // so the numbering starts at 1.
    QCOMPARE(faulty->apps.size(), 4);
    QCOMPARE(faulty->apps[3].package, u"com.sim.bulk.app00003"_s);
    const auto again = parseScreenConfig(screenConfigToJson(*faulty), &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(again->apps.size(), 4); // the generated apps are written out, not generated again
    // The package containing shell characters comes back byte for byte.
    QCOMPARE(again->apps[0].package, u"a;touch /sdcard/x $(id) \"q\""_s);
    QCOMPARE(again->apps[0].dumpsysPadding, 5000000);
    QCOMPARE(again->faults.neverAnswer, true);
    QCOMPARE(again->faults.delayAllMs, 300);
    QCOMPARE(again->faults.stopAfter, 4);
    QCOMPARE(again->faults.cutDuring, (QStringList{u"pull"_s, u"install"_s}));

    const auto newer = parseScreenConfig(R"({"apps": [], "features": "android11", "aosp_dumps": true})", &error);
    QVERIFY2(newer, qPrintable(error));
    const auto newerAgain = parseScreenConfig(screenConfigToJson(*newer), &error);
    QVERIFY2(newerAgain, qPrintable(error));
    QCOMPARE(newerAgain->featureSet, u"android11"_s);
    QCOMPARE(newerAgain->aospDumps, true);
    // minimal was parsed earlier without these members, so it shows the defaults: android9 and no
    // AOSP dumps.
    QCOMPARE(minimal->featureSet, u"android9"_s);
    QCOMPARE(minimal->aospDumps, false);

    // A television's costs: whole milliseconds, 0 when absent, kept by the round trip.
    const auto television = parseScreenConfig(R"({"apps": [], "process_cost_ms": 4, "service_cost_ms": 150})", &error);
    QVERIFY2(television, qPrintable(error));
    const auto televisionAgain = parseScreenConfig(screenConfigToJson(*television), &error);
    QVERIFY2(televisionAgain, qPrintable(error));
    QCOMPARE(televisionAgain->processCostMs, 4);
    QCOMPARE(televisionAgain->serviceCostMs, 150);
    QCOMPARE(minimal->processCostMs, 0);
    QCOMPARE(minimal->serviceCostMs, 0);

    // Each input breaks one rule. The breaks include malformed JSON, wrong types, a missing, empty
    // or duplicate package, a negative or fractional number, an unknown key, value or feature set,
    // and an out-of-range cost.
    const QList<QByteArray> bad = {
        "{", R"({"apps": 3})", R"([{"label": "x"}])", R"([{"package": ""}])",
        R"([{"package": "a\nb"}])", R"([{"package": "a.b"}, {"package": "a.b"}])", R"([{"package": "a.b", "apk_size": -1}])",
        R"([{"package": "a.b", "label": 5}])", R"([{"package": "a.b", "delays": {"dumpsy": 1}}])",
        R"([{"package": "a.b", "splits": ["base"]}])", R"([{"package": "a.b", "system": "yes"}])",
        R"({"device": {"model": "a;b"}, "apps": []})", R"({"apps": [], "faults": {"never_answer": 1}})",
        R"({"apps": [], "faults": {"cut_during": ["list"]}})", R"({"apps": [], "faults": {"stop_after": -1}})",
        R"({"apps": [], "faults": {"switch_off": true}})", R"({"apps": [], "extra_apps": 1.5})",
        R"([{"package": "a.b", "dumpsys_padding": "5MB"}])", R"({"apps": [], "features": "android12"})",
        R"({"apps": [], "aosp_dumps": "yes"})", R"({"apps": [], "process_cost_ms": -1})",
        R"({"apps": [], "process_cost_ms": 2.5})", R"({"apps": [], "service_cost_ms": "150"})",
        R"({"apps": [], "service_cost_ms": 600001})"};
    // error is cleared first so that a message left by an earlier parse cannot satisfy the
    // non-empty check.
    for (const QByteArray &json : bad) {
        error.clear();
        QVERIFY2(!parseScreenConfig(json, &error), json.constData());
        QVERIFY(!error.isEmpty());
    }
}

// Rows of a config, a shell command and the exact stdout it must print. Each identity member
// overrides its default on its own, and empty values behave differently from one command to
// another.
void TestScreenSimUnits::screenIdentity_data()
{
    QTest::addColumn<QByteArray>("appsFile");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("out");
    const QByteArray plain = R"({"apps": []})";
    const QByteArray named = R"({"apps": [], "serial": "R58M-12ab_9", "android_id": "0123456789abcdef",
                                 "device": {"manufacturer": "Acme"}})";
    // Empty strings are explicit values, not absence: they clear the serial and android_id instead
    // of restoring the defaults.
    const QByteArray blank = R"({"apps": [], "serial": "", "android_id": ""})";
    QTest::newRow("default serial") << plain << u"getprop ro.serialno"_s << QByteArray("SIMTV00000001\n");
    QTest::newRow("default boot serial") << plain << u"getprop ro.boot.serialno"_s << QByteArray("SIMTV00000001\n");
    QTest::newRow("default android_id") << plain << u"settings get secure android_id"_s
                                        << QByteArray("5e1f0c2a9b3d4e67\n");
    QTest::newRow("default manufacturer") << plain << u"getprop ro.product.manufacturer"_s << QByteArray("Sim\n");
    QTest::newRow("list of apps only: defaults") << QByteArray(R"([{"package": "a.b"}])") << u"getprop ro.serialno"_s
                                                 << QByteArray("SIMTV00000001\n");
    QTest::newRow("serial from the file") << named << u"getprop ro.serialno"_s << QByteArray("R58M-12ab_9\n");
    QTest::newRow("boot serial from the file") << named << u"getprop ro.boot.serialno"_s << QByteArray("R58M-12ab_9\n");
    QTest::newRow("android_id from the file") << named << u"settings get secure android_id"_s
                                              << QByteArray("0123456789abcdef\n");
    QTest::newRow("android_id through cmd, for a user") << named << u"cmd settings --user 0 get secure android_id"_s
                                                        << QByteArray("0123456789abcdef\n");
    QTest::newRow("android_id in the listing") << named << u"settings list secure"_s
                                               << QByteArray("android_id=0123456789abcdef\n");
    QTest::newRow("manufacturer from the file") << named << u"getprop ro.product.manufacturer"_s << QByteArray("Acme\n");
    QTest::newRow("model stays the default") << named << u"getprop ro.product.model"_s << QByteArray("SimScreen 55\n");
    QTest::newRow("android_id is no global setting") << named << u"settings get global android_id"_s
                                                     << QByteArray("null\n");
    QTest::newRow("other secure settings are unset") << named << u"settings get secure bluetooth_name"_s
                                                     << QByteArray("null\n");
    // An empty serial prints an empty line, like any unset property. getprop given a second word
    // prints that word instead.
    QTest::newRow("empty serial: empty line") << blank << u"getprop ro.serialno"_s << QByteArray("\n");
    QTest::newRow("empty serial: unset, so the default") << blank << u"getprop ro.boot.serialno none"_s
                                                         << QByteArray("none\n");
    QTest::newRow("empty android_id: null") << blank << u"settings get secure android_id"_s << QByteArray("null\n");
    // With no android_id the secure listing prints nothing at all.
    QTest::newRow("empty android_id: not listed") << blank << u"settings list secure"_s << QByteArray();
}

// Every row expects output on stdout only, an empty stderr and status 0, even for unset settings
// that print "null".
void TestScreenSimUnits::screenIdentity()
{
    QFETCH(QByteArray, appsFile);
    QFETCH(QString, command);
    QFETCH(QByteArray, out);
    QString error;
    const auto config = parseScreenConfig(appsFile, &error);
    QVERIFY2(config, qPrintable(error));
    ScreenModel model(*config);
    const ShellResult r = run(model, command);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.status, 0);
}

// Rows of invalid identity values, where the error must name the member. Lengths of 65 are one
// over the 64 that are accepted.
void TestScreenSimUnits::screenIdentityRefused_data()
{
    QTest::addColumn<QByteArray>("appsFile");
    QTest::addColumn<QString>("member"); // the error must name it
    QTest::newRow("serial with a blank") << QByteArray(R"({"apps": [], "serial": "SIM 1"})") << u"\"serial\""_s;
    QTest::newRow("serial with a tab") << QByteArray(R"({"apps": [], "serial": "SIM\t1"})") << u"\"serial\""_s;
    QTest::newRow("serial not ASCII") << QByteArray(R"({"apps": [], "serial": "SIMÄ1"})") << u"\"serial\""_s;
    QTest::newRow("serial a number") << QByteArray(R"({"apps": [], "serial": 12345})") << u"\"serial\""_s;
    QTest::newRow("serial null") << QByteArray(R"({"apps": [], "serial": null})") << u"\"serial\""_s;
    QTest::newRow("serial of 65") << (R"({"apps": [], "serial": ")" + QByteArray(65, 'A') + R"("})")
                                  << u"\"serial\""_s;
    QTest::newRow("android_id with a line feed") << QByteArray(R"({"apps": [], "android_id": "5e1f\n0c2a"})")
                                                 << u"\"android_id\""_s;
    QTest::newRow("android_id of 65") << (R"({"apps": [], "android_id": ")" + QByteArray(65, 'f') + R"("})")
                                      << u"\"android_id\""_s;
    QTest::newRow("manufacturer with ;") << QByteArray(R"({"apps": [], "device": {"manufacturer": "a;b"}})")
                                         << u"device"_s;
}

void TestScreenSimUnits::screenIdentityRefused()
{
    QFETCH(QByteArray, appsFile);
    QFETCH(QString, member);
    QString error;
    QVERIFY(!parseScreenConfig(appsFile, &error));
    // Besides the row's own value, every run also checks that 64 characters are still accepted,
    // the boundary just below the refused 65.
    QVERIFY2(error.contains(member), qPrintable(error));

    // The longest allowed is still taken.
    const QByteArray longest = R"({"apps": [], "serial": ")" + QByteArray(64, 'A') + R"("})";
    const auto taken = parseScreenConfig(longest, &error);
    QVERIFY2(taken, qPrintable(error));
    QCOMPARE(taken->serial, QString(64, u'A'));
}

// Checks three things: the JSON dump carries the identity, empty values survive a round trip, and
// the serial properties sit at fixed places in the full getprop listing.
void TestScreenSimUnits::screenIdentityIsWrittenOut()
{
    // The built-in screen's dump names its identity.
    const QJsonObject def = QJsonDocument::fromJson(screenConfigToJson(defaultScreenConfig())).object();
    QCOMPARE(def.value(u"serial"_s).toString(), u"SIMTV00000001"_s);
    QCOMPARE(def.value(u"android_id"_s).toString(), u"5e1f0c2a9b3d4e67"_s);
    QCOMPARE(def.value(u"device"_s).toObject().value(u"manufacturer"_s).toString(), u"Sim"_s);

    // Empty values are written too, or they would come back as the defaults.
    QString error;
    // Two configs are tried, one with an all-empty identity and one with every member set. Each
    // member must be equal after a dump and a re-read.
    for (const QByteArray &json : {QByteArray(R"({"apps": [], "serial": "", "android_id": ""})"),
                                   QByteArray(R"({"apps": [], "serial": "X1", "android_id": "ab",
                                                  "device": {"manufacturer": "Acme"}})")}) {
        const auto config = parseScreenConfig(json, &error);
        QVERIFY2(config, qPrintable(error));
        const auto again = parseScreenConfig(screenConfigToJson(*config), &error);
        QVERIFY2(again, qPrintable(error));
        QCOMPARE(again->serial, config->serial);
        QCOMPARE(again->androidId, config->androidId);
        QCOMPARE(again->productManufacturer, config->productManufacturer);
    }

    // The full listing has both serial properties, among the others in order; an empty serial has neither.
    ScreenModel model(defaultScreenConfig());
    // getprop with no name lists every property as "[name]: [value]" lines. The checks pin each
    // serial property between its neighbours in that listing.
    const QByteArray all = run(model, u"getprop"_s).out;
    QVERIFY2(all.contains("[persist.sys.locale]: [zh-CN]\n[ro.boot.serialno]: [SIMTV00000001]\n[ro.build.type]"),
             all.constData());
    QVERIFY2(all.contains("[ro.product.name]: [simscreen]\n[ro.serialno]: [SIMTV00000001]\n[service.adb.tcp.port]"),
             all.constData());
    QVERIFY(all.contains("[ro.product.manufacturer]: [Sim]\n"));
    ScreenConfig noSerial = defaultScreenConfig();
    // Clearing the serial on a copy of the default config drops both serial properties from the
    // listing, while the other properties stay.
    noSerial.serial.clear();
    ScreenModel board(noSerial);
    const QByteArray without = run(board, u"getprop"_s).out;
    QVERIFY2(!without.contains("serialno"), without.constData());
    QVERIFY(without.contains("[ro.product.model]: [SimScreen 55]\n"));
}

// One model is changed by an uninstall and an install, and a second model is then built from the
// same file. The second shows only the file's apps, and both report the file's identity.
void TestScreenSimUnits::restartIsAFactoryReset()
{
    const QByteArray appsFile = R"({"serial": "TV42", "android_id": "00112233aabbccdd", "apps": [
        {"package": "com.example.news", "label": "News"},
        {"package": "com.sim.tv.launcher", "partition": "system/priv"}]})";
    QString error;
    const auto first = parseScreenConfig(appsFile, &error);
    QVERIFY2(first, qPrintable(error));
    ScreenModel used(*first);
    QCOMPARE(run(used, u"pm uninstall com.example.news"_s).out, QByteArray("Success\n"));
    // A zip without a manifest installs under a generated name, com.sim.installed1, as the listing
    // below shows.
    QCOMPARE(used.installStreamed(zipWith({{"classes.dex", QByteArray("dex")}})).out, QByteArray("Success\n"));
    QCOMPARE(run(used, u"pm list packages"_s).out,
             QByteArray("package:com.sim.tv.launcher\npackage:com.sim.installed1\n"));

    // Started again from the same file: the file's apps, none of the user's, the same identity.
    const auto second = parseScreenConfig(appsFile, &error);
    QVERIFY2(second, qPrintable(error));
    ScreenModel restarted(*second);
    QCOMPARE(run(restarted, u"pm list packages"_s).out,
             QByteArray("package:com.example.news\npackage:com.sim.tv.launcher\n"));
    for (ScreenModel *m : {&used, &restarted}) {
        QCOMPARE(run(*m, u"getprop ro.serialno"_s).out, QByteArray("TV42\n"));
        QCOMPARE(run(*m, u"settings get secure android_id"_s).out, QByteArray("00112233aabbccdd\n"));
    }
}

// Rows of a command line run against smallScreen, with the exact stdout, stderr and status
// expected. They cover pm, dumpsys and the shell grammar.
void TestScreenSimUnits::shellAnswers_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    QTest::newRow("list") << u"pm list packages"_s
                          << QByteArray("package:com.example.videoplayer\npackage:com.sim.tv.launcher\n"
                                        "package:com.sim.tv.service.core\npackage:com.example.gamehub\n")
                          << QByteArray() << 0;
    // -s keeps system apps only, and of smallScreen's apps only the launcher is marked system.
    QTest::newRow("list system only") << u"pm list packages -s"_s << QByteArray("package:com.sim.tv.launcher\n")
                                      << QByteArray() << 0;
    // A trailing word filters packages by a substring of the name.
    QTest::newRow("list filtered, through cmd") << u"cmd package list packages game"_s
                                                << QByteArray("package:com.example.gamehub\n") << QByteArray() << 0;
    QTest::newRow("path") << u"pm path com.example.videoplayer"_s
                          << QByteArray("package:/data/app/com.example.videoplayer-1/base.apk\n") << QByteArray() << 0;
    // The base APK comes first, then one line per split in the order the splits were configured.
    QTest::newRow("path of split app, base first")
        << u"pm path com.example.gamehub"_s
        << QByteArray("package:/data/app/com.example.gamehub-1/base.apk\n"
                      "package:/data/app/com.example.gamehub-1/split_config.xhdpi.apk\n"
                      "package:/data/app/com.example.gamehub-1/split_config.zh.apk\n")
        << QByteArray() << 0;
    // An unknown package prints nothing and exits 1 for pm path. dumpsys of the same package
    // prints a message on stdout and exits 0.
    QTest::newRow("path unknown") << u"pm path com.nope"_s << QByteArray() << QByteArray() << 1;
    QTest::newRow("dumpsys unknown") << u"dumpsys package com.nope"_s
                                     << QByteArray("Unable to find package: com.nope\n") << QByteArray() << 0;
    // Removing a system app fails with the same message and status as removing an unknown package.
    QTest::newRow("uninstall system app") << u"cmd package 'uninstall' 'com.sim.tv.launcher'"_s
                                          << QByteArray("Failure [DELETE_FAILED_INTERNAL_ERROR]\n") << QByteArray() << 1;
    QTest::newRow("uninstall unknown") << u"pm uninstall com.nope"_s
                                       << QByteArray("Failure [DELETE_FAILED_INTERNAL_ERROR]\n") << QByteArray() << 1;
    QTest::newRow("command list") << u"echo a;echo b"_s << QByteArray("a\nb\n") << QByteArray() << 0;
    QTest::newRow("and, or") << u"false && echo no || echo yes"_s << QByteArray("yes\n") << QByteArray() << 0;
    // Only the last command of a pipe shows its output; the output of the first is consumed.
    QTest::newRow("a pipe takes the output before it") << u"echo hidden | echo shown"_s << QByteArray("shown\n")
                                                       << QByteArray() << 0;
    QTest::newRow("background job and line feed") << u"echo a & echo b\necho c"_s << QByteArray("a\nb\nc\n")
                                                   << QByteArray() << 0;
    // Unquoted substitution output is split into words and rejoined with single spaces, while
    // inside double quotes the spaces are kept. Backquotes substitute just as $() does.
    QTest::newRow("substitution, split unquoted, kept in quotes")
        << u"echo x$(echo '1   2')y \"$(echo '3   4')\" `echo 5`"_s << QByteArray("x1 2y 3   4 5\n") << QByteArray() << 0;
    QTest::newRow("nested substitution") << u"echo $(echo $(echo deep))"_s << QByteArray("deep\n") << QByteArray() << 0;
    // A substitution with no output adds no word, so echo prints a and b separated by a single
    // space.
    QTest::newRow("empty substitution is no word") << u"echo a $(true) b"_s << QByteArray("a b\n") << QByteArray() << 0;
    QTest::newRow("quoted operators are text") << u"echo 'a;b' \"c&&d|e\" f\\;g '$(echo no)'"_s
                                               << QByteArray("a;b c&&d|e f;g $(echo no)\n") << QByteArray() << 0;
    // # starts a comment that hides both the ; and the second echo.
    QTest::newRow("comment") << u"echo a #; echo b"_s << QByteArray("a\n") << QByteArray() << 0;
    QTest::newRow("dup redirection is no job") << u"echo a 2>&1"_s << QByteArray("a\n") << QByteArray() << 0;
    // The line's status is the last command's: echo succeeds, then false gives 1.
    QTest::newRow("status of the last") << u"echo a; false"_s << QByteArray("a\n") << QByteArray() << 1;
    // Unknown commands print the sh not-found message on stderr with status 127. A quoted name is
    // reported with its space.
    QTest::newRow("unknown command") << u"frobnicate --all"_s << QByteArray()
                                     << QByteArray("/system/bin/sh: frobnicate: not found\n") << 127;
    QTest::newRow("unknown quoted command") << u"'no such'"_s << QByteArray()
                                            << QByteArray("/system/bin/sh: no such: not found\n") << 127;
    QTest::newRow("echo") << u"echo 'a  b' c"_s << QByteArray("a  b c\n") << QByteArray() << 0;
    QTest::newRow("missing file") << u"cat /sdcard/nope"_s << QByteArray()
                                  << QByteArray("cat: /sdcard/nope: No such file or directory\n") << 1;
    // A path install of a file missing from the in-memory file system fails on stderr with status
    // 1.
    QTest::newRow("pushed install of a missing file") << u"pm 'install' '-r' '/data/local/tmp/x.apk'"_s
                                                      << QByteArray()
                                                      << QByteArray("Error: Can't open file: /data/local/tmp/x.apk\n")
                                                      << 1;
}

// Every row runs on a fresh model, so an uninstall in one row cannot affect another.
void TestScreenSimUnits::shellAnswers()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    ScreenModel model(smallScreen());
    const ShellResult r = run(model, command);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.status, status);
}

// A streamed install reads its APK from stdin, so it is planned with a byte count only when it is
// the whole line. Inside a list or a substitution, or with false passed to planLine, it is refused
// and stdinBytes is -1.
void TestScreenSimUnits::streamedInstallNeedsAStreamOfItsOwn()
{
    ScreenModel model(smallScreen());
    const QString install = u"cmd package 'install' -S 10"_s;
    // -S 10 asks for 10 bytes of stdin.
    QCOMPARE(model.planLine(install).stdinBytes, 10);
    const QByteArray refused = "Error: a streamed install needs a stream of its own\n";
    for (const ShellPlan &p : {model.planLine(install, false), model.planLine(u"echo a; "_s + install),
                               model.planLine(u"echo $("_s + install + u")"_s)}) {
        QCOMPARE(p.stdinBytes, -1);
        QVERIFY2(p.result.err.contains(refused), p.result.err.constData());
    }
}

// Rows of package names that a client might paste unquoted into a dumpsys line. runs says whether
// the touch after the shell operator executes.
void TestScreenSimUnits::injectedCommandsRun_data()
{
    QTest::addColumn<QString>("package"); // as a careless client would paste it into the command line
    QTest::addColumn<bool>("runs");
    QTest::newRow("semicolon") << u"x;touch /sdcard/p"_s << true;
    QTest::newRow("substitution") << u"x$(touch /sdcard/p)"_s << true;
    QTest::newRow("backquotes") << u"x`touch /sdcard/p`"_s << true;
    QTest::newRow("and") << u"com.example.videoplayer&&touch /sdcard/p"_s << true;
    QTest::newRow("pipe") << u"x|touch /sdcard/p"_s << true;
    QTest::newRow("line feed") << u"x\ntouch /sdcard/p"_s << true;
    QTest::newRow("single-quoted") << u"'x;touch /sdcard/p'"_s << false;
    QTest::newRow("escaped") << u"x\\;touch\\ /sdcard/p"_s << false;
}

// The touch creates /sdcard/p in the in-memory file system only when the operator is unquoted.
// When quoted or escaped, the whole text stays a single package word.
void TestScreenSimUnits::injectedCommandsRun()
{
    QFETCH(QString, package);
    QFETCH(bool, runs);
    ScreenModel model(smallScreen());
    run(model, u"dumpsys package "_s + package);
    QCOMPARE(model.stat(u"/sdcard/p"_s).exists, runs);
}

// Checks the label lines of dumpsys in both forms, then an uninstall, three kinds of streamed
// install and a pushed install. Each change is observed through the listing, pm path, dumpsys and
// the file system.
void TestScreenSimUnits::uninstallAndInstallChangeTheListing()
{
    ScreenModel model(smallScreen());

    // Label lines as Android prints them: one field of a line, "null" for an app without a label.
    const QByteArray video = run(model, u"dumpsys package com.example.videoplayer"_s).out;
    // The label shares its line with labelRes and icon, and it appears exactly once.
    QVERIFY(video.contains("\n      labelRes=0x0 nonLocalizedLabel=视频 icon=0x7f03"));
    QCOMPARE(video.count("nonLocalizedLabel="), 1);
    QVERIFY(run(model, u"dumpsys package com.example.gamehub"_s).out.contains(" nonLocalizedLabel=Game (HD) icon=0x"));
    const QByteArray core = run(model, u"dumpsys package com.sim.tv.service.core"_s).out;
    QCOMPARE(core.count("nonLocalizedLabel="), 1);
    // An app without a label prints null in that field.
    QVERIFY(core.contains(" nonLocalizedLabel=null icon=0x7f03"));
    QVERIFY(core.contains(" banner=0x0\n"));
    {
        // The plain form: the label ends its line, no line for an app without one.
        ScreenConfig plain = smallScreen();
        // plainLabels ends the line at the label and omits the line altogether for an app without
        // one.
        plain.plainLabels = true;
        ScreenModel plainModel(plain);
        QVERIFY(run(plainModel, u"dumpsys package com.example.videoplayer"_s).out.contains(" nonLocalizedLabel=视频\n"));
        QVERIFY(!run(plainModel, u"dumpsys package com.sim.tv.service.core"_s).out.contains("nonLocalizedLabel"));
    }

    ShellResult r = run(model, u"cmd package 'uninstall' 'com.example.videoplayer'"_s);
    QCOMPARE(r.out, QByteArray("Success\n"));
    QCOMPARE(r.status, 0);
    QVERIFY(!run(model, u"pm list packages"_s).out.contains("videoplayer"));
    // A second uninstall of the same package fails like one for an unknown package, and the app's
    // APK file is gone.
    QCOMPARE(run(model, u"pm uninstall com.example.videoplayer"_s).out, QByteArray("Failure [DELETE_FAILED_INTERNAL_ERROR]\n"));
    QVERIFY(!model.stat(u"/data/app/com.example.videoplayer-1/base.apk"_s).exists);

    // Streamed install: not an APK, an APK without manifest, an APK with one (new, then replacing).
    const ShellPlan plan = model.plan(splitShellWords(u"cmd package 'install' '-r' -S 1234"_s));
    QCOMPARE(plan.stdinBytes, 1234);
    r = model.installStreamed("just text");
    QCOMPARE(r.status, 1);
    // The failure names a temporary vmdl ... .tmp/base.apk path, and only its start and end are
    // pinned here.
    QVERIFY2(r.out.startsWith("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/vmdl"), r.out.constData());
    QVERIFY(r.out.endsWith(".tmp/base.apk]\n"));

    r = model.installStreamed(zipWith({{"classes.dex", QByteArray("dex")}}));
    QCOMPARE(r.out, QByteArray("Success\n"));
    QVERIFY(run(model, u"pm list packages"_s).out.endsWith("package:com.sim.installed1\n"));

    QTemporaryDir dir;
    // Writes an APK whose manifest names an already-installed package with a new label, so
    // installing it replaces that app.
    QCOMPARE(writeMinimalApk(dir.filePath(u"a.apk"_s), u"com.example.gamehub"_s, u"New Game"_s), QString());
    QFile f(dir.filePath(u"a.apk"_s));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray apk = f.readAll();
    QCOMPARE(model.installStreamed(apk).out, QByteArray("Success\n"));
    // Replaced in place: same listing, new label, a single APK whose bytes are the installed ones.
    QCOMPARE(run(model, u"pm list packages"_s).out,
             QByteArray("package:com.sim.tv.launcher\npackage:com.sim.tv.service.core\npackage:com.example.gamehub\n"
                        "package:com.sim.installed1\n"));
    QVERIFY(run(model, u"dumpsys package com.example.gamehub"_s).out.contains(" nonLocalizedLabel=New Game icon=0x"));
    // gamehub's configured splits are gone after the replacement: pm path shows only base.apk.
    QCOMPARE(run(model, u"pm path com.example.gamehub"_s).out,
             QByteArray("package:/data/app/com.example.gamehub-1/base.apk\n"));
    QString error;
    // The served base.apk holds exactly the installed bytes, not the generated stream.
    QCOMPARE(model.readFile(u"/data/app/com.example.gamehub-1/base.apk"_s, &error), std::optional(apk));

    // Pushed install: the file comes from the in-memory file system.
    QCOMPARE(model.writeFile(u"/data/local/tmp/b.apk"_s, zipWith({{"x", "y"}}), 0100644, 0), QString());
    // The file was written with mode 0100644 and mtime 0 into /data/local/tmp. pm install reads it
    // from there, and rm with a stdin redirection then deletes it.
    QCOMPARE(run(model, u"pm 'install' '-r' '/data/local/tmp/b.apk'"_s).out, QByteArray("Success\n"));
    QCOMPARE(run(model, u"rm '/data/local/tmp/b.apk' </dev/null"_s).status, 0);
    QVERIFY(!model.stat(u"/data/local/tmp/b.apk"_s).exists);
}

void TestScreenSimUnits::aospDumpsHaveNoLabelLine()
{
    // AOSP's per-package dump has no label line at all, whether the app's label is literal or not; the
    // rest of the layout stays.
    ScreenConfig c = smallScreen();
    // Switches to the AOSP dump form. The first app also asks for an empty label line first, which
    // the AOSP form still omits.
    c.aospDumps = true;
    c.apps[0].emptyLabelLineFirst = true;
    ScreenModel model(c);
    for (const QString &package : {u"com.example.videoplayer"_s, u"com.sim.tv.service.core"_s, u"com.example.gamehub"_s}) {
        const QByteArray dump = run(model, u"dumpsys package "_s + package).out;
        QVERIFY2(!dump.contains("nonLocalizedLabel") && !dump.contains("labelRes="), dump.constData());
        // The layout markers checked are the package header, the applicationInfo line and the
        // flags line, each at its own indentation.
        QVERIFY(dump.contains("Packages:\n  Package [" + package.toUtf8() + "] ("));
        QVERIFY(dump.contains("\n    applicationInfo=ApplicationInfo{"));
        QVERIFY(dump.contains("\n    flags=[ "));
    }
    QVERIFY(run(model, u"dumpsys package com.example.gamehub"_s).out.contains("    splits=[base, config.xhdpi, config.zh]\n"));
    // The dump of all packages carries no label either.
    QVERIFY(!run(model, u"dumpsys package"_s).out.contains("nonLocalizedLabel"));
}

// Checks which features each set offers, both in the banner and through hasFeature, and that an
// unknown set name gives no features.
void TestScreenSimUnits::featureSets()
{
    ScreenConfig c = smallScreen();
    // The set smallScreen gets by default ends its banner with these five features and lacks
    // abb_exec.
    QVERIFY(ScreenModel(c).banner().endsWith(";features=shell_v2,cmd,stat_v2,fixed_push_mkdir,fixed_push_symlink_timestamp"));
    QVERIFY(!ScreenModel(c).hasFeature(u"abb_exec"_s));
    c.featureSet = u"android10"_s;
    // android10 adds abb_exec and ls_v2 but not sendrecv_v2. android11 then adds sendrecv_v2 at
    // the end of the banner.
    QVERIFY(ScreenModel(c).hasFeature(u"abb_exec"_s) && ScreenModel(c).hasFeature(u"ls_v2"_s));
    QVERIFY(!ScreenModel(c).hasFeature(u"sendrecv_v2"_s));
    c.featureSet = u"android11"_s;
    const ScreenModel newer(c);
    QVERIFY(newer.banner().endsWith(",ls_v2,abb,abb_exec,sendrecv_v2"));
    // Compression and delayed acknowledgements are not offered: the screen could not honour them.
    for (const QString &f : {u"sendrecv_v2_brotli"_s, u"sendrecv_v2_lz4"_s, u"sendrecv_v2_zstd"_s, u"delayed_ack"_s})
        QVERIFY(!newer.hasFeature(f));
    // adbdFeatures returns an empty list for a set name it does not know.
    QCOMPARE(adbdFeatures(u"android12"_s), QStringList());
}

void TestScreenSimUnits::installSessions_data()
{
    // Each file: "package" for a base APK, "package:split" for a split, "junk" for bytes that are no APK.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("base and two splits") << QStringList{u"com.test.set"_s, u"com.test.set:config.zh"_s,
                                                        u"com.test.set:config.xhdpi"_s}
                                         << QByteArray("Success\n");
    QTest::newRow("one plain APK") << QStringList{u"com.test.set"_s} << QByteArray("Success\n");
    // A split from another package fails the commit, naming the second file f1.apk. SESSION is
    // replaced with the real session id before the comparison.
    QTest::newRow("parts of two packages")
        << QStringList{u"com.test.set"_s, u"com.test.other:config.zh"_s}
        << QByteArray("Failure [INSTALL_FAILED_INVALID_APK: Inconsistent package com.test.other in "
                      "/data/app/vmdlSESSION.tmp/f1.apk; expected com.test.set]\n");
    QTest::newRow("no base") << QStringList{u"com.test.set:config.zh"_s, u"com.test.set:config.xhdpi"_s}
                             << QByteArray("Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]\n");
    QTest::newRow("one split alone") << QStringList{u"com.test.set:config.zh"_s}
                                     << QByteArray("Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]\n");
    // Two parts with the same split name fail even when a base is present.
    QTest::newRow("split twice") << QStringList{u"com.test.set"_s, u"com.test.set:config.zh"_s, u"com.test.set:config.zh"_s}
                                 << QByteArray("Failure [INSTALL_FAILED_INVALID_APK: Split config.zh was defined multiple times]\n");
    QTest::newRow("a part that is no APK")
        << QStringList{u"com.test.set"_s, u"junk"_s}
        << QByteArray("Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse /data/app/vmdlSESSION.tmp/f1.apk: "
                      "Failed to load asset path /data/app/vmdlSESSION.tmp/f1.apk]\n");
    // Committing with no writes reports that nothing was staged.
    QTest::newRow("nothing written")
        << QStringList{} << QByteArray("Failure [INSTALL_FAILED_INVALID_APK: No packages staged in /data/app/vmdlSESSION.tmp]\n");
}

// Runs a full session: create, one install-write per file streamed the way a client does it, then
// commit. On success it checks the paths and the bytes each file serves.
void TestScreenSimUnits::installSessions()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, answer);
    ScreenModel model(smallScreen());
    const QStringList before = model.packages();
    QTemporaryDir dir;

    // install-create answers "Success: created install session [id]" followed by a line feed.
    ShellResult r = run(model, u"cmd package install-create -S 9999 '-r'"_s);
    QVERIFY2(r.out.startsWith("Success: created install session ["), r.out.constData());
    // From "Success: created install session [42]" and a line feed, mid after '[' gives "42]" plus
    // the line feed, and chopped(2) drops those two characters, leaving 42.
    const QByteArray session = r.out.mid(r.out.indexOf('[') + 1).chopped(2);
    answer.replace("SESSION", session);
    QList<QByteArray> parts;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Files marked junk become the four bytes "junk", which are not an APK.
        QByteArray bytes = "junk";
        if (files[i] != u"junk") {
            const QString apk = dir.filePath(u"%1.apk"_s.arg(i));
            // "com.test.set:config.zh" gives package com.test.set and split config.zh, while a
            // base entry gives an empty split. The size argument grows as 100 * i, so file 0 asks
            // for 0.
            QCOMPARE(writeMinimalApk(apk, files[i].section(u':', 0, 0), u"集"_s, 100 * i, files[i].section(u':', 1)),
                     QString());
            QFile f(apk);
            QVERIFY(f.open(QIODevice::ReadOnly));
            bytes = f.readAll();
        }
        parts.append(bytes);
        // Streamed as a client does, the bytes read from the stream after the plan.
        const ShellPlan plan = model.plan(splitShellWords(
            u"cmd package install-write -S %1 %2 f%3.apk -"_s.arg(bytes.size()).arg(QString::fromLatin1(session)).arg(i)));
        // Each write names the session and f<i>.apk, with -S giving the exact byte count; the
        // trailing - stands for stdin.
        QCOMPARE(plan.stdinBytes, bytes.size());
        // streamed completes the plan with the bytes and answers with their count.
        QCOMPARE(model.streamed(plan, bytes).out, "Success: streamed " + QByteArray::number(bytes.size()) + " bytes\n");
    }
    r = run(model, u"cmd package install-commit "_s + QString::fromLatin1(session));
    QCOMPARE(r.out, answer);
    // Status is 0 on success and 1 for every failure row.
    QCOMPARE(r.status, answer == "Success\n" ? 0 : 1);
    // A session is gone once committed, whatever came of it.
    QCOMPARE(run(model, u"cmd package install-commit "_s + QString::fromLatin1(session)).status, 255);
    // A failed commit leaves the package list as it was before the session.
    if (answer != "Success\n") {
        QCOMPARE(model.packages(), before);
        return;
    }
    // The base first, then the splits by name, each serving the bytes it was installed with.
    QStringList expected = {u"package:/data/app/com.test.set-1/base.apk"_s};
    // byFile is a QMap, so it iterates by key and split names come out in alphabetical order. That
    // is the order pm path must list them after base.apk: split_config.xhdpi.apk before
    // split_config.zh.apk, whatever order they were written in.
    QMap<QString, QByteArray> byFile = {{u"base.apk"_s, parts[0]}};
    for (qsizetype i = 1; i < files.size(); ++i)
        byFile.insert(u"split_%1.apk"_s.arg(files[i].section(u':', 1)), parts[i]);
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it)
        if (it.key() != u"base.apk")
            expected.append(u"package:/data/app/com.test.set-1/"_s + it.key());
    QCOMPARE(QString::fromUtf8(run(model, u"pm path com.test.set"_s).out), expected.join(u'\n') + u'\n');
    QString error;
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        QCOMPARE(model.readFile(u"/data/app/com.test.set-1/"_s + it.key(), &error), std::optional(it.value()));
        // The stat path climbs out of /sdcard with .. and must resolve to the same file.
        QCOMPARE(model.stat(u"/sdcard/../data/app/com.test.set-1/"_s + it.key()).size, std::uint64_t(it.value().size()));
    }
    // The newly installed package is listed last.
    QVERIFY(run(model, u"pm list packages"_s).out.endsWith("package:com.test.set\n"));
}

// Rows of a push target path and the exact error pushError gives for it, empty when the push is
// allowed.
void TestScreenSimUnits::pushRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("sdcard") << u"/sdcard/f.bin"_s << QString();
    QTest::newRow("new sub-folders") << u"/sdcard/Download/a/b/f.bin"_s << QString();
    QTest::newRow("primary storage") << u"/storage/emulated/0/f.bin"_s << QString();
    QTest::newRow("tmp") << u"/data/local/tmp/app.apk"_s << QString();
    QTest::newRow("system") << u"/system/f.bin"_s << u"couldn't create file: Read-only file system"_s;
    QTest::newRow("new system folder") << u"/system/x/f.bin"_s << u"secure_mkdirs failed: Read-only file system"_s;
    // A relative path is resolved from /, which is read-only.
    QTest::newRow("relative goes to /") << u"f.bin"_s << u"couldn't create file: Read-only file system"_s;
    // .. is resolved before the rules apply, so climbing out of /sdcard lands in /system.
    QTest::newRow("climbing out") << u"/sdcard/../system/f"_s << u"couldn't create file: Read-only file system"_s;
    QTest::newRow("data") << u"/data/f.bin"_s << u"couldn't create file: Permission denied"_s;
    QTest::newRow("app folder") << u"/data/app/x.apk"_s << u"couldn't create file: Permission denied"_s;
    QTest::newRow("a directory") << u"/sdcard/Download"_s << u"couldn't create file: Is a directory"_s;
    // A trailing slash names a directory even when nothing exists at that path.
    QTest::newRow("trailing slash") << u"/sdcard/notadir/"_s << u"couldn't create file: Is a directory"_s;
}

void TestScreenSimUnits::pushRules()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    ScreenModel model(smallScreen());
    QCOMPARE(model.pushError(path), error);
}

// Checks that the storage folders exist as directories. It then round-trips a binary file with a
// space and CJK in its name through write, read, stat and ls, and checks that app APKs serve their
// generated bytes.
void TestScreenSimUnits::filesRoundTrip()
{
    ScreenModel model(smallScreen());
    for (const QString &dir : {u"/sdcard/"_s, u"/sdcard"_s, u"/data/local/tmp/"_s, u"/storage/emulated/0"_s}) {
        const FileStat st = model.stat(dir);
        // 0170000 masks the file type bits of the mode, and 0040000 is the directory type.
        QVERIFY2(st.exists && st.isDir && (st.mode & 0170000) == 0040000, qPrintable(dir));
    }
    QVERIFY(!model.stat(u"/sdcard/nope"_s).exists);

    const QByteArray data = QByteArray("\0\xff binary", 9);
    // The file is written through /sdcard and read back through /storage/emulated/0, so both names
    // must reach the same storage.
    QCOMPARE(model.writeFile(u"/sdcard/Download/a b 视频.bin"_s, data, 0100644, 1700000000), QString());
    QString error;
    QCOMPARE(model.readFile(u"/storage/emulated/0/Download/a b 视频.bin"_s, &error), std::optional(data));
    const FileStat st = model.stat(u"/sdcard/Download/a b 视频.bin"_s);
    QCOMPARE(st.size, 9u);
    QCOMPARE(st.mtime, 1700000000u);
    // The mode comes back with its type bits exactly as written.
    QCOMPARE(st.mode, 0100644u);
    QVERIFY(run(model, u"ls /sdcard/Download"_s).out.contains("a b 视频.bin\n"));
    // A file cannot become a folder.
    QCOMPARE(model.pushError(u"/sdcard/Download/a b 视频.bin/x"_s), u"secure_mkdirs failed: Not a directory"_s);

    // App APKs: the documented bytes, splits at their own size.
    QCOMPARE(model.readFile(u"/data/app/com.example.videoplayer-1/base.apk"_s, &error),
             std::optional(apkBytes(u"com.example.videoplayer"_s, u"base.apk"_s, 5000)));
    QCOMPARE(model.stat(u"/data/app/com.example.gamehub-1/split_config.zh.apk"_s).size, 6553u); // 65536 / 10
    // A path containing a line feed and a second path is not split into two; it names no file, and
    // readFile sets the error.
    QVERIFY(!model.readFile(u"/data/app/com.example.gamehub-1/base.apk\n/data/app/x"_s, &error));
    QCOMPARE(error, u"No such file or directory"_s);
}

// Generates main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestScreenSimUnits)
#include "test_screensim_units.moc"
