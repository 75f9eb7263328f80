/*
 * Builds an app's list row and reads the package back out of such a row. package_from_row inverts
 * display_row only when the package itself holds no parentheses.
 */
#include "app/display_row.h"

#include "apps/app_levels.h"

namespace korvantis {

QString display_row(const InstalledApp &app)
{
    QString marks;
    // The level mark follows the system mark, so a non-system app shows no level.
    if (app.system)
        marks += QStringLiteral(" [系统]") + level_mark(app.level);
    if (app.disabled)
        marks += QStringLiteral(" [已停用]");
    if (app.removed)
        marks += QStringLiteral(" [已移除]");
    return app.label + marks + QStringLiteral(" (") + app.package + QLatin1Char(')');
}

std::optional<QString> package_from_row(const QString &row)
{
    if (!row.endsWith(u')'))
        return std::nullopt;
    const qsizetype close = row.size() - 1;
    // The search starts before the final ')'. For "Mail (a.b)", close is 9 and open is 5, which
    // gives "a.b".
    const qsizetype open = close > 0 ? row.lastIndexOf(u'(', close - 1) : -1;
    if (open < 0)
        return std::nullopt;
    const QString inner = row.mid(open + 1, close - open - 1);
    // A row ending in "()" gives nothing.
    if (inner.isEmpty() || inner.contains(u')'))
        return std::nullopt;
    return inner;
}

} // namespace korvantis
