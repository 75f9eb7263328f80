// The apps file and the built-in screen, read into a ScreenConfig.

#include "screenconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

// 512 MiB, that is 536,870,912 bytes. It caps the bytes FileLoader reads for any one file, and the
// "apk_size", "split_size" and "dumpsys_padding" values too. The caps are inclusive, so exactly
// this many bytes passes.
constexpr qint64 kMaxApkSize = 512LL * 1024 * 1024;
// Ten minutes. This is the upper bound for each named delay, for "delay_all", and for
// "process_cost_ms" and "service_cost_ms".
constexpr int kMaxDelayMs = 600'000;
// 10,485,760 KiB per second. It still fits in an int, so the int round trip that checks
// "link_rate" stays in range.
constexpr int kMaxLinkRateKiB = 10 * 1024 * 1024;
// Upper bound on the length of "serial" and "android_id" in QChars. A 64-character value passes; a
// 65-character one fails.
constexpr qsizetype kMaxIdentityLength = 64;

// "serial" and "android_id": printable ASCII without blanks, so that a tool can take either as one word.
bool readIdentity(const QJsonObject &root, const QString &key, QString *target, QString *error)
{
    // When the key is absent, *target is left as the caller set it, so ScreenConfig's own value
    // stands.
    const QJsonValue v = root.value(key);
    if (v.isUndefined())
        return true;
    // The text is taken before the type is checked. A non-string converts to no text, so it is the
    // isString test below that rejects it, not the character test.
    const QString text = v.toString();
    const bool printable =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
    if (!v.isString() || !printable || text.size() > kMaxIdentityLength) {
        *error = u"\"%1\" must be a string of printable ASCII without blanks, at most %2 characters"_s.arg(key)
                     .arg(kMaxIdentityLength);
        return false;
    }
    *target = text;
    return true;
}

// Reads the files that an apps file names, each path once.
class FileLoader {
public:
    // An empty base directory falls back to the process's working directory as it is when the
    // loader is built. Every relative file name in one parse is resolved against this one
    // directory.
    explicit FileLoader(QString baseDir) : m_base(baseDir.isEmpty() ? QDir::currentPath() : std::move(baseDir)) {}

    // The file's absolute path and bytes; nothing with *error set when it cannot be read.
    std::optional<std::pair<QString, QByteArray>> load(const QJsonValue &value, const QString &where, QString *error)
    {
        // Rejects non-strings and empty strings alike, before any path is built. On failure *error
        // names the member through "where".
        if (!value.isString() || value.toString().isEmpty()) {
            *error = where + u" must be a file name"_s;
            return std::nullopt;
        }
        // absoluteFilePath keeps absolute names as given and joins relative ones to m_base.
        // cleanPath then collapses "." and "..", so "a/../x.apk" and "x.apk" become the same cache
        // key.
        const QString path = QDir::cleanPath(QDir(m_base).absoluteFilePath(value.toString()));
        // A path seen before returns its cached bytes without touching the disk again. So an
        // "apk_file" and an "update_file" naming the same file are read once, and both see
        // identical bytes.
        if (auto it = m_loaded.constFind(path); it != m_loaded.cend())
            return std::pair{path, *it};
        QFile f(path);
        // The directory case is checked separately so the message says "Is a directory" instead of
        // whatever open() reports. QFileInfo is asked twice, once for the test and once for the
        // text.
        if (QFileInfo(path).isDir() || !f.open(QIODevice::ReadOnly)) {
            *error = u"%1: cannot read %2: %3"_s.arg(where, path, QFileInfo(path).isDir() ? u"Is a directory"_s
                                                                                         : f.errorString());
            return std::nullopt;
        }
        // The size is checked after opening but before readAll. An oversized file is therefore
        // never read into memory.
        if (f.size() > kMaxApkSize) {
            *error = u"%1: %2 is larger than %3 bytes"_s.arg(where, path).arg(kMaxApkSize);
            return std::nullopt;
        }
        const QByteArray bytes = f.readAll();
        // Only successful reads are cached. A failing path is tried again on each later reference,
        // and each failure reports its own "where".
        m_loaded.insert(path, bytes);
        return std::pair{path, bytes};
    }

private:
    // Absolute base directory, fixed at construction.
    QString m_base;
    // Cleaned absolute path to file bytes. It lives as long as the loader, which parseScreenConfig
    // keeps for one parse.
    QHash<QString, QByteArray> m_loaded;
};

// Builds one entry of the built-in list. Members not passed here keep AppConfig's defaults;
// defaultScreenConfig sets the rest in its second pass.
AppConfig app(const QString &package, const std::optional<QString> &label, qint64 size, bool system)
{
    AppConfig a;
    a.package = package;
    a.label = label;
    a.apkSize = size;
    a.system = system;
    return a;
}

bool readDelays(const QJsonValue &value, QHash<QString, int> *out, QString *error, const QString &where)
{
    // A missing or null "delays" means no delays. *out is only inserted into, never cleared, so
    // entries already present stay unless the same key replaces them.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject()) {
        *error = u"%1: \"delays\" must be an object"_s.arg(where);
        return false;
    }
    const QJsonObject obj = value.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // Each key must appear in delayKeys(). The first unknown key ends the whole parse, and its
        // error lists the known ones.
        if (!delayKeys().contains(it.key())) {
            *error = u"%1: unknown delay \"%2\" (known: %3)"_s.arg(where, it.key(), delayKeys().join(u", "));
            return false;
        }
        const double ms = it.value().toDouble(-1);
        // The range is tested before the qint64 cast, so the cast never overflows. The round trip
        // rejects fractions: 1.5 casts to 1, and 1.0 is not 1.5.
        if (!it.value().isDouble() || ms < 0 || ms > kMaxDelayMs || ms != double(qint64(ms))) {
            *error = u"%1: delay \"%2\" must be a whole number of milliseconds 0..%3"_s.arg(where, it.key())
                         .arg(kMaxDelayMs);
            return false;
        }
        // Exact, because ms is whole and at most 600,000.
        out->insert(it.key(), int(ms));
    }
    return true;
}

