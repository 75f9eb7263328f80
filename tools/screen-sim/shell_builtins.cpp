// The built-ins of the screen's sh: echo, printf, read, test, and the special ones (exit, eval, set, break, ...).

#include "shell_interpreter.h"

#include "screenmodel_p.h"

using namespace Qt::Literals::StringLiterals;

namespace screensim::shell {

using namespace detail;

// The built-ins, looked for before the screen's programs; nothing when `words` names none.
std::optional<int> ShellRun::builtin(const QStringList &words, const Io &io)
{
    // `words` must hold at least the command name.
    const QString cmd = words.first();
    const QStringList args = words.mid(1);
    if (cmd == u"echo")
        return echo(args, io);
    if (cmd == u":" || cmd == u"true")
        return 0;
    if (cmd == u"false")
        return 1;
    if (cmd == u"[" || cmd == u"test")
        return test(cmd, args, io);
    if (cmd == u"read")
        return read(args, io);
    if (cmd == u"printf")
        return printf(args, io);
    if (cmd == u"break" || cmd == u"continue")
        return loopControl(cmd, args, io);
    if (cmd == u"exit") {
        bool ok = true;
        // Without an argument the last status is used; a non-number gives 2, and the code is
        // masked to 0–255, so `exit 256` is 0 and `exit -1` is 255.
        const int code = args.isEmpty() ? m_status : args.first().toInt(&ok);
        m_exitStatus = ok ? (code & 0xff) : 2;
        m_flow = Flow::Exit;
        // m_exitShell is set only when m_atTop holds; otherwise Flow::Exit alone carries the
        // request.
        if (m_atTop)
            m_exitShell = true;
        return m_exitStatus;
    }
    if (cmd == u"export" || cmd == u"readonly") {
        // Only NAME=value words assign; bare names and flags are ignored and nothing is marked.
        for (const QString &a : args)
            if (const qsizetype eq = a.indexOf(u'='); eq > 0 && isName(a.left(eq)))
                m_vars.insert(a.left(eq), a.mid(eq + 1));
        return 0;
    }
    if (cmd == u"set") {
        // Only the positional parameters: `set -- WORD...`, or `set WORD...` when the first is no option.
        if (!args.isEmpty() && args.first() == u"--")
            m_positional = args.mid(1);
        else if (!args.isEmpty() && !args.first().startsWith(u'-') && !args.first().startsWith(u'+'))
            m_positional = args;
        // Other option forms change nothing and still return 0.
        return 0;
    }
    if (cmd == u"unset") {
        for (const QString &a : args)
            if (!a.startsWith(u'-'))
                m_vars.remove(a);
        return 0;
    }
    if (cmd == u"eval") {
        // The arguments are joined with single spaces and parsed as a new script.
        const ShellParse parsed = parseShellScript(args.join(u' '));
        if (!parsed.tree) {
            write(io.err, line(u"%1: eval: %2"_s.arg(kShellName, parsed.error)));
            return 1;
        }
        // Shares the nesting counter with substitutions; it is decremented on both paths so the
        // count stays balanced.
        if (++m_substitutionDepth > kMaxSubstitutionDepth) {
            --m_substitutionDepth;
            fatal(io, u"eval: too deeply nested"_s);
            return 1;
        }
        m_status = 0;
        const int status = exec(*parsed.tree, io);
        --m_substitutionDepth;
        return status;
    }
    if (cmd == u"cd") {
        const QString dir = args.value(0, u"/"_s);
        // Only checks that the target is a directory; no working directory is kept. The default
        // target is "/".
        if (!m.stat(dir).isDir) {
            write(io.err, line(u"%1: cd: %2: No such file or directory"_s.arg(kShellName, dir)));
            return 2;
        }
        return 0;
    }
    if (cmd == u"wait")
        return 0;
    return std::nullopt;
}

int ShellRun::loopControl(const QString &cmd, const QStringList &args, const Io &io)
{
    bool ok = true;
    const int levels = args.isEmpty() ? 1 : args.first().toInt(&ok);
    if (!ok || levels < 1) {
        write(io.err, line(u"%1: %2: %3: bad number"_s.arg(kShellName, cmd, args.value(0))));
        return 1;
    }
    // Outside a loop a message is printed, but the status stays 0.
    if (m_loopDepth == 0) {
        write(io.err, line(u"%1: %2: can't %2"_s.arg(kShellName, cmd)));
        return 0;
    }
    m_flow = cmd == u"break" ? Flow::Break : Flow::Continue;
    // The level count is clamped to the loops actually open: `break 5` inside two loops leaves
    // both.
    m_flowLevels = qMin(levels, m_loopDepth);
    return 0;
}

// --- built-ins ---

int ShellRun::echo(const QStringList &args, const Io &io)
{
    // mksh's echo: leading -n, -e, -E (also combined, "-ne") are options; backslash escapes are on
    // by default.
    bool newline = true, escapes = true;
    qsizetype i = 0;
    for (; i < args.size(); ++i) {
        const QString &a = args[i];
        // Each option word is '-' followed only by n, e or E; `-nx` or a lone "-" ends option
        // parsing and is printed.
        if (a.size() < 2 || a[0] != u'-'
            || !std::all_of(a.begin() + 1, a.end(), [](QChar c) { return c == u'n' || c == u'e' || c == u'E'; }))
            break;
        for (QChar c : a.mid(1)) {
            if (c == u'n')
                newline = false;
            else
                escapes = c == u'e';
        }
    }
    QByteArray out;
    bool stop = false;
    for (qsizetype k = i; k < args.size(); ++k) {
        if (k > i)
            out += ' ';
        // After \c the remaining words are still printed; only the final newline is dropped.
        out += escapes ? backslashEscapes(args[k], &stop) : args[k].toUtf8();
    }
    if (newline && !stop)
        out += '\n';
    write(io.out, out);
    return 0;
}

QByteArray ShellRun::backslashEscapes(const QString &text, bool *stop)
{
    // Works on UTF-8 bytes; a backslash at the very end is copied as is.
    const QByteArray s = text.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        // Reads up to `max` digits of `base` after the escape letter, advancing i past them, and
        // returns the value and how many digits were taken; 99 marks a character that is no hex
        // digit.
        auto digits = [&](int base, int max) {
            int v = 0, n = 0;
            while (n < max && i + 1 < s.size()) {
                const char d = s[i + 1];
                const int dv = (d >= '0' && d <= '9') ? d - '0'
                               : (d >= 'a' && d <= 'f') ? d - 'a' + 10
                               : (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                        : 99;
                if (dv >= base)
                    break;
                v = v * base + dv;
                ++n;
                ++i;
            }
            return std::pair{v, n};
        };
        switch (c) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'e': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case 'c': *stop = true; break; // mksh: no line feed at the end, the rest still printed
        // Up to three octal digits after \0: `\0101` gives 'A' (65), a bare `\0` gives a NUL byte.
        case '0': out += char(digits(8, 3).first & 0xff); break;
        case 'x': {
            const auto [v, n] = digits(16, 2);
            // Without hex digits the escape is kept literally; `\x41` gives 'A'.
            out += n ? QByteArray(1, char(v)) : QByteArray("\\x");
            break;
        }
        case 'u': {
            const auto [v, n] = digits(16, 4);
            out += n ? QString(QChar(char16_t(v))).toUtf8() : QByteArray("\\u");
            break;
        }
        // Unknown escapes keep their backslash: `\q` stays `\q`.
        default:
            out += '\\';
            out += c;
        }
    }
    return out;
}

