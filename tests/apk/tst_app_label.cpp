// The app's name from its AndroidManifest.xml and resources.arsc: the APKs built here with aapt, real
// third-party APKs and the framework's own table, each table encoding, the choice of configuration for a
// zh-CN television, and hostile bytes made by cutting and patching real ones.
#include "apk/android_manifest.h"
#include "apk/app_label.h"
#include "apk/ranged_table.h"
#include "apk/zip_reader.h"
#include "apk/resource_table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using korvantis::AppLabelResult;
using korvantis::ManifestLabel;
using korvantis::ResConfig;
using korvantis::ResourceTable;

namespace {

using Kind = AppLabelResult::Kind;

// Every fixture path is built under this compile-time directory, so moving the unpacked fixtures
// means changing only the KORVANTIS_APK_PARTS definition.
QString parts_dir()
{
    return QStringLiteral(KORVANTIS_APK_PARTS);
}

// One unpacked file of an APK (see tests/fixtures/apks/unpack_apk.py); empty when it is not there.
QByteArray part(const QString &apk, const QString &file)
{
    // A missing or unopenable file gives an empty array rather than an error, and callers treat
    // that emptiness as "fixture not there", either to skip or to hand the readers an empty table.
    QFile f(parts_dir() + u'/' + apk + u'/' + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// The manifest and table helpers differ only in the file name inside the unpacked APK directory.
QByteArray manifest_of(const QString &apk)
{
    return part(apk, u"AndroidManifest.xml"_s);
}
QByteArray table_of(const QString &apk)
{
    return part(apk, u"resources.arsc"_s);
}

// Only label-none's manifest is checked; every test that needs the aapt-built fixtures skips when
// it is absent, so a partial build with label-none present would run them against missing files.
bool have_built()
{
    return !manifest_of(u"label-none"_s).isEmpty();
}
bool have_shared()
{
    // Both the shared fixtures directory and the unpacked sparse manifest must exist, so a
    // checkout without the unpacked third-party parts skips these tests.
    return QDir(QStringLiteral(KORVANTIS_APK_FIXTURES)).exists() && !manifest_of(u"sparse"_s).isEmpty();
}

// Reads four bytes as little-endian with no bounds check, so the caller must keep at + 3 inside b;
// for bytes 01 02 00 00 the result is 0x00000201.
quint32 get32(const QByteArray &b, qsizetype at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16
        | quint32(quint8(b[at + 3])) << 24;
}
quint16 get16(const QByteArray &b, qsizetype at)
{
    // The 16-bit form of get32, with the same precondition that both bytes lie inside b.
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}
// Lowest byte first, so 0x12345678 becomes the bytes 78 56 34 12, which is how the chunk fields
// are stored.
QByteArray le32(quint32 v)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}
// Replacing four bytes with four keeps the buffer length unchanged, so every other chunk offset
// stays valid after a patch.
void set32(QByteArray &b, qsizetype at, quint32 v)
{
    b.replace(at, 4, le32(v));
}
void set16(QByteArray &b, qsizetype at, quint16 v)
{
    // Low byte first, matching get16.
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

// The chunks directly inside the chunk at `parent` (the walk of a well-formed file, for patching it).
struct RawChunk {
    // Offset of the chunk's first byte within the whole buffer, not within its parent.
    qsizetype at;
    // The 16-bit chunk type read from the first two bytes of the chunk.
    quint16 type;
    // The header size, which is where the chunk's own children begin.
    quint16 header;
    // The total size including the header, used to step to the next sibling.
    quint32 size;
};
// Walks siblings from the end of the parent's header to the parent's stated end, stepping by each
// child's stated size; for a parent at 0 with header 12 and size 1000, the first child is read at
// 12 and the walk ends once fewer than 8 bytes remain before 1000.
QList<RawChunk> children(const QByteArray &b, qsizetype parent)
{
    QList<RawChunk> out;
    // The end comes from the parent's own size field, so the walk trusts the file and is meant
    // only for the well-formed fixtures being patched.
    const qsizetype end = parent + get32(b, parent + 4);
    for (qsizetype at = parent + get16(b, parent + 2); at + 8 <= end;) {
        const RawChunk c{at, get16(b, at), get16(b, at + 2), get32(b, at + 4)};
        // A size below the 8-byte chunk header would never move the walk forward (a size of 0
        // would loop on the same offset), so the walk stops there.
        if (c.size < 8)
            break;
        out.append(c);
        at += c.size;
    }
    return out;
}
// The first direct child of `type`, found by a linear scan over children, so nested chunks of the
// same type are not reached.
RawChunk first_child(const QByteArray &b, qsizetype parent, quint16 type)
{
    for (const RawChunk &c : children(b, parent)) {
        if (c.type == type)
            return c;
    }
    // at = -1 marks "not found"; callers check at > 0, which also rejects a child at offset 0.
    return {-1, 0, 0, 0};
}

// Rewrites every value of resource `id` (each a Res_value of 8 bytes) to the given type and data.
int patch_values(QByteArray &arsc, quint32 id, quint8 type, quint32 data)
{
    // An unparseable table yields 0, which the callers' checks on the count turn into a failure.
    const std::optional<ResourceTable> table = ResourceTable::parse(arsc);
    if (!table)
        return 0;
    int patched = 0;
    for (const ResourceTable::Value &v : table->values(id)) {
        // The stored value is a 16-bit size of 8, a zero byte, the type byte and a 32-bit
        // little-endian datum, so this builds the exact bytes to look for.
        const QByteArray from = QByteArray("\x08\x00\x00", 3) + char(v.type) + le32(v.data);
        const QByteArray to = QByteArray("\x08\x00\x00", 3) + char(type) + le32(data);
        // Every occurrence in the whole file is replaced, not only the one inside the entry, and
        // the search resumes one byte later; once one value's bytes have all been rewritten, a
        // later value with identical bytes finds nothing to add.
        for (qsizetype at = arsc.indexOf(from); at >= 0; at = arsc.indexOf(from, at + 1)) {
            arsc.replace(at, 8, to);
            ++patched;
        }
    }
    return patched;
}

// Copies each argument up to its first NUL and at most four characters; config() with no arguments
// leaves every field as a default-constructed ResConfig has it.
ResConfig config(const char *language = "", const char *region = "", const char *script = "")
{
    ResConfig c;
    for (int i = 0; i < 4 && language[i]; ++i)
        c.language[std::size_t(i)] = language[i];
    for (int i = 0; i < 4 && region[i]; ++i)
        c.region[std::size_t(i)] = region[i];
    for (int i = 0; i < 4 && script[i]; ++i)
        c.script[std::size_t(i)] = script[i];
    return c;
}
// Takes the configuration by value, so the caller's copy is untouched; `set` is a plain function
// pointer, which is why only lambdas with no captures can be passed.
ResConfig with(ResConfig c, void (*set)(ResConfig &))
{
    set(c);
    return c;
}

// The table is read and parsed once per process in a function-local static and is shared by every
// test; a missing file or a failed parse gives nullptr on every later call as well.
const ResourceTable *framework_table()
{
    static const std::optional<ResourceTable> table = [] {
        QFile f(parts_dir() + u"/framework-res/resources.arsc"_s);
        if (!f.open(QIODevice::ReadOnly))
            return std::optional<ResourceTable>();
        const QByteArray bytes = f.readAll();
        QElapsedTimer timer;
        timer.start();
        // The timing covers only the parse, not the file read, and is logged as information for
        // each run.
        std::optional<ResourceTable> parsed = ResourceTable::parse(bytes);
        qInfo("framework table: %lld bytes parsed in %lld us", qlonglong(bytes.size()),
              qlonglong(timer.nsecsElapsed() / 1000));
        return parsed;
    }();
    // The pointer refers to the static optional and so stays valid for the rest of the program.
    return table ? &*table : nullptr;
}


// A table inside a file of which a reader holds only what it asked for: each round serves the table's
// needs from the file's bytes, as the name reader does from a screen (a walk as the screen's script walks).
struct RangedFile {
    QByteArray file;
    qint64 base = 0;
    qint64 size = 0;
    // `ranges`, `base` and `size` are declared before `table`, and members are constructed in
    // declaration order, so the table is built from values the constructor has already set.
    korvantis::ByteRanges ranges;
    korvantis::RangedTable table{ranges, base, size};
    // Bytes handed to the table over all rounds; the ranged tests bound this total.
    qint64 fetched = 0;
    bool outside = false; // a need outside the table

    RangedFile(QByteArray bytes, qint64 at, qint64 length) : file(std::move(bytes)), base(at), size(length) {}
    // Takes the needs collected since the previous call; Bytes needs are served as a single slice,
    // and every other kind goes through walk_chunks, which reads the file via the lambda and
    // returns the pieces to add.
    bool serve()
    {
        const QList<korvantis::TableNeed> needs = table.take_needs();
        for (const korvantis::TableNeed &n : needs) {
            // A need counts as outside if it starts before the table, starts at or after its end,
            // or runs past its end; for a table at 1000 of size 500, a need at 1400 of length 200
            // is flagged.
            if (n.offset < base || n.offset >= base + size || n.offset + n.length > base + size)
                outside = true;
            if (n.kind == korvantis::TableNeed::Kind::Bytes) {
                // QByteArray::mid stops at the end of the data, so a need that runs past the file
                // receives fewer bytes than it asked for.
                ranges.add(n.offset, file.mid(n.offset, n.length));
                fetched += n.length;
                continue;
            }
            const auto read = [&](qint64 at, qint64 length) { return file.mid(at, length); };
            for (const auto &[at, bytes] : korvantis::walk_chunks(read, n)) {
                ranges.add(at, bytes);
                fetched += bytes.size();
            }
        }
        // Reports whether this round had anything to serve, which is what lets ranged_label stop
        // once the table asks for nothing more.
        return !needs.isEmpty();
    }
};

// A table on its own, placed inside other bytes so that its offsets are not the file's.
std::unique_ptr<RangedFile> ranged(const QByteArray &table)
{
    // The table sits behind 1000 bytes of 'x' and in front of 600 bytes of 'y', so table byte 0 is
    // file byte 1000; a reader that mixed table offsets with file offsets would read padding, and
    // the outside check would flag the request.
    return std::make_unique<RangedFile>(QByteArray(1000, 'x') + table + QByteArray(600, 'y'), 1000, table.size());
}

// resources.arsc of an APK file, where it lies, if stored.
std::unique_ptr<RangedFile> ranged_apk(const QString &path, QByteArray *manifest)
{
    // Locates resources.arsc inside a real APK through its ZIP central directory and returns it in
    // place with its file offset as base, filling *manifest with the inflated manifest; any
    // failure gives nullptr, which the caller turns into a skip.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray file = f.readAll();
    // Only the last 65,557 bytes are searched, which is the 22-byte end record plus the largest
    // possible 65,535-byte ZIP comment.
    const auto end = korvantis::find_zip_end(QByteArrayView(file).last(std::min<qsizetype>(file.size(), 65557)), file.size());
    if (!end)
        return nullptr;
    const auto entries = korvantis::read_zip_directory(QByteArrayView(file).sliced(end->cd_offset, end->cd_size), *end,
                                                       file.size());
    if (!entries)
        return nullptr;
    const korvantis::ZipEntry *m = korvantis::find_zip_entry(*entries, "AndroidManifest.xml");
    const korvantis::ZipEntry *t = korvantis::find_zip_entry(*entries, "resources.arsc");
    // The table has to be stored (method 0) so that its bytes in the file are the table's bytes
    // and ranges can be served straight from the file; the manifest may be compressed.
    if (!m || !t || t->method != 0)
        return nullptr;
    const auto data_at = [&](const korvantis::ZipEntry &e) {
        // An entry's data begins after its local header, whose length is read from the bytes at
        // the local header offset.
        return korvantis::zip_data_offset(QByteArrayView(file).sliced(e.local_offset), e);
    };
    const auto m_at = data_at(*m);
    const auto t_at = data_at(*t);
    if (!m_at || !t_at)
        return nullptr;
    // Inflation is capped at 8 << 20 bytes, which is 8,388,608.
    const auto unpacked = korvantis::zip_entry_data(QByteArrayView(file).sliced(*m_at, m->compressed_size), *m, 8 << 20);
    if (!unpacked)
        return nullptr;
    *manifest = *unpacked;
    return std::make_unique<RangedFile>(file, *t_at, t->size);
}

// The label reached and the number of serving rounds it took.
struct RangedResult {
    AppLabelResult result;
    int rounds = 0;
};

// Rounds until the label is known or nothing more is asked for; at most `max_rounds`.
RangedResult ranged_label(const QByteArray &manifest, const QList<RangedFile *> &app, RangedFile *framework,
                          int max_rounds = 40)
{
    // The app tables are passed in the same order as the files, base first and then splits.
    QList<const korvantis::ValueSource *> tables;
    for (RangedFile *f : app)
        tables.append(&f->table);
    RangedResult out;
    // Each pass asks for the label from whatever ranges are held so far; the loop ends when the
    // result is no longer pending, when max_rounds is reached, or when no file had a need to
    // serve, and the last two cases can return a result that is still pending.
    for (;;) {
        out.result = korvantis::app_label_from(manifest, tables, framework ? &framework->table : nullptr);
        if (!out.result.pending || out.rounds >= max_rounds)
            return out;
        bool asked = false;
        for (RangedFile *f : app)
            asked = f->serve() || asked;
        if (framework)
            asked = framework->serve() || asked;
        // Nothing was asked for yet the result is pending; this is returned as it stands, and the
        // callers' checks on pending catch it.
        if (!asked)
            return out;
        ++out.rounds;
    }
}

} // namespace

// These declarations let Kind and ResConfig be used as QTest data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(AppLabelResult::Kind)
Q_DECLARE_METATYPE(korvantis::ResConfig)

class TestAppLabel : public QObject
{
    Q_OBJECT

private slots:
    void built_fixtures_data();
    void built_fixtures();
    void tables_are_fetched_only_when_needed();
    void launcher_and_application_labels();
    void manifest_facts();
    void third_party_apks_data();
    void third_party_apks();
    void framework_own_label();
    void sparse_table_reads_like_dense();
    void utf16_pool_with_long_lengths();
    void config_choice_data();
    void config_choice();
    void config_fields_from_bytes();
    void cut_files_are_refused();
    void patched_manifests_data();
    void patched_manifests();
    void patched_tables_data();
    void patched_tables();
    void reference_loops_end();
    void values_that_give_no_label();
    void every_field_patched();
    void plain_label_data();
    void plain_label();
    void ranged_reads_data();
    void ranged_reads();
    void ranged_sized_apks_data();
    void ranged_sized_apks();
    // Reuses the whole-table rows, so the ranged reader meets exactly the same patched bytes.
    void ranged_patched_tables_data() { patched_tables_data(); }
    void ranged_patched_tables();
    void ranged_every_field_patched();
};

void TestAppLabel::built_fixtures_data()
{
    // The first APK supplies the manifest; every listed APK contributes a table, in this order.
    QTest::addColumn<QStringList>("apks"); // base, then splits
    QTest::addColumn<bool>("framework");
    QTest::addColumn<QString>("package");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("label");

    QTest::newRow("zh-CN beats zh, zh-TW and the default")
        << QStringList{u"label-zh"_s} << false << u"com.kv.fixture.zh"_s << Kind::Named << u"影视"_s;
    QTest::newRow("zh beats the default; UTF-16 table")
        << QStringList{u"label-zh-only"_s} << false << u"com.kv.fixture.zhonly"_s << Kind::Named << u"音乐"_s;
    QTest::newRow("default beats French")
        << QStringList{u"label-default"_s} << false << u"com.kv.fixture.default"_s << Kind::Named << u"Weather"_s;
    QTest::newRow("literal") << QStringList{u"label-literal"_s} << false << u"com.kv.fixture.literal"_s
                             << Kind::Named << u"Literal Name"_s;
    QTest::newRow("launcher activity's own label") << QStringList{u"label-activity"_s} << false
                                                   << u"com.kv.fixture.activity"_s << Kind::Named << u"启动器"_s;
    QTest::newRow("leanback launcher") << QStringList{u"label-leanback"_s} << false << u"com.kv.fixture.leanback"_s
                                       << Kind::Named << u"大屏应用"_s;
    QTest::newRow("no label") << QStringList{u"label-none"_s} << false << u"com.kv.fixture.none"_s << Kind::NoLabel
                              << QString();
    QTest::newRow("framework string") << QStringList{u"label-framework"_s} << true << u"com.kv.fixture.framework"_s
                                      << Kind::Named << u"确定"_s;
    // The split carries the zh-CN value, so the label changes only when the split's table is given
    // as well; the next row gives the base alone.
    QTest::newRow("split adds zh-CN") << QStringList{u"label-split"_s, u"label-split.config.zh"_s} << false
                                      << u"com.kv.fixture.split"_s << Kind::Named << u"时钟"_s;
    QTest::newRow("base without its split") << QStringList{u"label-split"_s} << false << u"com.kv.fixture.split"_s
                                            << Kind::Named << u"Clock"_s;
    // The two relabel fixtures share a package name but carry different labels, and each row reads
    // only its own fixture.
    QTest::newRow("relabel a") << QStringList{u"label-relabel-a"_s} << false << u"com.kv.fixture.relabel"_s
                               << Kind::Named << u"Old Name"_s;
    QTest::newRow("relabel b") << QStringList{u"label-relabel-b"_s} << false << u"com.kv.fixture.relabel"_s
                               << Kind::Named << u"New Name"_s;
}

void TestAppLabel::built_fixtures()
{
    QFETCH(QStringList, apks);
    QFETCH(bool, framework);
    QFETCH(QString, package);
    QFETCH(Kind, kind);
    QFETCH(QString, label);
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // fw stays null unless the row needs the framework, so the comparison of uses_framework below
    // also checks that rows without it never turn to the framework.
    const ResourceTable *fw = nullptr;
    if (framework) {
        fw = framework_table();
        QVERIFY(fw);
    }

    const QByteArray manifest = manifest_of(apks.front());
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(manifest);
    QVERIFY(names);
    QCOMPARE(names->package, package);
    QVERIFY(names->has_launcher);

    QList<QByteArray> tables;
    for (const QString &apk : apks)
        tables.append(table_of(apk));
    const AppLabelResult result = korvantis::app_label(manifest, tables, fw);
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.label, label);
    QCOMPARE(result.uses_framework, framework);
    // With the framework available when needed, no row should still ask for it.
    QVERIFY(!result.needs_framework);
}

void TestAppLabel::tables_are_fetched_only_when_needed()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // Without the framework table: the caller learns that it is needed, and only then.
    const QByteArray framework_manifest = manifest_of(u"label-framework"_s);
    // Without the framework table, a framework reference gives Unreadable with needs_framework
    // set, rather than NoLabel.
    AppLabelResult r = korvantis::app_label(framework_manifest, {table_of(u"label-framework"_s)}, nullptr);
    QCOMPARE(r.kind, Kind::Unreadable);
    QVERIFY(r.needs_framework);
    r = korvantis::app_label(manifest_of(u"label-zh"_s), {table_of(u"label-zh"_s)}, nullptr);
    QCOMPARE(r.kind, Kind::Named);
    QVERIFY(!r.needs_framework && !r.uses_framework);
    // A framework string needs no table of the app's own.
    QVERIFY(framework_table());
    // A single empty app table is passed and the framework reference still resolves.
    r = korvantis::app_label(framework_manifest, {QByteArray()}, framework_table());
    QCOMPARE(r.label, u"确定"_s);

