// The record of changes: which screen a change belongs to, what state it leaves each app in, a bound
// that drops only the screen's own oldest entries, and a file that survives a crash mid-write and is
// set aside, never overwritten, when it cannot be read as a whole.

#include "apps/change_record.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using korvantis::ChangeEntry;
using korvantis::ChangeRecords;
using korvantis::ChangeWhat;
using korvantis::ScreenIdentity;
using korvantis::ScreenRecord;
using korvantis::WantedState;

// Lets ScreenIdentity be a column type in the QTest tables; identity_keys_data adds ScreenIdentity
// columns and identity_keys fetches them, which would not compile without this declaration.
Q_DECLARE_METATYPE(ScreenIdentity)

namespace
{

// kLiving is known only by its serial and kBedroom only by its android_id, so between them both
// ways of knowing a screen are exercised. The address and Android version are parts the key must
// ignore.
const ScreenIdentity kLiving{u"R58M12ABCDE"_s, {}, u"Lumavi"_s, u"Vista-43"_s, u"11"_s, u"192.168.1.20:5555"_s};
const ScreenIdentity kBedroom{{}, u"9774d56d682e549c"_s, u"Nordel"_s, u"智能电视 55"_s, u"9"_s, u"192.168.1.31:5555"_s};

// Argument order differs from ChangeEntry's own field order (time, package, name, what, outcome):
// here `what` comes before `name`, so rows can change the kind of change without spelling out a
// name. The defaults give a Remove with no name and a fixed successful outcome.
ChangeEntry entry(qint64 time, const QString &package, ChangeWhat what = ChangeWhat::Remove, const QString &name = {},
                  const QString &outcome = u"成功"_s)
{
    return ChangeEntry{time, package, name, what, outcome};
}

// Gives an empty array when the file cannot be opened, so a missing set-aside copy shows up as a
// mismatch in the QCOMPARE that uses it.
QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate keeps the tail of an older, longer file out of the new contents. The result is true
// only when every byte was written.
bool write_all(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A records file with the living room's screen holding two good entries and `bad` spliced in between.
QByteArray file_with_bad_entry(const QByteArray &bad)
{
    // The two good entries have times 1000 and 2000. Only the first has a name and the last has
    // the package com.kv.voice, which is what unreadable_parts checks to see that the neighbours
    // of a bad entry survived. Whatever `bad` holds sits between them with a comma on each side,
    // so it may also close this screen and open others.
    return R"({"format":"korvantis-changes","version":1,"screens":[
        {"serial":"R58M12ABCDE","android_id":"","maker":"Lumavi","model":"Vista-43","android":"11",
         "address":"192.168.1.20:5555","declined":"","entries":[
            {"time":1000,"package":"com.kv.ads","name":"广告","what":"remove","outcome":"成功"},)"_ba +
           bad + R"(,
            {"time":2000,"package":"com.kv.voice","name":"语音","what":"disable","outcome":"成功"}]}]})"_ba;
}

// Screens are compared by index, so a round trip must keep their order. A failing QCOMPARE returns
// from this helper only, but QTest has already marked the calling test as failed.
void compare_records(const QList<ScreenRecord> &actual, const QList<ScreenRecord> &expected)
{
    QCOMPARE(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].screen, expected[i].screen);
        QCOMPARE(actual[i].entries, expected[i].entries);
        QCOMPARE(actual[i].declined, expected[i].declined);
    }
}

} // namespace

