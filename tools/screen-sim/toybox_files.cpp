// The file commands as the screen's toybox answers them: ls, cat, md5sum, stat, tail, head, dd, od, rm, touch.

#include "screenmodel_p.h"

#include <QCryptographicHash>

#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

// Words starting with '-' are dropped as options and never parsed. With no path left, "/" is
// listed. Each missing path adds a message to err and sets status 1, but the other paths are still
// handled. A plain file prints its own path. A directory prints a "path:" header only when several
// paths were given, then one entry name per line in the order list() returns them.
ShellResult ScreenModel::ls(const QStringList &args) const
{
    QStringList paths;
    for (const QString &a : args)
        if (!a.startsWith(u'-'))
            paths.append(a);
    if (paths.isEmpty())
        paths.append(u"/"_s);
    ShellResult r;
    for (const QString &p : std::as_const(paths)) {
        const FileStat st = stat(p);
        if (!st.exists) {
            r.err += line(u"ls: %1: No such file or directory"_s.arg(p));
            r.status = 1;
        } else if (!st.isDir) {
            r.out += line(p);
        } else {
            if (paths.size() > 1)
                r.out += line(p + u':');
            // When list() gives nothing, the directory prints no entries rather than failing.
            const QList<DirEntry> entries = list(p).value_or(QList<DirEntry>{});
            for (const DirEntry &e : entries)
                r.out += line(e.name);
        }
    }
    return r;
}

// Shared by cat and md5sum: take() is called once per readable input, in argument order. A lone
// "-" is kept as a name because of the size check, and it means standard input; with no names at
// all, "-" is used. Every "-" receives the whole of stdinData and sets *readStdin. A file readFile
// cannot read adds "tool: path: error" to err and sets status 1, and the loop moves on.
void ScreenModel::eachInput(const QString &tool, const QStringList &args, const QByteArray &stdinData, bool *readStdin,
                            ShellResult &r, const std::function<void(const QString &, const QByteArray &)> &take) const
{
    QStringList files;
    for (const QString &a : args)
        if (!(a.startsWith(u'-') && a.size() > 1))
            files.append(a);
    if (files.isEmpty())
        files.append(u"-"_s);
    for (const QString &p : std::as_const(files)) {
        QString error;
        if (p == u"-") {
            take(p, stdinData);
            *readStdin = true;
        } else if (auto bytes = readFile(p, &error)) {
            take(p, *bytes);
        } else {
            r.err += line(u"%1: %2: %3"_s.arg(tool, p, error));
            r.status = 1;
        }
    }
}

// Output is the bytes of every input joined with nothing between them, so "cat a - b" puts
// standard input between the two files.
ShellResult ScreenModel::cat(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    ShellResult r;
    eachInput(u"cat"_s, args, stdinData, readStdin, r, [&](const QString &, const QByteArray &bytes) { r.out += bytes; });
    return r;
}

// md5sum [FILE...]: "HASH  NAME" per file, standard input as "-".
ShellResult ScreenModel::md5sum(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    ShellResult r;
    eachInput(u"md5sum"_s, args, stdinData, readStdin, r, [&](const QString &name, const QByteArray &bytes) {
        // toHex gives 32 lowercase hex digits, then two spaces and the name exactly as it was
        // typed.
        r.out += QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + "  " + name.toUtf8() + '\n';
    });
    return r;
}

