// Rows of the package list read back into package names (the row text is what the list widget holds,
// so an assistive technology or a future edit could hand back anything).
#include "app/display_row.h"

#include "fuzz_support.h"

namespace {

void check(const QString &text)
{
    if (const std::optional<QString> package = korvantis::package_from_row(text)) {
        FUZZ_CHECK(!package->isEmpty());
        FUZZ_CHECK(!package->contains(u')') && !package->contains(u'('));
        FUZZ_CHECK(text.endsWith(u'(' + *package + u')'));
    }
    // Every cut of the input into label and package makes a row; a package without parentheses reads back.
    for (const qsizetype cut : {qsizetype(0), text.size() / 3, text.size() / 2, text.size()}) {
        const InstalledApp app{text.mid(cut), text.left(cut)};
        const QString row = korvantis::display_row(app);
        FUZZ_CHECK(row.size() == app.label.size() + app.package.size() + 3);
        const std::optional<QString> back = korvantis::package_from_row(row);
        if (!app.package.isEmpty() && !app.package.contains(u')') && !app.package.contains(u'('))
            FUZZ_CHECK(back == app.package);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::for_both_texts(data, size, check);
    return 0;
}
