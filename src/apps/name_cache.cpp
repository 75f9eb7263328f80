/*
 * Keeps one remembered name result per package in a hash, each entry stamped from a logical clock
 * on every find or insert so that the entry touched longest ago can be evicted once kMaxEntries is
 * exceeded. insert raises the changed flag only when the stored key or result really differs, and
 * save writes the whole map as compact JSON through QSaveFile and then clears that flag. load
 * reads at most kMaxFileBytes, and from_json rebuilds the map oldest first, skipping malformed
 * entries and rejecting a document of another format or version. A rejected file leaves the map
 * empty and marked changed, so the next save overwrites it.
 */
#include "apps/name_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// The facts as the cache file holds them; bounded like the manifest reader's own.
QJsonObject facts_json(const ManifestFacts &facts, bool launcher)
{
    // Only true flags and non-empty fields are written, and facts_from_json reads an absent key as
    // false or empty, so the round trip is exact; launcher is the one key always written.
    QJsonObject o;
    o.insert(u"launcher"_s, launcher);
    if (!facts.shared_user_id.isEmpty())
        o.insert(u"shared_user_id"_s, facts.shared_user_id);
    for (const auto &[key, value] : {std::pair{u"core_app"_s, facts.core_app}, {u"persistent"_s, facts.persistent},
                                     {u"home"_s, facts.home}, {u"setup_wizard"_s, facts.setup_wizard},
                                     {u"device_admin"_s, facts.device_admin}}) {
        if (value)
            o.insert(key, true);
    }
    if (!facts.bound_services.isEmpty())
        o.insert(u"bound_services"_s, QJsonArray::fromStringList(facts.bound_services));
    if (!facts.authorities.isEmpty())
        o.insert(u"authorities"_s, QJsonArray::fromStringList(facts.authorities));
    return o;
}

// Inverse of facts_json: the launcher flag comes back through the out-parameter, which must not be
// null, and the facts come back only when both string lists pass their bounds; nullopt makes
// from_json drop the whole entry.
std::optional<ManifestFacts> facts_from_json(const QJsonObject &o, bool *launcher)
{
    ManifestFacts facts;
    *launcher = o.value(u"launcher"_s).toBool();
    // An over-long shared user id is cut to 256 characters rather than rejected, unlike the lists
    // below.
    facts.shared_user_id = o.value(u"shared_user_id"_s).toString().left(256);
    facts.core_app = o.value(u"core_app"_s).toBool();
    facts.persistent = o.value(u"persistent"_s).toBool();
    facts.home = o.value(u"home"_s).toBool();
    facts.setup_wizard = o.value(u"setup_wizard"_s).toBool();
    facts.device_admin = o.value(u"device_admin"_s).toBool();
    // An absent key gives an empty list; a non-array, an array longer than `most`, or any item
    // that is not a string or is longer than `length` rejects the field. Example: with most 2,
    // ["a","b","c"] gives nullopt.
    const auto strings = [](const QJsonValue &value, qsizetype most, qsizetype length) -> std::optional<QStringList> {
        QStringList list;
        if (value.isUndefined())
            return list;
        if (!value.isArray() || value.toArray().size() > most)
            return std::nullopt;
        for (const QJsonValue &item : value.toArray()) {
            if (!item.isString() || item.toString().size() > length)
                return std::nullopt;
            list.append(item.toString());
        }
        return list;
    };
    // Services are bounded by the number of entries in kBoundServicePermissions and by 64
    // characters each.
    const std::optional<QStringList> services = strings(o.value(u"bound_services"_s), std::size(kBoundServicePermissions), 64);
    const std::optional<QStringList> authorities = strings(o.value(u"authorities"_s), kMaxAuthorities, kMaxAuthorityLength);
    if (!services || !authorities)
        return std::nullopt;
    facts.bound_services = *services;
    facts.authorities = *authorities;
    return facts;
}

// Both must match in from_json; a file of any other format text or version is rejected whole and
// rebuilt at the next save.
const QString kFormat = u"korvantis-app-names"_s;
// 2: the manifest's facts beside the name.
constexpr int kVersion = 2;
// A label longer than this is no name a launcher shows; it is not kept.
constexpr qsizetype kMaxLabel = 1024;

} // namespace

// The package finds the slot, then the whole key (path, size, mtime, others) must match. A hit
// gets a fresh stamp, so it is evicted later; changed_ is not touched, so hits alone never cause a
// save.
std::optional<CachedName> NameCache::find(const NameKey &key)
{
    const auto it = entries_.find(key.package);
    if (it == entries_.end() || !(it->key == key))
        return std::nullopt;
    it->seen = ++clock_;
    return it->name;
}

