// A television's packages: the apps-file members of preinstalled, updated, removed, switched-off,
// protected apps and the launcher, and the package manager's commands over them, each answer with
// AOSP's texts, streams and statuses. Every table row is one screen taken through its commands in turn,
// so the state each command leaves is what the next one sees.
#include "screenconfig.h"
#include "screenmodel.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace screensim;

namespace {

// One line typed at the screen and exactly what it must give back. Status defaults to 0 and
// aggregate initialisation leaves err empty, so a successful step with output names only the
// command and out.
struct Step {
    QString command;
    QByteArray out;
    QByteArray err;
    int status = 0;
};
using Steps = QList<Step>;

// Each entry sets one member, or a mix of members, that the rows below rely on. Order matters: the
// expected lists in commands_data follow this order, with com.sim.tv.removed at index 6.
// membersRoundTripAndErrors reads apps.at(1), the video app, as both system and updated.
const QByteArray kTelevision = R"({"apps": [
    {"package": "com.android.tv.launcher", "label": "桌面", "partition": "system/priv", "home": true},
    {"package": "com.sim.tv.video", "label": "视频", "partition": "product", "update_file": true},
    {"package": "com.sim.tv.weather", "label": "天气", "partition": "system"},
    {"package": "com.sim.tv.guard", "partition": "vendor", "protection": "protected"},
    {"package": "com.sim.tv.mdm", "partition": "system", "protection": "admin"},
    {"package": "com.sim.tv.kids", "partition": "system_ext", "protection": "restricted"},
    {"package": "com.sim.tv.removed", "partition": "system", "user_installed": false},
    {"package": "com.sim.tv.off", "partition": "system", "enabled": "disabled"},
    {"package": "com.sim.tv.lazy", "partition": "system", "enabled": "disabled-until-used"},
    {"package": "com.example.own", "label": "Own"}
]})";

// Builds the expected `pm list packages` output: one "package:NAME\n" line per name, in the order
// given. An empty list gives an empty array, which is what a list with no match must print.
QByteArray packages(const QStringList &names)
{
    QByteArray out;
    for (const QString &n : names)
        out += "package:" + n.toUtf8() + '\n';
    return out;
}

// Expected stderr for a refused enable or disable: the message twice, once as the headline and
// once after the exception class, then a fixed three-frame stack. arg fills both %1 places with
// the same message.
QByteArray securityException(const QString &message)
{
    return (u"Security exception: %1\n\njava.lang.SecurityException: %1\n"_s.arg(message)
            + u"\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
              u"\tat com.android.server.pm.PackageManagerService.setApplicationEnabledSetting(PackageManagerService.java)\n"
              u"\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n"_s)
        .toUtf8();
}

} // namespace

// Registers Steps so it can be a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(Steps)

class TestScreenSimPackages : public QObject {
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void membersRoundTripAndErrors();
    void removedAppsKeepTheirFiles();
};

