#include "apps/screen_scripts.h"

#include <QRandomGenerator>

#include <algorithm>
#include <map>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// A text answer of more than this many bytes is not taken (od prints at most kMaxTextBytes of them).
constexpr std::int64_t kMaxTextBytes = 2048;

// The list of packages, once a run: `pm` is a call into the system server, which costs a screen a
// hundred milliseconds or more.
const QString kList = u"p=$(pm list packages -f -u 2>/dev/null); "_s;
// The walk over it shared by every script, so that the indexes of the one are the other's: each
// package's base APK, then the splits beside it, files only; those removed for this user too, whose
// files stay on the screen. It leaves the file in f and its index in n.
const QString kWalk = uR"(n=0; while IFS= read -r l; do a=${l#package:}; a=${a%=*}; )"
                      uR"(for f in "$a" "${a%/*}"/split_*.apk; do [ -f "$f" ] || continue; n=$((n+1)); )"_s;

bool all_digits(QByteArrayView text)
{
    return !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_walk(const ReadToken &token)
{
    return token.need && token.need->kind == TableNeed::Kind::Walk;
}

// The first or last N bytes of a file: answered by one program for all files with the same N.
bool shared(const ReadToken &token)
{
    return !token.need && (token.last > 0 || token.first > 0);
}

// "T4096" or "H4096": what the tokens of one shared program have in common.
QString shared_key(const ReadToken &token)
{
    return token.last > 0 ? u"T%1"_s.arg(token.last) : u"H%1"_s.arg(token.first);
}

// The shared programs of a run: their key, and the indexes of their files in order. A key with one file
// only is answered as that file's own.
QList<std::pair<QString, QList<int>>> shared_groups(const QList<ReadToken> &tokens)
{
    std::map<QString, QList<int>> by_key;
    for (const ReadToken &token : tokens) {
        if (shared(token))
            by_key[shared_key(token)].append(token.index);
    }
    QList<std::pair<QString, QList<int>>> groups;
    for (auto &[key, indexes] : by_key) {
        if (indexes.size() > 1)
            groups.append({key, indexes});
    }
    return groups;
}

bool in_group(const ReadToken &token, const QList<std::pair<QString, QList<int>>> &groups)
{
    if (!shared(token))
        return false;
    const QString key = shared_key(token);
    return std::any_of(groups.begin(), groups.end(), [&](const auto &g) { return g.first == key; });
}

// Characters that one shared program adds to a script beside its files' indexes.
constexpr int kGroupChars = 400;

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
    // One stat for every file: on a television a program start costs milliseconds.
    const QString list = kList + uR"(o=$(echo "$p" | { set --; while IFS= read -r l; do echo "$l"; a=${l#package:}; a=${a%=*}; )"_s
        + uR"(for f in "$a" "${a%/*}"/split_*.apk; do [ -f "$f" ] && set -- "$@" "$f"; done; done; )"_s
        + uR"([ $# = 0 ] || stat -c '%s %Y %n' -- "$@"; } 2>/dev/null); d=$(echo "$o" | md5sum 2>/dev/null); d=${d%% *}; )"_s;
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
    qsizetype matched = 0; // the package the last file belonged to: files come in the walk's order
    auto belongs = [](const RemotePackage &package, const QString &path) {
        if (package.base_path.isEmpty())
            return false;
        if (path == package.base_path)
            return true;
        const qsizetype folder = package.base_path.lastIndexOf(u'/') + 1;
        return folder > 0 && path.size() > folder && QStringView(path).first(folder) == QStringView(package.base_path).first(folder)
            && QStringView(path).sliced(folder).startsWith(u"split_"_s) && path.indexOf(u'/', folder) < 0;
    };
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
        RemoteFile file;
        file.size = size.toLongLong();
        file.mtime = mtime.toLongLong();
        file.path = QString::fromUtf8(line.mid(b + 1));
        file.index = index;
        for (qsizetype i = matched; i < packages.size(); ++i) {
            if (belongs(packages.at(i), file.path)) {
                matched = i;
                packages[i].files.append(file);
                break;
            }
        }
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
    if (last > 0 || first > 0)
        return u"%1:%2"_s.arg(index).arg(shared_key(*this));
    return u"%1:%2,%3"_s.arg(index).arg(block).arg(blocks);
}

QString apk_read_script(const QString &marker, const QList<ReadToken> &tokens)
{
    const auto groups = shared_groups(tokens);
    QString list;
    bool has_walk = false;
    for (const ReadToken &token : tokens) {
        if (in_group(token, groups))
            continue;
        list += token.text() + u' ';
        has_walk = has_walk || is_walk(token);
    }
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
        + uR"([ $c -ge 8 ] && [ $((e-o)) -ge $c ] || break; echo "@$o $1 $2 $3 $4 $5 $6 $7 $8 $9 ${10} ${11} ${12}"; )"_s
        + uR"(if [ $t = 512 ]; then [ $h -ge 8 ] || break; o=$((o+h)); continue; fi; [ $t = 514 ] && [ $9 -gt $y ] && break; )"_s
        + uR"(if [ $t = 513 ] && [ $9 = $y ]; then echo "@$o" $x; [ $i -lt 28 ] || [ $((${25}|${26}|${27}|${28})) = 0 ] || break; )"_s
        + uR"(lg=-1; [ $i -lt 30 ] || lg=$((${29}*256+${30})); )"_s
        + uR"(if [ $h -le 96 ] && [ $i -ge 30 ] && [ $((${10}&1)) = 0 ] && { [ $lg = 0 ] || [ $lg = 31336 ] || [ $lg = 25966 ]; }; then )"_s
        + uR"(m=$((${13}+${14}*256+${15}*65536+${16}*16777216)); q=$((${17}+${18}*256+${19}*65536+${20}*16777216)); g=$((4-(${10}&2))); zz=$u/; )"_s
        + uR"(while [ -n "$zz" ]; do z=${zz%%/*}; zz=${zz#*/}; [ $z -lt $m ] || continue; p=$((o+h+z*g)); [ $p -ge 0 ] || continue; )"_s
        + uR"(x=$()"_s + od + uR"($p -N $g "$f"); echo "@$p" $x; j=0; for w in $x; do eval d$j=$w; j=$((j+1)); done; v=-1; )"_s
        + uR"(if [ $g = 4 ]; then [ $j = 4 ] && [ $d3 -lt 128 ] && v=$((d0+d1*256+d2*65536+d3*16777216)); )"_s
        + uR"(else [ $j = 2 ] && [ $((d0+d1*256)) != 65535 ] && v=$(((d0+d1*256)*4)); fi; )"_s
        + uR"(if [ $v -ge 0 ]; then p=$((o+q+v)); [ $p -ge 0 ] && echo "@$p" $()"_s + od + uR"($p -N )"_s
        + QString::number(kWalkEntryBytes) + uR"( "$f"); fi; done; fi; fi; o=$((o+c)); done; )"_s;
    QString script = kList;
    // Each file's own tokens, in one pass over the list.
    if (!list.isEmpty()) {
        script += u"s='"_s + list + uR"('; echo "$p" | { )"_s + kWalk
            + uR"(while [ "${s%%:*}" = "$n" ]; do t=${s%% *}; s=${s#* }; r=${t#*:}; echo ")"_s + marker
            + uR"( $n $r $f"; if [ "${r#T}" != "$r" ]; then tail -c ${r#T} "$f"; )"_s
            + uR"(elif [ "${r#H}" != "$r" ]; then head -c ${r#H} "$f"; )"_s
            + uR"(elif [ "${r#O}" != "$r" ]; then r=${r#O}; x=$()"_s + od + uR"(${r%,*} -N ${r#*,} "$f"); echo "@${r%,*}" $x; )"_s
            + (has_walk ? uR"(elif [ "${r#W}" != "$r" ]; then )"_s + walk : QString())
            + uR"(else dd if="$f" bs=)"_s + QString::number(kBlockBytes)
            + uR"( skip=${r%,*} count=${r#*,}; fi; done; done; [ -n "$s" ] || break; done; } 2>/dev/null; )"_s;
    }
    // The files that share a program: its header names them, and it prints theirs.
    for (const auto &[key, indexes] : groups) {
        QStringList numbers;
        for (const int index : indexes)
            numbers.append(QString::number(index));
        const QString program = key.startsWith(u'T') ? u"tail -c "_s : u"head -c "_s;
        script += u"echo \""_s + marker + u" 0 "_s + key + u' ' + numbers.join(u',') + uR"("; echo "$p" | { set --; q=')"_s
            + numbers.join(u' ') + uR"( '; )"_s + kWalk
            + uR"([ "${q%% *}" = "$n" ] || continue; q=${q#* }; set -- "$@" "$f"; done; [ -n "$q" ] || break; done; )"_s
            + uR"([ $# = 0 ] || )"_s + program + key.mid(1) + uR"( -- "$@"; } 2>/dev/null; )"_s;
    }
    return script;
}

int walk_steps_bound(const ReadToken &token)
{
    if (!is_walk(token))
        return 0;
    // Chunks of 16 KB on the average: a walk's steps for a run's time limit, not a forecast (a walk stops
    // at the label's type, and before the configurations of mobile networks).
    const std::int64_t span = std::max<std::int64_t>(0, token.need->end - token.need->offset);
    return int(std::min<std::int64_t>(kMaxWalkSteps, span / 16384 + 32));
}

int read_script_programs(const QList<ReadToken> &tokens, std::optional<int> walked)
{
    const auto groups = shared_groups(tokens);
    int programs = 1 + int(groups.size()) + walked.value_or(0); // pm, and each shared program
    for (const ReadToken &token : tokens) {
        if (in_group(token, groups))
            continue;
        if (!is_walk(token))
            ++programs;
        else if (!walked)
            programs += walk_steps_bound(token);
    }
    return programs;
}

int walk_programs(const QByteArray &answer)
{
    // Each `od` of a walk prints one line "@OFFSET ...", and the header of a chunk of the label's type a
    // second one.
    return int(answer.count("\n@"));
}

std::int64_t read_answer_bytes(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes)
{
    std::int64_t bytes = 0;
    // Each piece comes after a header line: the marker, the token and the file's path.
    for (const ReadToken &token : tokens) {
        const std::int64_t size = sizes.value(token.index);
        if (is_walk(token)) {
            // Some 60 bytes of text per chunk, and some 400 more per chunk of the label's type, for
            // chunks of some KB: an upper bound for a run's limit and capture, not a forecast.
            bytes += std::clamp<std::int64_t>((token.need->end - token.need->offset) / 512 * 60, 4096, 32 << 20) + 512;
        } else if (token.need) {
            bytes += token.need->length * 4 + 600;
        } else if (token.last > 0 || token.first > 0) {
            bytes += std::min(std::max(token.last, token.first), size) + 600;
        } else {
            const std::int64_t first = token.block * kBlockBytes;
            const std::int64_t end = std::min(size, (token.block + token.blocks) * kBlockBytes);
            bytes += std::max<std::int64_t>(0, end - first) + 512;
        }
    }
    return bytes;
}

QList<QList<ReadToken>> batch_read_tokens(const QList<ReadToken> &tokens, const QHash<int, std::int64_t> &sizes,
                                          int max_script_chars, std::int64_t max_bytes)
{
    const int fixed = int(apk_read_script(new_read_marker(), {}).size()) + 600; // the per-file pass
    ReadToken walk;
    walk.need = TableNeed{TableNeed::Kind::Walk, 0, 0, 0, 0, 0};
    const int walk_part = int(apk_read_script(new_read_marker(), {walk}).size()) - int(walk.text().size());
    QList<QList<ReadToken>> batches;
    int chars = 0;
    std::int64_t bytes = 0;
    bool walks = false;
    QSet<QString> keys; // the shared programs of the run so far
    // The characters that tokens [i, j) add to a run whose shared programs are `known`: their texts, and
    // the part of each shared program that the run does not have yet.
    const auto chars_of = [&](qsizetype i, qsizetype j, QSet<QString> &known) {
        int more = 0;
        for (qsizetype k = i; k < j; ++k) {
            const ReadToken &t = tokens.at(k);
            more += int(t.text().size()) + 1;
            if (shared(t) && !known.contains(shared_key(t))) {
                known.insert(shared_key(t));
                more += kGroupChars;
            }
        }
        return more;
    };
    // The tokens of one file stay in one run: the walk reads them in one pass over the file list.
    for (qsizetype i = 0; i < tokens.size();) {
        qsizetype j = i;
        bool walk_here = false;
        for (; j < tokens.size() && tokens.at(j).index == tokens.at(i).index; ++j)
            walk_here = walk_here || is_walk(tokens.at(j));
        QSet<QString> with = keys;
        int more = chars_of(i, j, with);
        const std::int64_t answer = read_answer_bytes(tokens.mid(i, j - i), sizes);
        const int script = fixed + chars + more + (walks || walk_here ? walk_part : 0);
        if (batches.isEmpty() || script > max_script_chars || bytes + answer > max_bytes) {
            batches.append(QList<ReadToken>());
            chars = 0;
            bytes = 0;
            walks = false;
            with.clear();
            more = chars_of(i, j, with);
        }
        keys = std::move(with);
        walks = walks || walk_here;
        batches.last() += tokens.mid(i, j - i);
        chars += more;
        bytes += answer;
        i = j;
    }
    return batches;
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


namespace {

// The answer of one program for several files: "==> PATH <==" before each file's bytes, and a line feed
// between one file and the next header (toybox's head and tail, as coreutils'). A file the program
// could not open has no header; one whose bytes do not add up ends the answer.
void split_shared(const ReadPiece &group, const QHash<int, RemoteFile> &files, QList<ReadPiece> *out)
{
    const QString key = group.token;
    bool ok = false;
    const std::int64_t n = key.mid(1).toLongLong(&ok);
    if (!ok || n <= 0 || (!key.startsWith(u'T') && !key.startsWith(u'H')))
        return;
    QList<int> members;
    for (const QString &number : group.path.split(u',')) {
        const int index = number.toInt(&ok);
        if (!ok || !files.contains(index))
            return;
        members.append(index);
    }
    const QByteArray &data = group.bytes;
    qsizetype at = 0;
    bool first = true;
    for (qsizetype m = 0; m < members.size() && at < data.size(); ++m) {
        const RemoteFile &file = files.value(members.at(m));
        const QByteArray header = (first ? QByteArray() : "\n"_ba) + "==> " + file.path.toUtf8() + " <==\n";
        if (QByteArrayView(data).sliced(at).startsWith(header) == false)
            continue; // not there: the program could not open it
        const std::int64_t length = std::min(n, file.size);
        at += header.size();
        if (data.size() - at < length)
            return;
        out->append({file.index, key, file.path, data.mid(at, length), true});
        at += length;
        first = false;
    }
}

} // namespace

QList<ReadPiece> split_read_output(const QByteArray &out, const QString &marker, const QHash<int, RemoteFile> &files)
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
            if (piece.index == 0)
                split_shared(piece, files, &pieces);
            else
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

} // namespace korvantis
