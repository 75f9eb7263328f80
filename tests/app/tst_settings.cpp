/*
 * Checks the settings code that keeps one value, the "last_ip" member of a small JSON object, in a
 * file. The parse and serialize tests run table rows over the pure byte functions: which inputs
 * give the string and which give an empty QString, and the exact bytes written plus their round
 * trip. The file tests drive write_last_ip and read_last_ip against temporary folders, a folder at
 * the file's path, denied permissions, read-only and full tmpfs mounts, and a child copy of this
 * binary killed mid-save. Each of those expects a failed write to return false and leave the
 * previous value readable.
 */
#include "app/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#if defined(Q_OS_LINUX)
#include <sys/mount.h>
#endif

using namespace Qt::Literals::StringLiterals;
using namespace korvantis;

namespace {
// Two long values, so that a file cut anywhere cannot pass for either.
const QString kSavedA = u"192.168.100.200:5555 "_s + QString(200, u'a');
// The child process alternates these two values, so after a kill read_last_ip must return exactly
// one of them; an empty string from a cut or unreadable file fails the check.
const QString kSavedB = u"10.0.0.1:5555 "_s + QString(300, u'b');
} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // An empty QString stands for every rejected input, so an empty member value is expected as
    // empty just like a broken file.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("{\"last_ip\": \"192.168.1.8\"}") << u"192.168.1.8"_s;
        QTest::newRow("compact, other members") << QByteArray("{\"x\":1,\"last_ip\":\"10.0.0.2\",\"y\":[true]}")
                                                << u"10.0.0.2"_s;
        QTest::newRow("blanks kept") << QByteArray("{\"last_ip\": \"  1.2.3.4 \"}") << u"  1.2.3.4 "_s;
        QTest::newRow("escapes") << QByteArray("{\"last_ip\": \"a\\\"b\\\\c\\u00e9\\n\"}") << u"a\"b\\cé\n"_s;
        QTest::newRow("raw utf-8") << QByteArray("{\"last_ip\": \"\xE6\x99\xBA\xE6\x85\xA7\xE5\xB1\x8F\"}")
                                   << u"智慧屏"_s;
        QTest::newRow("empty file") << QByteArray() << QString();
        QTest::newRow("not json") << QByteArray("last_ip=1.2.3.4") << QString();
        QTest::newRow("truncated") << QByteArray("{\"last_ip\": \"1.2") << QString();
        QTest::newRow("not utf-8") << QByteArray("{\"last_ip\": \"\xFF\xFE\"}") << QString();
        // A UTF-8 byte-order mark before the object makes the file rejected rather than skipped.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF{\"last_ip\": \"1.2.3.4\"}") << QString();
        QTest::newRow("array") << QByteArray("[\"1.2.3.4\"]") << QString();
        QTest::newRow("string") << QByteArray("\"1.2.3.4\"") << QString();
        QTest::newRow("number") << QByteArray("12") << QString();
        QTest::newRow("true") << QByteArray("true") << QString();
        QTest::newRow("false") << QByteArray("false") << QString();
        QTest::newRow("null") << QByteArray("null") << QString();
        QTest::newRow("no member") << QByteArray("{\"ip\": \"1.2.3.4\"}") << QString();
        QTest::newRow("empty member") << QByteArray("{\"last_ip\": \"\"}") << QString();
        QTest::newRow("null member") << QByteArray("{\"last_ip\": null}") << QString();
        QTest::newRow("number member") << QByteArray("{\"last_ip\": 1234}") << QString();
        // Anything after the closing brace makes the whole file count as unreadable.
        QTest::newRow("trailing garbage") << QByteArray("{\"last_ip\": \"1.2.3.4\"} x") << QString();
    }
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(parse_last_ip(bytes), expected);
    }

    void serialize_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("address") << u"192.168.1.8"_s << QByteArray("{\"last_ip\": \"192.168.1.8\"}");
        QTest::newRow("chinese as utf-8")
            << u"智慧屏:5555"_s << QByteArray("{\"last_ip\": \"\xE6\x99\xBA\xE6\x85\xA7\xE5\xB1\x8F:5555\"}");
        QTest::newRow("quote and backslash") << u"a\"b\\c"_s << QByteArray("{\"last_ip\": \"a\\\"b\\\\c\"}");
        QTest::newRow("named controls") << u"\b\f\n\r\t"_s << QByteArray("{\"last_ip\": \"\\b\\f\\n\\r\\t\"}");
        QTest::newRow("other controls") << u"\x01\x1f\x0b"_s << QByteArray("{\"last_ip\": \"\\u0001\\u001f\\u000b\"}");
        QTest::newRow("delete and slash as is") << u"\x7f/"_s << QByteArray("{\"last_ip\": \"\x7f/\"}");
        QTest::newRow("astral") << u"😀"_s << QByteArray("{\"last_ip\": \"\xF0\x9F\x98\x80\"}");
        QTest::newRow("zero-width no-break space escaped")
            << u"\uFEFF1.2.3.4\uFEFF"_s << QByteArray("{\"last_ip\": \"\\ufeff1.2.3.4\\ufeff\"}");
    }
    void serialize()
    {
        QFETCH(QString, ip);
        QFETCH(QByteArray, expected);
        const QByteArray bytes = serialize_last_ip(ip);
        QCOMPARE(bytes, expected);
        // Every written string must read back unchanged, so the escaping and the parser have to
        // agree.
        QCOMPARE(parse_last_ip(bytes), ip);
    }

    void written_form_is_26_bytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.json"_s);
        QVERIFY(write_last_ip(path, u"192.168.1.8"_s));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // 26 is 1 for the brace, 9 for the quoted key, 2 for colon and space, 13 for the quoted
        // 11-character address and 1 for the closing brace; any newline or extra whitespace would
        // change it.
        QCOMPARE(file.size(), 26);
        QCOMPARE(read_last_ip(path), u"192.168.1.8"_s);
    }

    void replaces_whole_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.json"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old file is far longer than the new one, so a write that only overwrote the start
        // would leave trailing bytes that the exact readAll comparison below would catch.
        file.write("{\"last_ip\": \"1.1.1.1\", \"theme\": \"dark\", \"padding\": \"" + QByteArray(500, 'x') + "\"}");
        file.close();
        QCOMPARE(read_last_ip(path), u"1.1.1.1"_s);
        QVERIFY(write_last_ip(path, u"2.2.2.2"_s));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("{\"last_ip\": \"2.2.2.2\"}"));
    }

    void folder_named_config_json()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.json"_s);
        // config.json is made a folder with a child in it, so it can be neither replaced by a file
        // nor removed as an empty folder; both the folder and its child must survive the failed
        // write.
        QVERIFY(QDir().mkpath(path + u"/inner"_s));
        QCOMPARE(read_last_ip(path), QString());
        QVERIFY(!write_last_ip(path, u"1.2.3.4"_s));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(QFileInfo::exists(path + u"/inner"_s));
    }

    void missing_file() { QCOMPARE(read_last_ip(u"/nonexistent-korvantis/config.json"_s), QString()); }

    void failed_write_keeps_old_content()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.json"_s);
        QVERIFY(write_last_ip(path, u"1.1.1.1"_s));
        // The folder cannot take the temporary file that an atomic replacement writes first.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // If the probe file can still be created, the permission bits do not bind this process;
        // write permission is given back before skipping so QTemporaryDir can remove the folder.
        QFile probe(dir.filePath(u"probe"_s));
        if (probe.open(QIODevice::WriteOnly)) {
            QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("permissions do not bind this user (root); read_only_file_system_keeps_old_content covers it");
        }
        QVERIFY(!write_last_ip(path, u"2.2.2.2"_s));
        // Write permission is restored before the read and before QTemporaryDir's cleanup at scope
        // end.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(read_last_ip(path), u"1.1.1.1"_s);
    }

    // A folder that nobody may write, root included: a file system mounted read-only.
    void read_only_file_system_keeps_old_content()
    {
#if defined(Q_OS_LINUX)
        QTemporaryDir dir;
        const QByteArray mount_point = dir.path().toLocal8Bit();
        // Mounting needs privileges most test machines lack, hence the skip rather than a failure.
        if (::mount("korvantis-test", mount_point.constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("this machine does not let the test mount a tmpfs");
        const QString path = dir.filePath(u"config.json"_s);
        const bool first = write_last_ip(path, u"1.1.1.1"_s);
        // Results are only collected here and checked after umount, because a failing QVERIFY
        // returns from the function and would leave the tmpfs mounted over the temporary folder.
        const bool read_only = ::mount("korvantis-test", mount_point.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        const bool second = write_last_ip(path, u"2.2.2.2"_s);
        const QString saved = read_last_ip(path);
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        ::umount(mount_point.constData());
        QVERIFY(first);
        QVERIFY(read_only);
        QVERIFY(!second);
        QCOMPARE(saved, u"1.1.1.1"_s);
        // Only config.json may remain, so a failed save must not leave its temporary file behind.
        QCOMPARE(left, QStringList{u"config.json"_s});
#else
        QSKIP("mounts a Linux tmpfs");
#endif
    }

    // The tool killed at any moment of a save (the window closed by force, the machine switched off
    // as far as the process can tell): the file is the old one or the new one, whole, never a part.
    void killed_during_save_leaves_a_whole_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"config.json"_s);
        QVERIFY(write_last_ip(path, kSavedA));
        // Each round starts this same test binary with KORVANTIS_SAVE_LOOP set, which turns it
        // into the endless save loop, and kills it after a random 50 to 199 ms so kills land at
        // different points of a save.
        for (int round = 0; round < 15; ++round) {
            QProcess saver;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"KORVANTIS_SAVE_LOOP"_s, path);
            saver.setProcessEnvironment(environment);
            saver.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(saver.waitForStarted());
            QTest::qWait(50 + QRandomGenerator::global()->bounded(150));
            saver.kill();
            QVERIFY(saver.waitForFinished());
            const QString saved = read_last_ip(path);
            QVERIFY2(saved == kSavedA || saved == kSavedB, qPrintable(u"round %1: \"%2\""_s.arg(round).arg(saved)));
        }
    }

    // A full disk: the write fails and the old file stays as it was (it used to be replaced by an empty
    // file, reported as a success).
    void full_disk_keeps_old_content()
    {
#if defined(Q_OS_LINUX)
        QTemporaryDir dir;
        if (::mount("korvantis-test", dir.path().toLocal8Bit().constData(), "tmpfs", 0, "size=16k") != 0)
            QSKIP("this machine does not let the test mount a small tmpfs");
        const QString path = dir.filePath(u"config.json"_s);
        // As in the read-only test, every outcome is stored and verified only after umount.
        const bool first = write_last_ip(path, u"1.1.1.1"_s);
        {
            // Take every byte that is left.
            QFile filler(dir.filePath(u"filler"_s));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // Writes 4 KiB blocks until a write or flush falls short, leaving the 16 KiB tmpfs
            // with no free space; the filler closes when its block ends.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const bool second = write_last_ip(path, u"2.2.2.2"_s);
        const QString saved = read_last_ip(path);
        const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        ::umount(dir.path().toLocal8Bit().constData());
        QVERIFY(first);
        QVERIFY(!second);
        QCOMPARE(saved, u"1.1.1.1"_s);
        QCOMPARE(left, QStringList({u"config.json"_s, u"filler"_s})); // no temporary left behind
#else
        QSKIP("mounts a Linux tmpfs");
#endif
    }
};

namespace {

// The child of killed_during_save_leaves_a_whole_file: saves two values in turn until it is killed.
void save_until_killed()
{
    // This runs when QCoreApplication is constructed, before any test; with the variable unset, as
    // in a normal run, it returns and the tests go on.
    const QString path = qEnvironmentVariable("KORVANTIS_SAVE_LOOP");
    if (path.isEmpty())
        return;
    // Never returns: it writes B, A, B, ... with no pause and ends only when the parent kills the
    // process.
    for (bool a = false;; a = !a)
        write_last_ip(path, a ? kSavedA : kSavedB);
}

} // namespace

// Registers the save loop as a startup function, which is what lets the test binary also serve as
// its own child process.
Q_COREAPP_STARTUP_FUNCTION(save_until_killed)

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