    // A reference into the app with a table missing or broken: unreadable, and the framework would not help.
    const QByteArray split_manifest = manifest_of(u"label-split"_s);
    const QByteArray base = table_of(u"label-split"_s);
    // Five cases are tried: no table, one empty table, the base with an empty split, the base with
    // a garbage split, and the base with its last 4 bytes cut off; each is Unreadable, so one bad
    // split spoils the result even when the base is intact.
    for (const QList<QByteArray> &tables : QList<QList<QByteArray>>{
             {}, {QByteArray()}, {base, QByteArray()}, {base, QByteArray("garbage")}, {base.left(base.size() - 4)}}) {
        r = korvantis::app_label(split_manifest, tables, framework_table());
        QCOMPARE(r.kind, Kind::Unreadable);
        QVERIFY(!r.needs_framework);
    }
    // A literal label reads without any table.
    r = korvantis::app_label(manifest_of(u"label-literal"_s), {}, nullptr);
    QCOMPARE(r.label, u"Literal Name"_s);
    // An empty manifest is Unreadable even when a good table is given.
    QCOMPARE(korvantis::app_label(QByteArray(), {base}, nullptr).kind, Kind::Unreadable);
}

void TestAppLabel::launcher_and_application_labels()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // label-activity has a labelled activity without an intent filter before its launcher activity.
    std::optional<korvantis::ManifestNames> n = korvantis::read_manifest_names(manifest_of(u"label-activity"_s));
    QVERIFY(n);
    QCOMPARE(n->application.kind, ManifestLabel::Kind::Reference);
    QCOMPARE(n->launcher.kind, ManifestLabel::Kind::Reference);
    // The upper 16 bits hold the package byte 0x7f and the type byte 0x02 of the resource id.
    QCOMPARE(n->application.id >> 16, 0x7f02u);
    // The launcher and application labels are distinct resources, which reference_loops_end relies
    // on when it points one at the other.
    QVERIFY(n->launcher.id != n->application.id);
    const std::optional<ResourceTable> table = ResourceTable::parse(table_of(u"label-activity"_s));
    QVERIFY(table);
    QCOMPARE(korvantis::resolve_label(n->application.id, {&*table}, nullptr).text, u"设置应用"_s);
    // The table also yields the name of package 0x7f.
    QCOMPARE(table->package_name(0x7f), u"com.kv.fixture.activity"_s);

    n = korvantis::read_manifest_names(manifest_of(u"label-leanback"_s));
    QVERIFY(n && n->has_launcher);
    QCOMPARE(n->application.kind, ManifestLabel::Kind::Literal);
    QCOMPARE(n->application.text, u"Box"_s);
    QCOMPARE(n->launcher.kind, ManifestLabel::Kind::Literal);
    QCOMPARE(n->launcher.text, u"大屏应用"_s);

    n = korvantis::read_manifest_names(manifest_of(u"label-none"_s));
    QVERIFY(n && n->has_launcher);
    QCOMPARE(n->application.kind, ManifestLabel::Kind::None);
    QCOMPARE(n->launcher.kind, ManifestLabel::Kind::None);

    // The split's own manifest has no application label and no launcher.
    n = korvantis::read_manifest_names(manifest_of(u"label-split.config.zh"_s));
    QVERIFY(n && !n->has_launcher);
    QCOMPARE(n->package, u"com.kv.fixture.split"_s);
}

