// The list file is handed over by the user from anywhere: any bytes at all.
#include "apps/app_list_file.h"
#include "apps/inventory.h"

#include <QSet>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto result = korvantis::read_app_list(fuzz::bytes_of(data, size));
    if (const QString *error = std::get_if<QString>(&result)) {
        // The message quotes the file only cut short, on one line.
        FUZZ_CHECK(!error->isEmpty() && error->size() <= 120);
        FUZZ_CHECK(!error->contains(u'\n') && !error->contains(u'\r'));
        return 0;
    }
    const korvantis::AppListFile &list = std::get<korvantis::AppListFile>(result);
    FUZZ_CHECK(list.apps.size() <= korvantis::kMaxAppListEntries);
    QSet<QString> seen;
    for (const korvantis::ListedApp &app : list.apps) {
        // Only a name of Android's form may reach the screen's shell.
        FUZZ_CHECK(korvantis::is_android_package_name(app.package));
        FUZZ_CHECK(!seen.contains(app.package));
        seen.insert(app.package);
    }
    // What was accepted is written back and read as it was.
    const auto again = korvantis::read_app_list(korvantis::write_app_list(list));
    FUZZ_CHECK(std::holds_alternative<korvantis::AppListFile>(again));
    FUZZ_CHECK(std::get<korvantis::AppListFile>(again) == list);
    return 0;
}