int ShellRun::printf(const QStringList &args, const Io &io)
{
    if (args.isEmpty()) {
        write(io.err, "printf: Needs 1 argument\n");
        return 1;
    }
    const QString format = args.first();
    QStringList rest = args.mid(1);
    QByteArray out;
    bool stop = false;
    // The format is reused while arguments remain: `printf '%s\n' a b` prints "a\nb\n". A format
    // without '%' is used once, and step() can end the repetition.
    do {
        QString text;
        for (qsizetype i = 0; i < format.size(); ++i) {
            if (format[i] != u'%' || i + 1 >= format.size()) {
                text += format[i];
                continue;
            }
            const QChar c = format[++i];
            if (c == u'%') {
                text += u'%';
            } else if (c == u's' || c == u'b') {
                // Missing arguments give an empty string for %s/%b and 0 for the numeric
                // conversions.
                text += rest.isEmpty() ? QString() : rest.takeFirst();
            } else if (c == u'd' || c == u'i' || c == u'u') {
                // toLongLong without a check gives 0 for non-numbers, so "abc" prints 0.
                text += QString::number(rest.isEmpty() ? 0 : rest.takeFirst().toLongLong());
            } else if (c == u'x') {
                text += QString::number(rest.isEmpty() ? 0 : rest.takeFirst().toLongLong(), 16);
            } else {
                // Widths and flags are not parsed: `%5d` is copied as "%5" followed by a plain
                // "d".
                text += u'%';
                text += c;
            }
        }
        // Escapes are applied after conversion, so backslashes in %s arguments are interpreted as
        // well as those in the format.
        out += backslashEscapes(text, &stop);
    } while (!rest.isEmpty() && !stop && format.contains(u'%') && step());
    write(io.out, out);
    return 0;
}