void TestAppLabel::manifest_facts()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    std::optional<korvantis::ManifestNames> n = korvantis::read_manifest_names(manifest_of(u"facts-system"_s));
    QVERIFY(n);
    korvantis::ManifestFacts facts;
    facts.shared_user_id = u"android.uid.system"_s;
    facts.core_app = true;
    facts.persistent = true;
    facts.home = true;
    facts.bound_services = {u"BIND_TV_INPUT"_s};
    // The authorities are compared as the single semicolon-joined string that the reader reports,
    // not as two entries.
    facts.authorities = {u"com.kv.fixture.channels;com.kv.fixture.epg"_s};
    QCOMPARE(n->facts, facts);
    QVERIFY(!n->has_launcher);

    n = korvantis::read_manifest_names(manifest_of(u"facts-setup"_s));
    QVERIFY(n);
    facts = {};
    facts.setup_wizard = true;
    facts.device_admin = true;
    facts.bound_services = {u"BIND_ACCESSIBILITY_SERVICE"_s};
    QCOMPARE(n->facts, facts);

    // An ordinary app declares none of it.
    n = korvantis::read_manifest_names(manifest_of(u"label-leanback"_s));
    QVERIFY(n);
    QCOMPARE(n->facts, korvantis::ManifestFacts());
    // The framework is the system itself.
    if (QFile::exists(parts_dir() + u"/framework-res/AndroidManifest.xml"_s)) {
        n = korvantis::read_manifest_names(manifest_of(u"framework-res"_s));
        QVERIFY(n);
        QCOMPARE(n->facts.shared_user_id, u"android.uid.system"_s);
        QVERIFY(n->facts.persistent && n->facts.core_app);
    }
}

