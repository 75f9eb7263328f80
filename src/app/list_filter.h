#pragma once

#include <QString>

namespace korvantis {

// The placeholder of the filter entry above each list.
inline constexpr char16_t kFilterPlaceholder[] = u"搜索应用名称或包名";

// Whether an app's row is shown under the filter text: the text, trimmed, stands in the app's label
// or in its package, in any letter case (Chinese as typed). An empty text shows every row.
bool app_matches_filter(const QString &label, const QString &package, const QString &filter);

// The counts beside the filter entry: "显示 {shown}/{total}，已选 {selected}", where `selected` counts
// the rows that the filter hides too, since the operations take them.
QString list_counts_text(int shown, int total, int selected);

} // namespace korvantis