namespace {

// toybox's names for the screen's users.
QString userName(std::uint32_t uid)
{
    // Known uids get fixed names. Uids of 10000 and up become "u0_a" plus the offset, so 10057
    // gives "u0_a57". Any other uid is printed as its decimal number.
    switch (uid) {
    case 0: return u"root"_s;
    case 1000: return u"system"_s;
    case 2000: return u"shell"_s;
    default: return uid >= 10000 ? u"u0_a%1"_s.arg(uid - 10000) : QString::number(uid);
    }
}

// A whole non-negative number as dd and tail take it, with the suffixes toybox and BSD accept (k, m, g, b).
std::optional<qint64> sizeArgument(const QString &text)
{
    // Only the last character is checked for a suffix, ignoring case. "2k" gives 2 × 1024 = 2048
    // and "3b" gives 3 × 512 = 1536. A bare suffix such as "k" leaves an empty string, which fails
    // to parse and returns nothing.
    QString t = text;
    qint64 unit = 1;
    if (!t.isEmpty()) {
        const QChar last = t.back().toLower();
        const qint64 u = last == u'k' ? 1024 : last == u'm' ? 1024 * 1024 : last == u'g' ? 1024LL * 1024 * 1024
                         : last == u'b'                     ? 512
                                                            : 1;
        if (u != 1) {
            unit = u;
            t.chop(1);
        }
    }
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    // Dividing max by unit rejects a number that would overflow once multiplied, before the
    // multiplication is done. Negative values and text that does not parse also return nothing.
    if (!ok || v < 0 || v > (std::numeric_limits<qint64>::max() / unit))
        return std::nullopt;
    return v * unit;
}

// tail's and head's "-c N", "-n N", "-cN", "-nN": the count as written (i moved past it), and whether it
// counts bytes; nothing for another word.
std::optional<QString> countOption(const QStringList &args, qsizetype &i, bool *bytes)
{
    // A separate value moves i onto that value, so the caller's loop skips it. A "-c" or "-n" in
    // the last position with no value matches neither form and returns nothing. *bytes is written
    // only on a match, so a later -n after -c switches back to lines.
    const QString &a = args[i];
    if ((a == u"-c" || a == u"-n") && i + 1 < args.size()) {
        *bytes = a == u"-c";
        return args[++i];
    }
    if ((a.startsWith(u"-c") || a.startsWith(u"-n")) && a.size() > 2) {
        *bytes = a.startsWith(u"-c");
        return a.mid(2);
    }
    return std::nullopt;
}

} // namespace

ShellResult ScreenModel::statCommand(const QStringList &args) const
{
    // toybox stat: -c FORMAT (also --format=FORMAT, -c glued), %s %Y %n %a %U and a few more; one line per file,
    // in the order given; `--` ends the options.
    QString format = u"  File: %n\n  Size: %s"_s;
    QStringList files;
    bool options = true;
    // "-L" is accepted and ignored. Any other word, including an unknown option, is taken as a
    // file name.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!options)
            files.append(a);
        else if (a == u"--")
            options = false;
        else if (a == u"-c" && i + 1 < args.size())
            format = args[++i];
        else if (a.startsWith(u"-c") && a.size() > 2)
            format = a.mid(2);
        else if (a.startsWith(u"--format="))
            format = a.mid(9);
        else if (a == u"-L")
            continue;
        else
            files.append(a);
    }
    ShellResult r;
    // At least one file is required. Files that do not exist add an error and are skipped, and the
    // others are still printed.
    if (files.isEmpty())
        return failure(u"stat: Needs 1 argument"_s);
    for (const QString &f : std::as_const(files)) {
        const FileStat st = stat(f);
        if (!st.exists) {
            r.err += line(u"stat: '%1': No such file or directory"_s.arg(f));
            r.status = 1;
            continue;
        }
        QString out;
        // A '%' in the last position is copied literally. An unknown letter after '%' prints '?'.
        for (qsizetype i = 0; i < format.size(); ++i) {
            const QChar c = format[i];
            if (c != u'%' || i + 1 >= format.size()) {
                out += c;
                continue;
            }
            switch (format[++i].unicode()) {
            case u's': out += QString::number(st.size); break;
            case u'Y': case u'Z': case u'X': out += QString::number(st.mtime); break;
            case u'n': out += f; break;
            // %a keeps the permission bits in octal: mode 0100644 prints "644". %f prints the
            // whole mode in hex: 0100644 prints "81a4".
            case u'a': out += QString::number(st.mode & 07777, 8); break;
            case u'U': out += userName(st.uid); break;
            case u'u': out += QString::number(st.uid); break;
            case u'G': out += userName(st.gid); break;
            case u'g': out += QString::number(st.gid); break;
            case u'i': out += QString::number(st.inode); break;
            // A file of size 0 is reported as "regular empty file". Directories are checked first,
            // whatever their size.
            case u'F': out += st.isDir ? u"directory"_s : st.size ? u"regular file"_s : u"regular empty file"_s; break;
            case u'f': out += QString::number(st.mode, 16); break;
            case u'%': out += u'%'; break;
            default: out += u'?'; break;
            }
        }
        r.out += line(out);
    }
    return r;
}