void TestAppLabel::third_party_apks_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("package");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("has_launcher");
    QTest::newRow("Gradle build, UTF-8 pool, application label")
        << u"io.appium.settings-8.0.10"_s << u"io.appium.settings"_s << Kind::Named << u"Appium Settings"_s << true;
    QTest::newRow("deflated table, activity label") << u"kotlin-mixed"_s << u"org.example.kotlin.mixed"_s
                                                    << Kind::Named << u"JavaActivity"_s << true;
    // The sparse and dense builds hold the same package, neither has a label or a launcher, and
    // both tables must still parse.
    QTest::newRow("sparse") << u"sparse"_s << u"com.android.sparse"_s << Kind::NoLabel << QString() << false;
    QTest::newRow("not sparse") << u"not-sparse"_s << u"com.android.sparse"_s << Kind::NoLabel << QString() << false;
    QTest::newRow("16-bit offsets") << u"offset16"_s << u"com.ibotpeaches.issue3366"_s << Kind::Named
                                    << u"Issue3366"_s << false;
    QTest::newRow("compact entries") << u"compact-entries"_s << u"com.ibotpeaches.compactentries"_s << Kind::Named
                                     << u"CompactEntries"_s << false;
}

void TestAppLabel::third_party_apks()
{
    QFETCH(QString, apk);
    QFETCH(QString, package);
    QFETCH(Kind, kind);
    QFETCH(QString, label);
    QFETCH(bool, has_launcher);
    if (!have_shared())
        QSKIP("the third-party APK fixtures are not there");
    const QByteArray manifest = manifest_of(apk);
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(manifest);
    QVERIFY(names);
    QCOMPARE(names->package, package);
    QCOMPARE(names->has_launcher, has_launcher);
    // The table must parse even in rows where the label comes out as NoLabel.
    QVERIFY(ResourceTable::parse(table_of(apk)));
    const AppLabelResult result = korvantis::app_label(manifest, {table_of(apk)}, framework_table());
    QCOMPARE(result.kind, kind);
    QCOMPARE(result.label, label);
}

void TestAppLabel::framework_own_label()
{
    const ResourceTable *fw = framework_table();
    if (!fw)
        QSKIP("the framework table is not there");
    QCOMPARE(fw->package_name(0x01), u"android"_s);
    const QByteArray manifest = manifest_of(u"framework-res"_s);
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(manifest);
    QVERIFY(names);
    QCOMPARE(names->package, u"android"_s);
    // The application label is @android:string/android_system_label, in the framework's own table.
    QCOMPARE(names->application.kind, ManifestLabel::Kind::Reference);
    QCOMPARE(names->application.id, 0x01040082u);
    // The framework's own table is passed as the app table and no framework is given, so its
    // reference resolves entirely within that one table.
    const AppLabelResult result = korvantis::app_label(manifest, {table_of(u"framework-res"_s)}, nullptr);
    QCOMPARE(result.kind, Kind::Named);
    QCOMPARE(result.label, u"Android 系统"_s);

    QHash<QString, QString> by_locale;
    for (const ResourceTable::Value &v : fw->values(0x01040082)) {
        if (v.string)
            by_locale.insert(v.config.language_text() + u'-' + v.config.region_text(), *v.string);
    }
    QCOMPARE(by_locale.value(u"-"_s), u"Android System"_s);
    QCOMPARE(by_locale.value(u"zh-CN"_s), u"Android 系统"_s);
    QCOMPARE(by_locale.value(u"zh-TW"_s), u"Android 系統"_s);
    QCOMPARE(by_locale.value(u"zh-HK"_s), u"Android 系統"_s);
    // More than 50 distinct locale keys must be found for this single string.
    QVERIFY(by_locale.size() > 50);
    // Ids the framework does not define give an empty list rather than a failure.
    QVERIFY(fw->values(0x0104ffff).isEmpty());
    QVERIFY(fw->values(0x01000000).isEmpty());
}

void TestAppLabel::sparse_table_reads_like_dense()
{
    if (!have_shared())
        QSKIP("the third-party APK fixtures are not there");
    const std::optional<ResourceTable> sparse = ResourceTable::parse(table_of(u"sparse"_s));
    const std::optional<ResourceTable> dense = ResourceTable::parse(table_of(u"not-sparse"_s));
    QVERIFY(sparse && dense);
    // Every value of every resource of the dense table, and no more, is in the sparse one.
    int compared = 0;
    // Scans types 1 to 31 and entries 0 to 4095 of package 0x7f, which is 126,976 ids, including
    // many that neither table defines.
    for (quint32 type = 1; type < 32; ++type) {
        for (quint32 entry = 0; entry < 4096; ++entry) {
            const quint32 id = 0x7f000000u | type << 16 | entry;
            const QList<ResourceTable::Value> a = dense->values(id);
            const QList<ResourceTable::Value> b = sparse->values(id);
            // Sizes are compared first, so an extra or missing value in the sparse table fails
            // before any pair is compared.
            QCOMPARE(b.size(), a.size());
            for (qsizetype i = 0; i < a.size(); ++i) {
                QCOMPARE(b[i].type, a[i].type);
                QCOMPARE(b[i].string, a[i].string);
                QCOMPARE(b[i].config.language_text(), a[i].config.language_text());
                QCOMPARE(b[i].config.sdk_version, a[i].config.sdk_version);
                ++compared;
            }
        }
    }
    // Guards against both tables reading as empty, which would make the comparison pass with
    // nothing compared.
    QVERIFY(compared > 100);
}

void TestAppLabel::utf16_pool_with_long_lengths()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const QByteArray bytes = table_of(u"label-zh-only"_s);
    const RawChunk pool = first_child(bytes, 0, 0x0001);
    QVERIFY(pool.at > 0);
    // Bit 0x100 of the pool flags marks UTF-8; clear means UTF-16 units.
    QCOMPARE(get32(bytes, pool.at + 16) & 0x100u, 0u); // UTF-16
    const std::optional<ResourceTable> table = ResourceTable::parse(bytes);
    QVERIFY(table);
    // A string of 70,000 units takes the two-unit length form, with a non-zero high part.
    bool found = false;
    // Only entries 0 to 3 of type 0x7f02 are searched for the long string.
    for (quint32 entry = 0; entry < 4; ++entry) {
        for (const ResourceTable::Value &v : table->values(0x7f020000u | entry)) {
            // 70,000 is 0x11170, above the 0x7fff that one unit can hold, so the length takes two
            // units: 0x8001 carrying the high part 1, then 0x1170.
            if (v.string && v.string->size() == 70000) {
                QVERIFY(v.string->startsWith(u"音乐音乐"_s));
                found = true;
            }
        }
    }
    QVERIFY(found);
}

