#pragma once

// Names read from the apps' APK files, remembered by the files they came from, so that a load reads
// only what was installed or updated since. Kept in memory for the run and in one JSON file in the
// user's cache folder, written whole and atomically after a load that learnt something. A file that is
// broken, too large or of another program is ignored and later replaced; nothing else reads it.

#include "apk/android_manifest.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvantis {

// What the name of one package was read from: the base APK's path, size and modification time, and a
// text naming the other files it used (language splits, the framework's table) the same way.
struct NameKey {
    QString package;
    QString path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    QString others;

    friend bool operator==(const NameKey &, const NameKey &) = default;
};

// A remembered result: the name, or none (the APK names no label: the fallback name is shown); or that
// the file cannot be read (not a ZIP, damaged, a table that does not add up), so that a load goes to the
// other way of asking without trying the file again.
struct CachedName {
    std::optional<QString> label;
    bool unreadable = false;
    // What the manifest declared (nothing when it was not read), and whether it has a launcher entry.
    std::optional<ManifestFacts> facts;
    bool launcher = false;
    friend bool operator==(const CachedName &, const CachedName &) = default;
};

class NameCache
{
public:
    // Most entries kept; the ones seen longest ago go first.
    static constexpr int kMaxEntries = 4096;
    // A cache file larger than this is not read.
    static constexpr std::int64_t kMaxFileBytes = 4 << 20;

    // The entry for exactly this key (package, files and their sizes and times); nothing when the app
    // was updated, reinstalled, or never read.
    std::optional<CachedName> find(const NameKey &key);
    void insert(const NameKey &key, const CachedName &name);
    int size() const { return int(entries_.size()); }
    bool changed() const { return changed_; }

    // Reads the file at `path` in place of what is held; a missing, broken or foreign file leaves the
    // cache empty. Returns whether the file was read.
    bool load(const QString &path);
    // Writes the file (and its folder) atomically; clears changed() on success.
    bool save(const QString &path);

    // The file's contents, and their reading (for load/save and tests).
    QByteArray to_json() const;
    bool from_json(const QByteArray &json);

private:
    struct Entry {
        NameKey key;
        CachedName name;
        std::uint64_t seen = 0;
    };
    QHash<QString, Entry> entries_; // by package
    std::uint64_t clock_ = 0;
    bool changed_ = false;
};

// The cache file: "app-names.json" in the user's cache folder (on Windows under %LOCALAPPDATA%).
QString default_name_cache_path();

} // namespace korvantis
