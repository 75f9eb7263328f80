#pragma once

// Reading the apps' names out of their APK files on the screen, with a number of adb runs that does not
// grow with the number of apps.
//
// Every run is one `adb exec-out SCRIPT`: the screen's own shell walks `pm list packages -f` and, for
// each package, its base APK and the split APKs beside it. The first script prints every such file with
// its size and modification time; the file's place in that walk (1, 2, ...) is its index. Each later
// script takes a list of tokens ("index:ESIZE" for the file's end, "index:K,C" for C blocks of 512 bytes
// from block K) and prints, for each token, a header line with a random marker and then the bytes, so
// that no path goes on the command line and a hostile file cannot fake a header. ApkNameReader decides
// the tokens round by round (end of file, central directory, then the manifest and resource-table
// entries) and turns what comes back into names. Nothing here runs a process or uses widgets.
//
// The end is read on the screen: the script finds the end record and sends the directory with it, or,
// of a long directory (an app with a thousand resource files, the framework's 7,600 entries), only its
// first 512 bytes or more and its last 1,024, where aapt puts the manifest's and the table's records. Only when
// those are not there does a later round fetch the whole directory.
//
// The screen's shell is mksh with toybox (Android 9 to 14): only `pm`, `stat -c`, `tail -c`, `dd` with
// bs/skip/count (Android 9's dd has no iflag), `od -A n -t u1 -v -j -N`, `md5sum` and shell built-ins
// (32-bit arithmetic, eval, set --) are used. Of a resource table stored in its APK only the ranges a
// label needs are read (ranged_table.h): a few bytes by `od`, and the walk over the chunk headers by the
// script itself, one `od` per chunk on the screen, so that finding the label's chunks costs one round,
// not one per chunk.

#include "apk/app_label.h"
#include "apk/ranged_table.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace korvantis {

class ResourceTable;

struct RemoteFile {
    QString path;
    std::int64_t size = 0;
    std::int64_t mtime = 0;
    int index = 0; // place in the screen's walk, from 1
};

struct RemotePackage {
    QString package;
    QString base_path;       // as `pm list packages -f` gives it
    QList<RemoteFile> files; // the base APK (if the screen has it) and the splits beside it, in walk order

    const RemoteFile *base() const;
    // The splits that hold strings for Chinese: "split_config.zh.apk" and the like.
    QList<const RemoteFile *> language_splits() const;
};

// The script that lists every package's APK files with size and modification time, and last the line
// "digest HEX", the screen's md5sum of that list. Given the digest of a list the tool holds, the
// screen sends "unchanged HEX" alone when its list has that digest, so that a load of a screen where
// nothing changed costs a few bytes, not some 40 KB on a slow link. `known` is used only when it is 32
// hex digits.
QString apk_files_script(const QString &known = {});

// The digest an answer of that script ends with, or an empty text.
QString apk_files_digest(const QByteArray &out);
// Whether the answer says that the list is the one whose digest is `known`.
bool apk_files_unchanged(const QByteArray &out, const QString &known);

// Its output: one entry per "package:PATH=NAME" line (the name after the last "=": on Android 11 and
// later a path may hold "="), with the files whose stat lines follow it. Lines that do not fit are
// skipped, but still count for the indexes, as the screen counted them.
QList<RemotePackage> parse_apk_files(const QByteArray &out);

struct ReadToken {
    int index = 0;
    bool tail = false;       // the file's end: "Q M P" on a line, M bytes from Q, then the bytes from P on
    std::int64_t file_size = 0; // with `tail`: the size the listing gave
    std::int64_t block = 0;  // otherwise: blocks of kBlockBytes from this one
    std::int64_t blocks = 0;
    // Or a resource table's need: a few bytes, or the walk over its chunk headers, answered as text
    // lines "@OFFSET BYTE BYTE ..." (decimal, as od prints them).
    std::optional<TableNeed> need;
    QList<std::uint16_t> entries; // a walk's entries: one walk of a file and type serves them all

    QString text() const; // "7:E5120", "7:12,3", "7:O4096,84" or "7:W4096,90000,4,0/130"
    friend bool operator==(const ReadToken &, const ReadToken &) = default;
};

// What the end's answer holds: of a file of at most kTailBytes, or without an end record right at the end
// of the file (a comment, ZIP64), the last kTailBytes; else the directory and the record, or of a
// directory longer than its two ends together, those ends.
inline constexpr std::int64_t kTailBytes = 16384;
inline constexpr std::int64_t kDirectoryHeadBytes = 512;  // at least; the blocks of dd that hold them
inline constexpr std::int64_t kDirectoryTailBytes = 1024;
inline constexpr std::int64_t kBlockBytes = 512;

// The pieces an end's answer holds (its first line, then the bytes), for a file of `size` bytes; empty
// when the answer does not add up.
QList<std::pair<std::int64_t, QByteArray>> parse_end_answer(const QByteArray &answer, std::int64_t size);

// The reading script for these tokens (sorted by index, as the screen's walk meets them) and this
// run's marker (letters and digits only).
QString apk_read_script(const QString &marker, const QList<ReadToken> &tokens);

// The most bytes the answer to these tokens holds, from the files' sizes in `sizes` (by index), header
// lines included.
std::int64_t read_answer_bytes(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes);

// Splits the tokens, in order, into runs whose script stays within `max_script_chars` characters and
// whose answers stay within `max_bytes` bytes (computed from the files' sizes in `sizes`, by index).
QList<QList<ReadToken>> batch_read_tokens(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes,
                                          int max_script_chars, std::int64_t max_bytes);

struct ReadPiece {
    int index = 0;
    QString token; // "E5120" or "K,C" as the header gave it
    QString path;
    QByteArray bytes;
};

// The byte ranges of a text answer ("@OFFSET BYTE ..." lines); a line cut short or not of that form is
// left out.
QList<std::pair<std::int64_t, QByteArray>> parse_range_lines(const QByteArray &text);

// Cuts a reading script's output at its header lines ("MARKER INDEX TOKEN PATH"). Bytes before the
// first header are dropped.
QList<ReadPiece> split_read_output(const QByteArray &out, const QString &marker);

// A random marker for one run.
QString new_read_marker();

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

    // Per wanted package once done: Named, NoLabel, or Unreadable (the caller asks the screen another
    // way). Only valid once next_reads() came back empty.
    AppLabelResult result(const QString &package) const;
    // Whether the label of a package came through the framework's table (its cache entry then depends
    // on the framework file too).
    bool used_framework(const QString &package) const;
    // Whether an Unreadable result came from the files themselves (not a ZIP, damaged, a table that does
    // not add up), not from a run that failed or a file that changed while it was read.
    bool unreadable_file(const QString &package) const;

    // Sizes of the files by index, for batch_read_tokens.
    const QHash<int, std::int64_t> &sizes() const { return sizes_; }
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
    RemoteFile framework_file_;
    File *framework_ = nullptr;
    bool framework_failed_ = false;
    std::int64_t bytes_read_ = 0;
    int rounds_ = 0;
};

} // namespace korvantis
