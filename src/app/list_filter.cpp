/*
 * Decides which app rows the filter text shows and formats the counts shown beside the filter
 * entry.
 */
#include "app/list_filter.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {

bool app_matches_filter(const QString &label, const QString &package, const QString &filter)
{
    const QString needle = filter.trimmed();
    // A filter of only whitespace counts as empty.
    return needle.isEmpty() || label.contains(needle, Qt::CaseInsensitive) ||
           package.contains(needle, Qt::CaseInsensitive);
}

QString list_counts_text(int shown, int total, int selected)
{
    return u"显示 %1/%2，已选 %3"_s.arg(shown).arg(total).arg(selected);
}

} // namespace korvantis
