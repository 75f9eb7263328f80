#include "apps/apk_names.h"

#include "apk/resource_table.h"
#include "apk/zip_reader.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// What one APK may make us hold: its directory, its manifest and its resource table. The framework's
// table is about 32 MB on a screen of today.
constexpr std::int64_t kMaxDirectoryBytes = 16 << 20;
constexpr std::int64_t kMaxTableBytes = 96 << 20;
// A deflated table (older apps) is fetched whole, up to this much of it.
constexpr std::int64_t kMaxPackedTableBytes = 16 << 20;
// What is fetched first of a stored table: its header, its string pool's and the first string offsets.
constexpr std::int64_t kTableHead = 1024;
// A table's need of more than this many bytes comes in blocks of the file, not as text.
constexpr std::int64_t kMaxTextBytes = 2048;
// Rounds after which whatever is still open counts as unreadable: a table's needs are few and each
// answer moves it on, so only a screen that answers in drops gets here.
constexpr int kMaxReaderRounds = 24;
// A local header's variable part is at most this much longer than the directory says (zipalign pads it).
constexpr std::int64_t kLocalHeaderSlack = 1024;

// Wanted packages from which on the framework's directory is read before any label asks for it.
constexpr qsizetype kEagerFrameworkPackages = 8;

const QByteArray kManifestEntry = "AndroidManifest.xml"_ba;
const QByteArray kTableEntry = "resources.arsc"_ba;

// The end record is the file's last 22 bytes, unless a comment follows it (at most 64 KiB). A file of
// at most kWholeFileBytes comes whole at once.
constexpr std::int64_t kEndRecordBytes = 22;
constexpr std::int64_t kWholeFileBytes = 16384;
constexpr std::int64_t kEndSearchBytes = 65557;
// Of a directory longer than this only its two ends are read first: a program on the screen costs about
// what this many bytes do on a television's link.
constexpr std::int64_t kWholeDirectoryBytes = 8192;
constexpr std::int64_t kDirectoryHeadBytes = 512;
constexpr std::int64_t kDirectoryTailBytes = 1024;
// A stored table no longer than this is fetched whole: its walk would cost more programs than its bytes.
constexpr std::int64_t kWholeTableBytes = 32768;
// The most of a file's end or start that one piece of a shared program may bring.
constexpr std::int64_t kMaxSharedBytes = std::int64_t(8) << 20;
// Times a file is asked again after a run passed its limit before answering it.
constexpr int kMaxPostponed = 2;

std::int64_t expected_length(const ReadToken &token, std::int64_t size)
{
    if (token.need)
        return -1; // text, as long as it comes
    if (token.last > 0)
        return std::min(token.last, size);
    if (token.first > 0)
        return std::min(token.first, size);
    const std::int64_t first = token.block * kBlockBytes;
    const std::int64_t end = std::min(size, (token.block + token.blocks) * kBlockBytes);
    return std::max<std::int64_t>(0, end - first);
}

// Lengths of the ends and starts that many files share a program for: rounded up to one of four steps
// per power of two, so that files of about the same need share one, at most a quarter more bytes.
std::int64_t shared_length(std::int64_t n)
{
    std::int64_t step = 64;
    while (step * 2 <= n)
        step *= 2;
    const std::int64_t quarter = std::max<std::int64_t>(1, step / 4);
    // A shorter file comes whole, whatever the length asked.
    return std::max<std::int64_t>((n + quarter - 1) / quarter * quarter, n);
}

ReadToken last_bytes(int index, std::int64_t n)
{
    ReadToken token;
    token.index = index;
    token.last = shared_length(n);
    return token;
}

ReadToken first_bytes(int index, std::int64_t n)
{
    ReadToken token;
    token.index = index;
    token.first = shared_length(n);
    return token;
}

ReadToken blocks_for(int index, std::int64_t offset, std::int64_t length)
{
    ReadToken token;
    token.index = index;
    token.block = offset / kBlockBytes;
    const std::int64_t end = offset + std::max<std::int64_t>(length, 1);
    token.blocks = (end + kBlockBytes - 1) / kBlockBytes - token.block;
    return token;
}

} // namespace

// --- the rounds ------------------------------------------------------------------------------------------