bool readFaults(const QJsonValue &value, FaultConfig *out, QString *error)
{
    // Absent or null leaves *out as the caller set it, so no faults are switched on by the parse.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject()) {
        *error = u"\"faults\" must be an object"_s;
        return false;
    }
    const QJsonObject obj = value.toObject();
    // Reads the member by key, not from the loop's iterator. It writes *target only once every
    // test has passed, so a rejected value never reaches FaultConfig.
    auto whole = [&](const QString &key, int max, int *target) {
        const QJsonValue v = obj.value(key);
        if (v.isUndefined())
            return true;
        // The `||` chain tests the range before int() runs, keeping the cast in range. The round
        // trip rejects fractions: 2.5 becomes 2, and 2.0 is not 2.5.
        if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > max || v.toDouble() != double(int(v.toDouble()))) {
            *error = u"faults: \"%1\" must be a whole number 0..%2"_s.arg(key).arg(max);
            return false;
        }
        *target = v.toInt();
        return true;
    };
    // Every member is visited so unknown names are caught. QJsonObject iterates its keys in sorted
    // order, so with several bad members the error names the alphabetically first.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const QString key = it.key();
        if (key == u"never_answer") {
            if (!it.value().isBool()) {
                *error = u"faults: \"never_answer\" must be true or false"_s;
                return false;
            }
            // Must be a JSON boolean; the number 1 or the string "true" is rejected.
            out->neverAnswer = it.value().toBool();
        } else if (key == u"delay_all") {
            if (!whole(key, kMaxDelayMs, &out->delayAllMs))
                return false;
        } else if (key == u"stop_after") {
            // "stop_after" accepts 0 through 1,000,000. Zero is a valid value here, and
            // screenConfigToJson writes it back.
            if (!whole(key, 1'000'000, &out->stopAfter))
                return false;
        } else if (key == u"cut_during") {
            if (!it.value().isArray()) {
                *error = u"faults: \"cut_during\" must be a list"_s;
                return false;
            }
            // Each entry must be a string listed in cutKinds(). Entries are appended in the given
            // order without removing duplicates, so ["x","x"] adds two.
            for (const QJsonValue &k : it.value().toArray()) {
                if (!cutKinds().contains(k.toString())) {
                    *error = u"faults: \"cut_during\" lists transfers, of %1"_s.arg(cutKinds().join(u", "));
                    return false;
                }
                // Appends to whatever out->cutDuring already holds instead of replacing it.
                out->cutDuring.append(k.toString());
            }
        } else {
            *error = u"faults: unknown fault \"%1\""_s.arg(key);
            return false;
        }
    }
    return true;
}

// The members of a television's package: where it lives, whether it was updated, removed for the
// user, switched off, protected, the launcher.
bool readTelevisionMembers(const QJsonObject &o, AppConfig *a, FileLoader &files, const QString &where,
                           QString *error)
{
    // A "partition" also forces a->system to true. parseScreenConfig calls this after reading
    // "system", so "system": false together with a partition still ends up a system app.
    if (const QJsonValue v = o.value(u"partition"_s); !v.isUndefined()) {
        if (!partitionNames().contains(v.toString())) {
            *error = where + u": \"partition\" is one of %1"_s.arg(partitionNames().join(u", "));
            return false;
        }
        a->partition = v.toString();
        a->system = true;
    }
    if (const QJsonValue v = o.value(u"update_file"_s); !v.isUndefined()) {
        // An update needs a partition. Because "partition" is read just above from the same
        // object, the order of members in the JSON does not matter.
        if (a->partition.isEmpty()) {
            *error = where + u": \"update_file\" needs a \"partition\" (only a preinstalled app is updated)"_s;
            return false;
        }
        // A boolean marks the app updated, or not, without any file. A string is loaded through
        // the shared FileLoader, which also marks it updated.
        if (v.isBool()) {
            a->updated = v.toBool();
        } else {
            const auto loaded = files.load(v, where + u": \"update_file\""_s, error);
            if (!loaded)
                return false;
            a->updated = true;
            // Takes the cleaned absolute path and the bytes together. screenConfigToJson writes
            // back only the path.
            std::tie(a->updateFile, a->updateData) = *loaded;
        }
    }
    // Each pair is a JSON key and the member it fills. The same pattern of absent skips,
    // non-boolean fails recurs in the functions below.
    for (const auto &[key, target] : {std::pair{u"user_installed"_s, &a->userInstalled}, std::pair{u"home"_s, &a->home}}) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            continue;
        if (!v.isBool()) {
            *error = where + u": \"%1\" must be true or false"_s.arg(key);
            return false;
        }
        *target = v.toBool();
    }
    if (const QJsonValue v = o.value(u"enabled"_s); !v.isUndefined()) {
        // Stores the position in enabledStateNames(): "default" gives 0, "disabled" gives 2. A
        // value that is not listed gives -1, which the next test catches. screenConfigToJson turns
        // the index back into the name.
        a->enabledState = int(enabledStateNames().indexOf(v.toString()));
        if (a->enabledState < 0) {
            *error = where + u": \"enabled\" is one of %1"_s.arg(enabledStateNames().join(u", "));
            return false;
        }
    }
    if (const QJsonValue v = o.value(u"protection"_s); !v.isUndefined()) {
        // Built once, on first use, and shared by every later call.
        static const QStringList kinds = {u"protected"_s, u"admin"_s, u"restricted"_s};
        if (!kinds.contains(v.toString())) {
            *error = where + u": \"protection\" is one of %1"_s.arg(kinds.join(u", "));
            return false;
        }
        a->protection = v.toString();
    }
    return true;
}

