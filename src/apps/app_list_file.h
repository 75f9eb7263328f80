#pragma once

// The list file that carries what was removed or switched off on one television to another one (or to
// the same one after a factory reset): UTF-8 JSON, read as outside input.
//
//   {"format": "korvantis-app-list", "version": 1,
//    "maker": "...", "model": "...", "android": "11", "time": "2026-12-18T04:38:00Z",
//    "apps": [{"package": "com.example.ads", "name": "广告", "state": "removed"},
//             {"package": "com.example.voice", "name": "语音", "state": "disabled"}]}

#include "apps/change_record.h" // WantedState

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>

#include <variant>

namespace korvantis {

inline constexpr const char *kAppListFormat = "korvantis-app-list";
inline constexpr int kAppListVersion = 1;
// Larger files and longer lists are refused whole.
inline constexpr qint64 kMaxAppListBytes = 1 << 20;
inline constexpr int kMaxAppListEntries = 5'000;

struct ListedApp {
    QString package;
    QString name;
    WantedState state = WantedState::Removed;
    friend bool operator==(const ListedApp &, const ListedApp &) = default;
};

struct AppListFile {
    QString maker;
    QString model;
    QString android;
    QString time;          // ISO 8601, UTC
    QList<ListedApp> apps; // in the file's order, each package once
    friend bool operator==(const AppListFile &, const AppListFile &) = default;
};

// The file's bytes for a list (UTF-8, indented, a line end at the end).
QByteArray write_app_list(const AppListFile &list);

// A list from a file's bytes, or the Chinese text of the first problem, naming where it is
// ("第 3 项：…" for an entry, counted from 1). Refused: more than kMaxAppListBytes, not JSON, not an
// object, another format, a version other than kAppListVersion, "apps" missing or not an array, more
// than kMaxAppListEntries entries, an entry that is not an object, a package name that is not of
// Android's form (is_android_package_name), a state other than "removed" and "disabled", a name or
// text member that is not text. A package that comes again is counted once (the first one stays).
// The members maker, model, android, time and name may be absent (empty).
std::variant<AppListFile, QString> read_app_list(const QByteArray &bytes);

// "state" words of the file.
QString wanted_state_key(WantedState state);

// The save dialog's default name: "{model}-{yyyyMMdd}.json", the model's characters that a Windows file
// name cannot hold (and blanks) made "_"; "智慧屏-{yyyyMMdd}.json" when the model is empty.
QString default_app_list_file_name(const QString &model, const QDate &date);

} // namespace korvantis