struct ApkNameReader::File {
    RemoteFile remote;
    bool want_manifest = false;
    bool want_table = false;
    enum class Step { Tail, Directory, Data, Done, Failed };
    Step step = Step::Tail;
    ZipEnd end;
    QList<ZipEntry> entries;
    ByteRanges ranges;          // what the screen sent of the file, by offset
    QList<ReadToken> pending;   // asked this round, not yet answered
    QList<TableNeed> served;    // the table's needs asked for so far
    bool fault = false;         // failed on what the file holds, not on a run
    int data_rounds = 0;
    int end_tries = 0;           // the end record was looked for in the last 22 bytes, then in more
    int postponed = 0;           // runs that passed their limit before they answered this file
    bool tried_ends = false;     // the directory's ends were asked for, for the two records
    QByteArray manifest;
    bool has_manifest = false;
    bool has_table = false;     // the table is at hand (ranged, whole) or the APK has none
    std::unique_ptr<RangedTable> ranged;
    std::optional<ResourceTable> whole;
    std::optional<WholeTable> whole_source;
    bool terminal() const { return step == Step::Done || step == Step::Failed; }
    // The table as labels read it; null when absent, broken or not read.
    const ValueSource *source() const
    {
        if (step != Step::Done)
            return nullptr;
        if (ranged)
            return ranged.get();
        return whole_source ? &*whole_source : nullptr;
    }
    // A stored table is read in ranges where it lies; a deflated one is fetched whole.
    static bool stored(const ZipEntry &e) { return e.method == 0 && e.compressed_size == e.size; }
};

struct ApkNameReader::Job {
    QString package;
    File *base = nullptr;
    QList<File *> splits;
    bool done = false;
    bool waits_for_framework = false;
    AppLabelResult result{AppLabelResult::Kind::Unreadable, {}};
    bool used_framework = false;
};

ApkNameReader::ApkNameReader(const QList<RemotePackage> &wanted, const RemotePackage *framework)
{
    const bool android_wanted = std::any_of(wanted.begin(), wanted.end(),
                                            [&](const RemotePackage &p) { return framework && p.package == framework->package; });
    if (framework && framework->base()) {
        framework_file_ = *framework->base();
        // On a first load the framework's end and directory come with the first rounds, so that a label
        // that turns out to need its strings costs the walk and its strings, not three rounds more; for a
        // few new apps it is not worth its bytes (the directory alone is about 700 KB).
        if (android_wanted || wanted.size() >= kEagerFrameworkPackages)
            framework_ = file_for(framework_file_, false, false);
    }
    for (const RemotePackage &package : wanted) {
        Job job;
        job.package = package.package;
        if (const RemoteFile *base = package.base()) {
            job.base = file_for(*base, true, true);
            for (const RemoteFile *split : package.language_splits())
                job.splits.append(file_for(*split, false, true));
        } else {
            job.done = true; // nothing on the screen to read
        }
        job_of_.insert(job.package, int(jobs_.size()));
        jobs_.append(job);
    }
    if (framework_ && jobs_.isEmpty())
        framework_->step = File::Step::Failed;
    settle();
}

ApkNameReader::~ApkNameReader() = default;

ApkNameReader::File *ApkNameReader::file_for(const RemoteFile &remote, bool manifest, bool table)
{
    auto &slot = files_[remote.index];
    if (!slot) {
        slot = std::make_shared<File>();
        slot->remote = remote;
        sizes_.insert(remote.index, remote.size);
        remote_.insert(remote.index, remote);
    }
    slot->want_manifest |= manifest;
    slot->want_table |= table;
    return slot.get();
}