// An over-long label is not cached at all, and any entry already held for the package stays as it
// was.
void NameCache::insert(const NameKey &key, const CachedName &name)
{
    if (name.label && name.label->size() > kMaxLabel)
        return;
    // A new package gets a default-constructed Entry here, which the comparison below sees as a
    // change unless both key and name are default too.
    Entry &entry = entries_[key.package];
    if (!(entry.key == key && entry.name == name))
        changed_ = true;
    entry.key = key;
    entry.name = name;
    entry.seen = ++clock_;
    // The map briefly holds kMaxEntries + 1 entries; the linear scan finds the smallest stamp,
    // which is never the entry just inserted, since its stamp is the highest the clock has given.
    if (entries_.size() <= kMaxEntries)
        return;
    // Over the bound: the entry seen longest ago goes.
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->seen < oldest->seen)
            oldest = it;
    }
    entries_.erase(oldest);
}

QByteArray NameCache::to_json() const
{
    // Pointers into the hash are sorted instead of copies; the map is not modified while this
    // const method runs, so they stay valid.
    std::vector<const Entry *> order;
    order.reserve(entries_.size());
    for (const Entry &entry : entries_)
        order.push_back(&entry);
    // Oldest first, so that reading the file back gives the same order of age.
    std::sort(order.begin(), order.end(), [](const Entry *a, const Entry *b) { return a->seen < b->seen; });
    QJsonArray names;
    for (const Entry *entry : order) {
        QJsonObject o{{u"package"_s, entry->key.package},
                      {u"apk"_s, entry->key.path},
                      {u"size"_s, double(entry->key.size)},
                      {u"mtime"_s, double(entry->key.mtime)},
                      {u"others"_s, entry->key.others}};
        // A missing label is written as JSON null rather than left out, because from_json skips
        // any entry whose label is neither a string nor null.
        o.insert(u"label"_s, entry->name.label ? QJsonValue(*entry->name.label) : QJsonValue(QJsonValue::Null));
        if (entry->name.unreadable)
            o.insert(u"unreadable"_s, true);
        if (entry->name.facts)
            o.insert(u"facts"_s, facts_json(*entry->name.facts, entry->name.launcher));
        names.append(o);
    }
    const QJsonObject root{{u"format"_s, kFormat}, {u"version"_s, kVersion}, {u"names"_s, names}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool NameCache::from_json(const QByteArray &json)
{
    // Map and clock are reset before parsing, so any failure below leaves the cache empty rather
    // than holding old entries.
    entries_.clear();
    clock_ = 0;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    if (root.value(u"format"_s).toString() != kFormat || root.value(u"version"_s).toInt() != kVersion
        || !root.value(u"names"_s).isArray())
        return false;
    for (const QJsonValue &value : root.value(u"names"_s).toArray()) {
        const QJsonObject o = value.toObject();
        // A missing size or mtime defaults to -1 and is rejected by the check below; an element
        // that is not an object yields an empty object and is skipped for its empty package.
        NameKey key{o.value(u"package"_s).toString(), o.value(u"apk"_s).toString(),
                    std::int64_t(o.value(u"size"_s).toDouble(-1)), std::int64_t(o.value(u"mtime"_s).toDouble(-1)),
                    o.value(u"others"_s).toString()};
        const QJsonValue label = o.value(u"label"_s);
        if (key.package.isEmpty() || key.path.isEmpty() || key.size < 0 || key.mtime < 0
            || !(label.isString() || label.isNull()))
            continue;
        CachedName name;
        if (label.isString())
            name.label = label.toString();
        name.unreadable = o.value(u"unreadable"_s).toBool(false);
        if (o.value(u"facts"_s).isObject()) {
            // A facts object whose lists break their bounds drops the entry entirely; a facts
            // value that is not an object is ignored and the entry is kept without facts.
            name.facts = facts_from_json(o.value(u"facts"_s).toObject(), &name.launcher);
            if (!name.facts)
                continue;
        }
        if (name.label && name.label->size() > kMaxLabel)
            continue;
        // Entries come oldest first, so when a file holds more than kMaxEntries valid ones, the
        // newest are the ones not read.
        if (entries_.size() >= kMaxEntries)
            break;
        // Stamps 1, 2, 3 in file order restore the relative age to_json wrote. A duplicate package
        // replaces the earlier entry, keeping the later one and its later stamp.
        entries_.insert(key.package, {key, name, ++clock_});
    }
    return true;
}

bool NameCache::load(const QString &path)
{
    // from_json does not touch changed_, so it is cleared here: a good load starts unchanged, and
    // a missing file leaves nothing to save until an insert learns something.
    entries_.clear();
    changed_ = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return false;
    if (from_json(file.read(kMaxFileBytes + 1)))
        return true;
    entries_.clear();
    // A broken or foreign file is replaced at the next save.
    changed_ = true;
    return false;
}

bool NameCache::save(const QString &path)
{
    // An empty path, as default_name_cache_path gives when there is no cache location, fails here;
    // the folder is created first so that the file can be opened inside it.
    if (path.isEmpty() || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray json = to_json();
    // Without a successful commit the old file stays in place and changed_ stays set, so a later
    // save tries again.
    if (file.write(json) != json.size() || !file.commit())
        return false;
    changed_ = false;
    return true;
}

QString default_name_cache_path()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // Empty when Qt reports no writable cache location, which makes save return false.
    return folder.isEmpty() ? QString() : folder + u"/app-names.json"_s;
}

} // namespace korvantis
