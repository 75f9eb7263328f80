#pragma once

#include <QList>
#include <QString>

namespace korvantis {
// How safe it is to take a preinstalled app away (apps/app_levels.h); None for a user's own app.
enum class AppLevel { None, Removable, Careful, Keep };
} // namespace korvantis

// One installed application: the package name as the screen's listing gives it, the name shown to the
// user (possibly empty), and what the screen's package manager says of it.
struct InstalledApp
{
    QString package;
    QString label;
    bool system = false;   // preinstalled by the maker
    bool disabled = false; // switched off
    bool removed = false;  // removed for this user, its files still on the screen
    korvantis::AppLevel level = korvantis::AppLevel::None;

    friend bool operator==(const InstalledApp &, const InstalledApp &) = default;
};

using InstalledApps = QList<InstalledApp>;