QList<ReadToken> ApkNameReader::next_reads()
{
    QList<ReadToken> tokens;
    // A token that the screen did not answer: the file has gone, or the walk met another.
    for (auto &file : files_) {
        if (!file->pending.isEmpty()) {
            file->pending.clear();
            file->step = File::Step::Failed;
        }
    }
    if (++rounds_ > kMaxReaderRounds) {
        for (auto &file : files_) {
            if (!file->terminal() || file->ranged)
                file->step = File::Step::Failed;
        }
    }
    settle();
    for (auto &file : files_) {
        File &f = *file;
        const int index = f.remote.index;
        switch (f.step) {
        case File::Step::Tail: {
            if (f.remote.size >= (std::int64_t(1) << 31) || f.remote.size < kEndRecordBytes) {
                f.step = File::Step::Failed; // past the screen shell's arithmetic, or no ZIP at all
                f.fault = true;
                break;
            }
            const std::int64_t n = f.remote.size <= kWholeFileBytes ? f.remote.size
                : f.end_tries == 0                               ? kEndRecordBytes
                                                                 : kEndSearchBytes;
            f.pending.append(last_bytes(index, n));
            break;
        }
        case File::Step::Directory: {
            const std::int64_t cd_end = f.end.cd_offset + f.end.cd_size;
            // The directory lies at the end of the file, before the end record (and its comment).
            if (!f.tried_ends && f.end.cd_size > kWholeDirectoryBytes) {
                f.pending.append(last_bytes(index, f.remote.size - (cd_end - kDirectoryTailBytes)));
                f.pending.append(blocks_for(index, f.end.cd_offset, kDirectoryHeadBytes));
            } else {
                f.pending.append(last_bytes(index, f.remote.size - f.end.cd_offset));
            }
            f.tried_ends = true;
            break;
        }
        case File::Step::Data: {
            if (&f == framework_ && !f.want_table && !f.want_manifest)
                break; // parked until a label needs the table
            advance(f); // what earlier reads brought may be enough
            if (f.terminal())
                break;
            if (f.data_rounds >= 2) {
                f.step = File::Step::Failed;
                break;
            }
            ++f.data_rounds;
            QList<std::pair<std::int64_t, std::int64_t>> ranges;
            auto want = [&](const QByteArray &name, bool wanted, bool have, bool head_only) {
                if (!wanted || have)
                    return;
                const ZipEntry *e = find_zip_entry(f.entries, name);
                if (!e)
                    return;
                const std::int64_t length = head_only ? std::min<std::int64_t>(e->compressed_size, kTableHead)
                                                      : e->compressed_size;
                const std::int64_t fixed_end = e->local_offset + 30;
                std::int64_t start = e->local_offset;
                std::int64_t end = fixed_end + e->name.size() + e->central_extra_len + length + kLocalHeaderSlack;
                if (const auto header = f.ranges.bytes_at(e->local_offset, 30 + e->name.size())) {
                    const auto data = zip_data_offset(*header, *e);
                    if (data) {
                        start = *data;
                        end = *data + length;
                    }
                }
                ranges.append({start, std::min(end, f.end.cd_offset)});
            };
            want(kManifestEntry, f.want_manifest, f.has_manifest, false);
            const ZipEntry *table = find_zip_entry(f.entries, kTableEntry);
            want(kTableEntry, f.want_table, f.has_table, table && File::stored(*table) && table->size > kWholeTableBytes);
            std::sort(ranges.begin(), ranges.end());
            // Pieces close to each other come in one read.
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                if (i + 1 < ranges.size() && ranges[i + 1].first - ranges[i].second < 2 * kBlockBytes) {
                    ranges[i + 1].first = ranges[i].first;
                    ranges[i + 1].second = std::max(ranges[i].second, ranges[i + 1].second);
                    continue;
                }
                // What starts the file (the manifest, as every builder puts it first) or reaches the
                // directory (the table, which aapt puts last) comes from a program shared with other files.
                const auto [from, to] = ranges[i];
                if (from == 0 && to <= kMaxSharedBytes)
                    f.pending.append(first_bytes(index, to));
                else if (to >= f.end.cd_offset && f.remote.size - from <= kMaxSharedBytes)
                    f.pending.append(last_bytes(index, f.remote.size - from));
                else
                    f.pending.append(blocks_for(index, from, to - from));
            }
            if (f.pending.isEmpty())
                f.step = File::Step::Failed; // nothing left to ask, yet not whole
            break;
        }
        case File::Step::Done:
        case File::Step::Failed:
            break;
        }
    }
    // The tables' own needs; a file that asks again for what it was given fails, and the labels that
    // used it are looked at again.
    for (int pass = 0; pass < 4 && !collect_needs(true); ++pass)
        settle();
    for (auto &file : files_)
        tokens += file->pending;
    if (tokens.isEmpty() && framework_ && framework_->ranged) {
        // Nothing else to ask: the framework's walk goes now.
        settle();
        collect_needs(false);
        tokens += framework_->pending;
    }
    std::sort(tokens.begin(), tokens.end(), [](const ReadToken &a, const ReadToken &b) {
        return a.index != b.index ? a.index < b.index : a.block < b.block;
    });
    if (tokens.isEmpty()) {
        settle();
        // What is still open can no longer be read.
        for (Job &job : jobs_) {
            if (!job.done) {
                job.done = true;
                job.result = {AppLabelResult::Kind::Unreadable, {}};
            }
        }
    }
    return tokens;
}