int ShellRun::read(const QStringList &args, const Io &io)
{
    bool raw = false;
    QStringList names;
    for (const QString &a : args) {
        // Only words before the first name are options; any option containing 'r' turns on raw
        // mode, the other letters are ignored.
        if (names.isEmpty() && a.startsWith(u'-') && a.size() > 1) {
            if (a.contains(u'r'))
                raw = true;
            continue;
        }
        names.append(a);
    }
    if (names.isEmpty())
        names.append(u"REPLY"_s);
    for (const QString &name : std::as_const(names)) {
        if (!isName(name)) {
            write(io.err, line(u"%1: read: %2: not an identifier"_s.arg(kShellName, name)));
            return 2;
        }
    }
    // One line (several with backslash-newline unless -r); at the end of the input with no line feed the
    // variables still get what was there, and the status is 1.
    Input &in = *io.in;
    QByteArray bytes;
    // Escaped characters never count as IFS separators.
    QList<bool> escaped; // per character of the decoded text below
    bool complete = false;
    QString text;
    while (in.pos < in.data.size()) {
        const char c = in.data[in.pos++];
        if (c == '\n') {
            complete = true;
            break;
        }
        if (c == '\\' && !raw) {
            if (in.pos < in.data.size()) {
                const char next = in.data[in.pos++];
                // Backslash-newline continues the line onto the next one.
                if (next == '\n')
                    continue;
                // Pending bytes are decoded first, so the flags in `escaped` line up with the
                // characters of `text`.
                text += QString::fromUtf8(bytes);
                escaped.resize(text.size(), false);
                bytes.clear();
                text += QString::fromUtf8(QByteArray(1, next));
                escaped.resize(text.size(), true);
            }
            // A backslash that is the last input byte is dropped.
            continue;
        }
        bytes += c;
    }
    text += QString::fromUtf8(bytes);
    escaped.resize(text.size(), false);

    const QString ifs = m_vars.value(u"IFS"_s, kDefaultIfs);
    auto isIfs = [&](qsizetype k) { return !escaped[k] && ifs.contains(text[k]); };
    auto isIfsSpace = [&](qsizetype k) { return isIfs(k) && (text[k] == u' ' || text[k] == u'\t' || text[k] == u'\n'); };
    qsizetype k = 0;
    while (k < text.size() && isIfsSpace(k))
        ++k;
    for (qsizetype v = 0; v < names.size(); ++v) {
        QString value;
        // The last name takes the rest of the line minus trailing IFS blanks: `read a b` on "1 2
        // 3" gives a=1, b="2 3".
        if (v + 1 == names.size()) {
            qsizetype end = text.size();
            while (end > k && isIfsSpace(end - 1))
                --end;
            value = text.mid(k, end - k);
            k = text.size();
        } else {
            // With IFS ": ", "a : b" splits into "a" and "b", the blanks around ':' forming one
            // delimiter.
            while (k < text.size() && !isIfs(k))
                value += text[k++];
            // One delimiter: IFS blanks around at most one other IFS character.
            while (k < text.size() && isIfsSpace(k))
                ++k;
            if (k < text.size() && isIfs(k) && !isIfsSpace(k))
                ++k;
            while (k < text.size() && isIfsSpace(k))
                ++k;
        }
        m_vars.insert(names[v], value);
    }
    // Status 1 when the input ended before a newline, even though the variables were set.
    return complete ? 0 : 1;
}

