// `dumpsys package` output, and the names made from package names when there is no label.
#include "apps/inventory.h"

#include "fuzz_support.h"

namespace {

// Each text is checked three ways: the label taken from dumpsys output, the fallback name made
// from the text as a package name, and the sort key, which also drives a sort of four apps.
void check(const QString &text)
{
    if (const std::optional<QString> label = korvantis::extract_label(text)) {
        FUZZ_CHECK(!label->contains(u'\n'));
        FUZZ_CHECK(*label == label->trimmed());
        FUZZ_CHECK(*label != QStringLiteral("null"));
        FUZZ_CHECK(text.contains(QStringLiteral("nonLocalizedLabel=")));
        FUZZ_CHECK(text.contains(*label));
    } else {
        // When no label comes out, the text must lack the marker, span lines, end right at the
        // marker, or hold "null"; this is a loose bound that any failed extraction meets.
        FUZZ_CHECK(!text.contains(QStringLiteral("nonLocalizedLabel=")) || text.contains(u'\n')
                   || text.endsWith(QStringLiteral("nonLocalizedLabel=")) || text.contains(QStringLiteral("null")));
    }

    const QString fallback = korvantis::fallback_label(text);
    // The fallback is empty exactly for an empty text or one ending in a dot, so "com.example."
    // gives no name.
    FUZZ_CHECK(fallback.isEmpty() == (text.isEmpty() || text.endsWith(u'.')));

    const std::u32string key = korvantis::label_sort_key(text);
    FUZZ_CHECK(key.empty() == text.isEmpty());
    // The key ignores case: "Maps" and "maps" sort as equals.
    FUZZ_CHECK(key == korvantis::label_sort_key(text.toLower()));

    // Sorting by label keeps every app and orders them by key.
    InstalledApps apps;
    const qsizetype half = text.size() / 2;
    // Apps "a" and "d" get the same label on purpose, so their order after sorting shows whether
    // equal keys keep their order.
    apps.append({QStringLiteral("a"), text.left(half)});
    apps.append({QStringLiteral("b"), text.mid(half)});
    apps.append({QStringLiteral("c"), fallback});
    apps.append({QStringLiteral("d"), text.left(half)});
    korvantis::sort_by_label(apps);
    FUZZ_CHECK(apps.size() == 4);
    // Equal keys keep their order.
    qsizetype a = -1, d = -1;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        if (apps[i].package == QStringLiteral("a"))
            a = i;
        if (apps[i].package == QStringLiteral("d"))
            d = i;
    }
    FUZZ_CHECK(a >= 0 && a < d);
    // Each neighbour pair is compared with < only, so equal keys pass and only a real inversion
    // fails.
    for (qsizetype i = 1; i < apps.size(); ++i)
        FUZZ_CHECK(!(korvantis::label_sort_key(apps[i].label) < korvantis::label_sort_key(apps[i - 1].label)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::for_both_texts(data, size, check);
    return 0;
}