bool ApkNameReader::collect_needs(bool hold)
{
    // The framework's walk is one long pass on the screen; while labels that may still point into it
    // are being read, it waits, so that one walk serves them all.
    const bool hold_framework = hold && std::any_of(jobs_.cbegin(), jobs_.cend(), [&](const Job &j) {
        return !j.done && !j.waits_for_framework && j.base != framework_;
    });
    bool clean = true;
    for (auto &file : files_) {
        File &f = *file;
        if (!f.ranged || f.step != File::Step::Done)
            continue;
        const QList<TableNeed> needs = f.ranged->take_needs();
        for (const TableNeed &need : needs) {
            if (hold_framework && &f == framework_ && need.kind == TableNeed::Kind::Walk)
                continue; // noted again at the next round

            if (f.served.contains(need) || f.served.size() > 4096) {
                f.step = File::Step::Failed;
                f.fault = true;
                f.pending.clear();
                clean = false;
                break;
            }
            f.served.append(need);
            if (need.kind == TableNeed::Kind::Walk) {
                // One walk from here for this type serves every entry asked for.
                const auto same = std::find_if(f.pending.begin(), f.pending.end(), [&](const ReadToken &t) {
                    return t.need && t.need->kind == TableNeed::Kind::Walk && t.need->offset == need.offset
                        && t.need->end == need.end && t.need->type == need.type;
                });
                if (same != f.pending.end()) {
                    if (!same->entries.contains(need.entry))
                        same->entries.append(need.entry);
                    continue;
                }
            }
            if (need.kind == TableNeed::Kind::Bytes && need.length > kMaxTextBytes) {
                f.pending.append(blocks_for(f.remote.index, need.offset, need.length));
                continue;
            }
            ReadToken token;
            token.index = f.remote.index;
            token.need = need;
            if (need.kind == TableNeed::Kind::Walk)
                token.entries = {need.entry};
            f.pending.append(token);
        }
    }
    return clean;
}

void ApkNameReader::feed(const QList<ReadPiece> &pieces)
{
    QSet<File *> touched;
    for (const ReadPiece &piece : pieces) {
        const auto it = files_.find(piece.index);
        if (it == files_.end())
            continue;
        File &f = **it;
        if (f.step == File::Step::Failed || (f.terminal() && f.pending.isEmpty()))
            continue;
        const auto asked = std::find_if(f.pending.begin(), f.pending.end(),
                                        [&](const ReadToken &t) { return t.text() == u"%1:%2"_s.arg(piece.index).arg(piece.token); });
        const std::int64_t expected = asked == f.pending.end() ? 0 : expected_length(*asked, f.remote.size);
        // Another file at this place of the walk, or bytes that do not add up: the file changed.
        if (asked == f.pending.end() || piece.path != f.remote.path || (expected >= 0 && piece.bytes.size() != expected)) {
            f.pending.clear();
            f.step = File::Step::Failed;
            continue;
        }
        bytes_read_ += piece.bytes.size();
        if (asked->last > 0) {
            f.ranges.add(f.remote.size - piece.bytes.size(), piece.bytes);
        } else if (asked->first > 0) {
            f.ranges.add(0, piece.bytes);
        } else if (asked->need) {
            for (const auto &[offset, bytes] : parse_range_lines(piece.bytes)) {
                if (offset + bytes.size() <= f.remote.size)
                    f.ranges.add(offset, bytes);
            }
        } else {
            f.ranges.add(asked->block * kBlockBytes, piece.bytes);
        }
        f.pending.erase(asked);
        touched.insert(&f);
    }
    for (File *f : touched) {
        if (f->pending.isEmpty() && !f->terminal())
            advance(*f);
    }
    settle();
}

void ApkNameReader::fail(const QSet<int> &indexes)
{
    for (int index : indexes) {
        if (const auto it = files_.find(index); it != files_.end()) {
            (*it)->pending.clear();
            (*it)->step = File::Step::Failed;
        }
    }
    settle();
}

void ApkNameReader::postpone(const QSet<int> &indexes)
{
    for (int index : indexes) {
        const auto it = files_.find(index);
        if (it == files_.end())
            continue;
        File &f = **it;
        if (++f.postponed > kMaxPostponed) {
            f.pending.clear();
            f.step = File::Step::Failed;
            continue;
        }
        // The same again next round: the steps ask for it anew, and the table notes its needs again.
        for (const ReadToken &token : std::as_const(f.pending)) {
            if (token.need)
                f.served.removeOne(*token.need);
        }
        f.pending.clear();
        if (f.step == File::Step::Data && f.data_rounds > 0)
            --f.data_rounds;
    }
    settle();
}

