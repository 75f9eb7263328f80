#include "apps/apk_names.h"

#include "apk/resource_table.h"
#include "apk/zip_reader.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// What one APK may make us hold: its directory, its manifest and its resource table. The framework's
// table is about 32 MB on a screen of today.
constexpr std::int64_t kMaxDirectoryBytes = 16 << 20;
constexpr std::int64_t kMaxManifestBytes = 8 << 20;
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

// The walk shared by both scripts: every package's base APK, then the splits beside it, files only;
// those removed for this user too, whose files stay on the screen.
const QString kWalk = u"pm list packages -f -u 2>/dev/null | while IFS= read -r l; do "_s;
// And each listed package's files, the same way in both, so that the indexes of the one are the other's.
const QString kEachFile = uR"(a=${l#package:}; a=${a%=*}; for f in "$a" "${a%/*}"/split_*.apk; do )"_s;

std::int64_t expected_length(const ReadToken &token, std::int64_t size)
{
    if (token.need)
        return -1; // text, as long as it comes
    if (token.tail)
        return -1; // its first line says
    const std::int64_t first = token.block * kBlockBytes;
    const std::int64_t end = std::min(size, (token.block + token.blocks) * kBlockBytes);
    return std::max<std::int64_t>(0, end - first);
}

bool is_walk(const ReadToken &token)
{
    return token.need && token.need->kind == TableNeed::Kind::Walk;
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

bool all_digits(QByteArrayView text)
{
    return !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

const RemoteFile *RemotePackage::base() const
{
    for (const RemoteFile &file : files) {
        if (file.path == base_path)
            return &file;
    }
    return nullptr;
}

QList<const RemoteFile *> RemotePackage::language_splits() const
{
    QList<const RemoteFile *> splits;
    const qsizetype folder = base_path.lastIndexOf(u'/') + 1;
    for (const RemoteFile &file : files) {
        if (file.path == base_path || !file.path.startsWith(base_path.left(folder)))
            continue;
        const QString name = file.path.mid(folder);
        static const QString prefix = u"split_config.zh"_s;
        if (name.startsWith(prefix) && name.endsWith(u".apk"_s)) {
            const QChar next = name.at(prefix.size());
            if (next == u'.' || next == u'_' || next == u'-')
                splits.append(&file);
        }
    }
    return splits;
}

namespace {

bool is_digest(QStringView text)
{
    return text.size() == 32
        && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

QString apk_files_script(const QString &known)
{
    const QString list = u"o=$("_s + kWalk
        + uR"(echo "$l"; )"_s + kEachFile + uR"([ -f "$f" ] && stat -c '%s %Y %n' "$f"; done; done 2>/dev/null); )"_s
        + uR"(d=$(echo "$o" | md5sum 2>/dev/null); d=${d%% *}; )"_s;
    if (is_digest(known))
        return list + uR"(if [ "$d" = )"_s + known + uR"( ]; then echo "unchanged $d"; else echo "$o"; echo "digest $d"; fi)"_s;
    return list + uR"(echo "$o"; echo "digest $d")"_s;
}

QString apk_files_digest(const QByteArray &out)
{
    QByteArrayView text(out);
    if (text.endsWith('\n'))
        text.chop(1);
    const qsizetype at = text.lastIndexOf('\n') + 1;
    const QByteArrayView line = text.sliced(at);
    const QString digest = line.startsWith("digest ") ? QString::fromLatin1(line.sliced(7)) : QString();
    return is_digest(digest) ? digest : QString();
}

bool apk_files_unchanged(const QByteArray &out, const QString &known)
{
    return is_digest(known) && out == "unchanged " + known.toLatin1() + '\n';
}

QList<RemotePackage> parse_apk_files(const QByteArray &out)
{
    QList<RemotePackage> packages;
    int index = 0;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("package:")) {
            const qsizetype eq = line.lastIndexOf('=');
            RemotePackage package;
            if (eq > 8) {
                package.base_path = QString::fromUtf8(line.mid(8, eq - 8));
                package.package = QString::fromUtf8(line.mid(eq + 1)).trimmed();
            }
            packages.append(package);
            continue;
        }
        // "SIZE MTIME PATH", as stat printed it for a file the walk counted.
        const qsizetype a = line.indexOf(' ');
        const qsizetype b = a < 0 ? -1 : line.indexOf(' ', a + 1);
        if (b < 0)
            continue;
        const QByteArrayView size = QByteArrayView(line).first(a);
        const QByteArrayView mtime = QByteArrayView(line).sliced(a + 1, b - a - 1);
        if (!all_digits(size) || !all_digits(mtime))
            continue;
        ++index;
        if (packages.isEmpty())
            continue;
        RemoteFile file;
        file.size = size.toLongLong();
        file.mtime = mtime.toLongLong();
        file.path = QString::fromUtf8(line.mid(b + 1));
        file.index = index;
        packages.last().files.append(file);
    }
    packages.removeIf([](const RemotePackage &p) { return p.package.isEmpty() || p.base_path.isEmpty(); });
    return packages;
}

QString ReadToken::text() const
{
    if (need && need->kind == TableNeed::Kind::Walk) {
        QStringList list;
        for (const std::uint16_t e : entries.isEmpty() ? QList<std::uint16_t>{need->entry} : entries)
            list.append(QString::number(e));
        return u"%1:W%2,%3,%4,%5"_s.arg(index).arg(need->offset).arg(need->end).arg(need->type).arg(list.join(u'/'));
    }
    if (need)
        return u"%1:O%2,%3"_s.arg(index).arg(need->offset).arg(need->length);
    return tail ? u"%1:E%2"_s.arg(index).arg(file_size) : u"%1:%2,%3"_s.arg(index).arg(block).arg(blocks);
}

QString apk_read_script(const QString &marker, const QList<ReadToken> &tokens)
{
    QString list;
    bool has_walk = false;
    for (const ReadToken &token : tokens) {
        list += token.text() + u' ';
        has_walk = has_walk || is_walk(token);
    }
    // The walk's part of the script only goes where a walk is asked for: it takes half of the 4 KiB.
    // The walk (walk_chunks() in ranged_table.h, step for step): b0.. are the bytes od read at the chunk,
    // t its type, h its header size, c its size; a package chunk is stepped into; of the label's type y
    // the header is printed, and for a language that a Chinese television ranks (none 0, "zh" 31336,
    // "en" 25966) the offset slot of entry z and the entry's first 16 bytes.
    const QString od = u"od -A n -t u1 -v -j "_s;
    // The bytes read at a chunk are the positional parameters $1 ... $30 of one `set --`, not 30 evals.
    const QString split = uR"(set -- $x; i=$#; )"_s;
    const QString walk = uR"(r=${r#W}; o=${r%%,*}; r=${r#*,}; e=${r%%,*}; r=${r#*,}; y=${r%%,*}; u=${r#*,}; k=0; )"_s
        + uR"(while [ $o -ge 0 ] && [ $o -lt $e ] && [ $k -lt )"_s + QString::number(kMaxWalkSteps)
        + uR"( ]; do k=$((k+1)); x=$()"_s + od + uR"($o -N )"_s + QString::number(kWalkHeadBytes) + uR"( "$f"); )"_s
        + split
        + uR"([ $i -ge 12 ] || break; t=$(($1+$2*256)); h=$(($3+$4*256)); c=$(($5+$6*256+$7*65536+$8*16777216)); )"_s
        + uR"([ $c -ge 8 ] || break; echo "@$o $1 $2 $3 $4 $5 $6 $7 $8 $9 ${10} ${11} ${12}"; )"_s
        + uR"(if [ $t = 512 ]; then o=$((o+h)); continue; fi; [ $t = 514 ] && [ $9 -gt $y ] && break; )"_s
        + uR"(if [ $t = 513 ] && [ $9 = $y ]; then echo "@$o" $x; lg=-1; [ $i -lt 30 ] || lg=$((${29}*256+${30})); )"_s
        + uR"(if [ $h -le 96 ] && [ $i -ge 30 ] && [ $((${10}&1)) = 0 ] && { [ $lg = 0 ] || [ $lg = 31336 ] || [ $lg = 25966 ]; }; then )"_s
        + uR"(m=$((${13}+${14}*256+${15}*65536+${16}*16777216)); q=$((${17}+${18}*256+${19}*65536+${20}*16777216)); g=$((4-(${10}&2))); zz=$u/; )"_s
        + uR"(while [ -n "$zz" ]; do z=${zz%%/*}; zz=${zz#*/}; [ $z -lt $m ] || continue; p=$((o+h+z*g)); [ $p -ge 0 ] || continue; )"_s
        + uR"(x=$()"_s + od + uR"($p -N $g "$f"); echo "@$p" $x; j=0; for w in $x; do eval d$j=$w; j=$((j+1)); done; v=-1; )"_s
        + uR"(if [ $g = 4 ]; then [ $j = 4 ] && [ $d3 -lt 128 ] && v=$((d0+d1*256+d2*65536+d3*16777216)); )"_s
        + uR"(else [ $j = 2 ] && [ $((d0+d1*256)) != 65535 ] && v=$(((d0+d1*256)*4)); fi; )"_s
        + uR"(if [ $v -ge 0 ]; then p=$((o+q+v)); [ $p -ge 0 ] && echo "@$p" $()"_s + od + uR"($p -N )"_s
        + QString::number(kWalkEntryBytes) + uR"( "$f"); fi; done; fi; fi; o=$((o+c)); done; )"_s;
    // The file's end (z its size): the end record's last 22 bytes by od; when it is one that ends the
    // file and its directory lies right before it, q is the directory's offset and c its size. Then the
    // directory with the record, or of a long one its head (the two blocks of dd where it starts) and its
    // tail with the record;
    // else, and of a file no longer than that, the last kTailBytes, where the reader looks for the record
    // itself.
    const QString end = uR"(z=${r#E}; x=$(tail -c 22 "$f" | od -A n -t u1 -v); )"_s + split
        + uR"(q=0; m=0; p=$((z-)"_s + QString::number(kTailBytes) + uR"()); [ $p -ge 0 ] || p=0; )"_s
        + uR"(if [ $i = 22 ] && [ "$1.$2.$3.$4" = 80.75.5.6 ] && [ ${16} -lt 128 ] && [ ${20} -lt 128 ]; then )"_s
        + uR"(c=$((${13}+${14}*256+${15}*65536+${16}*16777216)); q=$((${17}+${18}*256+${19}*65536+${20}*16777216)); )"_s
        + uR"(if [ $((q+c+22)) != $z ] || [ $p = 0 ]; then q=0; elif [ $c -le )"_s + QString::number(kDirectoryHeadBytes + kDirectoryTailBytes)
        + uR"( ]; then p=$q; else m=)"_s + QString::number(2 * kBlockBytes) + uR"(; q=$((q-q%)"_s + QString::number(kBlockBytes)
        + uR"()); p=$((z-22-)"_s + QString::number(kDirectoryTailBytes) + uR"()); fi; fi; echo "$q $m $p"; )"_s
        + uR"([ $m = 0 ] || dd if="$f" bs=)"_s + QString::number(kBlockBytes) + uR"( skip=$((q/)"_s + QString::number(kBlockBytes)
        + uR"()) count=2; tail -c $((z-p)) "$f"; )"_s;
    return u"s='"_s + list + u"'; n=0; "_s + kWalk
        + kEachFile + uR"([ -f "$f" ] || continue; n=$((n+1)); while [ "${s%%:*}" = "$n" ]; do t=${s%% *}; s=${s#* }; r=${t#*:}; echo ")"_s
        + marker
        + uR"( $n $r $f"; if [ "${r#E}" != "$r" ]; then )"_s + end
        + uR"(elif [ "${r#O}" != "$r" ]; then r=${r#O}; x=$()"_s + od + uR"(${r%,*} -N ${r#*,} "$f"); echo "@${r%,*}" $x; )"_s
        + (has_walk ? uR"(elif [ "${r#W}" != "$r" ]; then )"_s + walk : QString())
        + uR"(else dd if="$f" bs=)"_s + QString::number(kBlockBytes)
        + uR"( skip=${r%,*} count=${r#*,}; fi; done; done; done 2>/dev/null)"_s;
}

std::int64_t read_answer_bytes(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes)
{
    std::int64_t bytes = 0;
    // Each piece comes after a header line: the marker, the token and the file's path.
    for (const ReadToken &token : tokens) {
        if (token.need && token.need->kind == TableNeed::Kind::Walk) {
            // Some 60 bytes of text per chunk, and some 400 more per chunk of the label's type, for
            // chunks of some KB: an upper bound for a run's limit and capture, not a forecast.
            bytes += std::clamp<std::int64_t>((token.need->end - token.need->offset) / 512 * 60, 4096, 32 << 20) + 512;
        } else if (token.need) {
            bytes += token.need->length * 4 + 600;
        } else if (token.tail) {
            bytes += std::min(kTailBytes, sizes.value(token.index)) + kDirectoryHeadBytes + 600;
        } else {
            bytes += expected_length(token, sizes.value(token.index)) + 512;
        }
    }
    return bytes;
}

QList<QList<ReadToken>> batch_read_tokens(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes,
                                          int max_script_chars, std::int64_t max_bytes)
{
    const int fixed = int(apk_read_script(new_read_marker(), {}).size());
    ReadToken walk;
    walk.need = TableNeed{TableNeed::Kind::Walk, 0, 0, 0, 0, 0};
    const int walk_part = int(apk_read_script(new_read_marker(), {walk}).size()) - fixed - int(walk.text().size()) - 1;
    QList<QList<ReadToken>> batches;
    int chars = 0;
    std::int64_t bytes = 0;
    bool walks = false;
    // The tokens of one file stay in one run: the walk reads them in one pass over the file list.
    for (qsizetype i = 0; i < tokens.size();) {
        qsizetype j = i;
        int more = 0;
        bool walk_here = false;
        for (; j < tokens.size() && tokens.at(j).index == tokens.at(i).index; ++j) {
            more += int(tokens.at(j).text().size()) + 1;
            walk_here = walk_here || is_walk(tokens.at(j));
        }
        const std::int64_t answer = read_answer_bytes(tokens.mid(i, j - i), sizes);
        const int script = fixed + chars + more + (walks || walk_here ? walk_part : 0);
        if (batches.isEmpty() || script > max_script_chars || bytes + answer > max_bytes) {
            batches.append(QList<ReadToken>());
            chars = 0;
            bytes = 0;
            walks = false;
        }
        walks = walks || walk_here;
        batches.last() += tokens.mid(i, j - i);
        chars += more;
        bytes += answer;
        i = j;
    }
    return batches;
}

QList<std::pair<std::int64_t, QByteArray>> parse_end_answer(const QByteArray &answer, std::int64_t size)
{
    const qsizetype eol = answer.indexOf('\n');
    if (eol < 0 || eol > 64)
        return {};
    const QList<QByteArray> fields = answer.left(eol).split(' ');
    if (fields.size() != 3 || !std::all_of(fields.begin(), fields.end(), [](const QByteArray &f) { return all_digits(f); }))
        return {};
    const std::int64_t head_at = fields[0].toLongLong();
    const std::int64_t head = fields[1].toLongLong();
    const std::int64_t from = fields[2].toLongLong();
    const std::int64_t rest = answer.size() - eol - 1;
    if (head > 2 * kBlockBytes || head_at > size - head || from > size || rest != head + (size - from))
        return {};
    QList<std::pair<std::int64_t, QByteArray>> parts;
    if (head > 0)
        parts.append({head_at, answer.mid(eol + 1, head)});
    parts.append({from, answer.mid(eol + 1 + head)});
    return parts;
}

QList<std::pair<std::int64_t, QByteArray>> parse_range_lines(const QByteArray &text)
{
    QList<std::pair<std::int64_t, QByteArray>> out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            break; // cut short
        const QByteArrayView line = QByteArrayView(text).sliced(at, end - at);
        at = end + 1;
        if (!line.startsWith('@'))
            continue;
        const QList<QByteArrayView> words = [&] {
            QList<QByteArrayView> w;
            qsizetype p = 1;
            while (p < line.size()) {
                const qsizetype q = line.indexOf(' ', p);
                const qsizetype stop = q < 0 ? line.size() : q;
                if (stop > p)
                    w.append(line.sliced(p, stop - p));
                p = stop + 1;
            }
            return w;
        }();
        if (words.isEmpty() || !all_digits(words.first()) || words.size() - 1 > kMaxTextBytes)
            continue;
        QByteArray bytes;
        bytes.reserve(words.size() - 1);
        bool ok = true;
        for (qsizetype i = 1; i < words.size() && ok; ++i) {
            const QByteArrayView w = words[i];
            ok = w.size() <= 3 && all_digits(w) && w.toInt() <= 255;
            bytes.append(char(ok ? w.toInt() : 0));
        }
        if (ok && !bytes.isEmpty())
            out.append({words.first().toLongLong(), bytes});
    }
    return out;
}

QList<ReadPiece> split_read_output(const QByteArray &out, const QString &marker)
{
    QList<ReadPiece> pieces;
    const QByteArray head = marker.toLatin1() + ' ';
    // Headers are those at the start of the output or right after a piece, which is where the script
    // prints them; the marker is new in every run, so no file can hold it but by chance.
    qsizetype at = out.indexOf(head);
    while (at >= 0) {
        const qsizetype line_end = out.indexOf('\n', at);
        if (line_end < 0)
            break;
        const QByteArray line = out.mid(at + head.size(), line_end - at - head.size());
        const qsizetype next = out.indexOf(head, line_end + 1);
        const qsizetype data_end = next < 0 ? out.size() : next;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 3 && all_digits(fields.at(0))) {
            ReadPiece piece;
            piece.index = fields.at(0).toInt();
            piece.token = QString::fromLatin1(fields.at(1));
            piece.path = QString::fromUtf8(line.mid(fields.at(0).size() + fields.at(1).size() + 2));
            piece.bytes = out.mid(line_end + 1, data_end - line_end - 1);
            pieces.append(piece);
        }
        at = next;
    }
    return pieces;
}

