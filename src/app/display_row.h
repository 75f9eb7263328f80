#pragma once

#include "apps/installed_app.h"

#include <optional>

namespace korvantis {

// "{label} ({package})", with the app's marks between the two: " [系统]" for a preinstalled app, and
// after it its level (" [勿动]", " [谨慎]", " [可移除]"),
// " [已停用]" for a switched-off one, " [已移除]" for one removed for this user. The marks are part of
// the text, so that screen readers say them too.
QString display_row(const InstalledApp &app);

// The package read back from a row: the text between the final ")" and the nearest "(" before it, when
// that text is not empty and holds no ")". Nothing for any other row.
std::optional<QString> package_from_row(const QString &row);

} // namespace korvantis