void ApkNameReader::advance(File &f)
{
    const std::int64_t size = f.remote.size;
    if (f.step == File::Step::Tail) {
        const std::int64_t from = f.ranges.start_before(size);
        const auto tail = from >= 0 ? f.ranges.view(from, size - from) : std::nullopt;
        const std::optional<ZipEnd> end = tail ? find_zip_end(*tail, size) : std::nullopt;
        if (!end && f.end_tries == 0 && tail && tail->size() < std::min(size, kEndSearchBytes)) {
            f.end_tries = 1; // a comment after the record: more of the end, next round
            return;
        }
        if (!end || end->cd_size > kMaxDirectoryBytes) {
            f.step = File::Step::Failed;
            f.fault = true;
            return;
        }
        f.end = *end;
        f.step = File::Step::Directory;
    }
    if (f.step == File::Step::Directory) {
        const auto cd = f.ranges.bytes_at(f.end.cd_offset, f.end.cd_size);
        if (cd) {
            auto entries = read_zip_directory(*cd, f.end, size);
            if (!entries) {
                f.step = File::Step::Failed;
                f.fault = true;
                return;
            }
            f.entries = std::move(*entries);
            f.step = File::Step::Data;
        } else if (f.tried_ends) {
            // A long directory's ends: aapt writes the manifest's record first and the table's last.
            const std::int64_t cd_end = f.end.cd_offset + f.end.cd_size;
            const std::int64_t head_length = std::min<std::int64_t>(f.end.cd_size, f.ranges.run_from(f.end.cd_offset));
            const auto head = head_length > 0 ? f.ranges.view(f.end.cd_offset, head_length) : std::nullopt;
            const std::int64_t tail_from = f.ranges.start_before(cd_end);
            const auto tail = tail_from > f.end.cd_offset ? f.ranges.view(tail_from, cd_end - tail_from) : std::nullopt;
            if (head && tail) {
                QList<ZipEntry> entries = read_zip_directory_ends(*head, *tail, f.end);
                if (find_zip_entry(entries, kManifestEntry) && find_zip_entry(entries, kTableEntry)) {
                    f.entries = std::move(entries);
                    f.step = File::Step::Data;
                }
            }
        }
        if (f.step != File::Step::Data)
            return; // the whole directory, in the next round
        if (!find_zip_entry(f.entries, kManifestEntry) && f.want_manifest) {
            f.step = File::Step::Failed;
            f.fault = true;
            return;
        }
    }
    if (f.step != File::Step::Data)
        return;
    // Where an entry's data starts, once its local header is at hand.
    auto data_offset = [&](const ZipEntry &e) -> std::optional<std::int64_t> {
        const auto header = f.ranges.bytes_at(e.local_offset, 30 + e.name.size());
        if (!header)
            return std::nullopt;
        const auto at = zip_data_offset(*header, e);
        if (!at || *at + e.compressed_size > f.end.cd_offset) {
            f.step = File::Step::Failed;
            f.fault = true;
        }
        return at;
    };
    auto take_manifest = [&] {
        if (!f.want_manifest || f.has_manifest)
            return true;
        const ZipEntry *e = find_zip_entry(f.entries, kManifestEntry);
        const auto at = e ? data_offset(*e) : std::nullopt;
        const auto data = at ? f.ranges.bytes_at(*at, e->compressed_size) : std::nullopt;
        if (!data)
            return false;
        auto unpacked = zip_entry_data(*data, *e, kMaxManifestBytes);
        if (!unpacked) {
            f.step = File::Step::Failed;
            f.fault = true;
            return false;
        }
        f.manifest = std::move(*unpacked);
        f.has_manifest = true;
        return true;
    };
    auto take_table = [&] {
        if (!f.want_table || f.has_table)
            return true;
        const ZipEntry *e = find_zip_entry(f.entries, kTableEntry);
        if (!e) {
            f.has_table = true; // absent: nothing to read
            return true;
        }
        const auto at = data_offset(*e);
        if (!at || f.step == File::Step::Failed)
            return false;
        if (File::stored(*e) && *at + e->size < (std::int64_t(1) << 31)) {
            if (!f.ranges.view(*at, std::min<std::int64_t>(e->size, kTableHead)))
                return false;
            f.ranged = std::make_unique<RangedTable>(f.ranges, *at, e->size);
            f.has_table = true;
            return true;
        }
        if (e->compressed_size > kMaxPackedTableBytes) {
            f.step = File::Step::Failed;
            f.fault = true;
            return false;
        }
        const auto data = f.ranges.bytes_at(*at, e->compressed_size);
        if (!data)
            return false;
        auto unpacked = zip_entry_data(*data, *e, kMaxTableBytes);
        if (!unpacked) {
            f.step = File::Step::Failed;
            f.fault = true;
            return false;
        }
        // A table that does not parse reads as none that labels could use.
        f.whole = ResourceTable::parse(std::move(*unpacked));
        if (f.whole)
            f.whole_source.emplace(*f.whole);
        f.has_table = true;
        return true;
    };
    const bool manifest = take_manifest();
    if (f.step == File::Step::Failed)
        return;
    const bool table = take_table();
    if (f.step == File::Step::Failed)
        return;
    if (manifest && table && (f.want_manifest || f.want_table)) {
        f.step = File::Step::Done;
        // The directory and entries are no longer needed; a ranged table keeps reading its pieces.
        f.entries.clear();
        if (!f.ranged)
            f.ranges.clear();
    }
}