QString new_read_marker()
{
    const quint64 value = QRandomGenerator::system()->generate64();
    return u"KV"_s + QString::number(value, 16).rightJustified(16, u'0');
}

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
    std::int64_t end_from = -1;  // where the end's last piece starts
    std::int64_t head_at = 0;    // and the directory's head, when it came apart
    std::int64_t head_length = 0;
    bool tried_ends = false;     // the directory's ends were looked at for the two records
    QByteArray manifest;
    bool has_manifest = false;
    bool has_table = false;     // the table is at hand (ranged, whole) or the APK has none
    std::unique_ptr<RangedTable> ranged;
    std::optional<ResourceTable> whole;
    std::optional<WholeTable> whole_source;

    std::optional<QByteArray> bytes_at(std::int64_t offset, std::int64_t length) const
    {
        const auto view = ranges.view(offset, length);
        return view ? std::optional<QByteArray>(view->toByteArray()) : std::nullopt;
    }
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
            if (f.remote.size >= (std::int64_t(1) << 31)) {
                f.step = File::Step::Failed; // past the screen shell's arithmetic
                f.fault = true;
                break;
            }
            ReadToken token;
            token.index = index;
            token.tail = true;
            token.file_size = f.remote.size;
            f.pending.append(token);
            break;
        }
        case File::Step::Directory:
            f.pending.append(blocks_for(index, f.end.cd_offset, f.end.cd_size));
            break;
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
                if (const auto header = f.bytes_at(e->local_offset, 30 + e->name.size())) {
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
            want(kTableEntry, f.want_table, f.has_table, table && File::stored(*table));
            std::sort(ranges.begin(), ranges.end());
            // Pieces close to each other come in one read.
            for (qsizetype i = 0; i < ranges.size(); ++i) {
                if (i + 1 < ranges.size() && ranges[i + 1].first - ranges[i].second < 2 * kBlockBytes) {
                    ranges[i + 1].first = ranges[i].first;
                    ranges[i + 1].second = std::max(ranges[i].second, ranges[i + 1].second);
                    continue;
                }
                f.pending.append(blocks_for(index, ranges[i].first, ranges[i].second - ranges[i].first));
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
        const auto parts = asked != f.pending.end() && asked->tail ? parse_end_answer(piece.bytes, f.remote.size)
                                                                  : QList<std::pair<std::int64_t, QByteArray>>();
        // Another file at this place of the walk, or bytes that do not add up: the file changed.
        if (asked == f.pending.end() || piece.path != f.remote.path || (expected >= 0 && piece.bytes.size() != expected)
            || (asked->tail && parts.isEmpty())) {
            f.pending.clear();
            f.step = File::Step::Failed;
            continue;
        }
        bytes_read_ += piece.bytes.size();
        if (asked->tail) {
            for (const auto &[offset, bytes] : parts)
                f.ranges.add(offset, bytes);
            f.end_from = parts.last().first;
            if (parts.size() == 2) {
                f.head_at = parts.first().first;
                f.head_length = parts.first().second.size();
            }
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

void ApkNameReader::advance(File &f)
{
    const std::int64_t size = f.remote.size;
    if (f.step == File::Step::Tail) {
        const auto tail = f.end_from >= 0 ? f.ranges.view(f.end_from, size - f.end_from) : std::nullopt;
        const std::optional<ZipEnd> end = tail ? find_zip_end(*tail, size) : std::nullopt;
        if (!end || end->cd_size > kMaxDirectoryBytes) {
            f.step = File::Step::Failed;
            f.fault = true;
            return;
        }
        f.end = *end;
        f.step = File::Step::Directory;
    }
    if (f.step == File::Step::Directory) {
        const auto cd = f.bytes_at(f.end.cd_offset, f.end.cd_size);
        if (cd) {
            auto entries = read_zip_directory(*cd, f.end, size);
            if (!entries) {
                f.step = File::Step::Failed;
                f.fault = true;
                return;
            }
            f.entries = std::move(*entries);
            f.step = File::Step::Data;
        } else if (!f.tried_ends) {
            // A long directory's ends: aapt writes the manifest's record first and the table's last.
            f.tried_ends = true;
            const std::int64_t cd_end = f.end.cd_offset + f.end.cd_size;
            const std::int64_t head_end = std::min(cd_end, f.head_at + f.head_length);
            const auto head = f.head_at <= f.end.cd_offset && head_end > f.end.cd_offset
                ? f.ranges.view(f.end.cd_offset, head_end - f.end.cd_offset) : std::nullopt;
            const auto tail = f.end_from > f.end.cd_offset && f.end_from < cd_end
                ? f.ranges.view(f.end_from, cd_end - f.end_from) : std::nullopt;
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
        const auto header = f.bytes_at(e.local_offset, 30 + e.name.size());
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
        const auto data = at ? f.bytes_at(*at, e->compressed_size) : std::nullopt;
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
        const auto data = f.bytes_at(*at, e->compressed_size);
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