// Shared by head and tail: with no names, standard input is read as "-". Only the first "-" gets
// stdinData; later ones get empty data. A file that cannot be read is reported and skipped before
// `first` changes, so the next header printed still has no leading blank line. Each input's bytes
// go through cut() separately and are appended to out.
void ScreenModel::eachFileWithHeaders(const QString &tool, const QStringList &files, bool headers,
                                      const QByteArray &stdinData, bool *readStdin, ShellResult &r,
                                      const std::function<QByteArray(const QByteArray &)> &cut) const
{
    bool first = true;
    for (const QString &name : files.isEmpty() ? QStringList{u"-"_s} : files) {
        QByteArray data;
        if (name == u"-") {
            if (!*readStdin) // a second "-" finds the input at its end
                data = stdinData;
            *readStdin = true;
        } else {
            QString error;
            const auto read = readFile(name, &error);
            if (!read) {
                r.err += line(u"%1: %2: %3"_s.arg(tool, name, error));
                r.status = 1;
                continue;
            }
            data = *read;
        }
        if (headers)
            r.out += (first ? "==> " : "\n==> ") + name.toUtf8() + " <==\n";
        first = false;
        r.out += cut(data);
    }
}

ShellResult ScreenModel::tail(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    // tail -c N | -c +N | -n N | -N, FILE... or standard input; `--` ends the options. With more than one
    // FILE each gets a header, as toybox prints them.
    bool bytes = false, fromStart = false;
    qint64 count = 10;
    QStringList files;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        QString value;
        if (!options) {
            files.append(a);
            continue;
        } else if (a == u"--") {
            options = false;
            continue;
        } else if (const auto given = countOption(args, i, &bytes)) {
            value = *given;
        } else if (a.size() > 1 && a.startsWith(u'-') && a[1].isDigit()) {
            value = a.mid(1);
        } else {
            files.append(a);
            continue;
        }
        // A leading '+' counts from the start. A leading '-' (as in "-n -5") is simply stripped,
        // so "-5" means the last 5. A later count option replaces both count and fromStart.
        fromStart = value.startsWith(u'+');
        const auto n = sizeArgument(fromStart ? value.mid(1) : value.startsWith(u'-') ? value.mid(1) : value);
        if (!n)
            return failure(u"tail: not integer: %1"_s.arg(value));
        count = *n;
    }
    ShellResult r;
    eachFileWithHeaders(u"tail"_s, files, files.size() > 1, stdinData, readStdin, r, [&](const QByteArray &data) {
        // With -c +N output starts at byte N, one-based: "+3" gives data.mid(2). "+0" and "+1"
        // both give the whole data. Plain -c N takes the last N bytes, or all of them if there are
        // fewer.
        if (bytes)
            return fromStart ? data.mid(qMin<qint64>(qMax<qint64>(count - 1, 0), data.size()))
                             : data.right(qMin<qint64>(count, data.size()));
        // Lines: the last `count` (a final line without its line feed counts), or from line `count` on.
        qsizetype start = 0;
        // Skips count − 1 lines. For "a\nb\nc\n" with +2, the first newline is at 1, so start
        // becomes 2 and the output is "b\nc\n".
        if (fromStart) {
            for (qint64 n = 1; n < count && start < data.size(); ++n) {
                const qsizetype nl = data.indexOf('\n', start);
                start = nl < 0 ? data.size() : nl + 1;
            }
        } else {
            start = data.size();
            // A trailing line feed is left out of the search, so it does not count as an empty
            // last line. For "a\nb\nc\n" with count 2: end starts at 5, newlines are found at 3
            // and then 1, start ends at 2, and the output is "b\nc\n". Count 0 returns nothing.
            qsizetype end = data.endsWith('\n') ? data.size() - 1 : data.size();
            for (qint64 n = 0; n < count && start > 0; ++n) {
                const qsizetype nl = data.lastIndexOf('\n', end - 1);
                start = nl < 0 ? 0 : nl + 1;
                end = nl;
                if (nl < 0)
                    break;
            }
        }
        return data.mid(start);
    });
    return r;
}

