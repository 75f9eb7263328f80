#pragma once

// What the screen's package manager says about each app beside the plain listing: preinstalled or the
// user's own, switched off, removed for this user; which apps keep the screen usable; and how the
// answers of the commands that remove, switch off and bring back apps are judged. Plain text in, plain
// values out: no process is run here.

#include "apps/change_record.h"
#include "apps/installed_app.h"
#include "bridge/adb_result.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvantis {

// Listing -----------------------------------------------------------------------------------------

// The arguments of the listing run: the plain `pm list packages` first, then, after a header line each,
// `-s -u` (preinstalled, removed ones too), `-d` (switched off) and `-u` (also those removed for this
// user), then who the screen is (its serial or android_id, maker, model, Android version), and last its
// current launcher and input method (keepers_script). Only the
// plain listing may write to the error output: an older screen that refuses an option
// of the others leaves that part empty instead of failing the load.
QStringList listing_args();

struct PackageStates
{
    bool known = false;         // the screen answered all three extra lists
    QSet<QString> system;       // preinstalled on a read-only partition
    QSet<QString> disabled;     // switched off, for whatever reason
    QStringList with_removed;   // every package, those removed for this user among them, in listing order
};

struct ScreenKeepers
{
    bool launcher_known = false; // the screen named its launcher, or said that none is chosen
    QString launcher;            // empty when none is chosen (the screen would ask which one to use)
    QString input_method;        // empty when the screen names none
};

struct ListingAnswer
{
    QString listing;            // the part the plain `pm list packages` printed
    PackageStates states;
    ScreenIdentity screen;      // not known() when the screen did not say who it is
    std::optional<ScreenKeepers> keepers; // its launcher and input method, when it answered for them
};

// The screen's identity from the lines after the listing's last header: serial, maker, model, Android
// version, and the android_id where the serial is not a real one.
ScreenIdentity parse_screen_identity(const QStringList &lines);

// Cuts the listing run's standard output at its header lines. A screen whose answer has no header line
// gives its whole output as the listing and no states.
ListingAnswer split_listing_answer(const QString &stdout_text);

// Marks each app preinstalled or switched off as the states say (nothing without states).
void mark_apps(InstalledApps &apps, const PackageStates &states);

// The packages removed for this user: in the `-u` list but not in `listed`, in `-u` order, once each,
// names of Android's form only.
QStringList removed_packages(const PackageStates &states, const QStringList &listed);

// Apps the screen cannot do without ------------------------------------------------------------------

// One run that asks the screen for its current launcher and its current input method (the listing run
// asks the same at its end).
QStringList keepers_args();
QString keepers_script();


ScreenKeepers parse_keepers(const QString &stdout_text);

// Why a package must stay, in Chinese ("系统框架", "当前桌面", ...), or nothing when it may go. While
// the launcher is not known, no preinstalled app may go.
std::optional<QString> keeper_reason(const QString &package, bool preinstalled, const ScreenKeepers &keepers);

// Judging answers ---------------------------------------------------------------------------------

enum class ChangeFailure {
    None,
    Protected,     // the maker protects it
    Admin,         // a device administrator, or blocked by the device's owner
    Restricted,    // a restriction of the user forbids it
    ShellRefused,  // the shell may not change this app's state
    NotFound,      // the screen has no such app (for this user)
    NoAnswer,      // no answer at all: time-out, no adb, an empty answer
    Refused,       // any other refusal
    Unchanged,     // the command said it worked, but the state read back says otherwise
    Unverified,    // the state could not be read back
};

enum class ChangeKind { Uninstall, RemoveForUser, Disable, InstallExisting, Enable };

// The outcome of one command from its answer alone: None when it says it worked.
ChangeFailure judge_change_answer(ChangeKind kind, const AdbResult &answer);

// The Chinese reason for a failure.
QString change_failure_text(ChangeFailure failure);

// adb's words of an answer for the outcome box: its lines that say something (no stack frames, no
// blank lines), at most two, joined by a blank, cut at 200 characters.
QString answer_words(const AdbResult &answer);

// One line of the outcome box for a package that failed: "{row}：{reason}" and, when adb said
// anything, "。adb：{words}".
QString failure_line(const QString &row, ChangeFailure failure, const QString &words);

// The first line's words and the status line after an operation's changes: `done` ("卸载完成"), or, when
// none of them succeeded, the same with "失败" for "完成" ("卸载失败"; "清单已应用": "清单应用失败").
QString change_outcome_heading(const QString &done, int succeeded, int total);

// The outcome box's text: "{heading}，成功 {n}/{m} 个" and, below it, the failed packages' lines.
QString change_outcome_text(const QString &done, int succeeded, int total, const QStringList &failure_lines);

} // namespace korvantis