class TestChangeRecord : public QObject
{
    Q_OBJECT

private slots:
    // The length rows mark the upper bound: 63 + 1 = 64 characters passes and 64 + 1 = 65 fails.
    // The other false rows are a single character, values the rows treat as not naming one screen
    // (placeholders, all zeros, a counting default in either case), and any blank, tab or
    // non-ASCII character.
    void real_serials_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("real");
        QTest::newRow("ordinary") << u"R58M12ABCDE"_s << true;
        QTest::newRow("with punctuation") << u"TV-2026_0042.a"_s << true;
        QTest::newRow("64 characters") << QString(63, u'A') + u'B' << true;
        QTest::newRow("65 characters") << QString(64, u'A') + u'B' << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("unknown") << u"unknown"_s << false;
        QTest::newRow("UNKNOWN") << u"UNKNOWN"_s << false;
        QTest::newRow("zeros") << u"0000000000"_s << false;
        QTest::newRow("one character") << u"X"_s << false;
        QTest::newRow("the boards' default") << u"0123456789ABCDEF"_s << false;
        QTest::newRow("the boards' default, lower case") << u"0123456789abcdef"_s << false;
        QTest::newRow("blank inside") << u"AB 1234"_s << false;
        QTest::newRow("tab") << u"AB\t1234"_s << false;
        QTest::newRow("not ASCII") << u"序列号1234"_s << false;
    }
    void real_serials()
    {
        QFETCH(QString, serial);
        QFETCH(bool, real);
        QCOMPARE(korvantis::is_real_serial(serial), real);
    }

    // A key is made from the serial or android_id together with maker and model. The address and
    // Android version are left out, so a screen that moved keeps its record.
    void identity_keys_data()
    {
        QTest::addColumn<ScreenIdentity>("a");
        QTest::addColumn<ScreenIdentity>("b");
        QTest::addColumn<bool>("same");
        ScreenIdentity moved = kLiving;
        moved.address = u"10.0.0.7:5555"_s;
        moved.android = u"12"_s;
        ScreenIdentity other_model = kLiving;
        other_model.model = u"Vista-50"_s;
        ScreenIdentity other_maker = kLiving;
        other_maker.maker = u"Orbex"_s;
        // by_id puts the living room's serial into the android_id slot. The same text in a
        // different role must give a different key.
        ScreenIdentity by_id{{}, kLiving.serial, kLiving.maker, kLiving.model, {}, {}};
        // Values that hold what the key's own markers look like must not pass for other parts.
        ScreenIdentity forged_a{u"S123"_s, {}, u"A;model=B"_s, {}, {}, {}};
        // forged_a has maker "A;model=B" and no model, and forged_b has maker "A" and model "B".
        // If parts were joined with their markers and no escaping, the two keys would be equal.
        ScreenIdentity forged_b{u"S123"_s, {}, u"A"_s, u"B"_s, {}, {}};
        QTest::newRow("same screen, new address and Android") << kLiving << moved << true;
        QTest::newRow("other model") << kLiving << other_model << false;
        QTest::newRow("other maker") << kLiving << other_maker << false;
        QTest::newRow("serial and android_id of one value") << kLiving << by_id << false;
        QTest::newRow("markers in a value") << forged_a << forged_b << false;
        QTest::newRow("two screens") << kLiving << kBedroom << false;
    }
    void identity_keys()
    {
        QFETCH(ScreenIdentity, a);
        QFETCH(ScreenIdentity, b);
        QFETCH(bool, same);
        // Every row's identity has a serial or an android_id, so each key must be non-empty before
        // the equality check means anything.
        QVERIFY(!a.key().isEmpty());
        QVERIFY(!b.key().isEmpty());
        QCOMPARE(a.key() == b.key(), same);
    }

    // With neither serial nor android_id the screen is not known and its key is empty. append then
    // drops the entries instead of filing them under an empty key, and find on an empty key
    // returns null.
    void unknown_screens_get_no_record()
    {
        const ScreenIdentity unknown{{}, {}, u"Lumavi"_s, u"Vista-43"_s, u"11"_s, u"192.168.1.20:5555"_s};
        QVERIFY(!unknown.known());
        QVERIFY(unknown.key().isEmpty());
        ChangeRecords records;
        records.append(unknown, {entry(1, u"com.kv.ads"_s)});
        QVERIFY(records.screens().isEmpty());
        QVERIFY(!records.find(QString()));
    }

    // Past the bound the screen's oldest entries go; the other screen keeps all of its own.
    void append_keeps_the_newest_per_screen()
    {
        ChangeRecords records;
        QList<ChangeEntry> many;
        // Times run from 0 to kMaxEntriesPerScreen - 1, so this screen is exactly full before the
        // overflow.
        for (int i = 0; i < ChangeRecords::kMaxEntriesPerScreen; ++i)
            many.append(entry(i, u"com.kv.app%1"_s.arg(i)));
        records.append(kLiving, many);
        records.append(kBedroom, {entry(1, u"com.nordel.ads"_s), entry(2, u"com.nordel.voice"_s, ChangeWhat::Disable)});
        // Taken while the record is full and before the overflow, for comparison after two entries
        // have been pushed out.
        const QString full_state = korvantis::record_state(*records.find(kLiving.key()));

        ScreenIdentity moved = kLiving;
        moved.address = u"10.0.0.7:5555"_s;
        // The moved identity has the same key as kLiving, so these land in the living room's
        // record and update its stored address. With a bound of N, the N + 2 entries leave app2 to
        // app(N-1), then new1 and new2: the first entry is app2 and the last is new2.
        records.append(moved, {entry(20000, u"com.kv.new1"_s), entry(20001, u"com.kv.new2"_s)});

        QCOMPARE(records.screens().size(), 2);
        const ScreenRecord *living = records.find(kLiving.key());
        QVERIFY(living);
        QCOMPARE(living->screen.address, moved.address);
        QCOMPARE(living->entries.size(), ChangeRecords::kMaxEntriesPerScreen);
        QCOMPARE(living->entries.first().package, u"com.kv.app2"_s);
        QCOMPARE(living->entries.last().package, u"com.kv.new2"_s);
        // The count stayed, the entries did not: the state must tell.
        QVERIFY(korvantis::record_state(*living) != full_state);
        // Trimming one screen must not touch another: the bedroom keeps both of its entries, in
        // order.
        const ScreenRecord *bedroom = records.find(kBedroom.key());
        QVERIFY(bedroom);
        QCOMPARE(bedroom->entries.size(), 2);
        QCOMPARE(bedroom->entries.first().package, u"com.nordel.ads"_s);
    }

    // Nothing goes in that the file could not give back: such an entry would make it look corrupt.
    void append_takes_only_what_the_file_can_hold()
    {
        ChangeRecords records;
        // A 1500-character outcome. The reader rejects an outcome of 1001 characters (see
        // unreadable_parts), so append must shorten this one to a prefix instead of storing it
        // whole.
        const QString long_outcome = QString(1500, u'错');
        // Of the three entries only the first is kept: "com.x;reboot" is not a package name and
        // time -5 is before 1970, and unreadable_parts rejects both kinds on reading.
        records.append(kLiving, {entry(1, u"com.kv.ads"_s, ChangeWhat::Remove, {}, long_outcome),
                                 entry(2, u"com.x;reboot"_s), entry(-5, u"com.kv.old"_s)});
        const ScreenRecord *living = records.find(kLiving.key());
        QVERIFY(living);
        QCOMPARE(living->entries.size(), 1);
        QVERIFY(long_outcome.startsWith(living->entries.first().outcome));
        QVERIFY(living->entries.first().outcome.size() < long_outcome.size());
        ChangeRecords again;
        // from_json returns true only when nothing was dropped, so this proves that everything
        // append accepted can be written out and read back.
        QVERIFY(again.from_json(records.to_json()));
        compare_records(again.screens(), records.screens());
    }

    // The latest change to a package decides its state. Remove gives Removed and Disable gives
    // Disabled, while Uninstall, Restore and Enable leave no wanted state at all, as the -1 rows
    // show.
    void wanted_states_data()
    {
        QTest::addColumn<QList<int>>("whats"); // ChangeWhat, oldest first, for com.kv.ads
        QTest::addColumn<int>("wanted");       // WantedState, -1 for nothing
        const int removed = int(WantedState::Removed);
        const int disabled = int(WantedState::Disabled);
        const auto w = [](ChangeWhat what) { return int(what); };
        QTest::newRow("removed") << QList<int>{w(ChangeWhat::Remove)} << removed;
        QTest::newRow("switched off") << QList<int>{w(ChangeWhat::Disable)} << disabled;
        QTest::newRow("uninstalled") << QList<int>{w(ChangeWhat::Uninstall)} << -1;
        QTest::newRow("removed, brought back") << QList<int>{w(ChangeWhat::Remove), w(ChangeWhat::Restore)} << -1;
        QTest::newRow("switched off, on") << QList<int>{w(ChangeWhat::Disable), w(ChangeWhat::Enable)} << -1;
        QTest::newRow("removed, back, removed")
            << QList<int>{w(ChangeWhat::Remove), w(ChangeWhat::Restore), w(ChangeWhat::Remove)} << removed;
        QTest::newRow("switched off, then removed")
            << QList<int>{w(ChangeWhat::Disable), w(ChangeWhat::Remove)} << removed;
        QTest::newRow("removed, back, switched off")
            << QList<int>{w(ChangeWhat::Remove), w(ChangeWhat::Restore), w(ChangeWhat::Disable)} << disabled;
    }
    void wanted_states()
    {
        QFETCH(QList<int>, whats);
        QFETCH(int, wanted);
        ScreenRecord record{kLiving, {}, {}};
        // Another app's changes between them must not count for this one.
        record.entries.append(entry(0, u"com.kv.voice"_s, ChangeWhat::Disable));
        for (int i = 0; i < whats.size(); ++i) {
            // Times 10*i+1, +2, +3 keep the order strictly rising. Two ads changes give the times
            // 1, 2, 3, 11, 12, 13.
            record.entries.append(entry(10 * i + 1, u"com.kv.ads"_s, ChangeWhat(whats[i])));
            record.entries.append(entry(10 * i + 2, u"com.kv.voice"_s, ChangeWhat::Enable));
            record.entries.append(entry(10 * i + 3, u"com.kv.voice"_s, ChangeWhat::Disable));
        }
        const QHash<QString, WantedState> states = korvantis::wanted_states(record);
        // The default of Removed makes a missing voice entry fail here, rather than pass by
        // matching a default-constructed value.
        QCOMPARE(states.value(u"com.kv.voice"_s, WantedState::Removed), WantedState::Disabled);
        QCOMPARE(states.contains(u"com.kv.ads"_s), wanted >= 0);
        if (wanted >= 0)
            QCOMPARE(states.value(u"com.kv.ads"_s), WantedState(wanted));
        // Only the two packages appear in the record, so the map has no room for anything else.
        QCOMPARE(states.size(), wanted >= 0 ? 2 : 1);
    }

    void record_state_follows_the_entries()
    {
        // The braces fill screen, entries and declined in that order, so declined starts empty.
        ScreenRecord record{kLiving, {entry(1000, u"com.kv.ads"_s), entry(2000, u"com.kv.voice"_s)}, {}};
        const QString state = korvantis::record_state(record);
        ScreenRecord same = record;
        same.screen.address = u"10.0.0.7:5555"_s;
        // Storing the state in declined, and moving the screen, must leave the state unchanged.
        // The state comes from the entries alone, so saving it in declined does not invalidate
        // itself.
        same.declined = state;
        QCOMPARE(korvantis::record_state(same), state);

        ScreenRecord outcome = record;
        outcome.entries[1].outcome = u"Failure [DELETE_FAILED_INTERNAL_ERROR]"_s;
        ScreenRecord what = record;
        what.entries[0].what = ChangeWhat::Disable;
        ScreenRecord time = record;
        time.entries[0].time_ms += 1;
        ScreenRecord more = record;
        more.entries.append(entry(3000, u"com.kv.music"_s));
        ScreenRecord fewer = record;
        fewer.entries.removeFirst();
        ScreenRecord swapped = record;
        swapped.entries.swapItemsAt(0, 1);
        // Each copy differs from the original in one way: an outcome, a kind, a time, one entry
        // more, one fewer, or two swapped. Each of these must change the state, so the state
        // covers the order and every field of every entry.
        for (const ScreenRecord *changed : {&outcome, &what, &time, &more, &fewer, &swapped})
            QVERIFY(korvantis::record_state(*changed) != state);
    }

    // A row is the time, a space, then the word for the change and the app. The name and the
    // package in brackets follow when the name is set and is not the package itself; otherwise the
    // package stands alone. Each verb is fixed per ChangeWhat.
    void change_rows_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("after_time");
        QTest::newRow("named") << u"广告"_s << int(ChangeWhat::Remove) << u"移除 广告 (com.kv.ads)"_s;
        QTest::newRow("no name") << QString() << int(ChangeWhat::Disable) << u"停用 com.kv.ads"_s;
        QTest::newRow("named by its package") << u"com.kv.ads"_s << int(ChangeWhat::Restore) << u"恢复 com.kv.ads"_s;
        QTest::newRow("uninstalled") << u"Ads"_s << int(ChangeWhat::Uninstall) << u"卸载 Ads (com.kv.ads)"_s;
        QTest::newRow("switched on") << u"Ads"_s << int(ChangeWhat::Enable) << u"启用 Ads (com.kv.ads)"_s;
    }
    void change_rows()
    {
        QFETCH(QString, name);
        QFETCH(int, what);
        QFETCH(QString, after_time);
        // QDateTime from a date and a time is in local time, so the expected text holds in any
        // time zone only if change_row also formats local time. The seconds (59) are dropped and
        // not rounded, which gives 12:38.
        const qint64 time = QDateTime(QDate(2026, 12, 18), QTime(12, 38, 59)).toMSecsSinceEpoch();
        QCOMPARE(korvantis::change_row(entry(time, u"com.kv.ads"_s, ChangeWhat(what), name)),
                 u"2026-12-18 12:38 "_s + after_time);
    }

    void what_keys_read_back()
    {
        // Each listed kind must survive key and back unchanged.
        for (ChangeWhat what :
             {ChangeWhat::Uninstall, ChangeWhat::Remove, ChangeWhat::Disable, ChangeWhat::Restore, ChangeWhat::Enable})
            QCOMPARE(korvantis::change_what_from_key(korvantis::change_what_key(what)), std::optional(what));
        // Keys are case-sensitive and an empty key names nothing, so neither one may map to a
        // kind.
        QCOMPARE(korvantis::change_what_from_key(u"Remove"_s), std::nullopt);
        QCOMPARE(korvantis::change_what_from_key(QString()), std::nullopt);
    }

    void save_and_load_round_trip()
    {
        QTemporaryDir dir;
        // The folders "deeper/korvantis" do not exist yet, so save has to create the parent
        // folders itself.
        const QString path = dir.filePath(u"deeper/korvantis/changes.json"_s);
        ChangeRecords records;
        // A missing file counts as an empty, good record and not as a corrupt one.
        QVERIFY(records.load(path).ok); // no file yet
        // A name with quotes and angle brackets and an outcome ending in a newline check that the
        // written JSON escapes them and reads them back as they were.
        records.append(kLiving, {entry(1734500000000, u"com.kv.ads"_s, ChangeWhat::Remove, u"广告 \"AD\" <b>"_s),
                                 entry(1734500001000, u"com.kv.voice"_s, ChangeWhat::Disable, u"语音"_s,
                                       u"Failure [not installed for 0]\n"_s)});
        records.append(kBedroom, {entry(5, u"com.nordel.ads"_s, ChangeWhat::Uninstall)});
        // Sets declined to the bedroom's current state, so the round trip also has to carry a
        // non-empty declined.
        records.set_declined(kBedroom.key(), korvantis::record_state(*records.find(kBedroom.key())));
        QVERIFY(records.save(path));
        // Once save succeeds, the temporary ".new" file has been renamed away and nothing is left
        // beside the target.
        QVERIFY(!QFileInfo::exists(path + u".new"_s));

        ChangeRecords again;
        const ChangeRecords::LoadResult result = again.load(path);
        QVERIFY(result.ok);
        QVERIFY(result.notice.isEmpty());
        QVERIFY(result.set_aside_path.isEmpty());
        compare_records(again.screens(), records.screens());
        QVERIFY(!again.find(kBedroom.key())->declined.isEmpty());
    }

    // A crash between the flushed ".new" file and the rename: the old file is what the next start reads.
    void a_crash_before_the_rename_keeps_the_old_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"changes.json"_s);
        ChangeRecords records;
        records.append(kLiving, {entry(1, u"com.kv.ads"_s)});
        QVERIFY(records.save(path));
        const QByteArray old_bytes = read_all(path);

        records.append(kLiving, {entry(2, u"com.kv.voice"_s, ChangeWhat::Disable)});
        bool complete = false;
        // The callable given to save runs after ".new" is written and before the rename. Returning
        // false makes save give up at that point, which stands for a crash: save returns false,
        // the old file is left as it was and ".new" stays behind.
        QVERIFY(!records.save(path, [&] {
            // The new bytes are whole in ".new" before the rename is tried.
            ChangeRecords pending;
            // Only a whole, readable ".new" holding both entries sets `complete`, so the test
            // proves the bytes reach the file before the rename step.
            complete = pending.from_json(read_all(path + u".new"_s)) && pending.screens().first().entries.size() == 2;
            return false;
        }));
        QVERIFY(complete);
        QCOMPARE(read_all(path), old_bytes);
        QVERIFY(QFileInfo::exists(path + u".new"_s));

        ChangeRecords after_crash;
        // load reads only the target path and ignores the leftover ".new", so the state after the
        // crash is the one from before the last save.
        const ChangeRecords::LoadResult result = after_crash.load(path);
        QVERIFY(result.ok);
        QVERIFY(result.notice.isEmpty());
        QCOMPARE(after_crash.find(kLiving.key())->entries.size(), 1);

        // A stale ".new" from the failed attempt does not block the next save, which overwrites
        // it, renames it into place and leaves none behind.
        QVERIFY(records.save(path));
        QVERIFY(!QFileInfo::exists(path + u".new"_s));
        ChangeRecords later;
        QVERIFY(later.load(path).ok);
        QCOMPARE(later.find(kLiving.key())->entries.size(), 2);
    }

    // Each row: a file that does not add up as a whole, and what of it is still read.
    void unreadable_parts_data()
    {
        // from_json returns false whenever anything is dropped, but it keeps what it can. If the
        // whole document is wrong (not JSON, cut short, an array, another format, a later version,
        // screens not a list), nothing is kept. A single bad entry costs only that entry, so its
        // two good neighbours remain.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("screens");
        QTest::addColumn<int>("entries"); // of the living room's screen
        QTest::newRow("not JSON") << "\x00\xff garbage"_ba << 0 << 0;
        // Cutting at 200 bytes ends the text inside the first screen's fields, so the JSON itself
        // does not parse.
        QTest::newRow("cut short") << file_with_bad_entry("{").left(200) << 0 << 0;
        QTest::newRow("an array") << "[]"_ba << 0 << 0;
        QTest::newRow("another format") << R"({"format":"korvantis-app-list","version":1,"screens":[]})"_ba << 0 << 0;
        QTest::newRow("a later version") << R"({"format":"korvantis-changes","version":2,"screens":[]})"_ba << 0 << 0;
        QTest::newRow("screens not a list")
            << R"({"format":"korvantis-changes","version":1,"screens":{}})"_ba << 0 << 0;
        QTest::newRow("entry not an object") << file_with_bad_entry("7") << 1 << 2;
        QTest::newRow("package for a shell")
            << file_with_bad_entry(R"({"time":1500,"package":"com.x;reboot","what":"remove","outcome":""})") << 1 << 2;
        QTest::newRow("unknown what") << file_with_bad_entry(
                                             R"({"time":1500,"package":"com.kv.x","what":"wipe","outcome":""})")
                                      << 1 << 2;
        QTest::newRow("time as text") << file_with_bad_entry(R"({"time":"1500","package":"com.kv.x","what":"remove"})")
                                      << 1 << 2;
        QTest::newRow("time not whole") << file_with_bad_entry(
                                               R"({"time":1500.5,"package":"com.kv.x","what":"remove"})")
                                        << 1 << 2;
        QTest::newRow("time before 1970")
            << file_with_bad_entry(R"({"time":-1,"package":"com.kv.x","what":"remove"})") << 1 << 2;
        QTest::newRow("outcome too long")
            << file_with_bad_entry("{\"time\":1,\"package\":\"com.kv.x\",\"what\":\"remove\",\"outcome\":\""_ba +
                                   QByteArray(1001, 'x') + "\"}")
            << 1 << 2;
        QTest::newRow("name a number") << file_with_bad_entry(
                                              R"({"time":1,"package":"com.kv.x","what":"remove","name":5})")
                                       << 1 << 2;
        // This text closes the living room's list after one more entry (1500, com.kv.b). It then
        // adds three screens that must go, and opens the living room again with an entry at 1600.
        // The splice's 2000 entry follows. The two halves share a key, so they merge into 1000,
        // 1500, 1600 and 2000: four entries, with the named ads entry first and com.kv.voice last.
        const QByteArray bad_screen = R"({"time":1500,"package":"com.kv.b","what":"enable"}]},
            {"serial":"","android_id":"","maker":"X","model":"Y","entries":[]},
            {"serial":"ZZ12345","maker":7,"entries":[]},
            {"serial":"QQ12345","entries":{}},
            {"serial":"R58M12ABCDE","maker":"Lumavi","model":"Vista-43","entries":[
                {"time":1600,"package":"com.kv.c","what":"remove"})"_ba;
        // The screen without an id, the one with a number for a maker and the one without a list go;
        // the living room's second half is joined to its first.
        QTest::newRow("bad screens and a screen twice") << file_with_bad_entry(bad_screen) << 1 << 4;
    }
    void unreadable_parts()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, screens);
        QFETCH(int, entries);
        ChangeRecords records;
        // Every row has something wrong, so from_json must return false even where parts were
        // kept.
        QVERIFY(!records.from_json(contents));
        QCOMPARE(records.screens().size(), screens);
        if (screens > 0) {
            const ScreenRecord *living = records.find(kLiving.key());
            QVERIFY(living);
            QCOMPARE(living->entries.size(), entries);
            QCOMPARE(living->entries.first().name, u"广告"_s);
            QCOMPARE(living->entries.last().package, u"com.kv.voice"_s);
        }
        // What was kept writes a file that reads back whole.
        ChangeRecords again;
        QVERIFY(again.from_json(records.to_json()));
        compare_records(again.screens(), records.screens());
    }

    // A file that is not read whole is moved aside, not overwritten; the next save starts a new one.
    void a_corrupt_file_is_set_aside_data()
    {
        // The first row keeps nothing. The second drops only the "../../etc" package, which is not
        // a package name, and keeps its two neighbours.
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("entries");
        QTest::newRow("not JSON") << "{\"format\":\"korvantis-changes\""_ba << 0;
        QTest::newRow("one bad entry among good ones")
            << file_with_bad_entry(R"({"time":1500,"package":"../../etc","what":"remove"})") << 2;
    }
    void a_corrupt_file_is_set_aside()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, entries);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"changes.json"_s);
        // load must set aside this file because it is not wholly readable, and must keep whatever
        // entries it could read.
        QVERIFY(write_all(path, contents));

        ChangeRecords records;
        const ChangeRecords::LoadResult result = records.load(path);
        QVERIFY(!result.ok);
        // The set-aside copy sits beside the original, named after its absolute path plus
        // ".corrupt-" and a suffix. Its bytes are untouched and the original path is left free.
        QVERIFY(result.set_aside_path.startsWith(QFileInfo(path).absoluteFilePath() + u".corrupt-"_s));
        QCOMPARE(read_all(result.set_aside_path), contents);
        QVERIFY(!QFileInfo::exists(path));
        // The notice gives the path in the platform's separators, so the user can find the copy.
        QVERIFY(result.notice.contains(QDir::toNativeSeparators(result.set_aside_path)));
        const ScreenRecord *living = records.find(kLiving.key());
        QCOMPARE(living ? living->entries.size() : 0, entries);

        // The next save starts a fresh file at the original path and leaves the set-aside copy as
        // it was. The reload finds the kept entries plus this one.
        records.append(kLiving, {entry(3000, u"com.kv.music"_s)});
        QVERIFY(records.save(path));
        QCOMPARE(read_all(result.set_aside_path), contents);
        ChangeRecords again;
        QVERIFY(again.load(path).ok);
        QCOMPARE(again.find(kLiving.key())->entries.size(), entries + 1);

        // Broken again within the same second: the first copy set aside stays as it is.
        QVERIFY(write_all(path, "broken again"_ba));
        const ChangeRecords::LoadResult second = again.load(path);
        // A second set-aside must choose a name of its own, so the first copy is neither
        // overwritten nor moved.
        QVERIFY(!second.set_aside_path.isEmpty());
        QVERIFY(second.set_aside_path != result.set_aside_path);
        QCOMPARE(read_all(second.set_aside_path), "broken again"_ba);
        QCOMPARE(read_all(result.set_aside_path), contents);
    }

    void a_file_over_the_size_cap_is_not_read()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"changes.json"_s);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // resize makes a file one byte over the cap without writing its contents. The cap
            // applies to the file's size, whatever it holds.
            QVERIFY(file.resize(ChangeRecords::kMaxFileBytes + 1));
        }
        ChangeRecords records;
        // Appended before load to show that a failed load still replaces what was held in memory:
        // afterwards no screen is left.
        records.append(kLiving, {entry(1, u"com.kv.ads"_s)});
        const ChangeRecords::LoadResult result = records.load(path);
        QVERIFY(!result.ok);
        QVERIFY(records.screens().isEmpty());
        QVERIFY(!result.notice.isEmpty());
        // The oversized file is moved aside whole, at its full size, and not truncated or
        // rewritten.
        QCOMPARE(QFileInfo(result.set_aside_path).size(), ChangeRecords::kMaxFileBytes + 1);
        QVERIFY(!QFileInfo::exists(path));
    }

    void a_file_that_cannot_be_read_is_set_aside_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("a folder in its place") << true;
        QTest::newRow("no right to read") << false;
    }
    void a_file_that_cannot_be_read_is_set_aside()
    {
        QFETCH(bool, folder);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"changes.json"_s);
        if (folder) {
            // A folder with something inside sits where the file should be. save must fail rather
            // than remove it.
            QVERIFY(QDir().mkpath(path + u"/inside"_s));
            ChangeRecords empty;
            QVERIFY(!empty.save(path)); // a folder is not replaced by a file
            QVERIFY(QFileInfo(path).isDir());
        } else {
            // A valid empty record, so the only problem is the missing read right.
            QVERIFY(write_all(path, ChangeRecords().to_json()));
            // Only the owner's write right is kept, and the read right is taken away. The probe
            // then checks whether the account can still read, as it can when running as root or on
            // a file system without these rights.
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            QFile probe(path);
            if (probe.open(QIODevice::ReadOnly))
                QSKIP("this account reads files without the right to (root, or no such rights here)");
        }
        ChangeRecords records;
        const ChangeRecords::LoadResult result = records.load(path);
        QVERIFY(!result.ok);
        QVERIFY(!result.notice.isEmpty());
        QVERIFY(!result.set_aside_path.isEmpty());
        // What gets set aside is whatever stood at the path: a folder stays a folder under its new
        // name.
        QCOMPARE(QFileInfo(result.set_aside_path).isDir(), folder);
        QVERIFY(!QFileInfo::exists(path));
        records.append(kLiving, {entry(1, u"com.kv.ads"_s)});
        QVERIFY(records.save(path));
        ChangeRecords again;
        QVERIFY(again.load(path).ok);
        QCOMPARE(again.screens().size(), 1);
    }

    // On Windows the file goes under APPDATA. Elsewhere it goes under XDG_DATA_HOME when that is
    // absolute, otherwise under HOME/.local/share; an empty path is returned when HOME is unset.
    // Each case ends in korvantis/changes.json.
    void default_path()
    {
#ifdef Q_OS_WIN
        const QByteArray saved = qgetenv("APPDATA");
        qputenv("APPDATA", "C:\\Users\\kv\\AppData\\Roaming");
        QCOMPARE(QDir::toNativeSeparators(korvantis::default_change_records_path()),
                 u"C:\\Users\\kv\\AppData\\Roaming\\korvantis\\changes.json"_s);
        // The environment is changed for the whole process, so the value is put back for any test
        // that runs later.
        qputenv("APPDATA", saved);
#else
        const QByteArray saved_xdg = qgetenv("XDG_DATA_HOME");
        const QByteArray saved_home = qgetenv("HOME");
        qputenv("HOME", "/home/kv");
        qputenv("XDG_DATA_HOME", "/data/kv");
        QCOMPARE(korvantis::default_change_records_path(), u"/data/kv/korvantis/changes.json"_s);
        qputenv("XDG_DATA_HOME", "relative/kv"); // not absolute: ignored, as the XDG rule says
        QCOMPARE(korvantis::default_change_records_path(), u"/home/kv/.local/share/korvantis/changes.json"_s);
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(korvantis::default_change_records_path(), u"/home/kv/.local/share/korvantis/changes.json"_s);
        qunsetenv("HOME");
        QCOMPARE(korvantis::default_change_records_path(), QString());
        qputenv("HOME", saved_home);
        // qgetenv gives a null array for an unset variable, so XDG_DATA_HOME is set again only if
        // it was set before.
        if (!saved_xdg.isNull())
            qputenv("XDG_DATA_HOME", saved_xdg);
#endif
    }
};

// Runs with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestChangeRecord)
#include "tst_change_record.moc"
