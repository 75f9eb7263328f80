// The ZIP reader over pieces of a file: archives built here record by record (stored and deflated
// entries, padded local headers, comments), each hostile variant refused for its own reason, and real
// APKs read as the tool reads them from the screen: the last 16 KiB, then the directory, then one entry.
#include "apk/zip_reader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include "../support/zip_bytes.h"

#include <zlib.h>

using namespace Qt::Literals::StringLiterals;
using korvantis::ZipEntry;
using korvantis::ZipFault;

Q_DECLARE_METATYPE(ZipFault)

namespace {

constexpr qsizetype kTail = 16 * 1024; // what the tool fetches first

using testzip::put16;
using testzip::put32;
using testzip::set16;
using testzip::set32;

QByteArray random_bytes(const char *tag, qsizetype size)
{
    QByteArray data;
    QRandomGenerator gen(qHash(QByteArray(tag)));
    while (data.size() < size)
        data.append(char(gen.bounded(256)));
    return data;
}

using testzip::crc_of;
using testzip::raw_deflate;
using testzip::Zip;

// One entry of `file` read as the tool reads an APK on the screen: the end record from the last 16 KiB,
// the directory from the range it names, the local header's fixed part and name, then the data.
std::optional<QByteArray> read_entry(const QByteArray &file, const QByteArray &name, qint64 max_size, ZipFault *why)
{
    const QByteArrayView whole(file);
    const auto end = korvantis::find_zip_end(whole.last(std::min(kTail, file.size())), file.size(), why);
    if (!end)
        return std::nullopt;
    const auto entries =
        korvantis::read_zip_directory(whole.sliced(end->cd_offset, end->cd_size), *end, file.size(), why);
    if (!entries)
        return std::nullopt;
    const ZipEntry *e = korvantis::find_zip_entry(*entries, name);
    if (!e)
        qFatal("no entry %s", name.constData());
    const auto offset = korvantis::zip_data_offset(whole.sliced(e->local_offset, 30 + e->name.size()), *e, why);
    if (!offset)
        return std::nullopt;
    if (*offset + e->compressed_size > end->cd_offset)
        qFatal("data of %s runs into the directory", name.constData());
    return korvantis::zip_entry_data(whole.sliced(*offset, e->compressed_size), *e, max_size, why);
}

} // namespace

class TestZipReader : public QObject
{
    Q_OBJECT

private slots:
    void reads_entries_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("data");

