// The ZIP of APK parts that backs up an app made of several APK files: writing, reading back, and
// refusing archives that lie about themselves, name paths outside their folder or hold no APK.
#include "apk/apk_set.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include "../support/zip_bytes.h"

using namespace Qt::Literals::StringLiterals;
using korvantis::ApkSetIndex;

namespace {

// Fake APK bytes: the ZIP local-header signature, so that a part looks like a ZIP, then
// pseudo-random bytes from a generator seeded by the tag's hash, so the same tag and size give the
// same bytes within a run and hardly compress. truncate covers sizes under 4; for example, size 2
// gives "PK".
QByteArray apk_bytes(const char *tag, int size)
{
    QByteArray data("PK\x03\x04", 4);
    QRandomGenerator gen(qHash(QByteArray(tag)));
    while (data.size() < size)
        data.append(char(gen.bounded(256)));
    data.truncate(size);
    return data;
}

using testzip::put16;
using testzip::put32;
using testzip::set16;
using testzip::set32;

using testzip::raw_deflate;
using testzip::Zip;

// Wraps `bytes` in a read-only QBuffer, so read_apk_set_index reads it through the same QIODevice
// interface as an opened file.
ApkSetIndex index_of(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return korvantis::read_apk_set_index(buffer);
}

// A sound set of two stored parts; the truncation rows and the overwrite test start from it.
QByteArray two_part_set()
{
    return Zip().add("base.apk", apk_bytes("base", 3000)).add("split_config.xhdpi.apk", apk_bytes("x", 500)).build();
}

} // namespace

// Lets ApkSetIndex::Kind serve as a column type in the data-driven tests below.
Q_DECLARE_METATYPE(ApkSetIndex::Kind)

class TestApkSet : public QObject
{
    Q_OBJECT

private slots:
    void crc_matches_the_check_value()
    {
        // The nine digits "123456789" must give the CRC-32 check value.
        QCOMPARE(korvantis::zip_crc32("123456789", 9), 0xCBF43926u);
        // Continued over pieces it gives the same sum as over the whole.
        const std::uint32_t first = korvantis::zip_crc32("12345", 5);
        // The third argument continues a running sum, so "12345" followed by "6789" must match the
        // whole; no bytes at all give 0.
        QCOMPARE(korvantis::zip_crc32("6789", 4, first), 0xCBF43926u);
        QCOMPARE(korvantis::zip_crc32("", 0), 0u);
    }

