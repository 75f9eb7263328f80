#pragma once

#include <QList>
#include <QString>

// One installed application: the package name as the screen's listing gives it, and the name shown
// to the user (possibly empty).
struct InstalledApp
{
    QString package;
    QString label;

    friend bool operator==(const InstalledApp &, const InstalledApp &) = default;
};

using InstalledApps = QList<InstalledApp>;
