#pragma once

// One batch of changes to the screen's apps, as every button that changes apps runs it: each command in
// order, the state read back once, one box that counts and names the failures, the reload, and the
// confirmed changes kept in the screen's record.

#include "apps/change_record.h"
#include "apps/installed_app.h"
#include "apps/package_states.h"

#include <QList>
#include <QString>
#include <QStringList>

class Application;

namespace korvantis {

// What the state read back must show for a change to count.
enum class ChangeGoal { Gone, Disabled, Back };

struct PlannedChange
{
    InstalledApp app;
    ChangeKind kind = ChangeKind::RemoveForUser;
    QStringList args;
    ChangeGoal goal = ChangeGoal::Gone;
    // Set when the screen cannot do it: nothing is run, and the outcome's row for the app says this.
    QString not_possible;
};

// A preinstalled app, updated or not, is taken away from this user only (`adb uninstall` would fail
// on it, or remove just its update and leave the factory copy listed); the user's own is uninstalled.
PlannedChange removal_change(const InstalledApp &app);
PlannedChange disable_change(const InstalledApp &app);
// An app removed for this user comes back with install-existing, a switched-off one is switched on.
PlannedChange restore_change(const InstalledApp &app);
// What the record calls a change of this kind.
ChangeWhat change_what_of(ChangeKind kind);

struct ChangeTexts
{
    QString status;     // "正在卸载 %1..."
    QString done;       // "卸载完成": first words of the box and the final status text
};

// Refuses, before anything changes, the apps the screen cannot do without, naming them in a box with
// `verb` ("卸载"). True when none is among the changes.
bool refuse_keepers(Application &app, const QList<PlannedChange> &changes, const QString &verb);

// Asks a second time, default "否", before apps whose level is 勿动 are taken away, naming each one's
// reasons. True when none is among the changes or the user said yes.
bool confirm_keep_level(Application &app, const QList<PlannedChange> &changes, const QString &verb);

// The record an app's row was made from, among `apps`; the package alone when the lists changed.
InstalledApp record_of(const InstalledApps &apps, const QString &package);

void run_changes(Application &app, const QList<PlannedChange> &changes, const ChangeTexts &texts);

} // namespace korvantis