ShellResult ScreenModel::head(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    // toybox head: -n N, -c N (the last of the two wins), the old -NUM for lines, -q no headers, -v always
    // headers (else one per FILE when there are several); `--` ends the options. Standard input without a FILE.
    bool bytes = false, quiet = false, verbose = false;
    qint64 count = 10;
    QStringList files;
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        QString value;
        // A lone "-" and any word without a dash are file names. After "--" every word is.
        if (!options || a == u"-" || !a.startsWith(u'-')) {
            files.append(a);
            continue;
        } else if (a == u"--") {
            options = false;
            continue;
        } else if (a == u"-q" || a == u"-v") {
            (a == u"-q" ? quiet : verbose) = true;
            continue;
        } else if (const auto given = countOption(args, i, &bytes)) {
            value = *given;
        } else if (a[1].isDigit()) {
            // The old -NUM form always counts lines, even after an earlier -c.
            bytes = false;
            value = a.mid(1);
        } else {
            files.append(a); // toybox passes an option it does not know on as a name
            continue;
        }
        const auto n = sizeArgument(value);
        if (!n)
            return failure(u"head: not integer: %1"_s.arg(value));
        count = *n;
    }
    ShellResult r;
    // -v forces headers even when -q is also given, whatever their order. -q only turns off the
    // headers that several files would otherwise bring.
    const bool headers = verbose || (files.size() > 1 && !quiet);
    eachFileWithHeaders(u"head"_s, files, headers, stdinData, readStdin, r, [&](const QByteArray &data) {
        if (bytes)
            return data.left(qMin<qint64>(count, data.size()));
        qsizetype end = 0;
        // Each step moves end just past the next line feed. A last line without one still counts:
        // "a\nb" with -n 5 returns all three bytes. -n 0 returns nothing.
        for (qint64 n = 0; n < count && end < data.size(); ++n) {
            const qsizetype nl = data.indexOf('\n', end);
            end = nl < 0 ? data.size() : nl + 1;
        }
        return data.left(end);
    });
    return r;
}

ShellResult ScreenModel::dd(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    // Android 9's dd is the BSD one from toolbox: operands if= of= bs= ibs= obs= skip= count=; counts are in
    // input blocks, and the summary goes to standard error. A first `--` is taken as the end of the options.
    QString input, output;
    qint64 ibs = 512, skip = 0, count = -1;
    bool options = true;
    for (const QString &a : args) {
        // Only the first "--" is skipped. A later one has no '=' and fails as an unknown operand.
        if (options && a == u"--") {
            options = false;
            continue;
        }
        const qsizetype eq = a.indexOf(u'=');
        const QString key = a.left(eq), value = a.mid(eq + 1);
        std::optional<qint64> n;
        if (eq < 0)
            return failure(u"dd: unknown operand %1"_s.arg(a));
        if (key == u"if") {
            input = value;
        } else if (key == u"of") {
            output = value;
        } else if (key == u"bs" || key == u"ibs" || key == u"obs" || key == u"skip" || key == u"count"
                   || key == u"iseek") {
            // iseek is accepted as another name for skip. A block size of 0 is rejected here,
            // because the block arithmetic below divides by ibs.
            n = sizeArgument(value);
            if (!n || ((key == u"bs" || key == u"ibs") && *n == 0))
                return failure(u"dd: %1: illegal numeric value"_s.arg(key));
            if (key == u"bs" || key == u"ibs")
                ibs = *n;
            else if (key == u"skip" || key == u"iseek")
                skip = *n;
            else if (key == u"count")
                count = *n;
        } else if (key == u"conv" || key == u"iflag" || key == u"oflag" || key == u"status") {
            continue;
        } else {
            return failure(u"dd: unknown operand %1"_s.arg(key));
        }
    }
    // The only outputs accepted are standard output and /dev/null. Any other of= fails before
    // input is read, so *readStdin stays unset.
    if (!output.isEmpty() && output != u"/dev/null" && output != u"/dev/stdout")
        return failure(u"dd: %1: Read-only file system"_s.arg(output));
    QByteArray data;
    if (input.isEmpty() || input == u"/dev/stdin") {
        data = stdinData;
        *readStdin = true;
    } else {
        QString error;
        const auto read = readFile(input, &error);
        if (!read)
            return failure(u"dd: %1: %2"_s.arg(input, error));
        data = *read;
    }
    // Comparing whole blocks first keeps skip × ibs from overflowing. With 1000 bytes and ibs 512,
    // skip=1 starts at 512, and skip=2 exceeds the single whole block, so it starts at the end.
    const qint64 from = skip > data.size() / ibs ? data.size() : skip * ibs;
    const qint64 available = data.size() - from;
    // The "+1" lets a final partial block through. With 488 bytes left, ibs 512 and count=1, count
    // does not exceed 0 + 1, so wanted is 512 and n is clamped to 488.
    const qint64 wanted = count < 0 ? available : (count > available / ibs + 1 ? available : count * ibs);
    const qint64 n = qMin(available, wanted);
    ShellResult r;
    // With of=/dev/null the bytes are counted for the summary, but nothing is written to out.
    if (output.isEmpty() || output == u"/dev/stdout")
        r.out = data.mid(from, n);
    // Whole blocks and one partial block are counted: 488 bytes at ibs 512 give "0+1", and 1024
    // bytes give "2+0". The time is a constant 0.001 s, so the rate is n × 1000.
    const qint64 full = n / ibs, partial = n % ibs ? 1 : 0;
    r.err = line(u"%1+%2 records in\n%1+%2 records out\n%3 bytes transferred in 0.001 secs (%4 bytes/sec)"_s
                     .arg(full).arg(partial).arg(n).arg(n * 1000));
    return r;
}

