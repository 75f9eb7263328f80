// The expansions of the screen's sh: parameters, `$(...)`, field splitting, patterns and globbing.

#include "shell_interpreter.h"

#include "screenmodel_p.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace screensim::shell {

using namespace detail;

namespace {

bool isGlobChar(QChar c)
{
    return c == u'*' || c == u'?' || c == u'[';
}

// --- patterns ----------------------------------------------------------------------------------------------

// A glob pattern in which a backslash makes the next character literal (quoted text of the word).
// The classic two-pointer match for '*', with '?' and bracket expressions ([abc], [a-z], [!x], [^x]).
bool matchBracket(QStringView p, qsizetype &pi, QChar c, bool *valid)
{
    // On entry pi indexes the '['. It moves past the closing ']' only when the bracket is valid,
    // and an unclosed bracket leaves it untouched.
    qsizetype i = pi + 1;
    bool negate = false;
    if (i < p.size() && (p[i] == u'!' || p[i] == u'^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    // A ']' placed first, or right after '!' or '^', is a member and does not close the bracket.
    // So "[]a]" matches ']' or 'a'.
    bool first = true;
    while (i < p.size() && (first || p[i] != u']')) {
        first = false;
        QChar lo = p[i];
        if (lo == u'\\' && i + 1 < p.size())
            lo = p[++i];
        QChar hi = lo;
        // A '-' before ']' is an ordinary member. In "[a-]" the 'a' sees ']' two places on and is
        // no range, so the '-' then matches itself.
        if (i + 2 < p.size() && p[i + 1] == u'-' && p[i + 2] != u']') {
            hi = p[i + 2];
            if (hi == u'\\' && i + 3 < p.size()) {
                hi = p[i + 3];
                ++i;
            }
            i += 2;
        }
        // Members and ranges compare by UTF-16 code unit, so "[a-z]" is the units from 'a' through
        // 'z'.
        if (c >= lo && c <= hi)
            matched = true;
        ++i;
    }
    if (i >= p.size()) { // no closing bracket: the '[' is an ordinary character
        *valid = false;
        return false;
    }
    *valid = true;
    pi = i + 1;
    // Negation flips the result. For "[!x]" against 'y', matched is false and negate is true, so
    // the character matches.
    return matched != negate;
}

// Two-pointer match: starP is the pattern index just after the last '*', and starS is where that
// star began in the subject. On a mismatch the star takes one more character and matching resumes,
// so only the last star is ever revisited. For "a*c" against "abbc", the star first takes nothing,
// then "b", then "bb".
bool globMatch(QStringView p, QStringView s)
{
    qsizetype pi = 0, si = 0, starP = -1, starS = 0;
    while (si < s.size()) {
        // A run of stars collapses, because each star just records a fresh restart point.
        if (pi < p.size() && p[pi] == u'*') {
            starP = ++pi;
            starS = si;
            continue;
        }
        if (pi < p.size()) {
            const QChar pc = p[pi];
            if (pc == u'?') {
                ++pi;
                ++si;
                continue;
            }
            if (pc == u'[') {
                qsizetype next = pi;
                bool valid = false;
                const bool m = matchBracket(p, next, s[si], &valid);
                if (valid && m) {
                    pi = next;
                    ++si;
                    continue;
                }
                // An unclosed '[' is ordinary text and matches only a literal '['.
                if (!valid && s[si] == u'[') {
                    ++pi;
                    ++si;
                    continue;
                }
            } else if (pc == u'\\' && pi + 1 < p.size()) {
                if (p[pi + 1] == s[si]) {
                    pi += 2;
                    ++si;
                    continue;
                }
            } else if (pc == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        // Without an earlier star a mismatch is final. With one, the star takes one more subject
        // character and the pattern resumes just after it.
        if (starP < 0)
            return false;
        pi = starP;
        si = ++starS;
    }
    // Stars left at the end match the empty rest, so "ab*" matches "ab".
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

// Drops each escaping backslash, so a path component without glob characters becomes the literal
// name. For example "a\*b" becomes "a*b".
QString unescapePattern(const QString &p)
{
    QString out;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == u'\\' && i + 1 < p.size())
            ++i;
        out += p[i];
    }
    return out;
}

// Escaped characters are skipped, so "\*" is not a glob. An unclosed '[' still counts, and
// globbing then treats it as literal.
bool hasGlob(const QString &p)
{
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == u'\\')
            ++i;
        else if (isGlobChar(p[i]))
            return true;
    }
    return false;
}

// Backslash-escapes every character special to these patterns, ']' and '\' among them, so quoted
// text matches only itself. For example "a*b" becomes "a\*b".
QString escapeForPattern(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (isGlobChar(c) || c == u'\\' || c == u']')
            out += u'\\';
        out += c;
    }
    return out;
}

