#pragma once

#include "apps/installed_app.h"

#include <optional>

namespace korvantis {

// "{label} ({package})"
QString display_row(const InstalledApp &app);

// The package read back from a row: the text between the final ")" and the nearest "(" before it, when
// that text is not empty and holds no ")". Nothing for any other row.
std::optional<QString> package_from_row(const QString &row);

} // namespace korvantis