void TestAppLabel::config_choice_data()
{
    QTest::addColumn<QList<ResConfig>>("configs");
    // The index of the chosen configuration within the list, or -1 when the list is empty.
    QTest::addColumn<qsizetype>("chosen");
    const ResConfig def = config();
    const ResConfig zh = config("zh");
    const ResConfig zh_cn = config("zh", "CN");
    const ResConfig zh_tw = config("zh", "TW");
    const ResConfig en = config("en");
    const ResConfig en_gb = config("en", "GB");
    const ResConfig fr = config("fr");
    // The tv lambda sets ui_mode to 0x04, and the sdk lambda sets only the API level; both work on
    // copies.
    auto tv = [](ResConfig c) { c.ui_mode = 0x04; return c; };
    auto sdk = [](ResConfig c, std::uint16_t v) { c.sdk_version = v; return c; };

    QTest::newRow("nothing") << QList<ResConfig>{} << qsizetype(-1);
    // zh_cn sits at index 3, ahead of zh at 2 and of the default.
    QTest::newRow("zh-CN first") << QList<ResConfig>{def, en, zh, zh_cn, zh_tw} << qsizetype(3);
    // A Hans script counts as Simplified even with region TW, so it beats plain zh.
    QTest::newRow("zh-Hans, any region") << QList<ResConfig>{def, zh, config("zh", "TW", "Hans")} << qsizetype(2);
    // The Hant script outranks region CN, so the default at index 0 wins.
    QTest::newRow("zh-Hant-CN is not Simplified") << QList<ResConfig>{def, config("zh", "CN", "Hant")}
                                                  << qsizetype(0);
    QTest::newRow("zh over the default") << QList<ResConfig>{def, zh_tw, zh} << qsizetype(2);
    // zh-TW ranks below the default, so the default wins even though it comes later.
    QTest::newRow("default over zh-TW") << QList<ResConfig>{zh_tw, def} << qsizetype(1);
    // Without a default or any Chinese configuration, the first English one, en-GB at index 1, is
    // taken ahead of the later bare en.
    QTest::newRow("English without a default") << QList<ResConfig>{fr, en_gb, en} << qsizetype(1);
    // When nothing ranks, index 0 is returned rather than -1.
    QTest::newRow("else the first") << QList<ResConfig>{zh_tw, fr} << qsizetype(0);
    // A plain zh-CN beats a default marked for television, so locale is compared before UI mode.
    QTest::newRow("locale before television") << QList<ResConfig>{tv(def), zh_cn} << qsizetype(1);
    // Among zh-CN configurations, the television one at index 1 beats the one with API level 30.
    QTest::newRow("television within a locale") << QList<ResConfig>{zh_cn, tv(zh_cn), sdk(zh_cn, 30)} << qsizetype(1);
    // With the locale equal, the highest API level, 26 at index 1, wins.
    QTest::newRow("newer API level") << QList<ResConfig>{sdk(def, 21), sdk(def, 26), def} << qsizetype(1);
    // A configuration needing API level 35 is dropped, leaving the default at 0.
    QTest::newRow("API level over 34 left out") << QList<ResConfig>{def, sdk(def, 35)} << qsizetype(0);
    // Identical configurations resolve to the earlier one.
    QTest::newRow("table order on a tie") << QList<ResConfig>{sdk(zh, 21), sdk(zh, 21)} << qsizetype(0);

    // Qualifiers a television does not meet, each ruling its configuration out; those it meets.
    const QList<std::pair<const char *, void (*)(ResConfig &)>> unfit{
        {"mcc", [](ResConfig &c) { c.mcc = 460; }},
        {"portrait", [](ResConfig &c) { c.orientation = 1; }},
        {"finger", [](ResConfig &c) { c.touchscreen = 3; }},
        {"car", [](ResConfig &c) { c.ui_mode = 0x03; }},
        {"night", [](ResConfig &c) { c.ui_mode = 0x20; }},
        {"xlarge", [](ResConfig &c) { c.screen_layout = 0x04; }},
        {"notlong", [](ResConfig &c) { c.screen_layout = 0x10; }},
        {"ldrtl", [](ResConfig &c) { c.screen_layout = 0x80; }},
        {"round", [](ResConfig &c) { c.screen_layout2 = 0x02; }},
        {"sw600dp", [](ResConfig &c) { c.smallest_width_dp = 600; }},
        {"w1280dp", [](ResConfig &c) { c.width_dp = 1280; }},
        {"h720dp", [](ResConfig &c) { c.height_dp = 720; }},
        {"2560x1440", [](ResConfig &c) { c.screen_width = 2560; c.screen_height = 1440; }},
    };
    // Each unfit qualifier is applied to zh-CN and placed first, yet the default at index 1 must
    // win, so that qualifier alone rules the configuration out.
    for (const auto &[name, set] : unfit)
        QTest::addRow("unfit %s", name) << QList<ResConfig>{with(zh_cn, set), def} << qsizetype(1);
    const QList<std::pair<const char *, void (*)(ResConfig &)>> fit{
        {"land", [](ResConfig &c) { c.orientation = 2; }},
        {"notouch", [](ResConfig &c) { c.touchscreen = 1; }},
        {"notnight television", [](ResConfig &c) { c.ui_mode = 0x14; }},
        {"large long ldltr", [](ResConfig &c) { c.screen_layout = 0x63; }},
        {"sw540dp w960dp h540dp", [](ResConfig &c) { c.smallest_width_dp = 540; c.width_dp = 960; c.height_dp = 540; }},
        {"any density, keys", [](ResConfig &c) { c.density = 640; c.keyboard = 2; c.navigation = 3; }},
    };
    // Each fit qualifier keeps zh-CN ahead of the default that is placed before it.
    for (const auto &[name, set] : fit)
        QTest::addRow("fit %s", name) << QList<ResConfig>{def, with(zh_cn, set)} << qsizetype(1);
}

void TestAppLabel::config_choice()
{
    QFETCH(QList<ResConfig>, configs);
    QFETCH(qsizetype, chosen);
    QCOMPARE(korvantis::choose_tv_config(configs), chosen);
}

void TestAppLabel::config_fields_from_bytes()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // Patching the stored configurations: the packed three-letter language form, and a configuration
    // shorter than its fields (those past its size read as zero: zh-rCN shortened to 4 bytes is the default).
    QByteArray bytes = table_of(u"label-default"_s);
    // Four zero bytes ahead of "fr" match the default's leading fields followed by the French
    // language code in the stored configuration.
    const qsizetype fr = bytes.indexOf(QByteArray("\0\0\0\0fr", 6));
    QVERIFY(fr > 0);
    bytes[fr + 4] = char(0xad); // "fil": 'l' 'i' 'f' as 5-bit letters behind the high bit
    bytes[fr + 5] = char(0x05);
    std::optional<ResourceTable> table = ResourceTable::parse(bytes);
    QVERIFY(table);
    QStringList languages;
    for (const ResourceTable::Value &v : table->values(0x7f020000))
        languages.append(v.config.language_text());
    // The default gives an empty language text and the patched French configuration gives "fil".
    QCOMPARE(languages, (QStringList{QString(), u"fil"_s}));

    bytes = table_of(u"label-zh"_s);
    const qsizetype zh_cn = bytes.indexOf(QByteArray("\0\0\0\0zhCN", 8));
    QVERIFY(zh_cn > 4);
    // The configuration's size field, 4 bytes before the match, is set to 4, so the language and
    // region fields read as zero and the label changes from the zh-CN value to "电影".
    set32(bytes, zh_cn - 4, 4);
    table = ResourceTable::parse(bytes);
    QVERIFY(table);
    QCOMPARE(korvantis::resolve_label(0x7f020000, {&*table}, nullptr).text, u"电影"_s);
    // A stated size beyond the chunk header reads no further than the header.
    set32(bytes, zh_cn - 4, 0xffffffff);
    table = ResourceTable::parse(bytes);
    QVERIFY(table);
    QCOMPARE(korvantis::resolve_label(0x7f020000, {&*table}, nullptr).text, u"影视"_s);
}

void TestAppLabel::cut_files_are_refused()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // The outer chunk states the whole size, so every cut is seen: refused, never read past the end.
    const QByteArray manifest = manifest_of(u"label-activity"_s);
    const QByteArray table = table_of(u"label-activity"_s);
    // Every prefix length from 0 to one byte short of the whole file is refused, for the manifest
    // and the table alike.
    for (qsizetype n = 0; n < manifest.size(); ++n) {
        if (korvantis::read_manifest_names(manifest.left(n)))
            QFAIL(qPrintable(u"manifest cut at %1 read"_s.arg(n)));
    }
    for (qsizetype n = 0; n < table.size(); ++n) {
        if (ResourceTable::parse(table.left(n)))
            QFAIL(qPrintable(u"table cut at %1 read"_s.arg(n)));
        // A table cut at any point leaves the app label Unreadable, never a label from part of the
        // table.
        const AppLabelResult r = korvantis::app_label(manifest, {table.left(n)}, nullptr);
        QCOMPARE(r.kind, Kind::Unreadable);
    }
    if (have_shared()) {
        const QByteArray big = table_of(u"compact-entries"_s);
        // The larger table is cut every 997 bytes instead of at every length, which keeps the loop
        // short.
        for (qsizetype n = 0; n < big.size(); n += 997)
            QVERIFY(!ResourceTable::parse(big.left(n)));
    }
}

