#pragma once

// How safe it is to take one of the maker's apps away: a level from what the app's manifest declares,
// what the screen says it runs (its launcher, its input method), and notes on well-known television
// packages that ship with the tool. Plain values: no process is run here.

#include "apk/android_manifest.h"
#include "apps/installed_app.h"
#include "apps/package_states.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace korvantis {

// " [勿动]", " [谨慎]", " [可移除]" as the rows show them; empty for None.
QString level_mark(AppLevel level);
// "勿动", "谨慎", "可移除"; empty for None.
QString level_word(AppLevel level);

// What the notes file says of one package.
struct LevelNote {
    AppLevel level = AppLevel::Careful;
    QString note;   // a short text in Chinese
    QString source; // where the role or the harm of the app is recorded
    friend bool operator==(const LevelNote &, const LevelNote &) = default;
};

// The notes file (UTF-8 JSON):
//   {"format": "korvantis-app-notes", "version": 1,
//    "apps": [{"package": "com.android.providers.tv", "level": "keep", "note": "…", "source": "…"}]}
// with levels "keep" (勿动), "careful" (谨慎) and "removable" (可移除). Every member is required, every
// package of Android's form and once only.
class AppNotes
{
public:
    // The notes shipped with the tool.
    static const AppNotes &builtin();
    // The notes from a file's bytes, or the first problem found.
    static std::variant<AppNotes, QString> parse(const QByteArray &json);

    const LevelNote *find(const QString &package) const;
    int size() const { return int(notes_.size()); }
    QStringList packages() const { return notes_.keys(); }

private:
    QHash<QString, LevelNote> notes_;
};

// A level with the reasons for it, most serious first, each a short Chinese text.
struct AppAssessment {
    AppLevel level = AppLevel::None;
    QStringList reasons;
    std::optional<LevelNote> note;
    friend bool operator==(const AppAssessment &, const AppAssessment &) = default;
};

// The level of an app. A user's own app gets none. For a preinstalled one, the rules over the facts
// (none when its manifest could not be read) and the screen's answers give a level; a note raises it
// when the note is more careful, and lowers 谨慎 to 可移除 only where the app's one reason is that it has
// no launcher entry. The reasons of both are kept.
AppAssessment assess_app(const QString &package, bool preinstalled, const std::optional<ManifestFacts> &facts,
                         bool has_launcher, const ScreenKeepers &keepers, const AppNotes &notes);

// The line "应用说明" under the lists for one app: its name, package, level and reasons, and the note.
QString app_explanation(const InstalledApp &app, const AppAssessment &assessment);

} // namespace korvantis