// test and [: by the number of arguments as POSIX says, and -a/-o beyond four.
int ShellRun::test(const QString &cmd, QStringList args, const Io &io)
{
    // `[` requires a final `]`, which is removed before evaluation.
    if (cmd == u"[") {
        if (args.isEmpty() || args.last() != u"]") {
            write(io.err, line(u"%1: [: missing ]"_s.arg(kShellName)));
            return 2;
        }
        args.removeLast();
    }
    QString error;
    qsizetype pos = 0;
    const bool result = testOr(args, pos, &error);
    // Words left after a complete expression are an error.
    if (error.isEmpty() && pos < args.size())
        error = u"%1: unexpected operator"_s.arg(args[pos]);
    if (!error.isEmpty()) {
        write(io.err, line(u"%1: %2: %3"_s.arg(kShellName, cmd, error)));
        return 2;
    }
    return result ? 0 : 1;
}

bool ShellRun::isUnaryTest(const QString &op)
{
    static const QStringList ops = {u"-f"_s, u"-d"_s, u"-e"_s, u"-z"_s, u"-n"_s, u"-s"_s, u"-r"_s,
                                    u"-w"_s, u"-x"_s, u"-L"_s, u"-h"_s, u"-b"_s, u"-c"_s, u"-p"_s, u"-S"_s};
    return ops.contains(op);
}

bool ShellRun::isBinaryTest(const QString &op)
{
    static const QStringList ops = {u"="_s,   u"=="_s,  u"!="_s,  u"-eq"_s, u"-ne"_s, u"-lt"_s,
                                    u"-le"_s, u"-gt"_s, u"-ge"_s, u"<"_s,   u">"_s};
    return ops.contains(op);
}

bool ShellRun::testOr(const QStringList &a, qsizetype &pos, QString *error)
{
    // Both sides are always evaluated; -a binds tighter than -o because each -o operand is parsed
    // by testAnd.
    bool r = testAnd(a, pos, error);
    while (error->isEmpty() && pos < a.size() && a[pos] == u"-o") {
        ++pos;
        r = testAnd(a, pos, error) || r;
    }
    return r;
}

bool ShellRun::testAnd(const QStringList &a, qsizetype &pos, QString *error)
{
    bool r = testPrimary(a, pos, error, 0);
    while (error->isEmpty() && pos < a.size() && a[pos] == u"-a") {
        ++pos;
        r = testPrimary(a, pos, error, 0) && r;
    }
    return r;
}