        const QByteArray text = QByteArray("<resources><string name=\"app_name\">电视助手</string>").repeated(300);
        const QByteArray noise = random_bytes("noise", 40'000);
        QTest::newRow("stored") << Zip().add("a.txt", "x").add("res/b", text).build() << "res/b"_ba << text;
        QTest::newRow("deflated") << Zip().add("a.txt", "x").add_deflated("resources.arsc", text).build()
                                  << "resources.arsc"_ba << text;
        QTest::newRow("empty stored") << Zip().add("empty", {}).build() << "empty"_ba << QByteArray();
        QTest::newRow("empty deflated") << Zip().add_deflated("empty", {}).build() << "empty"_ba << QByteArray();
        // Bigger than the tail: the end record is found in the last 16 KiB, the rest fetched by range.
        QTest::newRow("larger than the tail")
            << Zip().add("big.bin", noise).add_deflated("AndroidManifest.xml", text).build()
            << "AndroidManifest.xml"_ba << text;
        {
            Zip z;
            z.add("a", "first").add("resources.arsc", text);
            z.entries[1].local_extra = QByteArray(3, '\0'); // zipalign's padding, only in the local header
            z.entries[1].central_extra = QByteArray::fromHex("fecaa000");
            z.entries[1].comment = "a record's comment";
            QTest::newRow("local extra differs from central") << z.build() << "resources.arsc"_ba << text;
        }
        {
            Zip z;
            z.add("a", "first");
            // A comment that holds an end record signature of its own, whose length does not fit.
            z.archive_comment = QByteArray("PK\x05\x06", 4) + QByteArray(30, '\x01');
            QTest::newRow("end signature inside the comment") << z.build() << "a"_ba << "first"_ba;
        }
    }
    void reads_entries()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, data);
        ZipFault why = ZipFault::Crc;
        const std::optional<QByteArray> got = read_entry(file, name, 1 << 20, &why);
        QVERIFY2(got.has_value(), qPrintable(QString::number(int(why))));
        QCOMPARE(why, ZipFault::None);
        QCOMPARE(*got, data);
    }

    void refuses_hostile_archives_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<qint64>("max_size");
        QTest::addColumn<ZipFault>("fault");

        const QByteArray text = QByteArray("label ").repeated(500);
        Zip z;
        z.add("a.txt", "first entry").add_deflated("b.xml", text);
        const QByteArray good = z.build();
        const qint64 cap = 1 << 20;
        QByteArray b;
        auto row = [](const char *name, const QByteArray &file, qint64 max, ZipFault fault) {
            QTest::newRow(name) << file << max << fault;
        };

        row("cut tail", good.chopped(1), cap, ZipFault::NoEnd);
        row("a byte after the end", good + "x", cap, ZipFault::NoEnd);
        row("shorter than an end record", good.right(21), cap, ZipFault::NoEnd);
        {
            Zip c = z;
            c.archive_comment = QByteArray(20'000, 'c'); // the record starts before the 16 KiB tail
            row("end record before the tail", c.build(), cap, ZipFault::NoEnd);
        }
        b = good;
        set16(b, z.end_at + 20, 5); // the comment would reach past the end
        row("comment length lies", b, cap, ZipFault::NoEnd);

        b = good;
        set32(b, z.end_at + 16, quint32(z.directory_at + 1));
        row("directory offset past the end record", b, cap, ZipFault::DirectoryOutside);
        b = good;
        set32(b, z.end_at + 12, quint32(z.end_at - z.directory_at + 1));
        row("directory size past the end record", b, cap, ZipFault::DirectoryOutside);
        b = good;
        set32(b, z.end_at + 12, quint32(z.end_at - z.directory_at - 1));
        row("directory size one short", b, cap, ZipFault::DirectoryCut);
        b = good;
        set16(b, z.end_at + 8, 3);
        set16(b, z.end_at + 10, 3);
        row("more entries than records", b, cap, ZipFault::DirectoryCut);
        b = good;
        set16(b, z.end_at + 8, 0xfffe);
        set16(b, z.end_at + 10, 0xfffe);
        row("a count no directory could hold", b, cap, ZipFault::DirectoryCut);
        b = good;
        set16(b, z.end_at + 8, 1);
        set16(b, z.end_at + 10, 1);
        row("fewer entries than records", b, cap, ZipFault::DirectoryLeft);
        b = good;
        set16(b, z.record_at.at(1) + 28, 0xffff);
        row("name length past the directory", b, cap, ZipFault::DirectoryCut);
        b = good;
        set16(b, z.record_at.at(0) + 30, 200);
        row("extra length past the directory", b, cap, ZipFault::DirectoryCut);
        b = good;
        set32(b, z.record_at.at(1), 0x01020304);
        row("record signature broken", b, cap, ZipFault::BadRecord);
        b = good;
        set32(b, z.record_at.at(1) + 42, quint32(z.directory_at - 29));
        row("local header reaching into the directory", b, cap, ZipFault::EntryOutside);

        b = good;
        set32(b, z.end_at + 12, 0xffffffff);
        row("zip64 directory size", b, cap, ZipFault::Zip64);
        b = good;
        set32(b, z.end_at + 16, 0xffffffff);
        row("zip64 directory offset", b, cap, ZipFault::Zip64);
        b = good;
        set16(b, z.end_at + 10, 0xffff);
        row("zip64 entry count", b, cap, ZipFault::Zip64);
        b = good;
        set32(b, z.record_at.at(1) + 24, 0xffffffff);
        row("zip64 entry size", b, cap, ZipFault::Zip64);
        b = good;
        set16(b, z.end_at + 4, 1);
        row("another disk", b, cap, ZipFault::MultiDisk);
        b = good;
        set16(b, z.record_at.at(1) + 34, 2);
        row("entry on another disk", b, cap, ZipFault::MultiDisk);

        b = good;
        set32(b, z.local_at.at(1), 0x04034b51);
        row("local signature broken", b, cap, ZipFault::LocalHeader);
        b = good;
        b[z.local_at.at(1) + 30] = 'B';
        row("local name differs", b, cap, ZipFault::LocalName);
        b = good;
        set16(b, z.local_at.at(1) + 26, 4);
        row("local name shorter", b, cap, ZipFault::LocalName);
        b = good;
        set32(b, z.record_at.at(1) + 42, quint32(z.local_at.at(0))); // another entry's header
        row("record pointing at another header", b, cap, ZipFault::LocalName);

        {
            // A megabyte of zeros packs to about a kilobyte.
            Zip bomb;
            bomb.add_deflated("b.xml", QByteArray(1 << 20, '\0'));
            row("deflate bomb beyond the cap", bomb.build(), 64 * 1024, ZipFault::TooLarge);
            bomb.entries[0].size = 1000; // the record says little; the stream stops where it said
            row("deflate bomb under a small size", bomb.build(), 64 * 1024, ZipFault::SizeMismatch);
        }
        {
            Zip c = z;
            c.entries[1].size += 1;
            row("deflated gives less than recorded", c.build(), cap, ZipFault::SizeMismatch);
            c = z;
            c.entries[1].stored.chop(2);
            row("deflate stream cut short", c.build(), cap, ZipFault::Corrupt);
            c = z;
            c.entries[1].stored.append("zz");
            row("bytes after the stream", c.build(), cap, ZipFault::Corrupt);
            c = z;
            c.entries[1].stored[0] = '\x07'; // a last block of the reserved type
            row("deflate stream damaged", c.build(), cap, ZipFault::Corrupt);
            c = z;
            c.entries[1].crc ^= 1;
            row("crc wrong, deflated", c.build(), cap, ZipFault::Crc);
            c = z;
            c.entries[1].stored = text;
            c.entries[1].method = 0;
            c.entries[1].size = quint32(text.size()) - 1;
            row("stored, sizes differ", c.build(), cap, ZipFault::SizeMismatch);
            c.entries[1].size = quint32(text.size());
            c.entries[1].crc = crc_of(text) + 1;
            row("crc wrong, stored", c.build(), cap, ZipFault::Crc);
            c = z;
            c.entries[1].flags = 1;
            row("encrypted", c.build(), cap, ZipFault::Encrypted);
            c = z;
            c.entries[1].method = 12;
            row("bzip2", c.build(), cap, ZipFault::Method);
            row("larger than allowed", good, text.size() - 1, ZipFault::TooLarge);
        }
    }
    void refuses_hostile_archives()
    {
        QFETCH(QByteArray, file);
        QFETCH(qint64, max_size);
        QFETCH(ZipFault, fault);
        ZipFault why = ZipFault::None;
        QVERIFY(!read_entry(file, "b.xml", max_size, &why).has_value());
        QCOMPARE(why, fault);
    }

    void directory_parse_needs_its_exact_bytes()
    {
        Zip z;
        const QByteArray file = z.add("a", "1").add("b", "2").build();
        const auto end = korvantis::find_zip_end(file, file.size());
        QVERIFY(end);
        QCOMPARE(qint64(end->record_offset), qint64(z.end_at));
        const QByteArrayView cd = QByteArrayView(file).sliced(end->cd_offset, end->cd_size);
        ZipFault why = ZipFault::None;
        QVERIFY(!korvantis::read_zip_directory(cd.chopped(1), *end, file.size(), &why));
        QCOMPARE(why, ZipFault::DirectoryCut);
        // A file too short for the directory the end record names.
        QVERIFY(!korvantis::read_zip_directory(cd, *end, end->cd_offset + end->cd_size - 1, &why));
        QCOMPARE(why, ZipFault::DirectoryOutside);
        const auto entries = korvantis::read_zip_directory(cd, *end, file.size(), &why);
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        // Names are bytes: letter case counts, and a prefix is no match.
        QVERIFY(korvantis::find_zip_entry(*entries, "b") == &entries->at(1));
        QVERIFY(!korvantis::find_zip_entry(*entries, "B"));
        QVERIFY(!korvantis::find_zip_entry(*entries, "bb"));
    }

    // A long directory read from its two ends only: the records wholly in the head, and the run of
    // records that ends exactly at the directory's end, whatever the tail's first bytes cut.
    void directory_ends_data()
    {
        QTest::addColumn<qsizetype>("head");
        QTest::addColumn<qsizetype>("tail");
        QTest::addColumn<QByteArrayList>("names");
        // 40 records of 46 + 16 bytes ("res/file-NN.xml" and the like).
        QTest::newRow("first and last records") << qsizetype(100) << qsizetype(100)
                                                << QByteArrayList{"AndroidManifest.xml", "resources.arsc"};
        QTest::newRow("heads cut inside records") << qsizetype(70) << qsizetype(61)
                                                  << QByteArrayList{"AndroidManifest.xml", "resources.arsc"};
        QTest::newRow("too short for either") << qsizetype(45) << qsizetype(59) << QByteArrayList{};
        QTest::newRow("three from each end") << qsizetype(3 * 62 + 10) << qsizetype(3 * 62)
                                             << QByteArrayList{"AndroidManifest.xml", "res/file-01.xml",
                                                               "res/file-02.xml", "res/file-37.xml",
                                                               "res/file-38.xml", "resources.arsc"};
        QTest::newRow("the whole directory") << qsizetype(4096) << qsizetype(0)
                                             << QByteArrayList{}; // all 40, in order
    }
    void directory_ends()
    {
        QFETCH(qsizetype, head);
        QFETCH(qsizetype, tail);
        QFETCH(QByteArrayList, names);
        Zip z;
        z.add("AndroidManifest.xml", "m");
        for (int i = 1; i < 39; ++i)
            z.add(QByteArray("res/file-") + QByteArray::number(i).rightJustified(2, '0') + ".xml", "x");
        z.add("resources.arsc", "table");
        const QByteArray file = z.build();
        const auto end = korvantis::find_zip_end(file, file.size());
        QVERIFY(end);
        const QByteArrayView cd = QByteArrayView(file).sliced(end->cd_offset, end->cd_size);
        const QList<ZipEntry> found =
            korvantis::read_zip_directory_ends(cd.first(std::min(head, cd.size())), cd.last(tail), *end);
        QByteArrayList got;
        for (const ZipEntry &e : found)
            got.append(e.name);
        if (head >= cd.size()) {
            QCOMPARE(got.size(), 40);
            QCOMPARE(got.last(), "resources.arsc"_ba);
            return;
        }
        QCOMPARE(got, names);
        // Their local headers are where the whole directory says.
        const auto all = korvantis::read_zip_directory(cd, *end, file.size());
        for (const ZipEntry &e : found)
            QCOMPARE(e.local_offset, korvantis::find_zip_entry(*all, e.name)->local_offset);
    }

    // Ends that lie: signatures in names, records whose lengths run past the end or stop short of it,
    // local headers in the directory. Nothing past the bytes given is read, and no run that does not end
    // exactly at the directory's end counts.
    void directory_ends_that_lie()
    {
        Zip z;
        z.add("AndroidManifest.xml", "m");
        z.add("resources.arsc", "t");
        QByteArray file = z.build();
        auto end = korvantis::find_zip_end(file, file.size());
        QVERIFY(end);
        QByteArray cd = file.mid(end->cd_offset, end->cd_size);
        // The last record's length fields say 3 bytes more than there are: no run from the tail.
        QByteArray longer = cd;
        const qsizetype last = cd.lastIndexOf("PK\x01\x02");
        set16(longer, last + 32, 3);
        QCOMPARE(korvantis::read_zip_directory_ends({}, QByteArrayView(longer).sliced(last), *end).size(), 0);
        // A local offset at the directory: refused from either end.
        QByteArray inside = cd;
        set32(inside, last + 42, quint32(end->cd_offset));
        QCOMPARE(korvantis::read_zip_directory_ends({}, QByteArrayView(inside).sliced(last), *end).size(), 0);
        QCOMPARE(korvantis::read_zip_directory_ends(inside, {}, *end).size(), 1);
        // Bytes made of signatures and nothing else: no record, and no read past them.
        QByteArray noise;
        while (noise.size() < 1024)
            noise += "PK\x01\x02";
        korvantis::ZipEnd big = *end;
        big.cd_size = 1 << 20;
        QCOMPARE(korvantis::read_zip_directory_ends(noise, noise, big).size(), 0);
        // Ends longer than the directory are cut to it.
        QCOMPARE(korvantis::read_zip_directory_ends(file.left(end->cd_offset) + cd, {}, *end).size(), 0);
        QCOMPARE(korvantis::read_zip_directory_ends({}, file.left(end->cd_offset) + cd, *end).size(), 2);
    }

    void data_offset_may_lie_past_the_bytes_given()
    {
        Zip z;
        z.add("resources.arsc", "data");
        z.entries[0].local_extra = QByteArray(2000, '\0');
        const QByteArray file = z.build();
        const auto end = korvantis::find_zip_end(file, file.size());
        QVERIFY(end);
        const auto entries = korvantis::read_zip_directory(
            QByteArrayView(file).sliced(end->cd_offset, end->cd_size), *end, file.size());
        QVERIFY(entries && entries->size() == 1);
        const ZipEntry &e = entries->front();
        const qsizetype header = 30 + e.name.size();
        // The fixed part and the name are enough; the caller fetches the data from the offset.
        const auto offset = korvantis::zip_data_offset(QByteArrayView(file).first(header), e);
        QCOMPARE(qint64(offset.value_or(-1)), qint64(header + 2000));
        QCOMPARE(file.mid(*offset, 4), "data"_ba);
        // Without the whole name the header cannot be judged.
        ZipFault why = ZipFault::None;
        QVERIFY(!korvantis::zip_data_offset(QByteArrayView(file).first(header - 1), e, &why));
        QCOMPARE(why, ZipFault::LocalName);
        QVERIFY(!korvantis::zip_data_offset(QByteArrayView(file).first(29), e, &why));
        QCOMPARE(why, ZipFault::LocalHeader);
    }

    // Real APKs built by other toolchains, read piece by piece as from the screen.
    void reads_real_apks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("method");
        QTest::addColumn<qint64>("packed");
        QTest::addColumn<qint64>("unpacked");
        QTest::newRow("deflated table") << u"kotlin-mixed.apk"_s << "resources.arsc"_ba << 8 << qint64(47'633)
                                        << qint64(184'312);
        QTest::newRow("deflated manifest") << u"kotlin-mixed.apk"_s << "AndroidManifest.xml"_ba << 8 << qint64(641)
                                           << qint64(1'484);
        // zipalign padded the local headers of this one: local extras differ from the central ones.
        QTest::newRow("stored table, aligned") << u"io.appium.settings-8.0.10.apk"_s << "resources.arsc"_ba << 0
                                               << qint64(160'804) << qint64(160'804);
    }
    void reads_real_apks()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, name);
        QFETCH(int, method);
        QFETCH(qint64, packed);
        QFETCH(qint64, unpacked);
        const QString folder = QStringLiteral(KORVANTIS_APK_FIXTURES);
        QFile apk(folder + u'/' + file);
        if (!apk.exists())
            QSKIP("the APK fixtures are not there");
        QVERIFY(apk.open(QIODevice::ReadOnly));
        const QByteArray bytes = apk.readAll();
        const QByteArrayView whole(bytes);

        ZipFault why = ZipFault::None;
        const auto end = korvantis::find_zip_end(whole.last(kTail), bytes.size(), &why);
        QVERIFY(end);
        const auto entries =
            korvantis::read_zip_directory(whole.sliced(end->cd_offset, end->cd_size), *end, bytes.size(), &why);
        QVERIFY2(entries, qPrintable(QString::number(int(why))));
        QCOMPARE(entries->size(), qsizetype(end->entries));
        const ZipEntry *e = korvantis::find_zip_entry(*entries, name);
        QVERIFY(e);
        QCOMPARE(int(e->method), method);
        QCOMPARE(qint64(e->compressed_size), packed);
        QCOMPARE(qint64(e->size), unpacked);

        // The header's fixed part and name first; the local extra length then says where the data is.
        const auto offset = korvantis::zip_data_offset(whole.sliced(e->local_offset, 30 + e->name.size()), *e, &why);
        QVERIFY(offset);
        QVERIFY(*offset + e->compressed_size <= end->cd_offset);
        const auto data = korvantis::zip_entry_data(whole.sliced(*offset, e->compressed_size), *e, 8 << 20, &why);
        QVERIFY2(data, qPrintable(QString::number(int(why))));
        QCOMPARE(qint64(data->size()), unpacked);
        // Both are chunks of Android's binary resource formats: a table (2) or an XML document (3).
        QVERIFY(data->at(0) == 2 || data->at(0) == 3);
        QCOMPARE(data->at(1), '\0');
        QVERIFY(!korvantis::zip_entry_data(whole.sliced(*offset, e->compressed_size), *e, unpacked - 1, &why));
        QCOMPARE(why, ZipFault::TooLarge);
    }
};

QTEST_GUILESS_MAIN(TestZipReader)
#include "tst_zip_reader.moc"