// The literal text a pattern must start and end with, and for a pattern without '*' the one length it matches.
struct PatternShape {
    // For "ab*cd" the head is "ab", the tail is "cd" and fixedLength stays -1. For "a?c" they are
    // "a", "c" and 3. For "abc" the head and tail are both the whole text.
    QString head, tail;
    qsizetype fixedLength = -1;
};

PatternShape shapeOf(QStringView p)
{
    PatternShape shape;
    // special turns true at the first non-literal, and from then on the head no longer grows.
    bool star = false, special = false;
    qsizetype length = 0;
    for (qsizetype i = 0; i < p.size(); ++i) {
        QChar c = p[i];
        bool literal = true;
        if (c == u'\\' && i + 1 < p.size()) {
            c = p[++i];
        } else if (c == u'*') {
            star = true;
            literal = false;
        } else if (c == u'?') {
            literal = false;
        } else if (c == u'[') {
            qsizetype j = i;
            bool valid = false;
            // matchBracket is called only to learn whether the bracket closes and where. The null
            // character and the match result are ignored.
            matchBracket(p, j, QChar(), &valid);
            if (valid) {
                // j is one past ']', and the loop's ++i lands there.
                i = j - 1;
                literal = false;
            }
        }
        if (literal) {
            if (!special)
                shape.head += c;
            shape.tail += c;
        } else {
            special = true;
            // Each special element clears the tail, so only the literal run after the last one is
            // left.
            shape.tail.clear();
        }
        // Every element except an unescaped '*' matches exactly one character. A whole bracket
        // expression and an escaped pair each count as one.
        if (c != u'*' || literal)
            ++length;
    }
    if (!star)
        shape.fixedLength = length;
    return shape;
}

// ${v#p} ${v##p} ${v%p} ${v%%p}: the shortest or longest prefix or suffix that matches. Only the candidates
// that begin and end with the pattern's literal parts are matched, and each match is charged by its length,
// so the usual patterns cost little and crafted ones cannot run long.
template <typename Charge>
QString trimByPattern(const QString &value, const QString &pattern, bool suffix, bool longest, Charge charge)
{
    const qsizetype n = value.size();
    const QStringView v(value);
    const PatternShape shape = shapeOf(pattern);
    // With a star present the head and tail are separate parts of the pattern, so any match is at
    // least their combined length. "ab*cd" needs 4.
    const qsizetype least = shape.head.size() + shape.tail.size();
    // Takes a prefix of length k, or the suffix from index k. The cheap length and literal checks
    // come first, and only then is the match charged and run.
    auto tryPart = [&](qsizetype k) -> bool {
        const QStringView part = suffix ? v.mid(k) : v.left(k);
        if (shape.fixedLength >= 0 && part.size() != shape.fixedLength)
            return false;
        // least applies only to patterns with a star. A fixed pattern's head and tail may overlap,
        // as with "abc", where they would sum to 6.
        if (part.size() < (shape.fixedLength >= 0 ? 0 : least) || !part.startsWith(shape.head)
            || !part.endsWith(shape.tail))
            return false;
        // Each glob match costs 1 plus 1 per 256 characters. If the charge is refused the part
        // counts as unmatched, and && skips the match.
        return charge(1 + part.size() / 256) && globMatch(pattern, part);
    };
    if (shape.fixedLength >= 0) {
        const qsizetype k = suffix ? n - shape.fixedLength : shape.fixedLength;
        // k falls outside 0..n when the value is shorter than the pattern, and then nothing is
        // removed.
        if (k >= 0 && k <= n && tryPart(k))
            return suffix ? value.left(k) : value.mid(k);
        return value;
    }
    if (!suffix) {
        for (qsizetype k = longest ? n : 0; longest ? k >= 0 : k <= n; k += longest ? -1 : 1)
            if (tryPart(k))
                return value.mid(k);
    } else {
        // For a suffix the part is v.mid(k). Shortest starts at k=n with the empty part, and
        // longest starts at k=0 with the whole value.
        for (qsizetype k = longest ? 0 : n; longest ? k <= n : k >= 0; k += longest ? 1 : -1)
            if (tryPart(k))
                return value.left(k);
    }
    return value;
}

} // namespace

