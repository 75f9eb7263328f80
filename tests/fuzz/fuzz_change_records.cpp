// The records file is the tool's own, but whatever a crash, a disk or a user's editor left of it is
// read at every start: any bytes at all.
#include "apps/change_record.h"
#include "apps/inventory.h"

#include <QSet>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    korvantis::ChangeRecords records;
    (void)records.from_json(fuzz::bytes_of(data, size));
    const QList<korvantis::ScreenRecord> screens = records.screens();
    QSet<QString> keys;
    for (const korvantis::ScreenRecord &record : screens) {
        FUZZ_CHECK(record.screen.known());
        FUZZ_CHECK(!keys.contains(record.screen.key()));
        keys.insert(record.screen.key());
        FUZZ_CHECK(records.find(record.screen.key()) != nullptr);
        FUZZ_CHECK(record.entries.size() <= korvantis::ChangeRecords::kMaxEntriesPerScreen);
        for (const korvantis::ChangeEntry &entry : record.entries) {
            FUZZ_CHECK(korvantis::is_android_package_name(entry.package));
            FUZZ_CHECK(!korvantis::change_row(entry).isEmpty());
        }
        for (const QString &package : korvantis::wanted_states(record).keys())
            FUZZ_CHECK(korvantis::is_android_package_name(package));
        FUZZ_CHECK(!korvantis::record_state(record).isEmpty());
    }
    // What was kept is written as a file that reads back whole and the same.
    korvantis::ChangeRecords again;
    FUZZ_CHECK(again.from_json(records.to_json()));
    const QList<korvantis::ScreenRecord> back = again.screens();
    FUZZ_CHECK(back.size() == screens.size());
    for (qsizetype i = 0; i < back.size(); ++i) {
        FUZZ_CHECK(back[i].screen == screens[i].screen);
        FUZZ_CHECK(back[i].entries == screens[i].entries);
        FUZZ_CHECK(back[i].declined == screens[i].declined);
    }
    return 0;
}
