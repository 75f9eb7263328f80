#pragma once

// What the screen runs to read the apps' names out of their APK files, and how its answers are taken
// apart. Every run is one `adb exec-out SCRIPT` in the screen's own shell (mksh with toybox, Android 9
// to 14): no path goes on the command line, and no file's bytes can fake a header.
//
// The first script lists every package's APK files with size and modification time: `pm list packages
// -f -u` and, for each package, its base APK and the split APKs beside it; a file's place in that walk
// (1, 2, ...) is its index. Each reading script walks the same list again and answers tokens by index:
// the last or first N bytes of a file, blocks of 512 bytes, a few bytes as text, or the walk over a
// resource table's chunk headers.
//
// A program start costs a television milliseconds where a PC needs a fraction of one, so the scripts
// start few: one `stat` for every file of the list, one `tail -c N` (or `head -c N`) for every file whose
// token asks for the same N, and `pm` once a run. Only what lies at an offset of its own (a directory's
// head, a table's head, a walk's steps) costs a program per piece.
//
// Only `pm`, `stat -c`, `tail -c`, `head -c`, `dd` with bs/skip/count (Android 9's dd has no iflag),
// `od -A n -t u1 -v -j -N`, `md5sum` and shell built-ins (32-bit arithmetic, eval, set --) are used.

#include "apk/ranged_table.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace korvantis {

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
// The programs that script starts on the screen (pm, stat, md5sum).
inline constexpr int kApkFilesPrograms = 3;

// The digest an answer of that script ends with, or an empty text.
QString apk_files_digest(const QByteArray &out);
// Whether the answer says that the list is the one whose digest is `known`.
bool apk_files_unchanged(const QByteArray &out, const QString &known);

// Its output: one entry per "package:PATH=NAME" line (the name after the last "=": on Android 11 and
// later a path may hold "="), with the files whose "SIZE MTIME PATH" lines follow, in the walk's order:
// a file belongs to the first package from the last one it matched on whose base it is or beside whose
// base it lies (the lines of one `stat` come after all the packages). Lines that do not fit are skipped,
// but still count for the indexes, as the screen counted them.
QList<RemotePackage> parse_apk_files(const QByteArray &out);

struct ReadToken {
    int index = 0;
    std::int64_t last = 0;  // the file's last `last` bytes (all of a shorter file)
    std::int64_t first = 0; // or its first `first` bytes
    std::int64_t block = 0; // otherwise: blocks of kBlockBytes from this one
    std::int64_t blocks = 0;
    // Or a resource table's need: a few bytes, or the walk over its chunk headers, answered as text
    // lines "@OFFSET BYTE BYTE ..." (decimal, as od prints them).
    std::optional<TableNeed> need;
    QList<std::uint16_t> entries; // a walk's entries: one walk of a file and type serves them all

    QString text() const; // "7:T22", "7:H4096", "7:12,3", "7:O4096,84" or "7:W4096,90000,4,0/130"
    friend bool operator==(const ReadToken &, const ReadToken &) = default;
};

inline constexpr std::int64_t kBlockBytes = 512;

// The reading script for these tokens (sorted by index, as the screen's walk meets them) and this
// run's marker (letters and digits only). Tokens for the last or first N bytes with the same N and
// kind are answered by one program for all their files.
QString apk_read_script(const QString &marker, const QList<ReadToken> &tokens);

// The programs that script starts on the screen: each walk counted at walk_steps_bound(), or all of
// them together at `walked` programs.
int read_script_programs(const QList<ReadToken> &tokens, std::optional<int> walked = {});
// The chunks a walk may step over: for a run's time limit, not a forecast.
int walk_steps_bound(const ReadToken &token);
// The programs that the walks of an answer started, about: one per line they printed.
int walk_programs(const QByteArray &answer);

// The most bytes the answer to these tokens holds, from the files' sizes in `sizes` (by index), header
// lines included.
std::int64_t read_answer_bytes(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes);

// Splits the tokens, in order, into runs whose script stays within `max_script_chars` characters and
// whose answers stay within `max_bytes` bytes (computed from the files' sizes in `sizes`, by index).
QList<QList<ReadToken>> batch_read_tokens(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes,
                                          int max_script_chars, std::int64_t max_bytes);

struct ReadPiece {
    int index = 0;
    QString token; // "T22", "K,C" as the header gave it
    QString path;
    QByteArray bytes;
    bool shared = false; // cut out of one program's answer for several files: whole, or not there at all
};

// The byte ranges of a text answer ("@OFFSET BYTE ..." lines); a line cut short or not of that form is
// left out.
QList<std::pair<std::int64_t, QByteArray>> parse_range_lines(const QByteArray &text);

// Cuts a reading script's output at its header lines ("MARKER INDEX TOKEN PATH"); the answer of one
// program for several files is cut at the headers it printed ("==> PATH <==", the file's bytes), each
// file's piece as long as `files` (by index: path and size) says it must be. Bytes before the first
// header are dropped; of a shared answer, what does not add up and all after it.
QList<ReadPiece> split_read_output(const QByteArray &out, const QString &marker,
                                   const QHash<int, RemoteFile> &files = {});

// A random marker for one run.
QString new_read_marker();

} // namespace korvantis