// --- expansion ---

// Expanded text counts as written, so that a variable that doubles each turn ends the script in time.
bool ShellRun::charge(const QList<Piece> &pieces)
{
    // Counts QChars of every piece into the run's cumulative m_written. It returns false whenever
    // the run is killed, even if the kill had another cause.
    qint64 n = 0;
    for (const Piece &p : pieces)
        n += p.text.size();
    m_written += n;
    // The !m_killed test keeps an already-killed run from being killed again.
    if (m_written > m_limits.bytes && !m_killed)
        kill(u"too much output"_s);
    return !m_killed;
}

// Expands, charges and splits the word, then globs each field. It gives an empty list once the run
// has stopped or the charge is refused.
QStringList ShellRun::expandFields(const QString &word, const Io &io)
{
    const QList<Piece> pieces = expandPieces(word, io, false);
    if (stopped() || !charge(pieces))
        return {};
    QList<Field> fields = splitFields(pieces);
    QStringList out;
    for (const Field &f : std::as_const(fields)) {
        // The test reads the pattern, not the text, so a quoted '*' is escaped there and never
        // globs.
        if (hasGlob(f.pattern)) {
            const QStringList matches = glob(f.pattern);
            if (!matches.isEmpty()) {
                out += matches;
                continue;
            }
        }
        // A pattern with no matches stays as its literal text: "*.none" stays "*.none".
        out.append(f.text);
    }
    return out;
}

// Assignments, redirection targets and the words inside ${...}: no splitting, no globbing.
QString ShellRun::expandSingle(const QString &word, const Io &io)
{
    // Joins every piece, the blank boundaries of "$@" included, so several parameters come out
    // separated by single spaces.
    const QList<Piece> pieces = expandPieces(word, io, false);
    if (!charge(pieces))
        return {};
    QString out;
    for (const Piece &p : pieces)
        out += p.text;
    return out;
}

QString ShellRun::expandPattern(const QString &word, const Io &io)
{
    QString out;
    // Quoted text is escaped and unquoted text keeps its pattern meaning. ${v#"*"} removes a
    // literal star, while ${v#*} removes by pattern.
    for (const Piece &p : expandPieces(word, io, false))
        out += p.quoted ? escapeForPattern(p.text) : p.text;
    return out;
}