void TestAppLabel::patched_manifests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    // When the fixtures are missing, no rows are added and the test function skips on its own
    // check.
    if (!have_built())
        return;
    const QByteArray good = manifest_of(u"label-activity"_s);
    const RawChunk pool = first_child(good, 0, 0x0001);
    const RawChunk element = first_child(good, 0, 0x0102);
    // The string pool must come right after the 8-byte XML header, which several patches below
    // assume.
    QVERIFY(pool.at == 8 && element.at > 0);
    QByteArray b;

    QTest::newRow("as built") << good << true;
    b = good;
    // The outer size claims 4 more bytes than the data holds.
    set32(b, 4, quint32(good.size()) + 4);
    QTest::newRow("outer size past the end") << b << false;
    b = good;
    // The outer chunk type is changed from XML to a table chunk, with nothing else touched.
    set16(b, 0, 0x0002);
    QTest::newRow("a table, not XML") << b << false;
    b = good;
    set32(b, pool.at + 4, 0);
    QTest::newRow("zero-size chunk") << b << false;
    b = good;
    set16(b, pool.at + 2, 0);
    QTest::newRow("zero header size") << b << false;
    b = good;
    // Two more bytes keeps the size inside the file but makes it not a multiple of 4.
    set32(b, pool.at + 4, pool.size + 2);
    QTest::newRow("unaligned chunk size") << b << false;
    b = good;
    set32(b, pool.at + 4, 0x7ffffff0);
    QTest::newRow("chunk size past the end") << b << false;
    b = good;
    // The 32-bit field at pool + 8 is the string count.
    set32(b, pool.at + 8, 0x40000000);
    QTest::newRow("huge string count") << b << false;
    b = good;
    // The first entry of the offset array sits at pool + 28, after the 28-byte pool header, and
    // now points at the pool's own size.
    set32(b, pool.at + 28, pool.size);
    QTest::newRow("string offset past the pool") << b << false;
    b = good;
    // The strings-start field at pool + 20 is set 8 bytes past the pool.
    set32(b, pool.at + 20, pool.size + 8);
    QTest::newRow("strings start past the pool") << b << false;
    b = good;
    {
        // The first string's length made to reach past the pool (UTF-16: one unit, or two with the high bit).
        const qsizetype first = pool.at + get32(good, pool.at + 20) + get32(good, pool.at + 28);
        set16(b, first, 0x7fff);
    }
    QTest::newRow("string length past the pool") << b << false;
    b = good;
    // The element's attribute header starts 16 bytes in, after the chunk header, line number and
    // comment; the count is at + 12, the attribute size at + 10 and the attribute start at + 8.
    set16(b, element.at + 16 + 12, 0xffff);
    QTest::newRow("huge attribute count") << b << false;
    b = good;
    set16(b, element.at + 16 + 10, 4);
    QTest::newRow("attribute smaller than its fields") << b << false;
    b = good;
    set16(b, element.at + 16 + 8, 0xfff0);
    QTest::newRow("attributes start past the element") << b << false;
    b = good;
    // A header size of 8 leaves no room for the element's line number and comment fields.
    set16(b, element.at + 2, 8);
    QTest::newRow("element header too small") << b << false;

    // Elements nested deeper than the cap, as a second root after the document (which it leaves alone).
    const QByteArray start = good.mid(element.at, element.size);
    // Each copy of the first start element appended after the document opens one more level with
    // no end element, so 200 or 300 copies exceed or fall within kMaxManifestDepth, and only rows
    // under the cap are readable.
    for (const int copies : {200, 300}) {
        b = good;
        for (int i = 0; i < copies; ++i)
            b += start;
        // The outer size is rewritten to cover the added chunks, so only the depth is under test
        // and not the size check.
        set32(b, 4, quint32(b.size()));
        QTest::addRow("%d nested elements", copies) << b << (copies < korvantis::kMaxManifestDepth);
    }
    b = good;
    // The copied element goes in at offset 8, so it precedes every string it refers to.
    b.insert(pool.at, good.mid(element.at, element.size));
    set32(b, 4, quint32(b.size()));
    QTest::newRow("element before the string pool") << b << false;
    b = good;
    // An end-element chunk of 24 bytes, an 8-byte header with header size 16 and size 0x18
    // followed by 16 bytes of 0xff, is appended with no matching start; the document stays
    // readable.
    b.insert(good.size(), QByteArray("\x03\x01\x10\x00\x18\x00\x00\x00", 8) + QByteArray(16, '\xff'));
    set32(b, 4, quint32(b.size()));
    QTest::newRow("unmatched end element") << b << true;
}

void TestAppLabel::patched_manifests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(bytes);
    QCOMPARE(bool(names), readable);
    // A readable manifest must still lead to the launcher label of label-activity's own table.
    const AppLabelResult r = korvantis::app_label(bytes, {table_of(u"label-activity"_s)}, nullptr);
    if (readable) {
        QCOMPARE(r.kind, Kind::Named);
        QCOMPARE(r.label, u"启动器"_s);
    } else {
        QCOMPARE(r.kind, Kind::Unreadable);
    }
}

void TestAppLabel::patched_tables_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Kind>("kind");
    if (!have_built())
        return;
    // All offsets below come from the unpatched label-zh table; the spec and type chunks are
    // children of the package, not of the table.
    const QByteArray good = table_of(u"label-zh"_s);
    const RawChunk pool = first_child(good, 0, 0x0001);
    const RawChunk package = first_child(good, 0, 0x0200);
    const RawChunk spec = first_child(good, package.at, 0x0202);
    const RawChunk type = first_child(good, package.at, 0x0201);
    QVERIFY(pool.at > 0 && package.at > 0 && spec.at > 0 && type.at > 0);
    // Entries start at the type chunk offset plus the 32-bit field at + 16, after the id, flags,
    // reserved bytes and the entry count at + 12.
    const qsizetype entries_start = type.at + get32(good, type.at + 16);
    QByteArray b;

    QTest::newRow("as built") << good << Kind::Named;
    b = good;
    set32(b, 4, 0);
    QTest::newRow("zero-size table") << b << Kind::Unreadable;
    b = good;
    set32(b, pool.at + 8, 0xffffffff);
    QTest::newRow("huge string count") << b << Kind::Unreadable;
    b = good;
    set32(b, pool.at + 28, 0x00ffffff);
    QTest::newRow("string offset past the pool") << b << Kind::Unreadable;
    b = good;
    set32(b, package.at + 4, package.size + 4);
    QTest::newRow("package size past the table") << b << Kind::Unreadable;
    b = good;
    // The package id field at + 8 is 32 bits wide, so 0x100 fits in the field but not in a package
    // byte.
    set32(b, package.at + 8, 0x100);
    QTest::newRow("package id over 255") << b << Kind::Unreadable;
    b = good;
    // A header size of 64 is smaller than the package header's fields.
    set16(b, package.at + 2, 64);
    QTest::newRow("package header too small") << b << Kind::Unreadable;
    b = good;
    // The spec id is the first byte after the spec's chunk header.
    b[spec.at + 8] = 0;
    QTest::newRow("type spec id 0") << b << Kind::Unreadable;
    b = good;
    set32(b, spec.at + 12, 0x40000000);
    QTest::newRow("type spec huge count") << b << Kind::Unreadable;
    b = good;
    set32(b, type.at + 12, 0x00010000);
    QTest::newRow("type over 65535 entries") << b << Kind::Unreadable;
    b = good;
    // 0x3fff entries need 65,532 bytes of 4-byte offsets, which runs past entriesStart.
    set32(b, type.at + 12, 0x3fff);
    QTest::newRow("type entry offsets past entriesStart") << b << Kind::Unreadable;
    b = good;
    set32(b, type.at + 16, type.size + 4);
    QTest::newRow("entriesStart past the chunk") << b << Kind::Unreadable;
    b = good;
    // entriesStart moved by 2 is no longer 4-byte aligned.
    set32(b, type.at + 16, get32(good, type.at + 16) + 2);
    QTest::newRow("entriesStart unaligned") << b << Kind::Unreadable;
    b = good;
    set16(b, type.at + 2, 16);
    QTest::newRow("type header too small") << b << Kind::Unreadable;
    // An entry that does not fit is no value, as on Android: the label then comes from another config.
    b = good;
    // The first entry offset follows the type header, so this patch moves one configuration's
    // entry out of the chunk, and another configuration must supply the label.
    set32(b, type.at + get16(good, type.at + 2), 0x00fffff0);
    QTest::newRow("entry offset past the chunk") << b << Kind::Named;
    b = good;
    // The first 16 bits of the entry are its size; 0xfff0 runs past the chunk.
    set16(b, entries_start, 0xfff0);
    QTest::newRow("entry size past the chunk") << b << Kind::Named;
    b = good;
    // The byte at + 9 is the type's flags; these bits make a dense type read as sparse or as
    // 16-bit offsets, and other configurations must still yield a label.
    b[type.at + 9] = char(0x01);
    QTest::newRow("dense read as sparse") << b << Kind::Named;
    b = good;
    b[type.at + 9] = char(0x02);
    QTest::newRow("dense read as 16-bit") << b << Kind::Named;
    b = good;
    // The entry's flags at + 2 are set to mark it compact.
    set16(b, entries_start + 2, 0x0008);
    QTest::newRow("entry read as compact") << b << Kind::Named;
}

