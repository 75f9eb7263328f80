/*
 * Turns the screen's text answers into app data. Output is split at every Unicode line end, and
 * package names are read from a package listing and a label from a package dump. It also decides
 * which names may go into a shell command, and makes and sorts the names shown.
 * split_unicode_lines feeds both parsers, fallback_label gives a name when none is read, and
 * sort_by_label orders records by label_sort_key.
 */
#include "apps/inventory.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

bool is_line_end(char16_t c)
{
    switch (c) {
    case u'\n': case u'\r': case u'\v': case u'\f':
    case u'\x1c': case u'\x1d': case u'\x1e':
    case u'\x85': case u'\u2028': case u'\u2029':
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList split_unicode_lines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_end(c))
            continue;
        lines.append(text.mid(start, i - start));
        // A CR directly followed by LF counts as one line end, so "a\r\nb" gives ["a","b"] with no
        // empty line between them.
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last line end becomes a final line, while "a\n" gives only ["a"].
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QStringList parse_package_listing(const QString &stdout_text)
{
    static const QString prefix = u"package:"_s;
    QStringList names;
    for (const QString &line : split_unicode_lines(stdout_text)) {
        if (!line.startsWith(prefix))
            continue;
        QString name = line;
        name.remove(prefix);
        names.append(name.trimmed());
    }
    return names;
}

std::optional<QString> extract_label(const QString &dump)
{
    static const QString marker = u"nonLocalizedLabel="_s;
    // Android prints the label as one field of a longer line; the next of its fields ends it.
    static const QRegularExpression next_field(u"[ \\t](?:icon|banner)=0x"_s);
    qsizetype from = 0;
    while (true) {
        const qsizetype at = dump.indexOf(marker, from);
        if (at < 0)
            return std::nullopt;
        const qsizetype value = at + marker.size();
        // The search resumes past this marker, so a marker whose value is empty or "null" is
        // skipped and the next occurrence is tried.
        from = value;
        if (value >= dump.size() || dump.at(value) == u'\n')
            continue;
        qsizetype end = dump.indexOf(u'\n', value);
        if (end < 0)
            end = dump.size();
        QString label = dump.mid(value, end - value);
        const QRegularExpressionMatch field = next_field.match(label);
        // For example, "nonLocalizedLabel=Foo icon=0x7f" is cut to "Foo" before trimming.
        if (field.hasMatch())
            label.truncate(field.capturedStart());
        label = label.trimmed();
        // An app whose name comes from its resources has no label of its own there.
        if (label == u"null"_s)
            continue;
        return label;
    }
}

bool is_android_package_name(const QString &name)
{
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
            || u == u'.';
    });
}

QString fallback_label(const QString &package)
{
    // With no dot, lastIndexOf gives -1 and the whole name is used; a name ending in "." gives an
    // empty result.
    const QString last = package.mid(package.lastIndexOf(u'.') + 1);
    if (last.isEmpty())
        return last;
    // The first character may be a surrogate pair; upper-casing can also lengthen it (ß -> SS).
    const qsizetype first_len = last.at(0).isHighSurrogate() && last.size() > 1 ? 2 : 1;
    // For example, "com.x.myApp" becomes "Myapp".
    return last.left(first_len).toUpper() + last.mid(first_len).toLower();
}

std::u32string label_sort_key(const QString &label)
{
    const QList<uint> ucs4 = label.toLower().toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

void sort_by_label(InstalledApps &apps)
{
    std::vector<std::pair<std::u32string, InstalledApp>> keyed;
    keyed.reserve(apps.size());
    // Each key is computed once, and the apps are moved out and back in sorted order. stable_sort
    // keeps listing order among equal keys.
    for (InstalledApp &app : apps)
        keyed.emplace_back(label_sort_key(app.label), std::move(app));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    apps.clear();
    for (auto &entry : keyed)
        apps.append(std::move(entry.second));
}

} // namespace korvantis