ShellResult ScreenModel::rm(const QStringList &args)
{
    bool force = false, recursive = false;
    QStringList paths;
    for (const QString &a : args) {
        // Flag letters count anywhere in a dashed word, so "-rf", "-fr" and "-Rf" all work. A lone
        // "-" is taken as a path.
        if (a.startsWith(u'-') && a.size() > 1) {
            force = force || a.contains(u'f');
            recursive = recursive || a.contains(u'r') || a.contains(u'R');
        } else {
            paths.append(a);
        }
    }
    ShellResult r;
    for (const QString &p : std::as_const(paths)) {
        // Paths are canonicalised first, so the area checks and the key removals below work on the
        // same form of path.
        const QString c = canonicalPath(p);
        const FileStat st = stat(c);
        QString error;
        // With -f a missing path is silently ignored; without it, it is an error.
        if (!st.exists) {
            if (!force)
                error = u"No such file or directory"_s;
        } else if (!(isUnder(c, kStorageRoot) || isUnder(c, u"/data/local/tmp"_s))) {
            error = (c.startsWith(u"/data") || c.startsWith(u"/storage")) ? u"Permission denied"_s
                                                                           : u"Read-only file system"_s;
        } else if (st.isDir && !recursive) {
            error = u"Is a directory"_s;
        } else if (st.isDir) {
            // Each file removed under the directory takes its size off m_storedBytes, so the
            // stored total keeps matching the files that remain.
            for (auto it = m_files.begin(); it != m_files.end();) {
                if (isUnder(it.key(), c)) {
                    m_storedBytes -= it->data.size();
                    it = m_files.erase(it);
                } else {
                    ++it;
                }
            }
            // The directory itself and every directory below it are removed as well.
            m_dirs.removeIf([&](const QString &d) { return d == c || isUnder(d, c); });
        } else {
            m_storedBytes -= m_files.value(c).data.size();
            m_files.remove(c);
        }
        if (!error.isEmpty()) {
            r.err += line(u"rm: %1: %2"_s.arg(p, error));
            r.status = 1;
        }
    }
    return r;
}

ShellResult ScreenModel::touch(const QStringList &args)
{
    ShellResult r;
    for (const QString &p : args) {
        // Option words are ignored. Existing paths are left untouched, so their time is not
        // updated.
        if (p.startsWith(u'-') || stat(p).exists)
            continue;
        // A new path becomes an empty regular file with mode 0644, stamped with the current time
        // in seconds truncated to 32 bits.
        const QString error = writeFile(p, {}, 0100644, std::uint32_t(QDateTime::currentSecsSinceEpoch()));
        if (!error.isEmpty()) {
            // Only the text after the last ": " in writeFile's message is kept: "x: y: Read-only
            // file system" prints as "Read-only file system".
            r.err += line(u"touch: '%1': %2"_s.arg(p, error.mid(error.lastIndexOf(u": ") + 2)));
            r.status = 1;
        }
    }
    return r;
}