void ApkNameReader::settle()
{
    if (framework_ && !framework_failed_ && framework_->step == File::Step::Failed)
        framework_failed_ = true;
    const ValueSource *framework = framework_ && framework_->want_table ? framework_->source() : nullptr;
    bool framework_wanted = false;
    for (Job &job : jobs_) {
        if (job.done)
            continue;
        if (!job.base->terminal())
            continue;
        if (std::any_of(job.splits.begin(), job.splits.end(), [](File *s) { return !s->terminal(); }))
            continue;
        if (job.base->step == File::Step::Failed) {
            job.done = true;
            job.result = {AppLabelResult::Kind::Unreadable, {}};
            continue;
        }
        if (job.waits_for_framework && !framework && !framework_failed_)
            continue;
        QList<const ValueSource *> tables{job.base->source()};
        // A language split that could not be read leaves the names of the base, as on a screen that
        // never had it.
        for (File *split : job.splits) {
            if (split->step == File::Step::Done)
                tables.append(split->source());
        }
        const AppLabelResult result =
            app_label_from(job.base->manifest, tables, framework_failed_ ? nullptr : framework);
        if (result.pending)
            continue; // the tables have noted what they need
        if (result.needs_framework && !framework) {
            if (!framework_ && framework_file_.index > 0)
                framework_ = file_for(framework_file_, false, false);
            if (framework_ && !framework_failed_) {
                job.waits_for_framework = true;
                framework_wanted = true;
                continue;
            }
        }
        job.done = true;
        job.result = result;
        job.used_framework = result.uses_framework;
    }
    if (framework_wanted && framework_ && !framework_->want_table) {
        framework_->want_table = true;
        if (framework_->step == File::Step::Done && !framework_->has_table)
            framework_->step = File::Step::Data;
    }
    // Bytes that no label needs any more.
    for (auto &file : files_) {
        if (file->step == File::Step::Failed) {
            file->ranges.clear();
            file->ranged.reset();
        }
    }
    bool all_done = std::all_of(jobs_.begin(), jobs_.end(), [](const Job &j) { return j.done; });
    if (all_done && framework_ && !framework_->terminal())
        framework_->step = File::Step::Failed;
}

std::optional<ManifestNames> ApkNameReader::manifest_names(const QString &package) const
{
    const auto it = job_of_.find(package);
    if (it == job_of_.end())
        return std::nullopt;
    const Job &job = jobs_.at(*it);
    if (!job.done || !job.base || !job.base->has_manifest)
        return std::nullopt;
    return read_manifest_names(job.base->manifest);
}

AppLabelResult ApkNameReader::result(const QString &package) const
{
    const auto it = job_of_.find(package);
    if (it == job_of_.end())
        return {AppLabelResult::Kind::Unreadable, {}};
    return jobs_.at(*it).result;
}

bool ApkNameReader::used_framework(const QString &package) const
{
    const auto it = job_of_.find(package);
    return it != job_of_.end() && jobs_.at(*it).used_framework;
}

bool ApkNameReader::unreadable_file(const QString &package) const
{
    const auto it = job_of_.find(package);
    if (it == job_of_.end())
        return false;
    const Job &job = jobs_.at(*it);
    return job.done && job.base && job.result.kind == AppLabelResult::Kind::Unreadable
        && (job.base->fault || job.base->step == File::Step::Done);
}

int ApkNameReader::resolved() const
{
    return int(std::count_if(jobs_.begin(), jobs_.end(), [](const Job &j) { return j.done; }));
}

} // namespace korvantis