void TestAppLabel::patched_tables()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Kind, kind);
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const AppLabelResult r = korvantis::app_label(manifest_of(u"label-zh"_s), {bytes}, nullptr);
    QCOMPARE(r.kind, kind);
    // Only non-emptiness is checked, since a patched row can name the label from a different
    // configuration.
    if (kind == Kind::Named)
        QVERIFY(!r.label.isEmpty());
}

void TestAppLabel::reference_loops_end()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const QByteArray manifest = manifest_of(u"label-activity"_s);
    const std::optional<korvantis::ManifestNames> names = korvantis::read_manifest_names(manifest);
    QVERIFY(names);
    // a is the launcher's label id and b is the application's; launcher_and_application_labels
    // checked that they differ.
    const quint32 a = names->launcher.id;
    const quint32 b = names->application.id;
    const QByteArray good = table_of(u"label-activity"_s);

    // A -> B -> A: the launcher label gives up, and so does the application's.
    QByteArray loop = good;
    // A count of at least 2 means every configuration of a now points at b, and not just one of
    // them.
    QVERIFY(patch_values(loop, a, 0x01, b) >= 2);
    QVERIFY(patch_values(loop, b, 0x01, a) >= 2);
    std::optional<ResourceTable> table = ResourceTable::parse(loop);
    QVERIFY(table);
    // A cycle ends as Missing instead of recursing without end.
    QCOMPARE(korvantis::resolve_label(a, {&*table}, nullptr).kind, korvantis::LabelLookup::Kind::Missing);
    // Neither label resolves, so the app gets NoLabel rather than Unreadable.
    QCOMPARE(korvantis::app_label(manifest, {loop}, nullptr).kind, Kind::NoLabel);

    // A -> A.
    QByteArray self = good;
    // A resource that points at itself yields nothing, and the app falls back to the application's
    // label.
    QVERIFY(patch_values(self, a, 0x01, a) >= 2);
    QCOMPARE(korvantis::app_label(manifest, {self}, nullptr).label, u"设置应用"_s);

    // A chain shorter than the cap is followed: launcher -> application's string.
    QByteArray chain = good;
    QVERIFY(patch_values(chain, a, 0x01, b) >= 2);
    // The launcher label now points at b and is followed to its string.
    QCOMPARE(korvantis::app_label(manifest, {chain}, nullptr).label, u"设置应用"_s);

    // A chain across tables: the app's string is a framework reference.
    QByteArray to_framework = good;
    // Every configuration of a is made to point at a framework id.
    QVERIFY(patch_values(to_framework, a, 0x01, 0x0104000a) >= 2);
    AppLabelResult r = korvantis::app_label(manifest, {to_framework}, nullptr);
    QCOMPARE(r.kind, Kind::Unreadable);
    QVERIFY(r.needs_framework);
    if (framework_table()) {
        r = korvantis::app_label(manifest, {to_framework}, framework_table());
        QCOMPARE(r.label, u"确定"_s);
        QVERIFY(r.uses_framework);
    }
}

void TestAppLabel::values_that_give_no_label()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // A label whose string value is an integer: no label.
    const QByteArray manifest = manifest_of(u"label-default"_s);
    QByteArray table = table_of(u"label-default"_s);
    // Exactly two values are rewritten, the default and the French one, both to an integer type
    // holding 7.
    QVERIFY(patch_values(table, 0x7f020000, 0x10, 7) == 2);
    QCOMPARE(korvantis::app_label(manifest, {table}, nullptr).kind, Kind::NoLabel);
    // A reference to an id the table does not have: no label.
    table = table_of(u"label-default"_s);
    // The reference points at an id within the package that has no entry.
    QVERIFY(patch_values(table, 0x7f020000, 0x01, 0x7f02abcd) == 2);
    QCOMPARE(korvantis::app_label(manifest, {table}, nullptr).kind, Kind::NoLabel);

    // A literal of blanks and line ends is empty as a plain line: no label; line ends inside are dropped.
    const QByteArray literal = manifest_of(u"label-literal"_s);
    // "Literal Name" as 12 UTF-16 little-endian units, 24 bytes, as it sits in the manifest's
    // string pool.
    const QByteArray name = QByteArray("L\0i\0t\0e\0r\0a\0l\0 \0N\0a\0m\0e\0", 24);
    const qsizetype at = literal.indexOf(name);
    QVERIFY(at > 0);
    QByteArray blank = literal;
    // The replacement is also 24 bytes, so no pool offset or length needs to change.
    blank.replace(at, 24, QByteArray(" \0\n\0 \0 \0 \0 \0\t\0 \0 \0 \0 \0 \0", 24));
    QCOMPARE(korvantis::app_label(blank, {}, nullptr).kind, Kind::NoLabel);
    QByteArray broken = literal;
    // Byte 14 is unit 7, the blank between "Literal" and "Name"; a newline there is removed,
    // leaving "LiteralName".
    broken[at + 14] = '\n';
    QCOMPARE(korvantis::app_label(broken, {}, nullptr).label, u"LiteralName"_s);
}

void TestAppLabel::every_field_patched()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    // Every 4-byte field of a manifest and a table set to values that break offsets and counts: whatever
    // the reader makes of it, it ends in a result and never reads outside the bytes (the sanitizer build
    // sees that). A label, when one comes out, is a plain line.
    const QByteArray manifest = manifest_of(u"label-activity"_s);
    const QByteArray table = table_of(u"label-activity"_s);
    // Values chosen around the 0, 16-bit, sign-bit and 32-bit limits, including 0xfffffff8, which
    // is 8 below the top of the 32-bit range.
    const QList<quint32> values{0, 1, 8, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0xfffffff8, 0xffffffff};
    // A Named result must be non-empty and already plain; any other kind must carry no label text.
    auto check = [](const AppLabelResult &r) {
        if (r.kind == Kind::Named)
            QVERIFY(!r.label.isEmpty() && korvantis::plain_label(r.label) == r.label);
        else
            QVERIFY(r.label.isEmpty());
    };
    // Every even offset is overwritten with each of the 10 values, so each run makes about five
    // times as many reads as the file has bytes.
    for (qsizetype at = 0; at + 4 <= manifest.size(); at += 2) {
        for (const quint32 v : values) {
            QByteArray b = manifest;
            set32(b, at, v);
            check(korvantis::app_label(b, {table}, nullptr));
        }
    }
    for (qsizetype at = 0; at + 4 <= table.size(); at += 2) {
        for (const quint32 v : values) {
            QByteArray b = table;
            set32(b, at, v);
            check(korvantis::app_label(manifest, {b}, nullptr));
        }
    }
}

void TestAppLabel::plain_label_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("plain");
    QTest::newRow("as it is") << u"影视 TV"_s << u"影视 TV"_s;
    QTest::newRow("trimmed") << u"  Name \t"_s << u"Name"_s;
    QTest::newRow("ideographic space trimmed") << u"\u3000影视\u3000"_s << u"影视"_s;
    QTest::newRow("line ends removed") << u"A\nB\r\nC"_s << u"ABC"_s;
    QTest::newRow("separators removed") << u"A\u2028B\u2029C"_s << u"ABC"_s;
    // The QString holds an embedded NUL next to ESC, DEL and two C1 controls, all of which are
    // removed.
    QTest::newRow("C0 and C1 controls removed") << QString(u"A\u0000B\u001bC\u007fD\u0085E\u009fF"_s) << u"ABCDEF"_s;
    QTest::newRow("inner blanks kept") << u"a  b"_s << u"a  b"_s;
    // Zero-width space and left-to-right mark are format characters and are kept, unlike controls
    // and separators.
    QTest::newRow("format characters kept") << u"a\u200bb\u200ec"_s << u"a\u200bb\u200ec"_s;
    QTest::newRow("markup kept") << u"<b>bold</b> &amp;"_s << u"<b>bold</b> &amp;"_s;
    QTest::newRow("surrogate pair kept") << u"\U0001F4FA TV"_s << u"\U0001F4FA TV"_s;
    // Once controls, separators and blanks are gone, nothing is left and the result is an empty
    // string.
    QTest::newRow("only controls and blanks") << u" \n\t\u2028 "_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TestAppLabel::plain_label()
{
    QFETCH(QString, text);
    QFETCH(QString, plain);
    QCOMPARE(korvantis::plain_label(text), plain);
}