ShellResult ScreenModel::od(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    // toybox od: -A doxn, -t [duox][1248] (several), -j skip, -N count, -v, -w width, `--` ending them; files
    // or standard input. As toybox prints: an address column, each value right-aligned in the widest field any of
    // the types needs per byte, one line per type, repeated lines as "*" unless -v, the end's address.
    struct Type {
        // With no -t, one default Type is used: octal values of two bytes each.
        char kind = 'o';
        int size = 2;
    };
    QList<Type> types;
    QChar address = u'o';
    qint64 skip = 0, limit = -1, width = 16;
    bool all = false;
    QStringList files;
    auto bad = [](const QString &what) { return failure(u"od: %1"_s.arg(what)); };
    bool options = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Words shorter than two characters, including a lone "-", and words without a dash are
        // file names.
        if (!options || a.size() < 2 || !a.startsWith(u'-')) {
            files.append(a);
            continue;
        }
        if (a == u"--") {
            options = false;
            continue;
        }
        const QChar opt = a[1];
        if (opt == u'v') {
            all = true;
            continue;
        }
        QString value = a.mid(2);
        // A value comes from the rest of the word ("-j16") or, if that is empty, from the next
        // word ("-j 16").
        if (value.isEmpty() && QStringView(u"AtjNw").contains(opt)) {
            if (i + 1 >= args.size())
                return bad(u"Missing argument to -%1"_s.arg(opt));
            value = args[++i];
        }
        if (opt == u'A') {
            // Only the first letter counts, so "-Ax" and "-Axyz" mean the same. The isEmpty test
            // catches an empty value.
            if (!QStringView(u"ndox").contains(value.left(1)) || value.isEmpty())
                return bad(u"bad -A '%1'"_s.arg(value.left(1)));
            address = value[0];
        } else if (opt == u't') {
            for (qsizetype k = 0; k < value.size();) {
                Type t;
                t.kind = char(value[k++].toLatin1());
                if (!QByteArrayView("duox").contains(t.kind))
                    return bad(u"bad -t %1"_s.arg(value));
                t.size = 4;
                if (k < value.size() && value[k].isDigit()) {
                    t.size = value[k++].digitValue();
                    if (t.size != 1 && t.size != 2 && t.size != 4 && t.size != 8)
                        return bad(u"bad -t %1"_s.arg(value));
                } else if (k < value.size() && QStringView(u"CSIL").contains(value[k])) {
                    t.size = 1 << QStringView(u"CSIL").indexOf(value[k++]);
                }
                types.append(t);
            }
        } else if (opt == u'j' || opt == u'N' || opt == u'w') {
            // The three options share sizeArgument, so "-j 1k" skips 1024 bytes.
            const auto n = sizeArgument(value);
            if (!n)
                return bad(u"not integer: %1"_s.arg(value));
            (opt == u'j' ? skip : opt == u'N' ? limit : width) = *n;
            if (opt == u'w' && width < 1)
                return bad(u"-w < 1"_s);
        } else {
            return bad(u"Unknown option '%1'"_s.arg(a.mid(1)));
        }
    }
    if (types.isEmpty())
        types.append(Type{});
    QByteArray data;
    ShellResult r;
    if (files.isEmpty()) {
        data = stdinData;
        *readStdin = true;
    } else {
        // Files are joined before skip and limit apply. An unreadable file adds a message to err,
        // and the remaining files are still read.
        for (const QString &f : files) {
            QString error;
            const auto read = readFile(f, &error);
            if (!read)
                r.err += line(u"od: %1: %2"_s.arg(f, error));
            else
                data += *read;
        }
    }
    // Both values are clamped to the data: 20 bytes with -j 16 -N 10 dump bytes 16 to 19.
    const qint64 from = qMin<qint64>(skip, data.size());
    const qint64 n = limit < 0 ? data.size() - from : qMin<qint64>(limit, data.size() - from);
    const QByteArray bytes = data.mid(from, n);
    // Each type's field: its widest value, one more for a sign, one blank; per byte, rounded up.
    auto field = [](const Type &t) {
        // Two-byte octal gives max 65535, which is "177777" (6 digits), so the field is (6 + 1 +
        // 1) / 2 = 4 columns per byte. One-byte hex gives "ff" (2 digits), so it is 3 per byte.
        // Signed 8-byte values use INT64_MAX plus one for the sign.
        const quint64 max = t.size == 8 ? (t.kind == 'd' ? quint64(INT64_MAX) : UINT64_MAX)
                                        : (quint64(1) << (8 * t.size)) - 1;
        const int base = t.kind == 'o' ? 8 : t.kind == 'x' ? 16 : 10;
        int digits = int(QString::number(max, base).size()) + (t.kind == 'd' ? 1 : 0);
        return std::pair{digits, (digits + 1 + t.size - 1) / t.size};
    };
    int pad = 0;
    // Every type line uses the widest per-byte field among all types, so values of different types
    // line up byte for byte.
    for (const Type &t : types)
        pad = qMax(pad, field(t).second);
    // Addresses count from the start of the input, including skipped bytes. They are zero-filled:
    // 7 digits for decimal and octal, 6 for hex.
    auto addressText = [&](qint64 at) {
        switch (address.unicode()) {
        case u'n': return QString();
        case u'd': return u"%1"_s.arg(at, 7, 10, QChar(u'0'));
        case u'x': return u"%1"_s.arg(at, 6, 16, QChar(u'0'));
        default: return u"%1"_s.arg(at, 7, 8, QChar(u'0'));
        }
    };
    QString out;
    QByteArray previous;
    bool star = false;
    for (qint64 at = 0; at < bytes.size(); at += width) {
        const QByteArray chunk = bytes.mid(at, width);
        // Only a full chunk equal to the one before collapses into a single "*". The first chunk
        // and a short last chunk always print. previous stays the same across a run of stars.
        if (!all && at > 0 && chunk.size() == width && chunk == previous) {
            if (!star)
                out += u"*\n"_s;
            star = true;
            continue;
        }
        star = false;
        previous = chunk;
        out += addressText(from + at);
        QByteArray padded = chunk;
        // Zero padding lets a multi-byte value at a short end read the bytes past the chunk as 0.
        padded.append(QByteArray(qMax<qint64>(0, width - chunk.size()), '\0'));
        for (qsizetype ti = 0; ti < types.size(); ++ti) {
            const Type &t = types[ti];
            const int digits = field(t).first;
            for (qsizetype j = 0; j < chunk.size(); j += t.size) {
                quint64 v = 0;
                for (int k = 0; k < t.size; ++k)
                    v |= quint64(quint8(padded[j + k])) << (8 * k);
                QString text;
                if (t.kind == 'd') {
                    // Shifting left and then right arithmetically sign-extends: the one-byte 0xff
                    // becomes −1.
                    qint64 sv = t.size == 8 ? qint64(v) : qint64(v << (64 - 8 * t.size)) >> (64 - 8 * t.size);
                    text = QString::number(sv).rightJustified(digits);
                } else if (t.kind == 'u') {
                    text = QString::number(v).rightJustified(digits);
                } else {
                    // Octal and hex values are zero-filled to their field; d and u values are
                    // space-filled.
                    text = QString::number(v, t.kind == 'o' ? 8 : 16).rightJustified(digits, u'0');
                }
                const int consumed = int(qMin<qsizetype>(t.size, chunk.size() - j));
                // Type lines after the first carry no address, so their first value is pushed
                // seven columns further right.
                const int indent = (ti > 0 && j == 0) ? 7 : 0;
                out += text.rightJustified(pad * qMax(consumed, t.size) + indent);
            }
            out += u'\n';
        }
    }
    // The end's address, on a line of its own (nothing with -A n).
    const QString end = addressText(from + bytes.size());
    if (!end.isEmpty())
        out += end + u'\n';
    r.out = out.toLatin1();
    return r;
}

} // namespace screensim
