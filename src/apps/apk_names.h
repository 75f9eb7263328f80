#pragma once

// The rounds of reading the apps' names out of their APK files on the screen, with a number of adb
// runs that does not grow with the number of apps. The scripts that the screen runs, and the parsing of
// their answers, are in screen_scripts.h; ApkNameReader decides the tokens round by round and turns what
// comes back into names. Nothing here runs a process or uses widgets.
//
// The rounds: the last 22 bytes of every file (the end record), the directory (whole when short, else
// its first 512 bytes and its last 1,024, where aapt puts the manifest's and the table's records; only
// when those are not there the whole), then the manifest (at the file's start, as every builder puts it)
// and of the resource table its head, or the whole of a small one; then what the table asks for
// (ranged_table.h): a few bytes by `od`, and the walk over the chunk headers by the script itself, so
// that finding the label's chunks costs one round, not one per chunk. The first and last bytes of many
// files come from one program on the screen.

#include "apk/app_label.h"
#include "apk/ranged_table.h"
#include "apps/screen_scripts.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include "apk/android_manifest.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace korvantis {

class ResourceTable;

// The rounds of reading for a set of packages. Each round: next_reads() says what to read; the caller
// runs the scripts and hands every piece back with feed(); indexes whose run failed (timed out, no
// answer) go to fail(). When next_reads() comes back empty every package has its result.
class ApkNameReader
{
public:
    // `wanted`: the packages whose names are to be read. `framework`: the package "android" as the walk
    // listed it (its base is the framework's resource table), or null when the screen has none.
    ApkNameReader(const QList<RemotePackage> &wanted, const RemotePackage *framework);
    ~ApkNameReader();
    ApkNameReader(const ApkNameReader &) = delete;
    ApkNameReader &operator=(const ApkNameReader &) = delete;

    QList<ReadToken> next_reads();
    void feed(const QList<ReadPiece> &pieces);
    void fail(const QSet<int> &indexes);
    // Indexes whose run passed its time limit before it answered them: asked again in the next round,
    // twice at most, then failed.
    void postpone(const QSet<int> &indexes);

    // Per wanted package once done: Named, NoLabel, or Unreadable (the caller asks the screen another
    // way). Only valid once next_reads() came back empty.
    AppLabelResult result(const QString &package) const;
    // Whether the label of a package came through the framework's table (its cache entry then depends
    // on the framework file too).
    bool used_framework(const QString &package) const;
    // What the package's manifest declared, and whether it has a launcher entry; nothing when its
    // manifest was not read.
    std::optional<ManifestNames> manifest_names(const QString &package) const;
    // Whether an Unreadable result came from the files themselves (not a ZIP, damaged, a table that does
    // not add up), not from a run that failed or a file that changed while it was read.
    bool unreadable_file(const QString &package) const;

    // Sizes of the files by index, for batch_read_tokens, and the files themselves, for split_read_output.
    const QHash<int, std::int64_t> &sizes() const { return sizes_; }
    const QHash<int, RemoteFile> &files() const { return remote_; }
    // Number of packages with a result so far.
    int resolved() const;
    std::int64_t bytes_read() const { return bytes_read_; }

private:
    struct File;
    struct Job;
    File *file_for(const RemoteFile &remote, bool manifest, bool table);
    void advance(File &file);
    void settle();
    // The tables' needs as this round's tokens; false when a file asked again for what it was given.
    bool collect_needs(bool hold);

    QHash<int, std::shared_ptr<File>> files_;
    QList<Job> jobs_;
    QHash<QString, int> job_of_;
    QHash<int, std::int64_t> sizes_;
    QHash<int, RemoteFile> remote_;
    RemoteFile framework_file_;
    File *framework_ = nullptr;
    bool framework_failed_ = false;
    std::int64_t bytes_read_ = 0;
    int rounds_ = 0;
};

} // namespace korvantis