bool ShellRun::testPrimary(const QStringList &a, qsizetype &pos, QString *error, int depth)
{
    const qsizetype left = a.size() - pos;
    // Running out of words after an operator is an error; `test` with no words at all is simply
    // false.
    if (left <= 0) {
        if (pos > 0)
            *error = u"%1: missing argument"_s.arg(a[pos - 1]);
        return false;
    }
    if (depth > 200) {
        *error = u"expression too complex"_s;
        return false;
    }
    const QString &x = a[pos];
    // A binary operator in second place wins over a unary reading of the first (`[ -f = -f ]`).
    if (left >= 3 && isBinaryTest(a[pos + 1])) {
        const QString &l = a[pos], &op = a[pos + 1], &r = a[pos + 2];
        pos += 3;
        return binaryTest(l, op, r, error);
    }
    if (x == u"!") {
        ++pos;
        return !testPrimary(a, pos, error, depth + 1);
    }
    // A lone "(" is tested as a non-empty string.
    if (x == u"(" && left >= 2) {
        ++pos;
        const bool r = testOr(a, pos, error);
        if (error->isEmpty()) {
            if (pos < a.size() && a[pos] == u")")
                ++pos;
            else
                *error = u"missing )"_s;
        }
        return r;
    }
    // A unary operator needs an operand: `[ -f ]` falls through to the single-string test and is
    // true, since "-f" is not empty.
    if (isUnaryTest(x) && left >= 2) {
        const QString &operand = a[pos + 1];
        pos += 2;
        return unaryTest(x, operand);
    }
    // Two words that form no known test are an error, unless the second is -a or -o, which leaves
    // the first as a single-string test.
    if (left >= 2 && !(a[pos + 1] == u"-a" || a[pos + 1] == u"-o")) {
        if (left == 2)
            *error = u"%1: missing second argument"_s.arg(a[pos + 1]);
        else
            *error = u"%1: unexpected operator"_s.arg(a[pos + 1]);
        return false;
    }
    ++pos;
    return !x.isEmpty();
}

bool ShellRun::unaryTest(const QString &op, const QString &operand) const
{
    // -z and -n look only at the string, before any file lookup.
    if (op == u"-z")
        return operand.isEmpty();
    if (op == u"-n")
        return !operand.isEmpty();
    const FileStat st = m.stat(operand);
    // Every file test is false for an empty or missing path.
    if (operand.isEmpty() || !st.exists)
        return false;
    // True for any existing entry that is not a directory.
    if (op == u"-f")
        return !st.isDir;
    if (op == u"-d")
        return st.isDir;
    if (op == u"-s")
        return st.size > 0;
    if (op == u"-e" || op == u"-r")
        return true;
    if (op == u"-w") // the shell user writes only where pushes go
        return m.pushError(st.isDir ? operand + u"/x"_s : operand).isEmpty();
    // Directories count as executable; otherwise any of the three execute bits is enough.
    if (op == u"-x")
        return st.isDir || (st.mode & 0111);
    return false; // no links, devices, pipes or sockets on this screen
}

bool ShellRun::binaryTest(const QString &l, const QString &op, const QString &r, QString *error)
{
    if (op == u"=" || op == u"==")
        return l == r;
    if (op == u"!=")
        return l != r;
    // < and > compare UTF-8 bytes, not numbers.
    if (op == u"<")
        return l.toUtf8() < r.toUtf8();
    if (op == u">")
        return l.toUtf8() > r.toUtf8();
    bool okL = false, okR = false;
    // Numeric operators take trimmed 64-bit decimal values, so " 5 " -eq 5 is true; the error
    // names the left operand when both are bad.
    const qint64 x = l.trimmed().toLongLong(&okL), y = r.trimmed().toLongLong(&okR);
    if (!okL || !okR) {
        *error = u"%1: bad number"_s.arg(okL ? r : l);
        return false;
    }
    if (op == u"-eq")
        return x == y;
    if (op == u"-ne")
        return x != y;
    if (op == u"-lt")
        return x < y;
    if (op == u"-le")
        return x <= y;
    if (op == u"-gt")
        return x > y;
    // The only operator left is -ge.
    return x >= y;
}

} // namespace screensim::shell