// Each row is a feature set plus steps run in order on one screen. The three lists are derived
// from kTelevision's order so every list step can be written as packages(...).
void TestScreenSimPackages::commands_data()
{
    QTest::addColumn<QString>("features");
    QTest::addColumn<Steps>("steps");
    const QStringList all = {u"com.android.tv.launcher"_s, u"com.sim.tv.video"_s, u"com.sim.tv.weather"_s,
                             u"com.sim.tv.guard"_s, u"com.sim.tv.mdm"_s, u"com.sim.tv.kids"_s, u"com.sim.tv.off"_s,
                             u"com.sim.tv.lazy"_s, u"com.example.own"_s};
    // Inserted at index 6, between kids and off, where it sits in kTelevision; `pm list packages
    // -u` shows it there.
    QStringList withRemoved = all;
    withRemoved.insert(6, u"com.sim.tv.removed"_s);
    QStringList system = withRemoved;
    // Dropping the last name removes com.example.own, the only entry without a partition, which
    // `-s` leaves out.
    system.removeLast();

    // -3 keeps only the partition-less app. -d counts disabled-until-used as disabled. `-e ... tv`
    // drops off and lazy as disabled, and own for lacking "tv". With -f the updated video app
    // shows its /data/app path and the removed app its system path.
    QTest::newRow("lists") << u"android9"_s << Steps{
        {u"pm list packages"_s, packages(all)},
        {u"pm list packages -3"_s, packages({u"com.example.own"_s})},
        {u"pm list packages -s -u"_s, packages(system)},
        {u"pm list packages -d"_s, packages({u"com.sim.tv.off"_s, u"com.sim.tv.lazy"_s})},
        {u"pm list packages -e --user 0 tv"_s,
         packages({u"com.android.tv.launcher"_s, u"com.sim.tv.video"_s, u"com.sim.tv.weather"_s, u"com.sim.tv.guard"_s,
                   u"com.sim.tv.mdm"_s, u"com.sim.tv.kids"_s})},
        {u"pm list packages -u"_s, packages(withRemoved)},
        {u"pm list packages -f -u removed"_s, "package:/system/app/TvRemoved/TvRemoved.apk=com.sim.tv.removed\n"},
        {u"pm list packages -f video"_s, "package:/data/app/com.sim.tv.video-1/base.apk=com.sim.tv.video\n"},
        {u"pm list packages -f -s launcher"_s,
         "package:/system/priv-app/TvLauncher/TvLauncher.apk=com.android.tv.launcher\n"},
    };
    // A plain uninstall of a system app fails. `-k --user 0` only hides it: the list needs -u to
    // show it, path fails with status 1 and no output, yet the file still stats at 65536 bytes.
    // install-existing then brings it back.
    QTest::newRow("removed for the user and brought back") << u"android9"_s << Steps{
        {u"pm uninstall com.sim.tv.weather"_s, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", {}, 1},
        {u"pm uninstall -k --user 0 com.sim.tv.weather"_s, "Success\n"},
        {u"pm list packages weather"_s, {}},
        {u"pm list packages -u weather"_s, packages({u"com.sim.tv.weather"_s})},
        {u"pm path com.sim.tv.weather"_s, {}, {}, 1},
        {u"pm uninstall -k --user 0 com.sim.tv.weather"_s, "Failure [not installed for 0]\n", {}, 1},
        {u"stat -c %s /system/app/TvWeather/TvWeather.apk"_s, "65536\n"},
        {u"cmd package install-existing com.sim.tv.weather"_s, "Package com.sim.tv.weather installed for user: 0\n"},
        {u"pm path com.sim.tv.weather"_s, "package:/system/app/TvWeather/TvWeather.apk\n"},
        // The same line when nothing changed.
        {u"pm install-existing com.sim.tv.weather"_s, "Package com.sim.tv.weather installed for user: 0\n"},
        {u"pm install-existing com.nope"_s,
         "android.content.pm.PackageManager$NameNotFoundException: Package com.nope doesn't exist\n", {}, 1},
    };
    // Uninstalling an updated system app removes only the update. The package stays listed, its
    // path moves to the /product factory copy, and a second uninstall fails like any other system
    // app.
    QTest::newRow("an update goes, the factory copy stays") << u"android9"_s << Steps{
        {u"pm path com.sim.tv.video"_s, "package:/data/app/com.sim.tv.video-1/base.apk\n"},
        {u"cmd package uninstall com.sim.tv.video"_s, "Success\n"},
        {u"pm list packages video"_s, packages({u"com.sim.tv.video"_s})},
        {u"pm path com.sim.tv.video"_s, "package:/product/app/TvVideo/TvVideo.apk\n"},
        {u"pm uninstall com.sim.tv.video"_s, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", {}, 1},
    };
    // Each protection value gets its own failure code, and an unknown option is rejected with
    // status 1. Shell may only use disable-user: plain enable and disable are refused, naming the
    // target state (1 or 2), with status 255. The last step shows no refusal changed the disabled
    // set.
    QTest::newRow("refusals") << u"android9"_s << Steps{
        {u"pm uninstall -k --user 0 com.sim.tv.guard"_s, "Failure [DELETE_FAILED_INTERNAL_ERROR]\n", {}, 1},
        {u"pm uninstall -k --user 0 com.sim.tv.mdm"_s, "Failure [DELETE_FAILED_DEVICE_POLICY_MANAGER]\n", {}, 1},
        {u"pm uninstall --user 0 com.sim.tv.kids"_s, "Failure [DELETE_FAILED_USER_RESTRICTED]\n", {}, 1},
        {u"pm uninstall --user 0 com.nope"_s, "Failure [not installed for 0]\n", {}, 1},
        {u"pm uninstall -x com.sim.tv.kids"_s, "Error: Unknown option: -x\n", {}, 1},
        {u"pm disable-user --user 0 com.sim.tv.guard"_s, {},
         securityException(u"Cannot disable a protected package: com.sim.tv.guard"_s), 255},
        {u"pm enable com.sim.tv.off"_s, {},
         securityException(u"Shell cannot change component state for com.sim.tv.off/null to 1"_s), 255},
        {u"pm disable com.sim.tv.weather"_s, {},
         securityException(u"Shell cannot change component state for com.sim.tv.weather/null to 2"_s), 255},
        {u"pm list packages -d"_s, packages({u"com.sim.tv.off"_s, u"com.sim.tv.lazy"_s})},
    };
    // A user-disabled app is listed under -d and still in the plain list. enable clears it,
    // default-state resets it, and disable-user without a name prints to stderr with status 1.
    QTest::newRow("switched off and on") << u"android9"_s << Steps{
        {u"pm disable-user --user 0 com.sim.tv.weather"_s, "Package com.sim.tv.weather new state: disabled-user\n"},
        {u"pm list packages -d weather"_s, packages({u"com.sim.tv.weather"_s})},
        {u"pm list packages weather"_s, packages({u"com.sim.tv.weather"_s})},
        {u"pm enable com.sim.tv.weather"_s, "Package com.sim.tv.weather new state: enabled\n"},
        {u"pm list packages -d weather"_s, {}},
        {u"pm default-state com.sim.tv.weather"_s, "Package com.sim.tv.weather new state: default\n"},
        {u"pm disable-user"_s, {}, "Error: no package or component specified\n", 1},
    };
    // An unknown package is an IllegalArgumentException with status 255; on android9 the heading
    // says "dumping".
    QTest::newRow("unknown package, Android 9") << u"android9"_s << Steps{
        {u"pm enable com.nope"_s, {},
         "\nException occurred while dumping:\njava.lang.IllegalArgumentException: Unknown package: com.nope\n"
         "\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
         "\tat com.android.server.pm.PackageManagerService.setApplicationEnabledSetting(PackageManagerService.java)\n"
         "\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n",
         255},
    };
    // The same failure on android11, whose heading says "executing" instead of "dumping".
    QTest::newRow("unknown package, Android 11") << u"android11"_s << Steps{
        {u"pm disable-user com.nope"_s, {},
         "\nException occurred while executing:\njava.lang.IllegalArgumentException: Unknown package: com.nope\n"
         "\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
         "\tat com.android.server.pm.PackageManagerService.setApplicationEnabledSetting(PackageManagerService.java)\n"
         "\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n",
         255},
    };
    const QString home = u"cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME"_s;
    // The HOME query names the launcher while it is enabled. After disable-user the same query
    // finds nothing, so a disabled home app is not resolved.
    QTest::newRow("the launcher") << u"android10"_s << Steps{
        {home, "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
               "com.android.tv.launcher/.MainActivity\n"},
        {u"pm disable-user com.android.tv.launcher"_s, "Package com.android.tv.launcher new state: disabled-user\n"},
        {home, "No activity found\n"},
    };
    // An app with no partition, once uninstalled for the user, is gone entirely: even -u does not
    // list it, and install-existing cannot find it, unlike the weather app in the earlier row.
    QTest::newRow("the user's own app goes for good") << u"android11"_s << Steps{
        {u"pm uninstall --user 0 com.example.own"_s, "Success\n"},
        {u"pm list packages -u own"_s, {}},
        {u"cmd package install-existing com.example.own"_s,
         "android.content.pm.PackageManager$NameNotFoundException: Package com.example.own doesn't exist\n", {}, 1},
    };
}

// Every row parses kTelevision afresh and builds its own ScreenModel, so rows share no state,
// while a row's steps all run on one model.
void TestScreenSimPackages::commands()
{
    QFETCH(QString, features);
    QFETCH(Steps, steps);
    QString error;
    std::optional<ScreenConfig> config = parseScreenConfig(kTelevision, &error);
    QVERIFY2(config, qPrintable(error));
    // Set after parsing, so one apps file serves rows for every Android version.
    config->featureSet = features;
    ScreenModel model(*config);
    for (const Step &step : steps) {
        const ShellResult r = model.planLine(step.command).result;
        // out, err and status are checked together; on failure the message shows the command with
        // what the model actually gave.
        QVERIFY2(r.out == step.out && r.err == step.err && r.status == step.status,
                 qPrintable(u"%1\n  out: %2\n  err: %3\n  status: %4"_s.arg(step.command, QString::fromUtf8(r.out),
                                                                         QString::fromUtf8(r.err))
                                .arg(r.status)));
    }
}

// Serialising and reparsing must give identical JSON, so no member is lost or reshaped in either
// direction.
void TestScreenSimPackages::membersRoundTripAndErrors()
{
    QString error;
    const std::optional<ScreenConfig> config = parseScreenConfig(kTelevision, &error);
    QVERIFY2(config, qPrintable(error));
    const std::optional<ScreenConfig> again = parseScreenConfig(screenConfigToJson(*config), &error);
    QVERIFY2(again, qPrintable(error));
    QCOMPARE(screenConfigToJson(*again), screenConfigToJson(*config));
    // Index 1 is com.sim.tv.video: its partition makes it a system app and update_file makes it
    // updated.
    QVERIFY(config->apps.at(1).system);
    QVERIFY(config->apps.at(1).updated);

    // Each entry breaks exactly one member, and the error must name that member. "data" is not an
    // allowed partition, update_file needs a partition, and home and user_installed must be
    // booleans.
    const QList<std::pair<QByteArray, QString>> bad = {
        {R"([{"package": "a.b", "partition": "data"}])", u"\"partition\" is one of"_s},
        {R"([{"package": "a.b", "update_file": true}])", u"needs a \"partition\""_s},
        {R"([{"package": "a.b", "enabled": "off"}])", u"\"enabled\" is one of"_s},
        {R"([{"package": "a.b", "protection": "yes"}])", u"\"protection\" is one of"_s},
        {R"([{"package": "a.b", "home": 1}])", u"\"home\" must be true or false"_s},
        {R"([{"package": "a.b", "user_installed": "no"}])", u"\"user_installed\" must be true or false"_s},
    };
    for (const auto &[json, words] : bad) {
        QVERIFY(!parseScreenConfig(json, &error));
        QVERIFY2(error.contains(words), qPrintable(error));
    }
}

// readFile returns an optional; dereferencing here relies on a fresh model having both the update
// and the factory copy.
void TestScreenSimPackages::removedAppsKeepTheirFiles()
{
    QString error;
    ScreenModel model(*parseScreenConfig(kTelevision, &error));
    const QString factory = u"/product/app/TvVideo/TvVideo.apk"_s;
    const QByteArray update = *model.readFile(u"/data/app/com.sim.tv.video-1/base.apk"_s, &error);
    const QByteArray original = *model.readFile(factory, &error);
    // Both copies start with the ZIP local-file header yet differ, so the checks below can tell
    // which one is read.
    QVERIFY(update != original);
    QVERIFY(update.startsWith("PK\x03\x04") && original.startsWith("PK\x03\x04"));
    // Only the video app lives on the product partition.
    QCOMPARE(model.planLine(u"ls /product/app"_s).result.out, QByteArray("TvVideo\n"));

    // Removed for the user, and its update gone: the files are the factory copy's, still readable.
    model.planLine(u"pm uninstall -k --user 0 com.sim.tv.video"_s);
    // Removing for the user leaves the update's file in place and readable.
    QCOMPARE(*model.readFile(u"/data/app/com.sim.tv.video-1/base.apk"_s, &error), update);
    model.planLine(u"pm install-existing com.sim.tv.video"_s);
    // After a reinstall, a full uninstall drops the update: its file no longer reads, while the
    // factory copy is unchanged.
    model.planLine(u"pm uninstall com.sim.tv.video"_s);
    QVERIFY(!model.readFile(u"/data/app/com.sim.tv.video-1/base.apk"_s, &error));
    QCOMPARE(*model.readFile(factory, &error), original);
    // Brought back after its update went: the factory copy is what the screen names.
    model.planLine(u"pm install-existing com.sim.tv.video"_s);
    // Reinstalled without its update, the package names only the factory path.
    QCOMPARE(model.apkPaths(u"com.sim.tv.video"_s), QStringList{factory});
}

QTEST_GUILESS_MAIN(TestScreenSimPackages)
#include "test_screensim_packages.moc"
