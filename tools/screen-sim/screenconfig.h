#pragma once
// What the simulated screen holds at start: its identity and its apps.
// Read from the apps file (JSON, described in README.md) or taken from the built-in default screen.

#include "simauth.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace screensim {

// Commands whose answer can be slowed down, in milliseconds. Keys of the "delays" objects.
inline const QStringList &delayKeys()
{
    static const QStringList keys = {QStringLiteral("dumpsys"), QStringLiteral("path"),    QStringLiteral("pull"),
                                     QStringLiteral("uninstall"), QStringLiteral("install"), QStringLiteral("list")};
    return keys;
}

struct AppConfig {
    QString package;
    std::optional<QString> label; // absent: "nonLocalizedLabel=null" (plain form: no label line)
    qint64 apkSize = 65536;       // size of base.apk
    QStringList splits;           // split names: "config.xhdpi" is served as split_config.xhdpi.apk
    qint64 splitSize = 0;         // size of each split APK; 0 means max(4096, apkSize / 10)
    bool system = false;
    bool emptyLabelLineFirst = false; // the dump has an earlier "nonLocalizedLabel=" with nothing after it
    QHash<QString, int> delays;   // per-command delays for this app, overriding the screen's
    qint64 dumpsysPadding = 0;    // bytes of extra dump lines before the application's own lines
    // Real files served as the app's APKs ("apk_file", "split_files"): absolute paths and their bytes,
    // read once when the apps file is read (copies of the config share them).
    QString apkFile;
    QByteArray apkData;
    QMap<QString, QString> splitFiles; // split name -> path; every name is also in `splits`
    QHash<QString, QByteArray> splitData;

    qint64 effectiveSplitSize() const { return splitSize > 0 ? splitSize : qMax<qint64>(4096, apkSize / 10); }
};

// Faults of a screen, a network or a switched-off device, for testing what a client does with them.
struct FaultConfig {
    bool neverAnswer = false; // the connection is accepted and greeted, but no command is ever answered
    int delayAllMs = 0;       // every command is answered only after this long
    int stopAfter = -1;       // after this many commands the screen is silent for good, as if switched off
    QStringList cutDuring;    // "pull", "push", "install": the first such transfer loses its connection halfway

    bool any() const { return neverAnswer || delayAllMs > 0 || stopAfter >= 0 || !cutDuring.isEmpty(); }
};

inline const QStringList &cutKinds()
{
    static const QStringList kinds = {QStringLiteral("pull"), QStringLiteral("push"), QStringLiteral("install")};
    return kinds;
}

struct ScreenConfig {
    QString productName = QStringLiteral("simscreen");
    QString productModel = QStringLiteral("SimScreen 55");
    QString productDevice = QStringLiteral("simscreen55");
    QHash<QString, int> delays; // screen-wide delays
    QList<AppConfig> apps;      // in listing order
    // Dumps print the label alone at the end of its line, and nothing for an app without one, instead
    // of Android's own line of fields ("labelRes=... nonLocalizedLabel=... icon=... banner=...").
    bool plainLabels = false;
    // Dumps in AOSP's own per-package layout (Android 9 to 14): no label line at all, for any app.
    bool aospDumps = false;
    // Which adbd the screen runs, by Android release: decides the features of the connection banner and
    // so how the client talks to it. One of adbdFeatureSets().
    QString featureSet = QStringLiteral("android9");
    FaultConfig faults;
    // "framework_file": served as /system/framework/framework-res.apk, the APK of the package `android`.
    QString frameworkFile;
    QByteArray frameworkData;
    int linkRateKiB = 0; // "link_rate": the most the screen sends per second, in KiB; 0 for no limit
    AuthConfig auth;     // "auth", "trusted_keys", "forget_keys": whether and how clients must prove their key
};

// The names of the feature sets: "android9" (the default), "android10", "android11".
const QStringList &adbdFeatureSets();
// The features that set offers in the connection banner; empty for an unknown name.
QStringList adbdFeatures(const QString &featureSet);

// About 40 plausible smart-screen apps.
ScreenConfig defaultScreenConfig();

// Adds `count` generated user apps (com.sim.bulk.app00001, ... labelled "批量应用 00001", ...).
void appendBulkApps(ScreenConfig *config, int count);

// Parses the apps file. On error returns nothing and sets *error to a one-line reason. The files it names
// ("apk_file", "split_files", "framework_file") are read here, each once however many apps name it;
// relative paths are taken from `baseDir` (the apps file's folder; empty: the current folder).
std::optional<ScreenConfig> parseScreenConfig(const QByteArray &json, QString *error, const QString &baseDir = {});

// The apps file form of a configuration (parseScreenConfig reads it back unchanged).
QByteArray screenConfigToJson(const ScreenConfig &config);

// A package or split name as Android allows it: letters, digits, '_' and '.', not starting with '.'.
bool isValidPackageName(const QString &name);

// What a hostile screen may report as a package name: anything on one line.
bool isListablePackageName(const QString &name);

} // namespace screensim