QList<Field> ShellRun::splitFields(const QList<Piece> &pieces) const
{
    // An IFS that is unset falls back to kDefaultIfs. A set but empty IFS contains no character,
    // so nothing splits.
    const QString ifs = m_vars.value(u"IFS"_s, kDefaultIfs);
    QList<Field> fields;
    Field cur;
    bool afterDelimiter = false; // a non-blank IFS character ended the last field
    auto finish = [&] {
        fields.append(cur);
        cur = Field{};
    };
    for (const Piece &p : pieces) {
        // noWord pieces, such as a quoted "$@" with no parameters, add nothing.
        if (p.noWord)
            continue;
        // A boundary ends the field whatever IFS holds, so each parameter of "$@" stays its own
        // field.
        if (p.boundary) {
            if (cur.present)
                finish();
            afterDelimiter = false;
            continue;
        }
        // Literal and quoted text joins the current field. Quoted empty text still makes it
        // present, so "" yields one empty field.
        if (!p.split) {
            cur.text += p.text;
            cur.pattern += p.quoted ? escapeForPattern(p.text) : p.text;
            if (p.quoted || !p.text.isEmpty())
                cur.present = true;
            afterDelimiter = false;
            continue;
        }
        for (QChar c : p.text) {
            if (!ifs.contains(c)) {
                cur.text += c;
                // Unquoted expansion text keeps its glob characters active. A backslash from a
                // value is doubled so that it stays literal.
                cur.pattern += c == u'\\' ? u"\\\\"_s : QString(c);
                cur.present = true;
                afterDelimiter = false;
                continue;
            }
            // Blank IFS characters only end a field. Runs of them, and leading or trailing ones,
            // make no empty fields.
            const bool blank = c == u' ' || c == u'\t' || c == u'\n';
            if (blank) {
                if (cur.present)
                    finish();
            } else {
                // A non-blank delimiter ends the field. A second one right after it adds an empty
                // field, so with IFS=":" the value "a::b" gives "a", "" and "b". One with nothing
                // before it adds a non-present field that is dropped below, so "a :b" gives "a"
                // and "b".
                if (cur.present || !afterDelimiter)
                    finish();
                else
                    fields.append(Field{{}, {}, true});
                afterDelimiter = true;
            }
        }
    }
    if (cur.present)
        fields.append(cur);
    // A field made only of a blank-split nothing (an unset variable) is no field at all.
    fields.removeIf([](const Field &f) { return !f.present; });
    return fields;
}