// Length bound for each manifest member value, in QChars.
constexpr qsizetype kMaxManifestText = 255;
// Maximum number of entries in each of "services", "receivers" and "providers".
constexpr qsizetype kMaxComponents = 64;

// Printable ASCII without blanks: what a manifest's names, permissions, actions and authorities are made of.
bool isManifestWord(const QString &text)
{
    // Uses the same character rule as readIdentity, but requires at least one character and allows
    // up to 255.
    return !text.isEmpty() && text.size() <= kMaxManifestText
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

// A class name, ".TvInput" or "com.sim.tv.TvInput" (inner classes with '$').
bool isClassName(const QString &text)
{
    // isLetterOrNumber would accept non-ASCII letters, but isManifestWord has already limited the
    // text to ASCII. ".TvInput" and "Outer$Inner" pass; a lone "." and "a-b" fail.
    return isManifestWord(text) && text != u"." && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$';
           });
}

// "services", "receivers", "providers": lists of {"name", "permission", "action" | "authorities"}.
bool readComponents(const QJsonObject &o, const QString &key, QList<ManifestComponent> *out, const QString &where,
                    QString *error)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return true;
    // Providers carry "authorities" as their third member; services and receivers carry "action".
    // Every later check uses this choice.
    const bool provider = key == u"providers";
    const QString third = provider ? u"authorities"_s : u"action"_s;
    // The list length is checked before any item, so a 65-entry list fails without its items being
    // looked at.
    if (!v.isArray() || v.toArray().size() > kMaxComponents) {
        *error = where + u": \"%1\" must be a list of at most %2 objects"_s.arg(key).arg(kMaxComponents);
        return false;
    }
    for (const QJsonValue &item : v.toArray()) {
        // The same prefix serves every item, so a message names the list but not which entry
        // failed.
        const QString at = where + u": each of \"%1\""_s.arg(key);
        if (!item.isObject()) {
            *error = at + u" must be an object with \"name\", \"permission\", \"%1\""_s.arg(third);
            return false;
        }
        const QJsonObject c = item.toObject();
        for (auto it = c.begin(); it != c.end(); ++it) {
            // Only "name", "permission" and the list's third member are allowed. A service with
            // "authorities", for example, is an unknown member.
            if (it.key() != u"name" && it.key() != u"permission" && it.key() != third) {
                *error = at + u": unknown member \"%1\" (known: name, permission, %2)"_s.arg(it.key(), third);
                return false;
            }
            // Each member that is present must be a manifest word. A non-string fails because
            // toString gives it no characters to pass the non-empty test.
            if (!isManifestWord(it.value().toString())) {
                *error = at + u": \"%1\" must be printable ASCII without blanks, 1..%2 characters"_s.arg(it.key())
                                  .arg(kMaxManifestText);
                return false;
            }
        }
        ManifestComponent m;
        // Absent members read as empty strings. componentsToJson leaves empty members out, so a
        // missing "permission" stays missing when written back.
        m.name = c.value(u"name"_s).toString();
        m.permission = c.value(u"permission"_s).toString();
        (provider ? m.authorities : m.action) = c.value(third).toString();
        // This makes "name" required in effect: an absent name is empty, and isClassName rejects
        // it.
        if (!isClassName(m.name)) {
            *error = at + u": \"name\" must be a class name such as \".TvInput\""_s;
            return false;
        }
        // "authorities" is required for providers; "action" stays optional for services and
        // receivers.
        if (provider && m.authorities.isEmpty()) {
            *error = at + u": \"authorities\" is required"_s;
            return false;
        }
        out->append(m);
    }
    return true;
}

// What the app's manifest says: its shared user, whether it is persistent or a core app, its launcher,
// setup wizard, services, receivers and providers.
bool readManifestMembers(const QJsonObject &o, AppConfig *a, const QString &where, QString *error)
{
    // Writes go straight into a->manifest through this reference.
    ManifestFacts &f = a->manifest;
    if (const QJsonValue v = o.value(u"shared_user_id"_s); !v.isUndefined()) {
        const QString id = v.toString();
        // Must pass isValidPackageName, contain at least one dot, and be at most 128 characters.
        // "android" alone fails for lack of a dot.
        if (!v.isString() || !isValidPackageName(id) || !id.contains(u'.') || id.size() > 128) {
            *error = where + u": \"shared_user_id\" must be a name such as \"android.uid.system\", at most 128 characters"_s;
            return false;
        }
        f.sharedUserId = id;
    }
    for (const auto &[key, target] : {std::pair{u"persistent"_s, &f.persistent}, std::pair{u"core_app"_s, &f.coreApp},
                                      std::pair{u"setup_wizard"_s, &f.setupWizard}}) {
        const QJsonValue v = o.value(key);
        if (v.isUndefined())
            continue;
        if (!v.isBool()) {
            *error = where + u": \"%1\" must be true or false"_s.arg(key);
            return false;
        }
        *target = v.toBool();
    }
    // true maps to Launcher, false to None, and the string "leanback" to Leanback. Absence leaves
    // f.launcher untouched; screenConfigToJson writes it only when it holds a value.
    if (const QJsonValue v = o.value(u"launcher"_s); !v.isUndefined()) {
        if (v.isBool()) {
            f.launcher = v.toBool() ? LauncherEntry::Launcher : LauncherEntry::None;
        } else if (v.toString() == u"leanback") {
            f.launcher = LauncherEntry::Leanback;
        } else {
            *error = where + u": \"launcher\" must be true, false or \"leanback\""_s;
            return false;
        }
    }
    // The `&&` stops at the first failing list. Services are therefore checked and reported before
    // receivers, and receivers before providers.
    return readComponents(o, u"services"_s, &f.services, where, error)
        && readComponents(o, u"receivers"_s, &f.receivers, where, error)
        && readComponents(o, u"providers"_s, &f.providers, where, error);
}

