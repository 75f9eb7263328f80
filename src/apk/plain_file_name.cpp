/*
 * Decides whether a name from outside can be one file name on Windows and Linux alike. It rejects
 * the empty name, dot names, control characters, path separators and the characters Windows
 * forbids, and then any Windows device name.
 */
#include "apk/plain_file_name.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

namespace {

bool is_windows_device_name(const QString &name)
{
    // Windows decides by the part before the first dot, with trailing blanks dropped.
    QString base = name.left(name.indexOf(u'.'));
    while (base.endsWith(u' '))
        base.chop(1);
    base = base.toUpper();
    if (base == u"CON"_s || base == u"PRN"_s || base == u"AUX"_s || base == u"NUL"_s || base == u"CONIN$"_s ||
        base == u"CONOUT$"_s)
        return true;
    // Only four-character COM and LPT names remain: "LPT9" matches, "COM10" does not.
    if (base.size() != 4 || !(base.startsWith(u"COM"_s) || base.startsWith(u"LPT"_s)))
        return false;
    const char16_t last = base.at(3).unicode();
    return (last >= u'0' && last <= u'9') || last == u'\u00B9' || last == u'\u00B2' || last == u'\u00B3';
}

} // namespace

bool is_plain_file_name(const QString &name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // Rejects U+0000 to U+001F; U+007F passes this test.
        if (u < 0x20)
            return false;
        switch (u) {
        case u'/':
        case u'\\':
        case u':':
        case u'<':
        case u'>':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return false;
        default:
            break;
        }
    }
    return !is_windows_device_name(name);
}

} // namespace korvantis