// The pieces of one word after parameter, command and arithmetic expansion and quote removal.
QList<Piece> ShellRun::expandPieces(const QString &s, const Io &io, bool inDoubleQuotes, int depth)
{
    QList<Piece> out;
    if (depth > kMaxShellDepth) {
        fatal(io, u"expansion too deeply nested"_s);
        return out;
    }
    // Text merges into the last piece only when both have the same quoting and that piece is plain
    // literal. Expansion results, boundaries and noWord markers stay separate for splitting.
    auto literal = [&](const QString &t, bool quoted) {
        if (!out.isEmpty() && out.last().quoted == quoted && !out.last().split && !out.last().boundary
            && !out.last().noWord)
            out.last().text += t;
        else
            out.append(Piece{t, quoted, false});
    };
    qsizetype i = 0;
    while (i < s.size() && !stopped()) {
        const QChar c = s[i];
        if (c == u'\\') {
            if (i + 1 >= s.size()) {
                literal(u"\\"_s, inDoubleQuotes);
                ++i;
            } else if (inDoubleQuotes && !QStringView(u"$`\"\\\n").contains(s[i + 1])) {
                literal(u"\\"_s, true);
                ++i;
            } else {
                // Backslash-newline is a line continuation and leaves nothing.
                if (s[i + 1] != u'\n')
                    literal(QString(s[i + 1]), true);
                i += 2;
            }
        } else if (c == u'\'' && !inDoubleQuotes) {
            // An unterminated single quote runs to the end of the word.
            const qsizetype end = s.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? s.size() : end;
            literal(s.mid(i + 1, stop - i - 1), true);
            i = end < 0 ? s.size() : end + 1;
        } else if (c == u'"' && !inDoubleQuotes) {
            // The text up to the closing quote, expanded in double-quote mode.
            qsizetype j = i + 1;
            // The scan for the closing quote skips escaped characters and whole $( ${ ` forms, so
            // a quote inside them does not end the string. j += 2 may overshoot, which qMin
            // clamps.
            while (j < s.size() && s[j] != u'"') {
                if (s[j] == u'\\')
                    j += 2;
                else if ((s[j] == u'$' && j + 1 < s.size() && (s[j + 1] == u'(' || s[j + 1] == u'{'))
                         || s[j] == u'`')
                    j = shellFormEnd(s, j);
                else
                    ++j;
            }
            j = qMin(j, s.size());
            const QList<Piece> inner = expandPieces(s.mid(i + 1, j - i - 1), io, true, depth + 1);
            // "" is a word even when empty, but "$@" without parameters is none.
            if (inner.isEmpty() || !std::all_of(inner.begin(), inner.end(), [](const Piece &p) { return p.noWord; })) {
                // The leading quoted empty literal marks the field present even when the quoted
                // text expands to nothing.
                literal(QString(), true);
                for (const Piece &p : inner) {
                    // Boundaries are kept so "$@" still makes one field per parameter. Everything
                    // else merges as quoted text.
                    if (p.boundary)
                        out.append(p);
                    else if (!p.noWord)
                        literal(p.text, true);
                }
            }
            i = qMin(j + 1, s.size());
        } else if (c == u'`') {
            const qsizetype end = shellFormEnd(s, i);
            // closed is true only when shellFormEnd stopped just after a closing backquote, and
            // only then is that backquote left out of the command.
            const bool closed = end > i + 1 && s[end - 1] == u'`';
            QString inner = s.mid(i + 1, end - i - 1 - (closed ? 1 : 0));
            // Inside backquotes a backslash keeps only \\, \$ and \` special.
            QString unescaped;
            for (qsizetype k = 0; k < inner.size(); ++k) {
                if (inner[k] == u'\\' && k + 1 < inner.size()
                    && (inner[k + 1] == u'\\' || inner[k + 1] == u'$' || inner[k + 1] == u'`'))
                    ++k;
                unescaped += inner[k];
            }
            // Command output is split and globbed only when the backquotes were unquoted.
            out.append(Piece{substitute(unescaped, io), inDoubleQuotes, !inDoubleQuotes});
            i = end;
        } else if (c == u'$' && i + 1 < s.size()) {
            // A '$' that ends the word skips this branch and stays literal.
            i = dollar(s, i, io, inDoubleQuotes, depth, &out);
        } else {
            literal(QString(c), inDoubleQuotes);
            ++i;
        }
    }
    return out;
}

// One $ form at s[i]; appends its pieces and returns the index past it.
qsizetype ShellRun::dollar(const QString &s, qsizetype i, const Io &io, bool quoted, int depth, QList<Piece> *out)
{
    const QChar next = s[i + 1];
    auto value = [&](const QString &v) { out->append(Piece{v, quoted, !quoted}); };
    if (next == u'(') {
        const qsizetype end = shellFormEnd(s, i);
        const bool closed = end > i + 2 && s[end - 1] == u')';
        const QString inner = s.mid(i + 2, end - i - 2 - (closed ? 1 : 0));
        // $(( ... )) is arithmetic only when closed and the inner text is wrapped in parentheses.
        // For "$((1+2))" the inner text is "(1+2)" and "1+2" is evaluated, and anything else runs
        // as a command.
        if (inner.startsWith(u'(') && inner.endsWith(u')') && closed) // $(( ... ))
            value(arithmetic(inner.mid(1, inner.size() - 2), io, depth));
        else
            value(substitute(inner, io));
        return end;
    }
    if (next == u'{') {
        const qsizetype end = shellFormEnd(s, i);
        const bool closed = end > i + 2 && s[end - 1] == u'}';
        const QString inner = s.mid(i + 2, end - i - 2 - (closed ? 1 : 0));
        // An unclosed ${ is fatal, and parsing resumes past whatever shellFormEnd consumed.
        if (!closed) {
            fatal(io, u"${%1: bad substitution"_s.arg(inner.left(40)));
            return end;
        }
        parameter(inner, io, quoted, depth, out);
        return end;
    }
    // Takes the longest run of name characters. An unset variable expands to empty text.
    if (isNameStart(next)) {
        qsizetype j = i + 1;
        while (j < s.size() && isNameChar(s[j]))
            ++j;
        value(m_vars.value(s.mid(i + 1, j - i - 1)));
        return j;
    }
    if (next == u'@' || next == u'*') {
        positional(next == u'*', quoted, out);
        return i + 2;
    }
    // Only one digit is read, so $10 is $1 followed by "0".
    if (next.isDigit() || QStringView(u"?$#!-*@").contains(next)) {
        value(special(next));
        return i + 2;
    }
    // A '$' before any other character stays literal: "$%" is "$" then "%".
    out->append(Piece{u"$"_s, quoted, false});
    return i + 1;
}

