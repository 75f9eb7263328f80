// The remembered names: found only for the very files they came from, kept across a save and a load,
// bounded, and a broken or foreign file never read as names.

#include "apps/name_cache.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::CachedName;
using korvantis::NameCache;
using korvantis::NameKey;

namespace {

// The key every case is tested against: package, base APK path, size, mtime, and a string
// describing the other APK files.
const NameKey kMovies{u"com.kv.movies"_s, u"/data/app/~~a==/com.kv.movies-b==/base.apk"_s, 123456, 1700000000,
                      u"split_config.zh.apk:10:1;"_s};

} // namespace

class TestNameCache : public QObject
{
    Q_OBJECT

private slots:
    void only_the_same_files_find_the_name_data()
    {
        // Each row changes exactly one field of the key; only the unchanged key finds the stored
        // name.
        QTest::addColumn<NameKey>("asked");
        QTest::addColumn<bool>("found");
        NameKey updated = kMovies;
        updated.size += 1;
        NameKey touched = kMovies;
        touched.mtime += 1;
        NameKey moved = kMovies;
        moved.path = u"/data/app/~~c==/com.kv.movies-d==/base.apk"_s;
        NameKey split = kMovies;
        split.others.clear();
        NameKey other = kMovies;
        other.package = u"com.kv.music"_s;
        QTest::newRow("same") << kMovies << true;
        QTest::newRow("updated") << updated << false;
        QTest::newRow("new time") << touched << false;
        QTest::newRow("reinstalled elsewhere") << moved << false;
        QTest::newRow("split gone") << split << false;
        QTest::newRow("other package") << other << false;
    }
    void only_the_same_files_find_the_name()
    {
        QFETCH(NameKey, asked);
        QFETCH(bool, found);
        NameCache cache;
        // A single-element CachedName with only the label.
        cache.insert(kMovies, {u"影视"_s});
        QCOMPARE(cache.find(asked).has_value(), found);
    }

    void save_and_load_keep_names_and_no_names()
    {
        QTemporaryDir dir;
        // The parent directory "deeper" does not exist beforehand, so a successful save must
        // create it.
        const QString path = dir.filePath(u"deeper/app-names.json"_s);
        NameCache cache;
        NameKey none = kMovies;
        none.package = u"com.kv.none"_s;
        NameKey broken = kMovies;
        broken.package = u"com.kv.broken"_s;
        // A label with quotes and angle brackets must come back unchanged after the save and load.
        cache.insert(kMovies, {u"影视 \"TV\" <b>"_s});
        // A nullopt label stores a known absence of a name, which still round-trips as a hit.
        cache.insert(none, {std::nullopt});
        // The second field marks a file that could not be read.
        cache.insert(broken, {std::nullopt, true});
        QVERIFY(cache.changed());
        QVERIFY(cache.save(path));
        // A successful save clears changed().
        QVERIFY(!cache.changed());

        NameCache again;
        QVERIFY(again.load(path));
        QCOMPARE(again.size(), 3);
        QCOMPARE(again.find(kMovies), std::optional<CachedName>(CachedName{u"影视 \"TV\" <b>"_s}));
        QCOMPARE(again.find(none), std::optional<CachedName>(CachedName{std::nullopt}));
        // A file that could not be read stays known as such, for its path, size and time only.
        QCOMPARE(again.find(broken), std::optional<CachedName>(CachedName{std::nullopt, true}));
        NameKey broken_updated = broken;
        broken_updated.mtime += 1;
        // The unreadable mark is found only while size, path and mtime still match.
        QVERIFY(!again.find(broken_updated));
        // Nothing new learnt: nothing to write.
        again.insert(kMovies, {u"影视 \"TV\" <b>"_s});
        QVERIFY(!again.changed());
    }

    void broken_or_foreign_files_are_ignored_and_replaced_data()
    {
        QTest::addColumn<QByteArray>("contents");
        // Each row must make load fail and leave the cache empty: cut JSON, another format, a
        // later version, bytes that are not JSON, an array, or a file larger than kMaxFileBytes.
        QTest::newRow("cut") << R"({"format":"korvantis-app-names","version":2,"names":[{"package":"com.a")"_ba;
        QTest::newRow("another program's") << R"({"format":"other","version":1,"names":[]})"_ba;
        QTest::newRow("a later version") << R"({"format":"korvantis-app-names","version":3,"names":[]})"_ba;
        QTest::newRow("not JSON") << "\x00\xff\xfe garbage"_ba;
        QTest::newRow("an array") << "[1,2,3]"_ba;
        QTest::newRow("too large") << QByteArray(NameCache::kMaxFileBytes + 10, ' ');
    }
    void broken_or_foreign_files_are_ignored_and_replaced()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"app-names.json"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        NameCache cache;
        QVERIFY(!cache.load(path));
        QCOMPARE(cache.size(), 0);
        cache.insert(kMovies, {u"影视"_s});
        // A file that failed to load is overwritten by the next save and then loads normally.
        QVERIFY(cache.save(path));
        NameCache again;
        QVERIFY(again.load(path));
        QCOMPARE(again.find(kMovies)->label, std::optional<QString>(u"影视"_s));
    }

    // Records of the right form with wrong fields are dropped one by one; the rest stay.
    void bad_records_are_dropped()
    {
        NameCache cache;
        // Only the first record survives: the others have a negative size, a non-string label, an
        // empty package, or are not objects.
        QVERIFY(cache.from_json(R"({"format":"korvantis-app-names","version":2,"names":[
            {"package":"com.a","apk":"/a.apk","size":1,"mtime":2,"others":"","label":"A"},
            {"package":"com.b","apk":"/b.apk","size":-1,"mtime":2,"others":"","label":"B"},
            {"package":"com.c","apk":"/c.apk","size":1,"mtime":2,"others":"","label":7},
            {"package":"","apk":"/d.apk","size":1,"mtime":2,"others":"","label":"D"},
            "junk"]})"_ba));
        QCOMPARE(cache.size(), 1);
        // An empty others field matches the record's empty "others" string.
        QVERIFY(cache.find({u"com.a"_s, u"/a.apk"_s, 1, 2, {}}).has_value());
    }

    // The file stays bounded: past the bound, the names seen longest ago go.
    void bounded_by_age()
    {
        NameCache cache;
        // Each key differs in every field, so all kMaxEntries entries are distinct.
        auto key = [](int i) { return NameKey{u"com.kv.app%1"_s.arg(i), u"/a%1.apk"_s.arg(i), i, i, {}}; };
        for (int i = 0; i < NameCache::kMaxEntries; ++i)
            cache.insert(key(i), {u"App %1"_s.arg(i)});
        QVERIFY(cache.find(key(0)).has_value()); // seen again: now the newest
        // One insert past the bound drops a single entry, the least recently seen: key(1), since
        // key(0) was just looked up.
        cache.insert(key(NameCache::kMaxEntries), {u"New"_s});
        QCOMPARE(cache.size(), NameCache::kMaxEntries);
        QVERIFY(cache.find(key(0)).has_value());
        QVERIFY(!cache.find(key(1)).has_value());
        NameCache again;
        // to_json and from_json keep a full cache whole.
        QVERIFY(again.from_json(cache.to_json()));
        QCOMPARE(again.size(), NameCache::kMaxEntries);
    }
};

// No widgets are built here, so the GUI-less test main is enough.
QTEST_GUILESS_MAIN(TestNameCache)
#include "tst_name_cache.moc"