// The slots defined further down are members already declared in the class, so placing them after
// the main macro and the moc include does not matter.
QTEST_GUILESS_MAIN(TestAppLabel)
#include "tst_app_label.moc"

void TestAppLabel::ranged_reads_data()
{
    QTest::addColumn<QStringList>("apks"); // base, then splits
    // The framework table is ranged too, so it needs more rounds, 12 instead of 6.
    QTest::addColumn<bool>("framework");   // the framework's table is ranged too
    QTest::addColumn<int>("max_rounds");
    QTest::newRow("zh-CN among others") << QStringList{u"label-zh"_s} << false << 6;
    QTest::newRow("UTF-16 pool") << QStringList{u"label-zh-only"_s} << false << 6;
    QTest::newRow("default") << QStringList{u"label-default"_s} << false << 6;
    QTest::newRow("launcher activity") << QStringList{u"label-activity"_s} << false << 6;
    QTest::newRow("no label") << QStringList{u"label-none"_s} << false << 6;
    QTest::newRow("framework string") << QStringList{u"label-framework"_s} << true << 12;
    QTest::newRow("base and split") << QStringList{u"label-split"_s, u"label-split.config.zh"_s} << false << 6;
    QTest::newRow("Gradle build") << QStringList{u"io.appium.settings-8.0.10"_s} << false << 6;
    QTest::newRow("deflated in its APK") << QStringList{u"kotlin-mixed"_s} << false << 6;
    QTest::newRow("sparse") << QStringList{u"sparse"_s} << false << 6;
    QTest::newRow("16-bit offsets") << QStringList{u"offset16"_s} << false << 6;
    QTest::newRow("compact entries") << QStringList{u"compact-entries"_s} << false << 6;
    QTest::newRow("the framework's own") << QStringList{u"framework-res"_s} << false << 6;
}

void TestAppLabel::ranged_reads()
{
    // Ranges only, round by round, give what the whole tables give, without a need outside a table.
    QFETCH(QStringList, apks);
    QFETCH(bool, framework);
    QFETCH(int, max_rounds);
    const QByteArray manifest = manifest_of(apks.front());
    // A fixture that is absent, or a required framework that is absent, skips this row instead of
    // failing it.
    if (manifest.isEmpty() || (framework && !framework_table()))
        QSKIP("the fixture is not there");
    QList<QByteArray> tables;
    std::vector<std::unique_ptr<RangedFile>> files;
    QList<RangedFile *> app;
    for (const QString &apk : apks) {
        tables.append(table_of(apk));
        // Each table is wrapped in padding, so its offsets differ from the file's.
        files.push_back(ranged(tables.back()));
        app.append(files.back().get());
    }
    std::unique_ptr<RangedFile> fw = framework ? ranged(table_of(u"framework-res"_s)) : nullptr;
    // The whole-table reader always gets the parsed framework when one exists, while the ranged
    // read gets it only in the framework row, so comparing uses_framework shows that other rows
    // never needed it.
    const AppLabelResult whole = korvantis::app_label(manifest, tables, framework_table());
    const RangedResult r = ranged_label(manifest, app, fw.get());
    QCOMPARE(r.result.kind, whole.kind);
    QCOMPARE(r.result.label, whole.label);
    QCOMPARE(r.result.uses_framework, whole.uses_framework);
    QVERIFY2(r.rounds <= max_rounds, qPrintable(QString::number(r.rounds)));
    for (RangedFile *f : app)
        QVERIFY(!f->outside);
    if (fw) {
        QVERIFY(!fw->outside);
        // Of the framework's 31.9 MB, a few hundred KB.
        QVERIFY2(fw->fetched < 1 << 20, qPrintable(QString::number(fw->fetched)));
    }
    // The framework's table read as an app table must also stay under 1 MiB.
    if (apks.front() == u"framework-res"_s)
        QVERIFY2(files.front()->fetched < 1 << 20, qPrintable(QString::number(files.front()->fetched)));
}

void TestAppLabel::ranged_sized_apks_data()
{
    QTest::addColumn<QString>("apk");
    QTest::addColumn<QString>("label");
    QTest::newRow("big: 70 locales") << u"big0"_s << u"大视频0"_s;
    QTest::newRow("medium: 20 locales") << u"medium0"_s << u"中型应用0"_s;
    QTest::newRow("small: 5 locales") << u"small0"_s << u"小应用0"_s;
}

void TestAppLabel::ranged_sized_apks()
{
    // The table where it lies in an APK of realistic size: the label's few KB of it.
    QFETCH(QString, apk);
    QFETCH(QString, label);
    QByteArray manifest;
    // The table is read where it lies in the real APK, at its ZIP data offset.
    const std::unique_ptr<RangedFile> file = ranged_apk(QStringLiteral(KORVANTIS_SIZED_APKS) + u'/' + apk + u".apk"_s, &manifest);
    if (!file)
        QSKIP("the sized APKs were not built");
    const RangedResult r = ranged_label(manifest, {file.get()}, nullptr);
    QCOMPARE(r.result.kind, Kind::Named);
    QCOMPARE(r.result.label, label);
    QVERIFY(r.rounds <= 6);
    QVERIFY(!file->outside);
    // The fetched bytes must stay under a twentieth of the table or at most 8192 bytes; a
    // 200,000-byte table allows under 10,000, and a small table may be fetched nearly whole.
    QVERIFY2(file->fetched * 20 < file->size || file->fetched <= 8192, qPrintable(u"%1 of %2"_s.arg(file->fetched).arg(file->size)));
    // The same label must come from the whole table, sliced out of the APK at the same offset.
    const AppLabelResult whole = korvantis::app_label(manifest, {file->file.mid(file->base, file->size)}, nullptr);
    QCOMPARE(whole.label, label);
}

void TestAppLabel::ranged_patched_tables()
{
    // Headers that lie: the rounds end, nothing outside the table is asked for, and a table the whole
    // reader names gives the same name.
    QFETCH(QByteArray, bytes);
    QFETCH(Kind, kind);
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const QByteArray manifest = manifest_of(u"label-zh"_s);
    const std::unique_ptr<RangedFile> file = ranged(bytes);
    // Even with lying headers, the rounds must end within 40.
    const RangedResult r = ranged_label(manifest, {file.get()}, nullptr, 40);
    QVERIFY(!r.result.pending);
    QVERIFY(!file->outside);
    // Only tables that the whole reader names are compared; for the others, it is enough that the
    // rounds finished.
    if (kind == Kind::Named)
        QCOMPARE(r.result.label, korvantis::app_label(manifest, {bytes}, nullptr).label);
}

void TestAppLabel::ranged_every_field_patched()
{
    if (!have_built())
        QSKIP("the APK fixtures were not built (aapt missing)");
    const QByteArray manifest = manifest_of(u"label-activity"_s);
    const QByteArray table = table_of(u"label-activity"_s);
    const QList<quint32> values{0, 1, 8, 0x7fff, 0x8000, 0xffff, 0x10000, 0x7fffffff, 0xfffffff8, 0xffffffff};
    for (qsizetype at = 0; at + 4 <= table.size(); at += 2) {
        for (const quint32 v : values) {
            QByteArray b = table;
            set32(b, at, v);
            const std::unique_ptr<RangedFile> file = ranged(b);
            const RangedResult r = ranged_label(manifest, {file.get()}, nullptr, 40);
            // rounds < 40 means the read finished on its own rather than being stopped by the cap,
            // for every one of the patched fields.
            QVERIFY2(!r.result.pending && r.rounds < 40, qPrintable(u"at %1 = %2"_s.arg(at).arg(v)));
            QVERIFY(!file->outside);
            if (r.result.kind == Kind::Named)
                QVERIFY(!r.result.label.isEmpty() && korvantis::plain_label(r.result.label) == r.result.label);
        }
    }
}