QString ShellRun::special(QChar c) const
{
    switch (c.unicode()) {
    case u'?': return QString::number(m_status);
    case u'$': return u"4821"_s;
    case u'#': return QString::number(m_positional.size());
    case u'0': return kShellName;
    case u'-': return u"h"_s;
    case u'@': case u'*': return m_positional.join(u' ');
    default:
        // value() gives a null string beyond the last parameter, and specialParameter reads that
        // as unset. Any other character, '!' among them, also gives a null string.
        if (c >= u'1' && c <= u'9')
            return m_positional.value(c.digitValue() - 1);
        return {};
    }
}

void ShellRun::positional(bool star, bool quoted, QList<Piece> *out) const
{
    // Quoted "$*" is a single piece joined by the first IFS character. With an empty IFS the
    // parameters are joined with nothing.
    if (star && quoted) {
        out->append(Piece{m_positional.join(m_vars.value(u"IFS"_s, kDefaultIfs).left(1)), true, false});
        return;
    }
    // Quoted "$@" with no parameters leaves only a noWord marker, which makes the enclosing quotes
    // produce no word.
    if (m_positional.isEmpty() && quoted)
        out->append(Piece{{}, true, false, false, true});
    for (qsizetype k = 0; k < m_positional.size(); ++k) {
        if (k > 0) // a blank where the fields are joined again (an assignment, a redirection target)
            out->append(Piece{u" "_s, quoted, false, true});
        // Each parameter is split further only when unquoted.
        out->append(Piece{m_positional[k], quoted, !quoted});
    }
}

std::optional<QString> ShellRun::specialParameter(const QString &name) const
{
    // Names longer than one character come only from digit runs, as in ${10}, and are read as a
    // position.
    if (name.size() > 1) {
        const int n = name.toInt();
        if (n >= 1 && n <= m_positional.size())
            return m_positional.at(n - 1);
        return std::nullopt;
    }
    // ${!} is unset, and so is a single digit past the parameter count: with two parameters, ${3}
    // is unset.
    if (name == u"!" || (name[0].isDigit() && name != u"0" && name[0].digitValue() > m_positional.size()))
        return std::nullopt;
    const QString v = special(name[0]);
    return v.isNull() ? std::nullopt : std::optional<QString>(v);
}