// The inverse of readComponents. "name" is always written; every other member is written only when
// non-empty.
QJsonArray componentsToJson(const QList<ManifestComponent> &components)
{
    QJsonArray list;
    for (const ManifestComponent &c : components) {
        QJsonObject o{{u"name"_s, c.name}};
        if (!c.permission.isEmpty())
            o.insert(u"permission"_s, c.permission);
        if (!c.action.isEmpty())
            o.insert(u"action"_s, c.action);
        if (!c.authorities.isEmpty())
            o.insert(u"authorities"_s, c.authorities);
        list.append(o);
    }
    return list;
}

// Writes each delay as a JSON number under its own key, the form readDelays accepts.
QJsonObject delaysToJson(const QHash<QString, int> &delays)
{
    QJsonObject obj;
    for (auto it = delays.begin(); it != delays.end(); ++it)
        obj.insert(it.key(), it.value());
    return obj;
}

} // namespace

// The order here is the meaning of AppConfig::enabledState. Index 0, "default", is the one
// screenConfigToJson leaves out, so entries must not be reordered.
const QStringList &enabledStateNames()
{
    static const QStringList names = {u"default"_s, u"enabled"_s, u"disabled"_s, u"disabled-user"_s,
                                      u"disabled-until-used"_s};
    return names;
}

// The values "partition" accepts. Any of them makes the app a system app in readTelevisionMembers.
const QStringList &partitionNames()
{
    static const QStringList names = {u"system"_s, u"system/priv"_s, u"product"_s, u"vendor"_s, u"system_ext"_s};
    return names;
}

// The values "features" accepts. Each is also a branch in adbdFeatures.
const QStringList &adbdFeatureSets()
{
    static const QStringList names = {u"android9"_s, u"android10"_s, u"android11"_s};
    return names;
}

// The sets build on each other: "android9" gives 5 features, "android10" gives 8, "android11"
// gives 9. Any other name yields an empty list.
QStringList adbdFeatures(const QString &featureSet)
{
    // Android 9's adbd. Later releases add the features below; of those, only what changes how a client
    // talks to a screen is offered here (no apex, remount_shell or track_app; no compression).
    QStringList f = {u"shell_v2"_s, u"cmd"_s, u"stat_v2"_s, u"fixed_push_mkdir"_s, u"fixed_push_symlink_timestamp"_s};
    // Returning early here is what keeps the later additions out of the older sets.
    if (featureSet == u"android9")
        return f;
    // Appended after the base five, so a list keeps the older features first.
    f += {u"ls_v2"_s, u"abb"_s, u"abb_exec"_s};
    if (featureSet == u"android10")
        return f;
    f += {u"sendrecv_v2"_s};
    if (featureSet == u"android11")
        return f;
    return {};
}

// Only ASCII letters, digits, '_' and '.' are allowed, with no leading dot and at most 255
// characters. This stricter rule covers split names and shared user ids.
bool isValidPackageName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'.') || name.size() > 255)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (!((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_'
              || u == u'.'))
            return false;
    }
    return true;
}

// Package names only need to be non-empty and contain no CR, LF or NUL. Spaces and non-ASCII
// letters pass, which keeps each name to one line of a listing.
bool isListablePackageName(const QString &name)
{
    return !name.isEmpty() && !name.contains(u'\n') && !name.contains(u'\r') && !name.contains(QChar(0));
}

