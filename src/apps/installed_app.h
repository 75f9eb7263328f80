#pragma once

#include <QList>
#include <QString>

// One installed application: the package name as the screen's listing gives it, the name shown to the
// user (possibly empty), and what the screen's package manager says of it.
struct InstalledApp
{
    QString package;
    QString label;
    bool system = false;   // preinstalled by the maker
    bool disabled = false; // switched off
    bool removed = false;  // removed for this user, its files still on the screen

    friend bool operator==(const InstalledApp &, const InstalledApp &) = default;
};

using InstalledApps = QList<InstalledApp>;