// ${NAME}, ${#NAME}, ${NAME-w} ${NAME:-w} ${NAME=w} ${NAME:=w} ${NAME+w} ${NAME:+w} ${NAME?w} ${NAME:?w},
// ${NAME#p} ${NAME##p} ${NAME%p} ${NAME%%p}.
void ShellRun::parameter(const QString &inner, const Io &io, bool quoted, int depth, QList<Piece> *out)
{
    auto bad = [&] { fatal(io, u"${%1}: bad substitution"_s.arg(inner.left(40))); };
    qsizetype j = 0;
    // '#' means length only when something follows it, so ${#} is the count parameter while ${#x}
    // is the length of x.
    const bool length = inner.startsWith(u'#') && inner.size() > 1;
    if (length)
        j = 1;
    QString name;
    if (j < inner.size() && isNameStart(inner[j])) {
        const qsizetype start = j;
        while (j < inner.size() && isNameChar(inner[j]))
            ++j;
        name = inner.mid(start, j - start);
    } else if (j < inner.size() && inner[j].isDigit()) {
        const qsizetype start = j;
        // At most six digits are read, which bounds the number handed to toInt.
        while (j < inner.size() && inner[j].isDigit() && j - start < 6)
            ++j;
        name = inner.mid(start, j - start);
    } else if (j < inner.size() && QStringView(u"?$#!-*@").contains(inner[j])) {
        name = inner[j];
        ++j;
    } else {
        return bad();
    }
    // Named variables are set only when m_vars has them. Digits and special characters go through
    // specialParameter.
    const std::optional<QString> other = isNameStart(name[0]) ? std::nullopt : specialParameter(name);
    const bool isSet = isNameStart(name[0]) ? m_vars.contains(name) : other.has_value();
    const QString v = isNameStart(name[0]) ? m_vars.value(name) : other.value_or(QString());
    const QString rest = inner.mid(j);
    const bool all = name == u"@" || name == u"*";
    if (length) {
        if (!rest.isEmpty())
            return bad();
        // ${#@} and ${#*} give the parameter count. Any other name gives its value's length in
        // QChars.
        out->append(Piece{QString::number(all ? m_positional.size() : v.size()), quoted, !quoted});
        return;
    }
    if (rest.isEmpty()) {
        if (all)
            positional(name == u"*", quoted, out);
        else
            out->append(Piece{v, quoted, !quoted});
        return;
    }
    const bool colon = rest.startsWith(u':');
    const QString op = rest.mid(colon ? 1 : 0, 1);
    const QString operand = rest.mid(colon ? 2 : 1);
    if (!colon && (op == u"#" || op == u"%")) {
        const bool longest = operand.startsWith(op);
        const QString pattern = expandPattern(longest ? operand.mid(1) : operand, io);
        const QString trimmed = trimByPattern(v, pattern, op == u"%", longest, [&](qint64 n) { return step(n); });
        // The charge may stop the run during trimming, and then nothing is appended.
        if (stopped())
            return;
        out->append(Piece{trimmed, quoted, !quoted});
        return;
    }
    // A parameter counts as empty when unset, or also when it is set but empty if a colon was
    // given.
    const bool empty = !isSet || (colon && v.isEmpty());
    // The word is expanded only in the branches that use it, so a command inside an unused default
    // never runs. Inside quotes every piece is marked quoted, so nothing splits.
    auto word = [&]() {
        QList<Piece> pieces = expandPieces(operand, io, quoted, depth + 1);
        if (quoted)
            for (Piece &p : pieces)
                p.quoted = true;
        return pieces;
    };
    if (op == u"-") {
        if (empty)
            out->append(word());
        else
            out->append(Piece{v, quoted, !quoted});
    } else if (op == u"=") {
        if (empty) {
            QString assigned;
            for (const Piece &p : word())
                assigned += p.text;
            // Only names are assigned. ${1=x} yields "x" but leaves the parameter unchanged.
            if (isName(name))
                m_vars.insert(name, assigned);
            out->append(Piece{assigned, quoted, !quoted});
        } else {
            out->append(Piece{v, quoted, !quoted});
        }
    } else if (op == u"+") {
        if (!empty)
            out->append(word());
    } else if (op == u"?") {
        if (empty) {
            QString message;
            for (const Piece &p : word())
                message += p.text;
            fatal(io, u"%1: %2"_s.arg(name, message.isEmpty() ? u"parameter null or not set"_s : message));
        } else {
            out->append(Piece{v, quoted, !quoted});
        }
    } else {
        // Any other operator, such as ${x:y}, is a bad substitution.
        bad();
    }
}

