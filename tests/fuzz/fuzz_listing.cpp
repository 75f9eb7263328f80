// `pm list packages` output as the screen sends it.
#include "apps/inventory.h"

#include "fuzz_support.h"

namespace {

bool has_line_end(const QString &s)
{
    for (const QChar c : s) {
        switch (c.unicode()) {
        case u'\n': case u'\r': case u'\v': case u'\f':
        case u'\x1c': case u'\x1d': case u'\x1e':
        case u'\x85': case u'\u2028': case u'\u2029':
            return true;
        default:
            break;
        }
    }
    return false;
}

void check(const QString &text)
{
    const QStringList lines = korvantis::split_unicode_lines(text);
    for (const QString &line : lines)
        FUZZ_CHECK(!has_line_end(line));
    const QStringList names = korvantis::parse_package_listing(text);
    // Each name comes from one line at most, so there are never more names than lines.
    FUZZ_CHECK(names.size() <= lines.size());
    for (const QString &name : names) {
        FUZZ_CHECK(!has_line_end(name));
        FUZZ_CHECK(name == name.trimmed());
        FUZZ_CHECK(name.size() <= text.size());
        // A name fit for the screen's shell holds nothing but letters, digits, "_" and ".".
        if (korvantis::is_android_package_name(name)) {
            for (const QChar c : name)
                FUZZ_CHECK(c.isLetterOrNumber() || c == u'_' || c == u'.');
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::for_both_texts(data, size, check);
    return 0;
}
