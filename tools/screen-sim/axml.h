#pragma once

// Reader for the compiled ("binary") AndroidManifest.xml found in APK files.
//
// Layout read here (all little-endian): an XML chunk (type 0x0003) holding a string pool chunk
// (0x0001, UTF-8 or UTF-16 strings), optional resource map and namespace chunks, and start-element
// chunks (0x0102) whose attributes point into the string pool. Only what the simulated screen needs is
// extracted: the `package` and `split` attributes of the root `manifest` element and, when it is a plain
// string, the `label` attribute of the `application` element. The input is untrusted: every offset is checked
// and bad input gives an empty result, never a crash.

#include <cstdint>
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace screensim {

struct ManifestInfo {
    QString package;              // empty if the manifest has no readable package attribute
    std::optional<QString> label; // application label, only when given as a literal string
    QString split;                // the split's name for a split APK; empty for a base APK
};

// Nothing when the bytes are not a binary XML document whose root element is `manifest`.
std::optional<ManifestInfo> readBinaryManifest(const QByteArray &axml);

} // namespace screensim

namespace screensim {

// A service, receiver or provider of an app's manifest.
struct ManifestComponent {
    QString name;        // android:name, ".TvInput" or a full class name
    QString permission;  // android:permission; empty: none
    QString action;      // the one intent-filter action (services, receivers); empty: no intent-filter
    QString authorities; // android:authorities (providers only)
    bool operator==(const ManifestComponent &) const = default;
};

// Which activity starts the app from the launcher: MAIN with category LAUNCHER or LEANBACK_LAUNCHER.
enum class LauncherEntry { None, Launcher, Leanback };

// What a manifest says about an app that decides how safe it is to remove.
struct ManifestFacts {
    QString sharedUserId;                   // <manifest android:sharedUserId>; empty: none
    bool persistent = false;                // <application android:persistent="true">
    bool coreApp = false;                   // <manifest coreApp="true">
    std::optional<LauncherEntry> launcher;  // absent: the writer's caller decides; the writer writes none
    bool home = false;                      // .MainActivity also answers MAIN + HOME + DEFAULT
    bool setupWizard = false;               // an activity for DEVICE_INITIALIZATION_WIZARD + SETUP_WIZARD
    QList<ManifestComponent> services, receivers, providers;
    bool operator==(const ManifestFacts &) const = default;
};

// Builds a binary manifest as aapt2 lays it out: <manifest package=... [split=...]> with
// <application android:label=.../> and, from the facts, its activities, services, receivers and providers.
// Used by --make-apk, by the APKs the screen serves for apps with facts, and by tests. Options make the
// reader's less common paths reachable.
struct ManifestWriterOptions {
    bool utf8Pool = false;          // string pool in UTF-8 (aapt2 style) rather than UTF-16
    bool typedValuesOnly = false;   // leave rawValue empty (0xFFFFFFFF) and keep the string in the typed value
    QString split;                  // non-empty: a split APK's manifest, <manifest split="...">
    ManifestFacts facts;
};
// Little-endian 16- and 32-bit values appended, as the binary XML and the ZIP records take them.
void put16(QByteArray &out, std::uint16_t v);
void put32(QByteArray &out, std::uint32_t v);

QByteArray writeBinaryManifest(const QString &package, const std::optional<QString> &label,
                               const ManifestWriterOptions &options = {});

} // namespace screensim