// Adds generated non-system apps of 20,000 bytes each after the apps already listed. A count of
// zero or less adds nothing.
void appendBulkApps(ScreenConfig *config, int count)
{
    for (int i = 1; i <= count; ++i) {
        // Pads to at least five digits: 7 becomes "00007", so the package is
        // "com.sim.bulk.app00007". 100000 has six digits and is not cut.
        const QString n = u"%1"_s.arg(i, 5, 10, QChar(u'0'));
        config->apps.append(app(u"com.sim.bulk.app"_s + n, u"批量应用 "_s + n, 20'000, false));
    }
}

ScreenConfig defaultScreenConfig()
{
    // Starts from a default ScreenConfig, so device names, identity and faults are whatever
    // ScreenConfig itself holds.
    ScreenConfig c;
    // Listing order is deliberately not label order, and system and user apps are mixed, as on a real screen.
    c.apps = {
        app(u"com.sim.tv.launcher"_s, u"桌面"_s, 1'800'000, true),
        app(u"com.example.videoplayer"_s, u"视频"_s, 1'450'000, false),
        app(u"android"_s, u"Android System"_s, 900'000, true),
        app(u"com.sim.tv.settings"_s, u"设置"_s, 1'200'000, true),
        app(u"com.example.musicbox"_s, u"Music Box"_s, 640'000, false),
        app(u"com.sim.tv.systemui"_s, u"系统界面"_s, 1'100'000, true),
        app(u"com.example.karaoke"_s, u"K歌 (TV版)"_s, 980'000, false),
        app(u"com.sim.tv.service.core"_s, std::nullopt, 48'000, true),
        app(u"com.sim.tv.inputmethod"_s, u"输入法"_s, 720'000, true),
        app(u"com.example.fitness"_s, u"健身课堂"_s, 530'000, false),
        app(u"com.sim.tv.filemanager"_s, u"文件管理"_s, 410'000, true),
        app(u"com.example.gamehub"_s, u"游戏大厅"_s, 1'300'000, false),
        app(u"com.sim.tv.mediacenter"_s, u"媒体中心"_s, 860'000, true),
        app(u"com.example.kids.cartoon"_s, u"少儿动画"_s, 770'000, false),
        app(u"com.sim.tv.appstore"_s, u"应用市场"_s, 1'650'000, true),
        app(u"com.example.news"_s, u"新闻早知道"_s, 350'000, false),
        app(u"com.sim.tv.update"_s, u"系统更新"_s, 260'000, true),
        app(u"com.example.browser"_s, u"Browser"_s, 1'950'000, false),
        app(u"com.sim.tv.screencast"_s, u"无线投屏"_s, 690'000, true),
        app(u"com.example.cloudphotos"_s, u"云相册"_s, 450'000, false),
        app(u"com.sim.tv.voiceassistant"_s, u"语音助手"_s, 1'020'000, true),
        app(u"com.example.livetv"_s, u"直播 TV"_s, 880'000, false),
        app(u"com.sim.tv.bluetooth"_s, u"Bluetooth"_s, 150'000, true),
        app(u"com.example.radio"_s, u"FM Radio"_s, 120'000, false),
        app(u"com.sim.tv.packageinstaller"_s, u"软件包安装程序"_s, 300'000, true),
        app(u"com.example.cookbook"_s, u"美食菜谱"_s, 560'000, false),
        app(u"com.sim.tv.providers.media"_s, u"Media Storage"_s, 95'000, true),
        app(u"com.example.speedtest"_s, u"网速测试"_s, 64'000, false),
        app(u"com.sim.tv.keychain"_s, u"Key Chain"_s, 40'000, true),
        app(u"com.example.chess"_s, u"中国象棋"_s, 330'000, false),
        app(u"com.sim.tv.gallery"_s, u"相册"_s, 500'000, true),
        app(u"com.example.podcast"_s, u"podcasts"_s, 210'000, false),
        app(u"com.sim.tv.remotecontrol"_s, u"遥控器助手"_s, 180'000, true),
        app(u"com.example.yoga"_s, u"Yoga Daily"_s, 420'000, false),
        app(u"com.sim.tv.parentalcontrol"_s, u"儿童模式"_s, 230'000, true),
        app(u"com.example.smarthome"_s, u"智能家居"_s, 610'000, false),
        app(u"com.sim.tv.tvinput"_s, u"信号源"_s, 270'000, true),
        app(u"com.example.translator"_s, u"翻译官"_s, 12'000, false),
        app(u"com.sim.tv.weather"_s, u"天气"_s, 160'000, true),
        app(u"com.example.screensaver"_s, u"Photo Frame"_s, 26'000, false),
    };
    // A second pass sets the facts for particular packages by name. The splits and label checks
    // stand alone; the manifest branches form one chain, so each app gets at most one of them.
    for (AppConfig &a : c.apps) {
        if (a.package == u"com.example.gamehub")
            a.splits = {u"config.armeabi_v7a"_s, u"config.xhdpi"_s, u"config.zh"_s};
        if (a.package == u"com.example.videoplayer")
            a.emptyLabelLineFirst = true;
        // What these apps' manifests say, as on a television: served as built APKs.
        ManifestFacts &m = a.manifest;
        if (a.package == u"com.sim.tv.launcher") {
            // The launcher is the home app; "home" is written back as true in screenConfigToJson.
            a.home = true;
        } else if (a.package == u"com.sim.tv.settings") {
            m.sharedUserId = u"android.uid.system"_s;
        } else if (a.package == u"com.sim.tv.systemui") {
            m.persistent = true;
            m.coreApp = true;
            // Setting None, unlike leaving it unset, is written back as "launcher": false.
            m.launcher = LauncherEntry::None;
        } else if (a.package == u"com.sim.tv.service.core") {
            m.persistent = true;
            m.sharedUserId = u"android.uid.system"_s;
            m.launcher = LauncherEntry::None;
        } else if (a.package == u"com.sim.tv.inputmethod") {
            m.services = {{u".ImeService"_s, u"android.permission.BIND_INPUT_METHOD"_s, u"android.view.InputMethod"_s, {}}};
        } else if (a.package == u"com.sim.tv.tvinput") {
            m.services = {{u".TvInput"_s, u"android.permission.BIND_TV_INPUT"_s, u"android.media.tv.TvInputService"_s, {}}};
        } else if (a.package == u"com.sim.tv.providers.media") {
            // A provider has no permission or action here, only its authority.
            m.providers = {{u".MediaProvider"_s, {}, {}, u"media"_s}};
            m.launcher = LauncherEntry::None;
        } else if (a.package == u"com.sim.tv.parentalcontrol") {
            m.receivers = {{u".Admin"_s, u"android.permission.BIND_DEVICE_ADMIN"_s,
                            u"android.app.action.DEVICE_ADMIN_ENABLED"_s, {}}};
        }
    }
    return c;
}

std::optional<ScreenConfig> parseScreenConfig(const QByteArray &json, QString *error, const QString &baseDir)
{
    // One loader per parse, so a file named by several apps is read once and shared.
    FileLoader files(baseDir);
    QString dummy;
    // A null error pointer is redirected to a local string. Every later `*error =` can then write
    // without checking.
    if (!error)
        error = &dummy;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // On failure the message carries Qt's error text and the byte offset where parsing stopped.
    if (doc.isNull()) {
        *error = u"not valid JSON: %1 at offset %2"_s.arg(parseError.errorString()).arg(parseError.offset);
        return std::nullopt;
    }
    ScreenConfig config;
    QJsonArray apps;
    int extraApps = 0;
    // A bare array is the app list alone. Every screen-level member then keeps ScreenConfig's
    // default, and no extra apps are added.
    if (doc.isArray()) {
        apps = doc.array();
    } else {
        const QJsonObject root = doc.object();
        // A missing or non-object "device" reads as an empty object. Each toString fallback below
        // then keeps the name ScreenConfig already holds.
        const QJsonObject device = root.value(u"device"_s).toObject();
        config.productName = device.value(u"name"_s).toString(config.productName);
        config.productModel = device.value(u"model"_s).toString(config.productModel);
        config.productDevice = device.value(u"device"_s).toString(config.productDevice);
        config.productManufacturer = device.value(u"manufacturer"_s).toString(config.productManufacturer);
        // Checks the final values, so a default name is tested as well as one read from the file.
        for (const QString &v :
             {config.productName, config.productModel, config.productDevice, config.productManufacturer}) {
            if (v.contains(u';') || v.contains(u'=') || v.contains(QChar(0))) {
                *error = u"device: names must not contain ';' or '='"_s;
                return std::nullopt;
            }
        }
        // "serial" is read first. If it fails, "android_id" is never looked at.
        if (!readIdentity(root, u"serial"_s, &config.serial, error)
            || !readIdentity(root, u"android_id"_s, &config.androidId, error))
            return std::nullopt;
        if (!readDelays(root.value(u"delays"_s), &config.delays, error, u"screen"_s))
            return std::nullopt;
        if (!readFaults(root.value(u"faults"_s), &config.faults, error))
            return std::nullopt;
        const QJsonValue extra = root.value(u"extra_apps"_s);
        // A whole number from 0 through 100,000. Absence skips the check.
        if (!extra.isUndefined() && (!extra.isDouble() || extra.toDouble() < 0 || extra.toDouble() > 100'000
                                     || extra.toDouble() != double(int(extra.toDouble())))) {
            *error = u"\"extra_apps\" must be a whole number 0..100000"_s;
            return std::nullopt;
        }
        // Absence converts to 0, so no bulk apps are added.
        extraApps = extra.toInt();
        if (const QJsonValue v = root.value(u"features"_s); !v.isUndefined()) {
            if (!adbdFeatureSets().contains(v.toString())) {
                *error = u"\"features\" must be one of %1"_s.arg(adbdFeatureSets().join(u", "));
                return std::nullopt;
            }
            config.featureSet = v.toString();
        }
        if (const QJsonValue v = root.value(u"aosp_dumps"_s); !v.isUndefined()) {
            if (!v.isBool()) {
                *error = u"\"aosp_dumps\" must be true or false"_s;
                return std::nullopt;
            }
            config.aospDumps = v.toBool();
        }
        // The framework file goes through the same loader and size cap as the APKs.
        if (const QJsonValue v = root.value(u"framework_file"_s); !v.isUndefined()) {
            const auto loaded = files.load(v, u"\"framework_file\""_s, error);
            if (!loaded)
                return std::nullopt;
            std::tie(config.frameworkFile, config.frameworkData) = *loaded;
        }
        // 0 passes the check. screenConfigToJson writes the rate only when it is above 0.
        if (const QJsonValue v = root.value(u"link_rate"_s); !v.isUndefined()) {
            if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > kMaxLinkRateKiB
                || v.toDouble() != double(int(v.toDouble()))) {
                *error = u"\"link_rate\" must be a whole number of KiB per second 0..%1"_s.arg(kMaxLinkRateKiB);
                return std::nullopt;
            }
            config.linkRateKiB = v.toInt();
        }
        // Both costs share the delay bound of 0 through 600,000 ms.
        for (const auto &[key, target] : {std::pair{u"process_cost_ms"_s, &config.processCostMs},
                                          std::pair{u"service_cost_ms"_s, &config.serviceCostMs}}) {
            const QJsonValue v = root.value(key);
            if (v.isUndefined())
                continue;
            if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > kMaxDelayMs
                || v.toDouble() != double(int(v.toDouble()))) {
                *error = u"\"%1\" must be a whole number of milliseconds 0..%2"_s.arg(key).arg(kMaxDelayMs);
                return std::nullopt;
            }
            *target = v.toInt();
        }
        // Read before "apps", so an auth error is reported ahead of any error in the app list.
        if (!readAuthConfig(root, &config.auth, error))
            return std::nullopt;
        // The object form requires "apps", even if the list is empty.
        if (!root.value(u"apps"_s).isArray()) {
            *error = u"\"apps\" must be a list"_s;
            return std::nullopt;
        }
        apps = root.value(u"apps"_s).toArray();
    }

    // Exact, case-sensitive comparison of package names. The bulk apps appended after the loop are
    // not put through this set.
    QSet<QString> seen;
    for (qsizetype i = 0; i < apps.size(); ++i) {
        // Counted from 1, so the first entry is "app 1" in every message.
        const QString where = u"app %1"_s.arg(i + 1);
        if (!apps[i].isObject()) {
            *error = where + u": must be an object"_s;
            return std::nullopt;
        }
        const QJsonObject o = apps[i].toObject();
        AppConfig a;
        // A missing package reads as empty, and isListablePackageName rejects that.
        a.package = o.value(u"package"_s).toString();
        if (!isListablePackageName(a.package)) {
            *error = where + u": \"package\" must be a name on one line"_s;
            return std::nullopt;
        }
        if (seen.contains(a.package)) {
            *error = where + u": package %1 is listed twice"_s.arg(a.package);
            return std::nullopt;
        }
        seen.insert(a.package);
        const QJsonValue label = o.value(u"label"_s);
        // A string label is kept only if it is one line. Null or absent leaves a.label as a fresh
        // AppConfig holds it, and screenConfigToJson writes that as null.
        if (label.isString()) {
            a.label = label.toString();
            if (a.label->contains(u'\n') || a.label->contains(u'\r')) {
                *error = where + u": \"label\" must be one line"_s;
                return std::nullopt;
            }
        } else if (!label.isUndefined() && !label.isNull()) {
            *error = where + u": \"label\" must be a string or null"_s;
            return std::nullopt;
        }
        for (const auto &[key, target] : {std::pair{u"apk_size"_s, &a.apkSize}, std::pair{u"split_size"_s, &a.splitSize}}) {
            const QJsonValue v = o.value(key);
            if (v.isUndefined())
                continue;
            // Uses the same -1 fallback and qint64 round trip as readDelays. For example, 1024.5
            // fails, and 1024 is stored as 1024.
            const double d = v.toDouble(-1);
            if (!v.isDouble() || d < 0 || d > double(kMaxApkSize) || d != double(qint64(d))) {
                *error = where + u": \"%1\" must be a whole number of bytes 0..%2"_s.arg(key).arg(kMaxApkSize);
                return std::nullopt;
            }
            *target = qint64(d);
        }
        const QJsonValue splits = o.value(u"splits"_s);
        if (!splits.isUndefined()) {
            if (!splits.isArray()) {
                *error = where + u": \"splits\" must be a list of names"_s;
                return std::nullopt;
            }
            for (const QJsonValue &s : splits.toArray()) {
                // Split names follow the stricter package rule, and "base" is reserved.
                if (!s.isString() || !isValidPackageName(s.toString()) || s.toString() == u"base") {
                    *error = where + u": each split must be a name such as \"config.xhdpi\""_s;
                    return std::nullopt;
                }
                a.splits.append(s.toString());
            }
        }
        // "system" is read here, before readTelevisionMembers, so a "partition" can still override
        // it.
        for (const auto &[key, target] : {std::pair{u"system"_s, &a.system},
                                          std::pair{u"extra_empty_label_line"_s, &a.emptyLabelLineFirst}}) {
            const QJsonValue v = o.value(key);
            if (v.isUndefined())
                continue;
            if (!v.isBool()) {
                *error = where + u": \"%1\" must be true or false"_s.arg(key);
                return std::nullopt;
            }
            *target = v.toBool();
        }
        // Per-app delays. Messages name the app, not "screen".
        if (!readDelays(o.value(u"delays"_s), &a.delays, error, where))
            return std::nullopt;
        if (const QJsonValue v = o.value(u"apk_file"_s); !v.isUndefined()) {
            const auto loaded = files.load(v, where + u": \"apk_file\""_s, error);
            if (!loaded)
                return std::nullopt;
            // Only the path and bytes are stored; what the file contains is not examined here.
            std::tie(a.apkFile, a.apkData) = *loaded;
        }
        if (const QJsonValue v = o.value(u"split_files"_s); !v.isUndefined()) {
            if (!v.isObject()) {
                *error = where + u": \"split_files\" must be an object of split names and files"_s;
                return std::nullopt;
            }
            const QJsonObject splitFiles = v.toObject();
            // Keys arrive in sorted order. A split not already in "splits" is appended, so listed
            // splits come first, followed by names known only from files.
            for (auto it = splitFiles.begin(); it != splitFiles.end(); ++it) {
                if (!isValidPackageName(it.key()) || it.key() == u"base") {
                    *error = where + u": each split must be a name such as \"config.xhdpi\""_s;
                    return std::nullopt;
                }
                const auto loaded = files.load(it.value(), where + u": split \"%1\""_s.arg(it.key()), error);
                if (!loaded)
                    return std::nullopt;
                // Path and bytes are stored in two maps under the same split name.
                a.splitFiles.insert(it.key(), loaded->first);
                a.splitData.insert(it.key(), loaded->second);
                if (!a.splits.contains(it.key()))
                    a.splits.append(it.key());
            }
        }
        // Runs after the delays and files. A missing update file therefore stops the parse only
        // once the app's other members have passed.
        if (!readTelevisionMembers(o, &a, files, where, error))
            return std::nullopt;
        if (!readManifestMembers(o, &a, where, error))
            return std::nullopt;
        if (const QJsonValue v = o.value(u"dumpsys_padding"_s); !v.isUndefined()) {
            // The same rules as "apk_size": whole bytes, 0 through 512 MiB.
            if (!v.isDouble() || v.toDouble() < 0 || v.toDouble() > double(kMaxApkSize)
                || v.toDouble() != double(qint64(v.toDouble()))) {
                *error = where + u": \"dumpsys_padding\" must be a whole number of bytes 0..%1"_s.arg(kMaxApkSize);
                return std::nullopt;
            }
            a.dumpsysPadding = qint64(v.toDouble());
        }
        config.apps.append(a);
    }
    // Bulk apps always come after the listed ones. "extra_apps" is the only way to reach 100,000
    // entries.
    appendBulkApps(&config, extraApps);
    return config;
}

QByteArray screenConfigToJson(const ScreenConfig &config)
{
    // Writes the form that parseScreenConfig reads. Values at their defaults are mostly left out,
    // and file contents are never written, only their paths. Because FileLoader stored absolute
    // paths, reading the output back finds the same files whatever the base directory.
    QJsonObject root;
    // The device is always written, as four names.
    root.insert(u"device"_s, QJsonObject{{u"name"_s, config.productName},
                                         {u"model"_s, config.productModel},
                                         {u"device"_s, config.productDevice},
                                         {u"manufacturer"_s, config.productManufacturer}});
    // Always written, an empty one too: absent would read back as the default.
    root.insert(u"serial"_s, config.serial);
    // Written even when empty, so reading back keeps the empty value instead of a default.
    root.insert(u"android_id"_s, config.androidId);
    if (!config.delays.isEmpty())
        root.insert(u"delays"_s, delaysToJson(config.delays));
    // Compared against a default-constructed ScreenConfig, so only a changed feature set is
    // written.
    if (config.featureSet != ScreenConfig().featureSet)
        root.insert(u"features"_s, config.featureSet);
    if (config.aospDumps)
        root.insert(u"aosp_dumps"_s, true);
    if (!config.frameworkFile.isEmpty())
        root.insert(u"framework_file"_s, config.frameworkFile);
    // Zero is left out; reading back then leaves the default in place.
    if (config.linkRateKiB > 0)
        root.insert(u"link_rate"_s, config.linkRateKiB);
    if (config.processCostMs > 0)
        root.insert(u"process_cost_ms"_s, config.processCostMs);
    if (config.serviceCostMs > 0)
        root.insert(u"service_cost_ms"_s, config.serviceCostMs);
    writeAuthConfig(config.auth, &root);
    QJsonArray apps;
    for (const AppConfig &a : config.apps) {
        QJsonObject o;
        o.insert(u"package"_s, a.package);
        // An unset label is written as an explicit null, which the reader accepts as no label.
        o.insert(u"label"_s, a.label ? QJsonValue(*a.label) : QJsonValue(QJsonValue::Null));
        // Written as a double. Every accepted size is at most 512 MiB, far within a double's exact
        // integers.
        o.insert(u"apk_size"_s, double(a.apkSize));
        // "split_size" is written only together with "splits", so a split size without splits is
        // not written.
        if (!a.splits.isEmpty()) {
            o.insert(u"splits"_s, QJsonArray::fromStringList(a.splits));
            if (a.splitSize > 0)
                o.insert(u"split_size"_s, double(a.splitSize));
        }
        // Always written, so reading back does not depend on AppConfig's default for "system".
        o.insert(u"system"_s, a.system);
        if (a.emptyLabelLineFirst)
            o.insert(u"extra_empty_label_line"_s, true);
        if (!a.delays.isEmpty())
            o.insert(u"delays"_s, delaysToJson(a.delays));
        if (a.dumpsysPadding > 0)
            o.insert(u"dumpsys_padding"_s, double(a.dumpsysPadding));
        if (!a.apkFile.isEmpty())
            o.insert(u"apk_file"_s, a.apkFile);
        if (!a.partition.isEmpty())
            o.insert(u"partition"_s, a.partition);
        if (a.updated)
            o.insert(u"update_file"_s, a.updateFile.isEmpty() ? QJsonValue(true) : QJsonValue(a.updateFile));
        // Only false is written; true is left out.
        if (!a.userInstalled)
            o.insert(u"user_installed"_s, false);
        // Maps the stored index back to its name: 3 gives "disabled-user".
        if (a.enabledState != 0)
            o.insert(u"enabled"_s, enabledStateNames().at(a.enabledState));
        if (!a.protection.isEmpty())
            o.insert(u"protection"_s, a.protection);
        if (a.home)
            o.insert(u"home"_s, true);
        const ManifestFacts &m = a.manifest;
        if (!m.sharedUserId.isEmpty())
            o.insert(u"shared_user_id"_s, m.sharedUserId);
        if (m.persistent)
            o.insert(u"persistent"_s, true);
        if (m.coreApp)
            o.insert(u"core_app"_s, true);
        // Only a launcher that holds a value is written: Leanback as the string "leanback", and
        // Launcher or None as true or false.
        if (m.launcher)
            o.insert(u"launcher"_s, *m.launcher == LauncherEntry::Leanback ? QJsonValue(u"leanback"_s)
                                                                            : QJsonValue(*m.launcher == LauncherEntry::Launcher));
        if (m.setupWizard)
            o.insert(u"setup_wizard"_s, true);
        // Each non-empty list is written under the key readComponents reads it from.
        for (const auto &[key, list] : {std::pair{u"services"_s, &m.services}, std::pair{u"receivers"_s, &m.receivers},
                                        std::pair{u"providers"_s, &m.providers}}) {
            if (!list->isEmpty())
                o.insert(key, componentsToJson(*list));
        }
        // Writes split names to paths only; the bytes come back by reloading the files.
        if (!a.splitFiles.isEmpty()) {
            QJsonObject splitFiles;
            for (auto it = a.splitFiles.cbegin(); it != a.splitFiles.cend(); ++it)
                splitFiles.insert(it.key(), it.value());
            o.insert(u"split_files"_s, splitFiles);
        }
        apps.append(o);
    }
    root.insert(u"apps"_s, apps);
    // Faults are written after the apps, and only when f.any() is true.
    const FaultConfig &f = config.faults;
    if (f.any()) {
        QJsonObject faults;
        if (f.neverAnswer)
            faults.insert(u"never_answer"_s, true);
        if (f.delayAllMs > 0)
            faults.insert(u"delay_all"_s, f.delayAllMs);
        // Zero is written too; only negative values are left out.
        if (f.stopAfter >= 0)
            faults.insert(u"stop_after"_s, f.stopAfter);
        if (!f.cutDuring.isEmpty())
            faults.insert(u"cut_during"_s, QJsonArray::fromStringList(f.cutDuring));
        root.insert(u"faults"_s, faults);
    }
    // Indented JSON, so the result reads as a hand-written apps file.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace screensim