QString ShellRun::substitute(const QString &inner, const Io &io)
{
    // Command substitutions nest only up to kMaxSubstitutionDepth.
    if (m_substitutionDepth >= kMaxSubstitutionDepth) {
        fatal(io, u"too deeply nested"_s);
        return {};
    }
    const ShellParse parsed = parseShellScript(inner);
    if (!parsed.tree) {
        // A parse error is reported on stderr and sets the substitution status to 1. The
        // substitution then yields empty text.
        write(io.err, line(u"%1: %2"_s.arg(kShellName, parsed.error)));
        m_substitutionStatus = 1;
        return {};
    }
    ++m_substitutionDepth;
    QByteArray captured;
    Input none;
    // Standard output goes into captured, standard error passes through, and standard input is an
    // empty Input.
    Io sub{&captured, io.err, &none};
    const int status = subshell([&] {
        // $? starts at 0 inside the substitution.
        m_status = 0;
        return exec(*parsed.tree, sub);
    });
    --m_substitutionDepth;
    m_substitutionStatus = status;
    QString text = QString::fromUtf8(captured);
    // Every trailing newline is removed: "a\n\n" becomes "a".
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// --- pathname expansion over the simulated file system ---

QStringList ShellRun::glob(const QString &pattern)
{
    // Walks the pattern one component at a time. current holds every path built so far: literal
    // components are appended without listing, and glob components list each directory and keep
    // the names that match.
    const bool absolute = pattern.startsWith(u'/');
    QStringList parts = pattern.split(u'/');
    // A relative pattern starts from the empty string, so join gives bare names such as "a" rather
    // than "/a".
    QStringList current = {absolute ? u"/"_s : QString()};
    if (absolute)
        parts.removeFirst();
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const QString &part = parts[k];
        const bool lastPart = k + 1 == parts.size();
        QStringList next;
        auto join = [](const QString &dir, const QString &name) {
            // join("", "a") is "a", join("/", "a") is "/a" and join("x", "a") is "x/a".
            return dir.isEmpty() ? name : dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
        };
        if (part.isEmpty()) { // "a//b" or a trailing slash
            for (const QString &d : std::as_const(current))
                next.append(d.endsWith(u'/') ? d : d + u'/');
        } else if (!hasGlob(part)) {
            for (const QString &d : std::as_const(current))
                next.append(join(d, unescapePattern(part)));
        } else {
            for (const QString &d : std::as_const(current)) {
                // Directories that cannot be listed add nothing.
                const auto entries = m.list(d.isEmpty() ? u"/"_s : d);
                if (!entries)
                    continue;
                // Each listing costs 8 plus one per entry. A refused charge ends globbing with no
                // matches.
                if (!step(8 + entries->size()))
                    return {};
                for (const DirEntry &e : *entries) {
                    // A leading dot is matched only by a leading dot in the pattern.
                    if (e.name.startsWith(u'.') && !part.startsWith(u'.'))
                        continue;
                    if (globMatch(part, e.name) && (lastPart || e.stat.isDir))
                        next.append(join(d, e.name));
                }
            }
        }
        current = next;
        // Once no candidate is left, no later component can match.
        if (current.isEmpty())
            return {};
    }
    // Literal parts were taken on trust; what is returned must exist.
    QStringList found;
    for (const QString &p : std::as_const(current))
        if (m.stat(p.isEmpty() ? u"/"_s : p).exists)
            found.append(p);
    // mksh sorts the names as strcmp does: by their bytes.
    std::sort(found.begin(), found.end(), [](const QString &a, const QString &b) { return a.toUtf8() < b.toUtf8(); });
    return found;
}

} // namespace screensim::shell