    void written_set_reads_back_part_by_part()
    {
        // A 200 000-byte part and a 7-byte part, added in this order, must come back in the same
        // order with the same bytes.
        const QByteArray base = apk_bytes("base", 200'000);
        const QByteArray split = apk_bytes("split", 7);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        korvantis::ApkSetWriter writer(out);
        QBuffer b1;
        b1.setData(base);
        b1.open(QIODevice::ReadOnly);
        QBuffer b2;
        b2.setData(split);
        b2.open(QIODevice::ReadOnly);
        QVERIFY(writer.add(u"base.apk"_s, b1));
        QVERIFY(writer.add(u"split_config.zh.apk"_s, b2));
        QVERIFY2(writer.finish(), qPrintable(writer.error()));

        const ApkSetIndex index = index_of(out.data());
        QCOMPARE(index.kind, ApkSetIndex::Kind::Set);
        QCOMPARE(index.parts.size(), 2);
        QCOMPARE(index.parts.at(0).name, u"base.apk"_s);
        QCOMPARE(index.parts.at(1).name, u"split_config.zh.apk"_s);
        QCOMPARE(index.parts.at(0).method, 0); // stored: APKs are compressed already
        // total_size is the sum of the parts' own sizes, 200 000 + 7 = 200 007 here, with no
        // headers or directory counted.
        QCOMPARE(index.total_size, base.size() + split.size());
        // Every part is stored exactly, so its bytes lie in the archive as they are.
        QCOMPARE(out.data().mid(index.parts.at(0).data_offset, base.size()), base);

        QTemporaryDir dir;
        out.seek(0);
        QString reason;
        // One path comes back per part, in index order, and each file in `dir` keeps its part's
        // name.
        const QStringList paths = korvantis::extract_apk_set(out, index, dir.path(), &reason);
        QVERIFY2(paths.size() == 2, qPrintable(reason));
        QFile f1(paths.at(0));
        QVERIFY(f1.open(QIODevice::ReadOnly));
        QCOMPARE(f1.readAll(), base);
        QFile f2(paths.at(1));
        QVERIFY(f2.open(QIODevice::ReadOnly));
        QCOMPARE(f2.readAll(), split);
        QCOMPARE(QFileInfo(paths.at(1)).fileName(), u"split_config.zh.apk"_s);
    }

    void writer_refuses_names_and_empty_sets_data()
    {
        QTest::addColumn<QStringList>("names");
        // Each row lists names to add in order; the loop stops at the first refusal and counts the
        // adds that passed before it.
        QTest::addColumn<int>("accepted"); // how many add() calls pass before the refusal
        QTest::newRow("leaves the folder") << QStringList{u"../base.apk"_s} << 0;
        QTest::newRow("in a folder") << QStringList{u"lib/base.apk"_s} << 0;
        QTest::newRow("backslash") << QStringList{u"a\\base.apk"_s} << 0;
        QTest::newRow("not an apk") << QStringList{u"base.txt"_s} << 0;
        QTest::newRow("only the extension") << QStringList{u".apk"_s} << 0;
        // Device names such as con.apk are refused as part names.
        QTest::newRow("a Windows device") << QStringList{u"con.apk"_s} << 0;
        // Names are compared without regard to case, so BASE.apk is refused after base.apk and
        // only one add passes.
        QTest::newRow("twice in other case") << QStringList{u"base.apk"_s, u"BASE.apk"_s} << 1;
        QTest::newRow("nothing added") << QStringList{} << 0;
    }
    void writer_refuses_names_and_empty_sets()
    {
        QFETCH(QStringList, names);
        QFETCH(int, accepted);
        QBuffer out;
        out.open(QIODevice::ReadWrite);
        korvantis::ApkSetWriter writer(out);
        int passed = 0;
        for (const QString &name : names) {
            QBuffer part;
            part.setData(apk_bytes("p", 10));
            part.open(QIODevice::ReadOnly);
            // break leaves later names untried, so `passed` counts only the adds before the first
            // refusal.
            if (!writer.add(name, part))
                break;
            ++passed;
        }
        QCOMPARE(passed, accepted);
        // finish() must fail in every row, the row with no add at all included, and must leave an
        // error text: one bad name spoils the whole set.
        QVERIFY(!writer.finish());
        QVERIFY(!writer.error().isEmpty());
    }

    void index_judges_archives_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<ApkSetIndex::Kind>("kind");
        QTest::addColumn<int>("parts");
        // An empty reason_part only checks, for a Broken index, that some reason is given.
        QTest::addColumn<QString>("reason_part"); // a word the reason must hold

        using K = ApkSetIndex::Kind;
        const QByteArray base = apk_bytes("base", 3000);
        // Bytes that hold no ZIP at all are NotZip, not Broken, and give no parts.
        QTest::newRow("empty file") << QByteArray() << K::NotZip << 0 << QString();
        QTest::newRow("text") << QByteArray("hello, not a zip") << K::NotZip << 0 << QString();
        // An ordinary APK is itself a ZIP, but with no ".apk" entry at its top it is NoApk, with a
        // reason that says so.
        QTest::newRow("a plain apk") << Zip().add("AndroidManifest.xml", "x").add("classes.dex", "y").build()
                                     << K::NoApk << 0 << u"没有APK"_s;
        // A ".apk" found only inside a folder is not a part, so the archive is NoApk rather than
        // Broken.
        QTest::newRow("apk only in a folder") << Zip().add("lib/base.apk", base).build() << K::NoApk << 0 << QString();
        QTest::newRow("empty archive") << Zip().build() << K::NoApk << 0 << QString();
        QTest::newRow("two parts") << two_part_set() << K::Set << 2 << QString();
        // Entries that are not ".apk" files at the top, the folder entry "x/" among them, are
        // skipped, which leaves one part.
        QTest::newRow("other tools' extras ignored")
            << Zip().add("icon.png", "png").add("meta.sai_v2.json", "{}").add("base.apk", base).add("x/", "").build()
            << K::Set << 1 << QString();
        // The index accepts a deflated part without inflating it; its bytes are checked only when
        // it is extracted, as the extraction rows show.
        QTest::newRow("deflated part") << Zip().add_deflated("base.apk", base).build() << K::Set << 1 << QString();

        // An unsafe name makes the whole archive Broken; some rows look for the quoted name in the
        // reason, others for the word 不安全.
        QTest::newRow("dot dot") << Zip().add("../base.apk", base).build() << K::Broken << 0 << u"../base.apk"_s;
        // "a/../../evil" climbs out although it starts in a folder and is no ".apk", so every
        // entry's name is checked, not only the parts'.
        QTest::newRow("dot dot inside") << Zip().add("base.apk", base).add("a/../../evil", "x").build() << K::Broken
                                        << 0 << u"不安全"_s;
        QTest::newRow("absolute") << Zip().add("/data/base.apk", base).build() << K::Broken << 0 << u"不安全"_s;
        // A drive letter without a slash, as in C:base.apk, is unsafe too.
        QTest::newRow("drive letter") << Zip().add("C:base.apk", base).build() << K::Broken << 0 << u"不安全"_s;
        QTest::newRow("drive root") << Zip().add("c:/x/base.apk", base).build() << K::Broken << 0 << u"不安全"_s;
        QTest::newRow("backslash") << Zip().add("..\\base.apk", base).build() << K::Broken << 0 << u"不安全"_s;
        QTest::newRow("control character") << Zip().add("base\n.apk", base).build() << K::Broken << 0 << u"不安全"_s;
        QTest::newRow("device name") << Zip().add("aux.apk", base).build() << K::Broken << 0 << u"aux.apk"_s;
        // Raw bytes that are no valid UTF-8 make the name unreadable.
        QTest::newRow("not utf-8") << Zip().add("\xff\xfe.apk", base).build() << K::Broken << 0 << u"UTF-8"_s;
        QTest::newRow("duplicate") << Zip().add("base.apk", base).add("base.apk", base).build() << K::Broken << 0
                                   << u"重复"_s;
        // Duplicates are found without regard to case, the same rule the writer keeps.
        QTest::newRow("duplicate in other case")
            << Zip().add("base.apk", base).add("Base.APK", base).build() << K::Broken << 0 << u"重复"_s;
        // A stored part's data must begin like a ZIP: plain text fails, and so does "PK", which
        // holds only two of the four signature bytes.
        QTest::newRow("part not a zip") << Zip().add("base.apk", "just some text").build() << K::Broken << 0
                                        << u"不是APK"_s;
        QTest::newRow("part too short") << Zip().add("base.apk", "PK").build() << K::Broken << 0 << u"不是APK"_s;
        {
            Zip z;
            z.add("base.apk", base);
            // flags = 1 sets the general-purpose bit that marks an entry as encrypted.
            z.entries[0].flags = 1;
            QTest::newRow("encrypted") << z.build() << K::Broken << 0 << u"加密"_s;
        }
        {
            Zip z;
            z.add("base.apk", base);
            // Method 12 is refused as a compression method the reader does not take; only stored
            // and deflated parts appear in the passing rows.
            z.entries[0].method = 12;
            QTest::newRow("bzip2") << z.build() << K::Broken << 0 << u"压缩方式"_s;
        }
        {
            Zip z;
            z.add("base.apk", base);
            // A stored entry whose recorded size, 10, differs from the 3000 bytes it actually
            // holds is refused, since stored data cannot change length.
            z.entries[0].size = 10;
            QTest::newRow("stored, sizes differ") << z.build() << K::Broken << 0 << u"大小"_s;
        }
        {
            // Every change to the archive's length moves or spoils the end record through which
            // the directory is found, so each of these rows is Broken with a directory reason.
            const QByteArray whole = two_part_set();
            QTest::newRow("cut in half") << whole.left(whole.size() / 2) << K::Broken << 0 << u"目录"_s;
            QTest::newRow("last byte missing") << whole.chopped(1) << K::Broken << 0 << u"目录"_s;
            QTest::newRow("a byte after the end") << whole + "x" << K::Broken << 0 << u"目录"_s;
        }
        {
            Zip z;
            QByteArray b = z.add("base.apk", base).add("split_a.apk", base).build();
            // Offsets +8 and +10 from the end record are the entry counts, on this disk and in
            // total; here both claim 3 for only 2 records.
            set16(b, z.end_at + 8, 3);
            set16(b, z.end_at + 10, 3);
            QTest::newRow("count too high") << b << K::Broken << 0 << u"目录"_s;
            b = z.build();
            // Claiming one record while the directory holds two leaves directory bytes unaccounted
            // for, so the reason speaks of the directory's size.
            set16(b, z.end_at + 8, 1);
            set16(b, z.end_at + 10, 1);
            QTest::newRow("count too low") << b << K::Broken << 0 << u"目录大小"_s;
            b = z.build();
            // +16 is the directory offset; one byte early no longer lands on a record.
            set32(b, z.end_at + 16, quint32(z.directory_at - 1));
            QTest::newRow("directory offset lies") << b << K::Broken << 0 << u"目录位置"_s;
            b = z.build();
            // +12 is the directory size; all ones is the ZIP64 marker, which is refused rather
            // than followed.
            set32(b, z.end_at + 12, 0xffffffff);
            QTest::newRow("zip64 marker") << b << K::Broken << 0 << u"ZIP64"_s;
            b = z.build();
            // +4 is this disk's number; any disk other than 0 means a split archive.
            set16(b, z.end_at + 4, 1);
            QTest::newRow("another disk") << b << K::Broken << 0 << u"分卷"_s;
            b = z.build();
            set16(b, z.end_at + 20, 40); // a comment longer than what follows
            QTest::newRow("comment length lies") << b << K::Broken << 0 << u"目录"_s;
            b = z.build();
            // The second record points into the first entry's data.
            set32(b, z.directory_at + 46 + 8 + 42, quint32(z.local_at.at(0) + 40));
            QTest::newRow("record into other data") << b << K::Broken << 0 << QString();
            b = z.build();
            // Both records name the same local header under different names.
            set32(b, z.directory_at + 46 + 8 + 42, 0);
            QTest::newRow("two records, one header") << b << K::Broken << 0 << u"不符"_s;
            b = z.build();
            // +18 in a local header is its compressed size; 5 disagrees with the central record.
            set32(b, z.local_at.at(1) + 18, 5); // local compressed size differs
            QTest::newRow("local size lies") << b << K::Broken << 0 << u"大小不符"_s;
            b = z.build();
            // +30 is the first byte of the local name, so the 's' of split_a.apk becomes 'S'.
            b[z.local_at.at(1) + 30] = 'S';
            QTest::newRow("local name differs") << b << K::Broken << 0 << u"名称不符"_s;
            b = z.build();
            // With its signature overwritten, the second record no longer points at an entry
            // header.
            set32(b, z.local_at.at(1), 0x11111111);
            QTest::newRow("local signature broken") << b << K::Broken << 0 << u"条目头"_s;
            b = z.build();
            set32(b, z.directory_at + 20, 0x7fffffff); // first part's compressed size past the file
            QTest::newRow("data past the directory") << b << K::Broken << 0 << QString();
        }
        {
            // Two entries whose data ranges overlap: the second record points at a header hidden
            // inside the first entry's data, with the names and sizes agreeing everywhere.
            const QByteArray small = apk_bytes("s", 8);
            // inner is a whole local header for an 8-byte stored split_b.apk, with its CRC, both
            // sizes and an 11-byte name, followed by that name and the data.
            QByteArray inner;
            put32(inner, 0x04034b50);
            put16(inner, 20);
            put16(inner, 0);
            put16(inner, 0);
            put32(inner, 0);
            put32(inner, korvantis::zip_crc32(small.constData(), 8));
            put32(inner, 8);
            put32(inner, 8);
            put16(inner, 11);
            put16(inner, 0);
            inner += "split_b.apk" + small;
            Zip y;
            // The "PK\x03\x04" prefix makes base.apk's data start like a ZIP; the hidden header
            // follows it and agrees with the real split_b.apk entry in name, size and CRC.
            y.add("base.apk", QByteArray("PK\x03\x04", 4) + inner).add("split_b.apk", small);
            QByteArray c = y.build();
            // Past base.apk's 30-byte header, its 8-byte name and the 4-byte prefix lies the
            // hidden header.
            const qsizetype hidden = y.local_at.at(0) + 30 + 8 + 4;
            // Redirected there, the second record's data lies inside base.apk's range, and only an
            // overlap check can catch it.
            set32(c, y.directory_at + 46 + 8 + 42, quint32(hidden));
            QTest::newRow("overlapping entries") << c << K::Broken << 0 << u"重叠"_s;
        }
    }
    void index_judges_archives()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(ApkSetIndex::Kind, kind);
        QFETCH(int, parts);
        QFETCH(QString, reason_part);
        const ApkSetIndex index = index_of(bytes);
        QCOMPARE(index.kind, kind);
        QCOMPARE(index.parts.size(), parts);
        // Every Broken index must carry a reason, even where the row names no word to find in it.
        if (kind == ApkSetIndex::Kind::Broken)
            QVERIFY(!index.reason.isEmpty());
        if (!reason_part.isEmpty())
            QVERIFY2(index.reason.contains(reason_part), qPrintable(index.reason));
    }

    void extraction_checks_every_part_data()
    {
        // Every archive here passes the index as a Set; the damage shows only while the parts are
        // written, and each row names a word of extraction's reason.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason_part");
        const QByteArray base = apk_bytes("base", 5000);
        {
            Zip z;
            QByteArray b = z.add("base.apk", base).add("split_a.apk", base).build();
            // Flips the lowest bit 100 bytes into split_a.apk's stored data, after its 30-byte
            // header and 11-byte name, so only the CRC can tell.
            b[z.local_at.at(1) + 30 + 11 + 100] = char(b[z.local_at.at(1) + 30 + 11 + 100] ^ 1);
            QTest::newRow("one byte changed") << b << u"CRC"_s;
        }
        {
            Zip z;
            z.add_deflated("base.apk", base);
            // base holds 5000 bytes: recording 4000 makes inflation overrun the record, and
            // recording 6000 makes it fall short.
            z.entries[0].size = 4000;
            QTest::newRow("deflated, gives more than recorded") << z.build() << u"大于"_s;
            z.entries[0].size = 6000;
            QTest::newRow("deflated, gives less than recorded") << z.build() << u"大小不符"_s;
        }
        {
            Zip z;
            z.add_deflated("base.apk", base);
            // Dropping the last three bytes leaves the deflate stream unfinished.
            z.entries[0].stored.chop(3);
            QTest::newRow("deflated stream cut short") << z.build() << u"损坏"_s;
        }
        {
            Zip z;
            z.add_deflated("base.apk", base);
            // Two bytes after the stream's end make the stream shorter than the recorded
            // compressed length.
            z.entries[0].stored.append("xx");
            QTest::newRow("bytes after the stream") << z.build() << u"长度"_s;
        }
        {
            Zip z;
            // 5000 'a' bytes inflate fine but do not begin with the ZIP signature, which a
            // deflated part can show only after inflation.
            z.add_deflated("base.apk", QByteArray(5000, 'a'));
            QTest::newRow("deflated part not a zip") << z.build() << u"不是APK"_s;
        }
        {
            Zip z;
            z.add("base.apk", base).add_deflated("split_a.apk", base);
            // XOR with 0x55 at byte 10 spoils the second part's stream after the first part was
            // already written; the reason must name split_a.apk.
            z.entries[1].stored[10] = char(z.entries[1].stored[10] ^ 0x55);
            QTest::newRow("second part damaged") << z.build() << u"split_a.apk"_s;
        }
    }
    void extraction_checks_every_part()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason_part);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const ApkSetIndex index = korvantis::read_apk_set_index(buffer);
        QCOMPARE(index.kind, ApkSetIndex::Kind::Set);
        QTemporaryDir dir;
        QString reason;
        // Failure returns an empty list and explains itself in `reason`.
        QVERIFY(korvantis::extract_apk_set(buffer, index, dir.path(), &reason).isEmpty());
        QVERIFY2(reason.contains(reason_part), qPrintable(reason));
        // Nothing stays behind: the parts written before the failure are removed.
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }

    void extraction_keeps_deflated_parts_whole()
    {
        // 70 000 + 100 000 + 3000 = 173 000 bytes, and the long run makes the deflated part far
        // smaller than that; every byte must come back.
        const QByteArray base = apk_bytes("base", 70'000) + QByteArray(100'000, 'z') + apk_bytes("tail", 3000);
        const QByteArray split = apk_bytes("split", 1200);
        const QByteArray bytes = Zip().add_deflated("base.apk", base).add("split_x.apk", split).build();
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        const ApkSetIndex index = korvantis::read_apk_set_index(buffer);
        QCOMPARE(index.kind, ApkSetIndex::Kind::Set);
        QTemporaryDir dir;
        QString reason;
        const QStringList paths = korvantis::extract_apk_set(buffer, index, dir.path(), &reason);
        QVERIFY2(paths.size() == 2, qPrintable(reason));
        QFile f(paths.at(0));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), base);
    }

    // Archives written by another ZIP writer (Python's zipfile; the fuzz seeds): deflated parts, extras.
    void reads_other_writers_archives_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<ApkSetIndex::Kind>("kind");
        QTest::addColumn<QStringList>("parts");
        using K = ApkSetIndex::Kind;
        QTest::newRow("stored") << u"stored-set.apks"_s << K::Set
                                << QStringList{u"base.apk"_s, u"split_config.xhdpi.apk"_s};
        QTest::newRow("deflated") << u"deflated-set.apks"_s << K::Set
                                  << QStringList{u"base.apk"_s, u"split_config.zh.apk"_s};
        // plain-apk.apk and nested.zip are ZIPs with no top-level ".apk" entry, so they are NoApk
        // like the built rows.
        QTest::newRow("a plain apk") << u"plain-apk.apk"_s << K::NoApk << QStringList{};
        QTest::newRow("parts in a folder") << u"nested.zip"_s << K::NoApk << QStringList{};
        QTest::newRow("dot dot") << u"dotdot.apks"_s << K::Broken << QStringList{};
    }
    void reads_other_writers_archives()
    {
        QFETCH(QString, file);
        QFETCH(ApkSetIndex::Kind, kind);
        QFETCH(QStringList, parts);
        // QFINDTESTDATA finds the seed file near the test; if it cannot be opened, the failure
        // message shows the path.
        const QString path = QFINDTESTDATA(u"../fuzz/corpus/apk_set/"_s + file);
        QFile zip(path);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(path));
        const ApkSetIndex index = korvantis::read_apk_set_index(zip);
        QCOMPARE(index.kind, kind);
        QStringList names;
        for (const auto &part : index.parts)
            names.append(part.name);
        QCOMPARE(names, parts);
        // Only a Set is extracted, and every one of its parts must come out.
        if (kind != ApkSetIndex::Kind::Set)
            return;
        QTemporaryDir dir;
        QString reason;
        QVERIFY2(korvantis::extract_apk_set(zip, index, dir.path(), &reason).size() == parts.size(),
                 qPrintable(reason));
    }

    void extraction_never_overwrites()
    {
        // A file of a part's name already in the folder (a link planted there, say) is not opened.
        QTemporaryDir dir;
        QFile planted(dir.filePath(u"base.apk"_s));
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("mine");
        planted.close();
        QBuffer buffer;
        buffer.setData(two_part_set());
        buffer.open(QIODevice::ReadOnly);
        const ApkSetIndex index = korvantis::read_apk_set_index(buffer);
        QString reason;
        // Extraction fails instead of writing through the existing base.apk, and its cleanup
        // leaves the planted file as it was.
        QVERIFY(korvantis::extract_apk_set(buffer, index, dir.path(), &reason).isEmpty());
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("mine"));
    }

    void inflate_round_trips_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("level");
        // 44 bytes repeated 2000 times make 88 000 bytes, more than one 64 KiB stored block holds.
        const QByteArray text = QByteArray("the screen keeps its apps as several files; ").repeated(2000);
        QTest::newRow("text, stored blocks") << text << 0; // several 64 KiB stored blocks
        QTest::newRow("text, fastest") << text << 1;
        QTest::newRow("text, smallest") << text << 9;      // dynamic codes, long matches
        QTest::newRow("one byte") << QByteArray("a") << 9; // fixed codes
        QTest::newRow("random") << apk_bytes("r", 100'000) << 9;
        QTest::newRow("long runs") << QByteArray(300'000, '\0') << 9; // distance 1, window wrapping
    }
    void inflate_round_trips()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, level);
        QByteArray out;
        // The limit is the data's exact size, so output equal to max_output is accepted.
        QVERIFY(korvantis::inflate_raw(raw_deflate(data, level), &out, data.size()));
        QCOMPARE(out, data);
    }

    void inflate_takes_an_empty_stream()
    {
        // One fixed block holding only its end code.
        QByteArray out("x");
        // out starts as "x" and must end empty, so inflate_raw replaces what `out` held; a limit
        // of 0 still accepts an empty result.
        QVERIFY(korvantis::inflate_raw(QByteArray::fromHex("0300"), &out, 0));
        QVERIFY(out.isEmpty());
    }

    void inflate_refuses_bad_streams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<qint64>("max_output");
        // good inflates to 12 × 50 = 600 bytes, so the row with 599 fails by one byte while 1000
        // leaves room.
        const QByteArray good = raw_deflate(QByteArray("abcabcabcabc").repeated(50), 9);
        QTest::newRow("empty input") << QByteArray() << qint64(100);
        QTest::newRow("cut short") << good.chopped(2) << qint64(1000);
        QTest::newRow("trailing bytes") << good + "x" << qint64(1000);
        QTest::newRow("more than allowed") << good << qint64(599);
        QTest::newRow("block type 3") << QByteArray::fromHex("07") << qint64(100);
        QTest::newRow("stored length check fails") << QByteArray::fromHex("0105000000") << qint64(100);
        QTest::newRow("stored block cut short") << QByteArray::fromHex("010500faff6162") << qint64(100);
        // Fixed codes: a match before any byte was written, and one reaching back too far.
        QTest::newRow("match at the start") << QByteArray::fromHex("030200") << qint64(100);
        QTest::newRow("match before the start") << QByteArray::fromHex("4b044200") << qint64(100);
        // The limit is generous here, so this stream has to be refused for its content, not its
        // size.
        QTest::newRow("all ones") << QByteArray(64, '\xff') << qint64(100000);
    }
    void inflate_refuses_bad_streams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(qint64, max_output);
        QByteArray out;
        QVERIFY(!korvantis::inflate_raw(stream, &out, max_output));
        // Even when it refuses, inflate_raw never lets `out` grow past max_output.
        QVERIFY(out.size() <= max_output);
    }
};

// Runs the slots without a GUI application; the moc include supplies the Q_OBJECT code for a class
// declared in a .cpp file.
QTEST_GUILESS_MAIN(TestApkSet)
#include "tst_apk_set.moc"
