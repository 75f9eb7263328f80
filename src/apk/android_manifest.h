#pragma once

// The names an app gives itself in its compiled AndroidManifest.xml (Android's binary XML): the package
// and the label attributes that decide what the screen's launcher shows. The bytes come from the screen
// and are trusted in nothing: every chunk passes resources::chunk_at() before a field of it is read, string
// indexes and lengths are checked against their pool, attribute arrays against the chunk that holds them,
// nesting is capped and every step of the walk advances. A file that does not add up is refused whole.

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace korvantis {

// The value of a label attribute: none; a literal text (a string value, or a raw value string); or a
// reference to a resource (a reference value with a non-zero id; a dynamic reference counts as one).
struct ManifestLabel {
    enum class Kind { None, Literal, Reference };
    Kind kind = Kind::None;
    QString text;         // Literal: the text as written, not yet cleaned (see plain_label())
    std::uint32_t id = 0; // Reference: the resource id
};

// What an app declares of its part in the system, as far as it matters for taking the app away.
struct ManifestFacts {
    QString shared_user_id;      // <manifest android:sharedUserId>, e.g. "android.uid.system"
    bool core_app = false;       // <manifest coreApp="true">: started even in the system's minimal mode
    bool persistent = false;     // <application android:persistent="true">: kept running by the system
    bool home = false;           // an activity for android.intent.category.HOME (a home screen)
    bool setup_wizard = false;   // an activity for the first-start setup (DEVICE_INITIALIZATION_WIZARD or
                                 // category SETUP_WIZARD)
    // The bind permissions of its services that the system binds to, short ("BIND_TV_INPUT"), each once,
    // in kBoundServicePermissions' order.
    QStringList bound_services;
    bool device_admin = false;   // a receiver guarded by BIND_DEVICE_ADMIN
    // Its providers' authorities (each as written, ";" between several), at most kMaxAuthorities.
    QStringList authorities;

    friend bool operator==(const ManifestFacts &, const ManifestFacts &) = default;
};

// The service permissions that ManifestFacts::bound_services knows, short, in order.
inline constexpr const char16_t *kBoundServicePermissions[] = {
    u"BIND_TV_INPUT",          u"BIND_INPUT_METHOD",   u"BIND_ACCESSIBILITY_SERVICE",
    u"BIND_VOICE_INTERACTION", u"BIND_DREAM_SERVICE", u"BIND_WALLPAPER",
    u"BIND_NOTIFICATION_LISTENER_SERVICE", u"BIND_TV_INTERACTIVE_APP",
};
inline constexpr int kMaxAuthorities = 16;
inline constexpr int kMaxAuthorityLength = 200;

struct ManifestNames {
    QString package;           // <manifest package="...">; empty when absent
    ManifestLabel application; // <application android:label>
    ManifestLabel launcher;    // the label of the first launcher activity that has a label of its own
    bool has_launcher = false; // whether any launcher activity or activity-alias exists
    ManifestFacts facts;
};

// Largest manifest read; anything bigger is refused (real ones are a few hundred kilobytes at most).
inline constexpr qsizetype kMaxManifestBytes = qsizetype(8) << 20;
// Deepest element nesting read; a real manifest nests about six deep.
inline constexpr int kMaxManifestDepth = 256;

// Reads the names from the bytes of a compiled AndroidManifest.xml.
//
// Elements are known by name alone, as Android's package parser knows them: the root <manifest>, its
// <application>, that one's <activity> and <activity-alias> children. A launcher activity is one of these
// with an <intent-filter> child that holds an <action android:name="android.intent.action.MAIN"> and a
// <category android:name> of "android.intent.category.LAUNCHER" or "...LEANBACK_LAUNCHER". Attributes are
// known by their resource id through the file's resource map (android:label 0x01010001, android:name
// 0x01010003) and, for a name without a map entry, by the name string with the android namespace, as
// ResXMLParser does; "package" is the attribute of that name without a namespace. Only the first
// <manifest> root and its first <application> count. The facts come from the same walk: the manifest's
// sharedUserId (0x0101000b) and coreApp (no namespace), the application's persistent (0x0101000d, a
// boolean or the text "true"), the intent filters' actions and categories, the permission (0x01010006) of
// its <service> and <receiver> children and the authorities (0x01010018) of its <provider> children.
//
// Nothing when the bytes are not a well-formed binary XML: empty or over kMaxManifestBytes, not an XML
// chunk, a chunk that fails the gate, a string pool that does not check out, no string pool before the
// first element, an element whose attributes leave it, nesting beyond kMaxManifestDepth. A string index
// out of its pool reads as no string (as on Android, which then sees no such name or value).
std::optional<ManifestNames> read_manifest_names(QByteArrayView axml);

} // namespace korvantis
