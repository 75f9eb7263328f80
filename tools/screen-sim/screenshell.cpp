// ScreenModel's shell: command lines as the screen's sh (mksh) runs them, and the dispatch of each command to
// the built-ins, the package manager and the file commands.
//
// The interpreter runs the tree of shellscript.h over in-memory pipes: a pipeline's stages run one after
// another, each reading what the one before wrote, each in a copy of the variables (mksh runs every stage of a
// pipeline of two or more in a subshell: `echo x | read v` leaves v unset). Work is bounded (ShellLimits):
// steps (commands, loop turns, glob entries, each KiB a program makes), bytes written anywhere or expanded,
// and kMaxSubstitutionDepth nested `$(...)`; past a bound the shell is killed, as a screen's watchdog would,
// and what it wrote so far stays written.

#include "screenmodel_p.h"

#include "shellscript.h"
#include "shellwords.h"

#include <QMap>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

namespace {

// Bounds m_substitutionDepth, the one counter shared by `$(...)`, backquotes and eval. Going past
// it is a fatal shell error with status 1, not a kill.
constexpr int kMaxSubstitutionDepth = 64;
constexpr qint64 kProgramSteps = 2; // a command that is no built-in: on a screen, a process of its own
const QString kShellName = u"/system/bin/sh"_s;
// Used whenever IFS is unset. An IFS set to the empty string stays empty, so then nothing is
// split.
const QString kDefaultIfs = u" \t\n"_s;

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

bool isName(const QString &s)
{
    // A shell variable name: "_a1" and "x" pass, while "1a", "a-b" and "" do not.
    return !s.isEmpty() && isNameStart(s[0]) && std::all_of(s.begin(), s.end(), isNameChar);
}

bool isGlobChar(QChar c)
{
    // Only these three make a word a pattern; a lone ']' is ordinary text.
    return c == u'*' || c == u'?' || c == u'[';
}

// --- patterns ----------------------------------------------------------------------------------------------

// A glob pattern in which a backslash makes the next character literal (quoted text of the word).
// The classic two-pointer match for '*', with '?' and bracket expressions ([abc], [a-z], [!x], [^x]).
bool matchBracket(QStringView p, qsizetype &pi, QChar c, bool *valid)
{
    // On entry pi is at the '['. A ']' right after '[' (or after '!' or '^') is a member, not the
    // end. Ranges compare UTF-16 code units. Example: "[!a-c]" against 'd' is negated and 'd' lies
    // outside a..c, so the result is true and pi moves past the ']'. On an unclosed bracket pi is
    // left alone and *valid is false.
    qsizetype i = pi + 1;
    bool negate = false;
    if (i < p.size() && (p[i] == u'!' || p[i] == u'^')) {
        negate = true;
        ++i;
    }
    bool matched = false;
    bool first = true;
    while (i < p.size() && (first || p[i] != u']')) {
        first = false;
        QChar lo = p[i];
        if (lo == u'\\' && i + 1 < p.size())
            lo = p[++i];
        QChar hi = lo;
        // A range needs something other than ']' after the '-', so in "[a-]" both 'a' and '-' are
        // plain members.
        if (i + 2 < p.size() && p[i + 1] == u'-' && p[i + 2] != u']') {
            hi = p[i + 2];
            if (hi == u'\\' && i + 3 < p.size()) {
                hi = p[i + 3];
                ++i;
            }
            i += 2;
        }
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
    return matched != negate;
}

bool globMatch(QStringView p, QStringView s)
{
    // starP and starS remember where the last '*' was and how much of s it has taken. On a
    // mismatch the match restarts after that star, with the star swallowing one more character.
    // For "*.txt" against "a.txt", the '.' fails on 'a', the star takes 'a', and the rest matches.
    // Without a star, any mismatch ends in false.
    qsizetype pi = 0, si = 0, starP = -1, starS = 0;
    while (si < s.size()) {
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
                // An unclosed '[' is matched as the character itself.
                if (!valid && s[si] == u'[') {
                    ++pi;
                    ++si;
                    continue;
                }
            } else if (pc == u'\\' && pi + 1 < p.size()) {
                // A backslash makes the next pattern character literal. A backslash at the very
                // end of the pattern falls through and is compared as itself.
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
        if (starP < 0)
            return false;
        pi = starP;
        si = ++starS;
    }
    // Whatever is left of the pattern must be stars alone: "ab*" matches "ab", and the empty
    // pattern matches only the empty string.
    while (pi < p.size() && p[pi] == u'*')
        ++pi;
    return pi == p.size();
}

QString unescapePattern(const QString &p)
{
    // Turns a pattern back into plain text, for a path part without wildcards: "a\*b" gives "a*b".
    // A trailing backslash is kept.
    QString out;
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == u'\\' && i + 1 < p.size())
            ++i;
        out += p[i];
    }
    return out;
}

bool hasGlob(const QString &p)
{
    // A backslash skips the character after it, so "\*" (quoted text) never counts as a glob.
    for (qsizetype i = 0; i < p.size(); ++i) {
        if (p[i] == u'\\')
            ++i;
        else if (isGlobChar(p[i]))
            return true;
    }
    return false;
}

QString escapeForPattern(const QString &text)
{
    // Backslashes every character globMatch treats specially, so quoted text matches only itself:
    // "a*" becomes "a\*".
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
    // head is the literal text before the first wildcard, and tail the literal text after the last
    // one (the whole text when there is no wildcard). For "ab?c*d", head is "ab" and tail is "d".
    QString head, tail;
    // This is -1 when the pattern has a '*'. Otherwise it is the number of characters the pattern
    // must match, e.g. 3 for "a?b" and for "[xy]bc".
    qsizetype fixedLength = -1;
};

PatternShape shapeOf(QStringView p)
{
    PatternShape shape;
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
            // Called with a null character only to learn whether the bracket closes, and where. i
            // = j - 1 because the loop's ++i then lands past the ']'. An unclosed '[' stays a
            // literal character.
            matchBracket(p, j, QChar(), &valid);
            if (valid) {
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
            shape.tail.clear();
        }
        // Every character except an unescaped '*' takes exactly one character of the text; a whole
        // bracket expression counts as one.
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
    // k is the cut point. A prefix is value.left(k) and leaves value.mid(k); a suffix is
    // value.mid(k) and leaves value.left(k). With v = "a.tar.gz" and "${v%.*}", the
    // shortest-suffix loop runs from k = n down, and ".gz" is the first candidate starting with
    // ".", giving "a.tar". With %% the loop runs from k = 0 up, and ".tar.gz" comes first, giving
    // "a".
    const qsizetype n = value.size();
    const QStringView v(value);
    const PatternShape shape = shapeOf(pattern);
    const qsizetype least = shape.head.size() + shape.tail.size();
    // The cheap string checks run first. Only a candidate that passes them costs steps, 1 +
    // length/256 each (a 1000-character candidate costs 4), and reaches globMatch. Once the shell
    // is killed, charge returns false and no candidate matches.
    auto tryPart = [&](qsizetype k) -> bool {
        const QStringView part = suffix ? v.mid(k) : v.left(k);
        if (shape.fixedLength >= 0 && part.size() != shape.fixedLength)
            return false;
        if (part.size() < (shape.fixedLength >= 0 ? 0 : least) || !part.startsWith(shape.head)
            || !part.endsWith(shape.tail))
            return false;
        return charge(1 + part.size() / 256) && globMatch(pattern, part);
    };
    // Without a '*' only one length can match, so a single candidate is tried. No match, or a
    // length longer than the value, leaves the value unchanged.
    if (shape.fixedLength >= 0) {
        const qsizetype k = suffix ? n - shape.fixedLength : shape.fixedLength;
        if (k >= 0 && k <= n && tryPart(k))
            return suffix ? value.left(k) : value.mid(k);
        return value;
    }
    // The shortest prefix grows from empty and the longest shrinks from the whole value; the first
    // candidate that matches wins. If none does, the value comes back as it was.
    if (!suffix) {
        for (qsizetype k = longest ? n : 0; longest ? k >= 0 : k <= n; k += longest ? -1 : 1)
            if (tryPart(k))
                return value.mid(k);
    } else {
        for (qsizetype k = longest ? 0 : n; longest ? k <= n : k >= 0; k += longest ? 1 : -1)
            if (tryPart(k))
                return value.left(k);
    }
    return value;
}

// --- the interpreter ---------------------------------------------------------------------------------------

struct Input {
    // Holds the bytes a command's standard input can offer and how far they have been read. read
    // and the programs that consume stdin move pos, so a later reader of the same stream sees only
    // what is left.
    QByteArray data;
    qsizetype pos = 0;
};

// Where a command's descriptors lead. A null buffer is /dev/null.
struct Io {
    // These pointers are borrowed: the buffers belong to run(), a pipeline stage, a substitution
    // or a FileSink. They may alias each other, as err pointing at out after 2>&1.
    QByteArray *out = nullptr;
    QByteArray *err = nullptr;
    Input *in = nullptr;
};

struct Piece {
    // A run of expanded text. Adjacent literal runs with the same quoting are merged, while
    // expansion results stay separate pieces.
    QString text;
    bool quoted = false; // inside quotes: no splitting, no globbing
    bool split = false;  // the result of an unquoted expansion: split at IFS
};

struct Field {
    QString text;    // quotes removed
    QString pattern; // quoted characters escaped
    // Tells a real field, even an empty one from "" or from two IFS delimiters in a row, apart
    // from nothing at all. splitFields drops the fields without it.
    bool present = false;
};

// A pending break, continue or exit. While it is not Normal, stopped() is true and every enclosing
// exec returns at once. A loop takes break and continue; exit is taken at a subshell border or at
// the top.
enum class Flow { Normal, Break, Continue, Exit };

// One run of one command line. It holds the line's variables, status, work counters and the
// buffers for redirections. Nothing carries over to the next line, since planLine makes a new one
// each time.
class ShellRun {
public:
    ShellRun(ScreenModel &model, bool mayStream) : m(model), m_mayStream(mayStream), m_limits(model.shellLimits())
    {
        m_vars.insert(u"IFS"_s, kDefaultIfs);
        m_vars.insert(u"PATH"_s, u"/product/bin:/apex/com.android.runtime/bin:/system/bin:/system/xbin:/odm/bin:"
                                 u"/vendor/bin:/vendor/xbin"_s);
        m_vars.insert(u"HOME"_s, u"/"_s);
        m_vars.insert(u"USER"_s, u"shell"_s);
    }

    ShellPlan run(const QString &commandLine, bool mergeStderr)
    {
        QByteArray out, err;
        Input none;
        // With mergeStderr the error descriptor points at the same buffer as output, so both
        // streams interleave in the order they are written.
        Io io{&out, mergeStderr ? &out : &err, &none};
        // kill() writes its message here, to the line's own error stream, even if the command
        // running at that moment has stderr redirected.
        m_topErr = io.err;
        const ShellParse parsed = parseShellScript(commandLine);
        if (!parsed.tree) {
            write(io.err, line(u"%1: %2"_s.arg(kShellName, parsed.error)));
            m_status = 1;
        } else {
            // Only this node may become a streamed install; see command().
            m_streamCandidate = soleCommand(*parsed.tree);
            m_status = 0;
            exec(*parsed.tree, io);
        }
        // A streamed install replaces the whole result: that program's plan is returned as it is.
        // Output gathered so far, such as from a substitution in its words, is dropped.
        if (m_stream)
            return *m_stream;
        if (m_killed) {
            // A killed shell reports 137, whatever status the last command had.
            m_status = 137;
        }
        ShellPlan p;
        p.result.out = std::move(out);
        p.result.err = std::move(err);
        p.result.status = m_status;
        // The delays summed from the programs, capped at 600000 ms.
        p.delayMs = int(qMin<qint64>(m_delayMs, 600'000));
        p.exitShell = m_exitShell;
        return p;
    }

private:
    // The one simple command of a line that is nothing else, the only place a streamed install may be.
    static const ShellNode *soleCommand(const ShellNode &tree)
    {
        // Matches a tree whose single child is a pipeline of one stage, not negated with '!'. That
        // stage must be a simple command with no redirections and no prefix assignments. `pm
        // install x` qualifies; `pm install x > f` and `a; pm install x` do not.
        if (tree.kids.size() != 1 || tree.kids[0].kind != ShellNode::Kind::Pipeline
            || tree.kids[0].kids.size() != 1 || tree.kids[0].negated)
            return nullptr;
        const ShellNode &c = tree.kids[0].kids[0];
        return c.kind == ShellNode::Kind::Simple && c.redirections.isEmpty() && c.assignments.isEmpty() ? &c : nullptr;
    }

    // True while anything must end the current work: a kill, a fatal error, a streamed install
    // already taken, or a pending break, continue or exit.
    bool stopped() const { return m_killed || m_fatal || m_stream || m_flow != Flow::Normal; }

    // Charges n steps. The first charge past m_limits.steps kills the shell, and from then on
    // every call returns false so that callers give up.
    bool step(qint64 n = 1)
    {
        m_steps += n;
        if (m_steps > m_limits.steps && !m_killed)
            kill(u"too many steps"_s);
        return !m_killed;
    }

    void kill(const QString &why)
    {
        m_killed = true;
        m_killReason = why;
        // The kill message bypasses write() and the byte bound, so it is still written after the
        // output limit has been reached.
        if (m_topErr)
            appendLimited(m_topErr, line(u"%1: killed: %2"_s.arg(kShellName, why)));
    }

    void appendLimited(QByteArray *sink, const QByteArray &bytes)
    {
        if (sink)
            sink->append(bytes);
    }

    // Bytes count against the bound even when they go to /dev/null: making them was the work.
    void write(QByteArray *sink, const QByteArray &bytes)
    {
        // Once the shell is killed nothing more is written. The write that crosses the bound is
        // dropped as a whole, not cut short.
        if (bytes.isEmpty() || m_killed)
            return;
        m_written += bytes.size();
        if (m_written > m_limits.bytes) {
            kill(u"too much output"_s);
            return;
        }
        if (sink)
            sink->append(bytes);
    }

    // A fatal shell error (bad substitution, zero divisor): the message, and the shell ends with status 1.
    void fatal(const Io &io, const QString &message)
    {
        // Only the first fatal error prints. The flag is never cleared, not even at a subshell
        // border, so a fatal error inside `$(...)` or a pipeline stage ends the whole line.
        if (m_fatal)
            return;
        write(io.err, line(kShellName + u": "_s + message));
        m_fatal = true;
        m_status = 1;
    }

    // --- execution ---

    int exec(const ShellNode &n, const Io &io)
    {
        // Returns at once while something is pending, so a break or exit skips the rest of every
        // enclosing list.
        if (stopped())
            return m_status;
        switch (n.kind) {
        case ShellNode::Kind::Sequence:
            for (const ShellNode &k : n.kids) {
                exec(k, io);
                if (stopped())
                    break;
            }
            return m_status;
        case ShellNode::Kind::And:
        case ShellNode::Kind::Or:
            exec(n.kids[0], io);
            // The right side runs when (status == 0) equals (kind is And). After `false`, And
            // compares false with true and skips; Or compares false with false and runs.
            if (!stopped() && ((m_status == 0) == (n.kind == ShellNode::Kind::And)))
                exec(n.kids[1], io);
            return m_status;
        case ShellNode::Kind::Pipeline:
            return pipeline(n, io);
        default:
            break;
        }
        // Compound and simple commands, with their redirections.
        const qsizetype openedBefore = m_openFiles.size();
        std::optional<Io> own = redirect(n.redirections, io);
        if (!own) {
            // The command does not run, the line goes on, and $? becomes 1.
            m_openFiles.resize(openedBefore); // nothing is stored for a command that never ran
            m_status = 1;
            return m_status;
        }
        int status = 0;
        switch (n.kind) {
        case ShellNode::Kind::Simple:
            status = simple(n, *own);
            break;
        case ShellNode::Kind::While:
        case ShellNode::Kind::Until:
            status = loop(n, *own);
            break;
        case ShellNode::Kind::For:
            status = forLoop(n, *own);
            break;
        case ShellNode::Kind::If: {
            status = 0;
            // kids are laid out as condition, body, condition, body, ..., with an optional else at
            // the end. With [c1, b1, c2, b2, e] and both conditions failing, i stops at 4, i + 1
            // == 5, and the else runs. With an even count and no match, i reaches the size and the
            // status is 0, whatever the conditions returned.
            size_t i = 0;
            for (; i + 1 < n.kids.size(); i += 2) {
                exec(n.kids[i], *own);
                if (stopped())
                    break;
                if (m_status == 0) {
                    status = exec(n.kids[i + 1], *own);
                    break;
                }
            }
            if (i + 1 == n.kids.size() && !stopped()) // the else branch
                status = exec(n.kids[i], *own);
            else if (i >= n.kids.size())
                status = 0; // no branch taken: the status of `if` is 0
            break;
        }
        case ShellNode::Kind::Group:
            // Braces run in the current shell, so assignments made inside stay after the group.
            status = exec(n.kids[0], *own);
            break;
        case ShellNode::Kind::Subshell:
            // Parentheses run on a copy of the variables: `(x=1); echo $x` prints the old x.
            status = subshell([&] { return exec(n.kids[0], *own); });
            break;
        default:
            break;
        }
        // Output files are stored after the command and everything nested in it has finished, also
        // when a kill or fatal error stopped it, and before m_status is set.
        finishRedirections(openedBefore);
        m_status = status;
        return status;
    }

    // Runs fn on a copy of the variables; `exit`, break and continue end at its border.
    template <typename Fn>
    int subshell(Fn fn)
    {
        // m_loopDepth is 0 inside, so break or continue there reports "can't" instead of leaving
        // an outer loop. m_atTop is false, which keeps `exit` from setting exitShell. A pending
        // exit becomes the subshell's status, e.g. `(exit 3)` gives 3. The variables, loop depth
        // and top flag are then restored; m_killed, m_fatal and the counters are not.
        const QHash<QString, QString> saved = m_vars;
        const int savedLoops = m_loopDepth;
        m_loopDepth = 0;
        const bool top = m_atTop;
        m_atTop = false;
        int status = fn();
        if (m_flow == Flow::Exit)
            status = m_exitStatus;
        m_flow = Flow::Normal;
        m_vars = saved;
        m_loopDepth = savedLoops;
        m_atTop = top;
        m_status = status;
        return status;
    }

    int pipeline(const ShellNode &n, const Io &io)
    {
        int status = 0;
        // A single stage runs in the current shell, so `read v < f` sets v. Each stage of a longer
        // pipeline is a subshell.
        if (n.kids.size() == 1) {
            status = exec(n.kids[0], io);
        } else {
            Input carried = *io.in; // only the first stage reads the pipeline's own input
            Input empty;
            // Stages run one after another. Stage i writes into piped, which becomes the next
            // stage's input, and the last stage writes to the pipeline's own output; all stages
            // share stderr. In `echo a | read v`, read gets "a\n" but sets v only in its copy.
            for (size_t i = 0; i < n.kids.size(); ++i) {
                const bool last = i + 1 == n.kids.size();
                QByteArray piped;
                Input in = i == 0 ? carried : empty;
                Io stage{last ? io.out : &piped, io.err, &in};
                status = subshell([&] { return exec(n.kids[i], stage); });
                // A kill, a fatal error or a taken stream ends the pipeline. A break or exit in a
                // stage has already ended at the subshell border.
                if (m_killed || m_fatal || m_stream)
                    break;
                empty = Input{std::move(piped), 0};
            }
        }
        // `! cmd` turns 0 into 1 and any other status into 0, unless the shell stopped.
        if (n.negated && !stopped())
            status = status == 0 ? 1 : 0;
        m_status = status;
        return status;
    }

    int loop(const ShellNode &n, const Io &io)
    {
        const bool until = n.kind == ShellNode::Kind::Until;
        int status = 0;
        ++m_loopDepth;
        // One step per turn, so `while true; do :; done` ends at the step bound.
        while (step()) {
            exec(n.kids[0], io);
            if (stopped()) {
                // loopFlow() takes a break or continue meant for this loop. Anything else (an
                // exit, a kill, or a break for an outer loop) ends this loop and stays pending.
                if (!loopFlow() || m_flowBreak)
                    break;
                continue;
            }
            // while stops on a failing condition, until on a succeeding one.
            if ((m_status == 0) == until)
                break;
            status = exec(n.kids[1], io);
            if (stopped()) {
                if (!loopFlow() || m_flowBreak)
                    break;
                status = 0;
            }
        }
        --m_loopDepth;
        // A pending exit or outer break keeps its own status. Otherwise $? is the last body's
        // status, or 0 if the body never ran.
        if (m_flow == Flow::Normal)
            m_status = status;
        return m_status;
    }

    // After a break or continue has reached a loop: whether this loop takes it (then the flow is reset and
    // m_flowBreak tells which it was).
    bool loopFlow()
    {
        if (m_flow != Flow::Break && m_flow != Flow::Continue)
            return false;
        // m_flowLevels counts the loops still to leave. With `break 2` in the inner of two loops,
        // the inner loop sees 2 - 1 = 1, leaves the flow pending and exits; the outer loop reaches
        // 0 and takes it.
        if (--m_flowLevels > 0)
            return false; // an outer loop takes it
        m_flowBreak = m_flow == Flow::Break;
        m_flow = Flow::Normal;
        m_status = 0;
        return true;
    }

    int forLoop(const ShellNode &n, const Io &io)
    {
        QStringList values;
        // All words are expanded, split and globbed before the first turn, so the body cannot
        // change the list.
        for (const QString &w : n.words) {
            values += expandFields(w, io);
            if (stopped())
                return m_status;
        }
        int status = 0;
        ++m_loopDepth;
        for (const QString &v : std::as_const(values)) {
            if (!step())
                break;
            // The loop variable is set in the current shell and keeps its last value after the
            // loop.
            m_vars.insert(n.name, v);
            status = exec(n.kids[0], io);
            if (stopped()) {
                if (!loopFlow() || m_flowBreak)
                    break;
                status = 0;
            }
        }
        --m_loopDepth;
        if (m_flow == Flow::Normal)
            m_status = status;
        return m_status;
    }

    // --- redirections ---

    struct FileSink {
        // A redirection's target and the bytes written to it so far. The file itself is written
        // only when the command ends, in finishRedirections.
        QString path;
        bool append = false;
        QByteArray bytes;
    };

    // The descriptors of a command after its redirections, or nothing (with the shell's message) when one
    // cannot be opened. Output to a file is collected and stored once the command is done.
    std::optional<Io> redirect(const QList<ShellRedirection> &redirections, const Io &io)
    {
        Io own = io;
        for (const ShellRedirection &r : redirections) {
            // Targets are expanded as a single word, never split or globbed: `> $f` with f="a b"
            // writes to "a b".
            const QString target = expandSingle(r.target, io);
            if (stopped())
                return std::nullopt;
            using Op = ShellRedirection::Op;
            // Redirections apply left to right: `>f 2>&1` sends both streams to f, while `2>&1 >f`
            // sends stderr where stdout was before. Only 1 and 2 are known targets. Another single
            // digit is accepted and changes nothing, and '-' sends the descriptor to /dev/null.
            // Any other word is an error when the descriptor is 1, 2 or -1.
            if (r.op == Op::DupOut || r.op == Op::DupIn) {
                QByteArray **to = r.fd == 2 ? &own.err : r.fd == 1 || r.fd == -1 ? &own.out : nullptr;
                if (target == u"1")
                    setFd(&own, r.fd, own.out);
                else if (target == u"2")
                    setFd(&own, r.fd, own.err);
                else if (target == u"-")
                    setFd(&own, r.fd, nullptr);
                else if (!(target.size() == 1 && target[0].isDigit()) && to) {
                    write(io.err, line(u"%1: %2: bad file descriptor"_s.arg(kShellName, target)));
                    return std::nullopt;
                }
                continue;
            }
            if (r.op == Op::In || r.op == Op::ReadWrite) {
                // Only standard input is kept; `3< f` is accepted and ignored.
                if (r.fd != 0)
                    continue;
                // Each input is owned by m_inputs until the run ends, so own.in stays valid for
                // nested commands.
                m_inputs.push_back(std::make_unique<Input>());
                if (target != u"/dev/null") {
                    QString error;
                    const auto bytes = m.readFile(target, &error);
                    if (!bytes) {
                        write(io.err, line(u"%1: can't open %2: %3"_s.arg(kShellName, target, error)));
                        return std::nullopt;
                    }
                    m_inputs.back()->data = *bytes;
                }
                own.in = m_inputs.back().get();
                continue;
            }
            // > and >>
            QByteArray *sink = nullptr;
            // /dev/null gets no sink at all, but its bytes still count against the bound in
            // write().
            if (target != u"/dev/null") {
                // pushError decides whether the file may be written. The message keeps only the
                // text after the error's last ": ", so "x: y: reason" gives "reason". Nothing is
                // created for a failed redirection.
                if (const QString error = m.pushError(target); !error.isEmpty()) {
                    write(io.err, line(u"%1: can't create %2: %3"_s.arg(kShellName, target,
                                                                          error.mid(error.lastIndexOf(u": ") + 2))));
                    return std::nullopt;
                }
                m_files.push_back(std::make_unique<FileSink>(FileSink{target, r.op == Op::Append, {}}));
                sink = &m_files.back()->bytes;
                m_openFiles.append(m_files.back().get());
            }
            setFd(&own, r.fd, sink);
        }
        return own;
    }

    static void setFd(Io *io, int fd, QByteArray *sink)
    {
        // fd -1 moves stdout and stderr together; fd 0 and any other number change nothing here.
        if (fd == 1 || fd == -1)
            io->out = sink;
        if (fd == 2 || fd == -1)
            io->err = sink;
    }

    // Stores the files that this command's redirections opened: the ones after `openedBefore`.
    void finishRedirections(qsizetype openedBefore)
    {
        // Sinks are stored newest first. A >> target gets the file's current bytes in front of the
        // new ones, or nothing in front if the file cannot be read. Because storing waits until
        // the command ends, a command that reads its own target, as in `cat f > f`, sees the old
        // contents.
        while (m_openFiles.size() > openedBefore) {
            FileSink *f = m_openFiles.takeLast();
            QByteArray bytes = f->bytes;
            if (f->append) {
                QString ignored;
                bytes = m.readFile(f->path, &ignored).value_or(QByteArray()) + bytes;
            }
            m.writeFile(f->path, bytes, 0100644, std::uint32_t(QDateTime::currentSecsSinceEpoch()));
        }
    }

    // --- simple commands ---

    int simple(const ShellNode &n, const Io &io)
    {
        // One step per simple command. m_substitutionStatus is reset so that a line of assignments
        // alone takes its $? from the last `$(...)` in it: `x=$(false)` gives 1, `x=1` gives 0.
        if (!step())
            return m_status;
        m_substitutionStatus = -1;
        QStringList words;
        // Command words are expanded before the assignments, so in `x=1 echo $x` echo sees the old
        // x.
        for (const QString &w : n.words) {
            words += expandFields(w, io);
            if (stopped())
                return m_status;
        }
        QList<std::pair<QString, QString>> assignments;
        for (const QString &a : n.assignments) {
            // Each assignment is split at its first '='. The value is expanded as one word, never
            // split or globbed.
            const qsizetype eq = a.indexOf(u'=');
            const QString name = a.left(eq);
            const QString value = expandSingle(a.mid(eq + 1), io);
            if (stopped())
                return m_status;
            if (words.isEmpty())
                m_vars.insert(name, value); // each assignment is seen by the next: `x=1 y=$x`
            else
                assignments.append({name, value});
        }
        if (words.isEmpty()) {
            m_status = m_substitutionStatus >= 0 ? m_substitutionStatus : 0;
            return m_status;
        }
        const QString cmd = words.first();
        static const QStringList special = {u":"_s,      u"break"_s, u"continue"_s, u"exit"_s,
                                            u"export"_s, u"eval"_s,  u"unset"_s,    u"readonly"_s};
        // Assignments before a special built-in stay; before anything else they are for that command only.
        QHash<QString, QString> saved;
        // For example, `x=1 :` keeps x=1, while `x=1 true` restores the old x.
        const bool temporary = !special.contains(cmd);
        if (temporary && !assignments.isEmpty())
            saved = m_vars;
        for (const auto &[name, value] : assignments)
            m_vars.insert(name, value);
        const int status = command(words, io, &n);
        if (temporary && !assignments.isEmpty()) {
            // Keep what the command itself changed (read's variables), drop the prefix assignments.
            for (const auto &[name, value] : assignments) {
                if (saved.contains(name))
                    m_vars.insert(name, saved.value(name));
                else
                    m_vars.remove(name);
            }
        }
        // A break or continue leaves $? as it was, for loopFlow() to reset. An exit sets $? to the
        // exit code.
        if (m_flow == Flow::Normal || m_flow == Flow::Exit)
            m_status = m_flow == Flow::Exit ? m_exitStatus : status;
        return m_status;
    }

    int command(const QStringList &words, const Io &io, const ShellNode *node)
    {
        // Built-ins are tried first, in this order, and whatever is left is a program run by
        // m.plan(). `true` and `false` are handled here and never reach plan().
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
            // No argument reuses the last status, and a non-number gives 2. The code is cut to 8
            // bits: `exit 256` gives 0 and `exit -1` gives 255.
            const int code = args.isEmpty() ? m_status : args.first().toInt(&ok);
            m_exitStatus = ok ? (code & 0xff) : 2;
            m_flow = Flow::Exit;
            // Only outside every subshell and pipeline stage does exit end the shell itself,
            // through exitShell in the plan.
            if (m_atTop)
                m_exitShell = true;
            return m_exitStatus;
        }
        if (cmd == u"export" || cmd == u"readonly") {
            // Only NAME=value words store anything; a bare name or an invalid name is ignored.
            // readonly stores exactly as export does.
            for (const QString &a : args)
                if (const qsizetype eq = a.indexOf(u'='); eq > 0 && isName(a.left(eq)))
                    m_vars.insert(a.left(eq), a.mid(eq + 1));
            return 0;
        }
        if (cmd == u"unset") {
            for (const QString &a : args)
                if (!a.startsWith(u'-'))
                    m_vars.remove(a);
            return 0;
        }
        if (cmd == u"eval") {
            // The arguments are joined by spaces and run as a script in the current shell, so its
            // assignments stay. A parse error costs status 1 and the line goes on.
            const ShellParse parsed = parseShellScript(args.join(u' '));
            if (!parsed.tree) {
                write(io.err, line(u"%1: eval: %2"_s.arg(kShellName, parsed.error)));
                return 1;
            }
            // Nested eval shares the substitution depth counter, so eval inside eval stops at the
            // same bound.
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
            // No working directory is kept. cd only checks that its argument, or "/" when there is
            // none, is a directory, and fails with status 2 otherwise.
            const QString dir = args.value(0, u"/"_s);
            if (!m.stat(dir).isDir) {
                write(io.err, line(u"%1: cd: %2: No such file or directory"_s.arg(kShellName, dir)));
                return 2;
            }
            return 0;
        }
        if (cmd == u"wait")
            return 0;

        // Everything else: the screen's programs. Each is worth a few built-ins, and more for what it makes.
        if (!step(kProgramSteps))
            return m_status;
        // The rest of the input, without a copy: only cat, tail and dd read it.
        const QByteArray stdinData = QByteArray::fromRawData(io.in->data.constData() + io.in->pos,
                                                             io.in->data.size() - io.in->pos);
        // The remaining input is viewed without a copy, so stdinData is valid only while
        // io.in->data is untouched, which holds during this synchronous call. plan() is the same
        // dispatcher that serves words run without the shell.
        ShellPlan p = m.plan(words, stdinData);
        // A plan with stdinBytes >= 0 is an install that wants the rest of the connection as its
        // input. It is taken only when streaming is allowed for this line, this node is the line's
        // sole command, and it runs outside any subshell. The shell then stops and run() returns
        // that plan; anywhere else the program fails with status 1.
        if (p.stdinBytes >= 0) {
            if (m_mayStream && node == m_streamCandidate && m_atTop) {
                m_stream = p;
                return 0;
            }
            p.result = {{}, "Error: a streamed install needs a stream of its own\n", 1};
        }
        // A program that read stdin consumes all that was left, so a later reader of the same
        // stream gets nothing.
        if (p.readStdin)
            io.in->pos = io.in->data.size();
        m_delayMs += p.delayMs;
        // One more step per whole KiB the program produced: 5000 bytes of output and error cost 4.
        if (!step((p.result.out.size() + p.result.err.size()) / 1024))
            return m_status;
        write(io.out, p.result.out);
        write(io.err, p.result.err);
        if (p.exitShell) { // the sim's plan() knows `exit` too, for words run without the shell
            m_flow = Flow::Exit;
            m_exitStatus = p.result.status;
        }
        return p.result.status;
    }

    int loopControl(const QString &cmd, const QStringList &args, const Io &io)
    {
        bool ok = true;
        // `break` alone means one level, and `break 0` or `break x` is a bad number with status 1.
        // Outside any loop the message is printed but the status is 0. More levels than there are
        // loops leave all of them: `break 5` in two loops is clamped to 2.
        const int levels = args.isEmpty() ? 1 : args.first().toInt(&ok);
        if (!ok || levels < 1) {
            write(io.err, line(u"%1: %2: %3: bad number"_s.arg(kShellName, cmd, args.value(0))));
            return 1;
        }
        if (m_loopDepth == 0) {
            write(io.err, line(u"%1: %2: can't %2"_s.arg(kShellName, cmd)));
            return 0;
        }
        m_flow = cmd == u"break" ? Flow::Break : Flow::Continue;
        m_flowLevels = qMin(levels, m_loopDepth);
        return 0;
    }

    // --- built-ins ---

    int echo(const QStringList &args, const Io &io)
    {
        // mksh's echo: leading -n, -e, -E (also combined, "-ne") are options; backslash escapes are on
        // by default.
        bool newline = true, escapes = true;
        // Options end at the first word that is not '-' followed only by the letters n, e and E,
        // so "-" and "-x" are printed. Later letters win: "-eE" turns escapes off.
        qsizetype i = 0;
        for (; i < args.size(); ++i) {
            const QString &a = args[i];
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
            // Each argument is escaped on its own, then the results are joined with single spaces.
            out += escapes ? backslashEscapes(args[k], &stop) : args[k].toUtf8();
        }
        if (newline && !stop)
            out += '\n';
        write(io.out, out);
        return 0;
    }

    static QByteArray backslashEscapes(const QString &text, bool *stop)
    {
        // Works on the UTF-8 bytes. An unknown escape keeps its backslash ("\q" stays "\q"), and a
        // backslash at the very end is copied as it is.
        const QByteArray s = text.toUtf8();
        QByteArray out;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] != '\\' || i + 1 >= s.size()) {
                out += s[i];
                continue;
            }
            const char c = s[++i];
            // Reads up to max digits of the base after the escape letter, moving i over each one.
            // 99 marks a non-digit, so every base rejects it. Returns the value and how many
            // digits were read.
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
            // Up to three octal digits after \0, cut to a byte: "\0101" gives 65, which is 'A'.
            case '0': out += char(digits(8, 3).first & 0xff); break;
            case 'x': {
                const auto [v, n] = digits(16, 2);
                // One or two hex digits make one byte ("\x41" is 'A'). With no digits the text
                // "\x" stays.
                out += n ? QByteArray(1, char(v)) : QByteArray("\\x");
                break;
            }
            case 'u': {
                const auto [v, n] = digits(16, 4);
                out += n ? QString(QChar(char16_t(v))).toUtf8() : QByteArray("\\u");
                break;
            }
            default:
                out += '\\';
                out += c;
            }
        }
        return out;
    }

    int printf(const QStringList &args, const Io &io)
    {
        // A small printf with no flags or widths, so "%5d" comes out as "%5d". %s and %b insert
        // the next argument as it is, %d, %i and %u its value as a 64-bit integer (0 when it is
        // not a number), and %x the same value in hex. A missing argument counts as empty or 0.
        if (args.isEmpty()) {
            write(io.err, "printf: Needs 1 argument\n");
            return 1;
        }
        const QString format = args.first();
        QStringList rest = args.mid(1);
        QByteArray out;
        bool stop = false;
        // The format is used again while arguments remain: `printf '%s\n' a b` gives "a\nb\n". A
        // format with no '%', or a \c, stops after one pass, and each further pass costs a step.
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
                    text += rest.isEmpty() ? QString() : rest.takeFirst();
                } else if (c == u'd' || c == u'i' || c == u'u') {
                    text += QString::number(rest.isEmpty() ? 0 : rest.takeFirst().toLongLong());
                } else if (c == u'x') {
                    text += QString::number(rest.isEmpty() ? 0 : rest.takeFirst().toLongLong(), 16);
                } else {
                    text += u'%';
                    text += c;
                }
            }
            // Escapes are applied after the arguments are inserted, so backslashes in a %s
            // argument are interpreted too.
            out += backslashEscapes(text, &stop);
        } while (!rest.isEmpty() && !stop && format.contains(u'%') && step());
        write(io.out, out);
        return 0;
    }

    int read(const QStringList &args, const Io &io)
    {
        bool raw = false;
        QStringList names;
        for (const QString &a : args) {
            // Options count only before the first name. Any option word containing 'r' turns raw
            // mode on; the others are ignored.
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
            // Names are checked before any input is read, so a bad name consumes nothing.
            if (!isName(name)) {
                write(io.err, line(u"%1: read: %2: not an identifier"_s.arg(kShellName, name)));
                return 2;
            }
        }
        // One line (several with backslash-newline unless -r); at the end of the input with no line feed the
        // variables still get what was there, and the status is 1.
        Input &in = *io.in;
        QByteArray bytes;
        QList<bool> escaped; // per character of the decoded text below
        bool complete = false;
        QString text;
        // Reads byte by byte from the shared position. Without -r, a backslash-newline joins the
        // next line, and a backslash before any other byte marks that byte as escaped: it is kept
        // but never splits. Plain bytes are gathered and decoded together, so multi-byte UTF-8
        // characters survive.
        while (in.pos < in.data.size()) {
            const char c = in.data[in.pos++];
            if (c == '\n') {
                complete = true;
                break;
            }
            if (c == '\\' && !raw) {
                if (in.pos < in.data.size()) {
                    const char next = in.data[in.pos++];
                    if (next == '\n')
                        continue;
                    text += QString::fromUtf8(bytes);
                    // escaped stays parallel to text, with one flag per UTF-16 unit decoded so
                    // far.
                    escaped.resize(text.size(), false);
                    bytes.clear();
                    text += QString::fromUtf8(QByteArray(1, next));
                    escaped.resize(text.size(), true);
                }
                continue;
            }
            bytes += c;
        }
        text += QString::fromUtf8(bytes);
        escaped.resize(text.size(), false);

        // IFS is looked up when read runs, so `IFS=: read a b` splits at ':' for that command
        // only.
        const QString ifs = m_vars.value(u"IFS"_s, kDefaultIfs);
        auto isIfs = [&](qsizetype k) { return !escaped[k] && ifs.contains(text[k]); };
        auto isIfsSpace = [&](qsizetype k) { return isIfs(k) && (text[k] == u' ' || text[k] == u'\t' || text[k] == u'\n'); };
        qsizetype k = 0;
        // Leading IFS blanks are skipped. Each name but the last takes the text up to the next IFS
        // character. The last name takes the rest of the line minus trailing IFS blanks, inner
        // separators included. With the default IFS, "  a b  c  " and `read x y` give x = "a" and
        // y = "b  c"; names with no text left get "".
        while (k < text.size() && isIfsSpace(k))
            ++k;
        for (qsizetype v = 0; v < names.size(); ++v) {
            QString value;
            if (v + 1 == names.size()) {
                qsizetype end = text.size();
                while (end > k && isIfsSpace(end - 1))
                    --end;
                value = text.mid(k, end - k);
                k = text.size();
            } else {
                // With IFS=":" and "a::b", `read x y z` gives x = "a", y = "" and z = "b", because
                // each ':' is one delimiter.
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
        return complete ? 0 : 1;
    }

    // test and [: by the number of arguments as POSIX says, and -a/-o beyond four.
    int test(const QString &cmd, QStringList args, const Io &io)
    {
        // `[` needs "]" as its last word, which is dropped before parsing. test takes its words as
        // they are.
        if (cmd == u"[") {
            if (args.isEmpty() || args.last() != u"]") {
                write(io.err, line(u"%1: [: missing ]"_s.arg(kShellName)));
                return 2;
            }
            args.removeLast();
        }
        QString error;
        qsizetype pos = 0;
        // This is a recursive descent: -o binds loosest, then -a, then the primaries. Words left
        // over after a full expression are an error, and any error gives status 2. No words at all
        // is simply false, so `[ ]` gives 1.
        const bool result = testOr(args, pos, &error);
        if (error.isEmpty() && pos < args.size())
            error = u"%1: unexpected operator"_s.arg(args[pos]);
        if (!error.isEmpty()) {
            write(io.err, line(u"%1: %2: %3"_s.arg(kShellName, cmd, error)));
            return 2;
        }
        return result ? 0 : 1;
    }

    static bool isUnaryTest(const QString &op)
    {
        static const QStringList ops = {u"-f"_s, u"-d"_s, u"-e"_s, u"-z"_s, u"-n"_s, u"-s"_s, u"-r"_s,
                                        u"-w"_s, u"-x"_s, u"-L"_s, u"-h"_s, u"-b"_s, u"-c"_s, u"-p"_s, u"-S"_s};
        return ops.contains(op);
    }

    static bool isBinaryTest(const QString &op)
    {
        static const QStringList ops = {u"="_s,   u"=="_s,  u"!="_s,  u"-eq"_s, u"-ne"_s, u"-lt"_s,
                                        u"-le"_s, u"-gt"_s, u"-ge"_s, u"<"_s,   u">"_s};
        return ops.contains(op);
    }

    bool testOr(const QStringList &a, qsizetype &pos, QString *error)
    {
        bool r = testAnd(a, pos, error);
        // Every operand is parsed even when the result is already known, so a malformed word later
        // in the list is still reported.
        while (error->isEmpty() && pos < a.size() && a[pos] == u"-o") {
            ++pos;
            r = testAnd(a, pos, error) || r;
        }
        return r;
    }

    bool testAnd(const QStringList &a, qsizetype &pos, QString *error)
    {
        bool r = testPrimary(a, pos, error, 0);
        while (error->isEmpty() && pos < a.size() && a[pos] == u"-a") {
            ++pos;
            r = testPrimary(a, pos, error, 0) && r;
        }
        return r;
    }

    bool testPrimary(const QStringList &a, qsizetype &pos, QString *error, int depth)
    {
        const qsizetype left = a.size() - pos;
        if (left <= 0) {
            // The expression ended after an operator: `[ a -a ]` reports "-a: missing argument".
            if (pos > 0)
                *error = u"%1: missing argument"_s.arg(a[pos - 1]);
            return false;
        }
        // Bounds long chains of `!`, each of which recurses here with depth + 1.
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
        // A lone "(" is a plain string. With more words it opens a group that must end in ")".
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
        // A unary operator needs an operand. As the only word, `[ -n ]` falls through to the
        // one-word rule and is true, because "-n" is not empty.
        if (isUnaryTest(x) && left >= 2) {
            const QString &operand = a[pos + 1];
            pos += 2;
            return unaryTest(x, operand);
        }
        // Two words in a row with no operator between them are an error. Otherwise a single word
        // is true when it is not empty.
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

    bool unaryTest(const QString &op, const QString &operand) const
    {
        // -z and -n look at the string. Every other operator stats the operand, and an empty or
        // missing path is false.
        if (op == u"-z")
            return operand.isEmpty();
        if (op == u"-n")
            return !operand.isEmpty();
        const FileStat st = m.stat(operand);
        if (operand.isEmpty() || !st.exists)
            return false;
        // Anything that exists and is not a directory counts as a regular file.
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
        // Executable when it is a directory or has any of the three execute bits.
        if (op == u"-x")
            return st.isDir || (st.mode & 0111);
        return false; // no links, devices, pipes or sockets on this screen
    }

    static bool binaryTest(const QString &l, const QString &op, const QString &r, QString *error)
    {
        // = and == compare exactly, while < and > compare UTF-8 bytes, so "B" < "a". The numeric
        // operators trim blanks and read 64-bit integers, so `[ " 1" -eq 1 ]` is true. `[ x -eq 1
        // ]` reports "x: bad number", naming the left word when it is bad and otherwise the right.
        if (op == u"=" || op == u"==")
            return l == r;
        if (op == u"!=")
            return l != r;
        if (op == u"<")
            return l.toUtf8() < r.toUtf8();
        if (op == u">")
            return l.toUtf8() > r.toUtf8();
        bool okL = false, okR = false;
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
        return x >= y;
    }

    // --- expansion ---

    // Expanded text counts as written, so that a variable that doubles each turn ends the script in time.
    bool charge(const QList<Piece> &pieces)
    {
        // Counts characters, not bytes, against m_written, the counter write() also adds to. The
        // first charge past the bound kills the shell.
        qint64 n = 0;
        for (const Piece &p : pieces)
            n += p.text.size();
        m_written += n;
        if (m_written > m_limits.bytes && !m_killed)
            kill(u"too much output"_s);
        return !m_killed;
    }

    QStringList expandFields(const QString &word, const Io &io)
    {
        // Expansion comes first, then splitting at IFS, then globbing of each field. A field whose
        // pattern has an unquoted wildcard is replaced by its matches. With no match it stays as
        // written, with quotes removed, so `ls *.none` passes "*.none". A quoted "*" is escaped in
        // the pattern and never globbed.
        const QList<Piece> pieces = expandPieces(word, io, false);
        if (stopped() || !charge(pieces))
            return {};
        QList<Field> fields = splitFields(pieces);
        QStringList out;
        for (const Field &f : std::as_const(fields)) {
            if (hasGlob(f.pattern)) {
                const QStringList matches = glob(f.pattern);
                if (!matches.isEmpty()) {
                    out += matches;
                    continue;
                }
            }
            out.append(f.text);
        }
        return out;
    }

    // Assignments, redirection targets and the words inside ${...}: no splitting, no globbing.
    QString expandSingle(const QString &word, const Io &io)
    {
        // All pieces are joined into one string, so an unset variable gives an empty word rather
        // than no word.
        const QList<Piece> pieces = expandPieces(word, io, false);
        if (!charge(pieces))
            return {};
        QString out;
        for (const Piece &p : pieces)
            out += p.text;
        return out;
    }

    QString expandPattern(const QString &word, const Io &io)
    {
        // Quoted parts are escaped and unquoted ones stay active. With p='a*' and v="abc", ${v#$p}
        // removes the leading "a", while ${v#"$p"} would remove only a leading literal "a*" and
        // leaves "abc". This text is not charged against the bound.
        QString out;
        for (const Piece &p : expandPieces(word, io, false))
            out += p.quoted ? escapeForPattern(p.text) : p.text;
        return out;
    }

    QList<Field> splitFields(const QList<Piece> &pieces) const
    {
        // Unsplit pieces (literals, quoted text and quoted expansions) join the current field. In
        // split pieces a backslash is doubled in the pattern, while other wildcards from an
        // unquoted expansion stay active: with v='*.txt', `ls $v` globs. IFS blanks end a
        // non-empty field and collapse. A non-blank IFS character always ends a field, and two in
        // a row make an empty one: IFS=':' and "a::b" give "a", "" and "b".
        const QString ifs = m_vars.value(u"IFS"_s, kDefaultIfs);
        QList<Field> fields;
        Field cur;
        bool afterDelimiter = false; // a non-blank IFS character ended the last field
        auto finish = [&] {
            fields.append(cur);
            cur = Field{};
        };
        for (const Piece &p : pieces) {
            if (!p.split) {
                cur.text += p.text;
                cur.pattern += p.quoted ? escapeForPattern(p.text) : p.text;
                // "" makes a field present even though it adds no text.
                if (p.quoted || !p.text.isEmpty())
                    cur.present = true;
                afterDelimiter = false;
                continue;
            }
            for (QChar c : p.text) {
                if (!ifs.contains(c)) {
                    cur.text += c;
                    cur.pattern += c == u'\\' ? u"\\\\"_s : QString(c);
                    cur.present = true;
                    afterDelimiter = false;
                    continue;
                }
                const bool blank = c == u' ' || c == u'\t' || c == u'\n';
                if (blank) {
                    if (cur.present)
                        finish();
                } else {
                    // A leading delimiter finishes a field that is not present, so ":a" gives just
                    // "a" once the filter below has run.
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
    QList<Piece> expandPieces(const QString &s, const Io &io, bool inDoubleQuotes, int depth = 0)
    {
        // depth counts nested double quotes and ${...} words and is bounded by kMaxShellDepth.
        // Command substitutions have their own bound.
        QList<Piece> out;
        if (depth > kMaxShellDepth) {
            fatal(io, u"expansion too deeply nested"_s);
            return out;
        }
        auto literal = [&](const QString &t, bool quoted) {
            // Merges text into the last piece when that piece has the same quoting and is not the
            // result of an expansion, so text built character by character becomes one piece.
            if (!out.isEmpty() && out.last().quoted == quoted && !out.last().split)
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
                    if (s[i + 1] != u'\n')
                        literal(QString(s[i + 1]), true);
                    i += 2;
                }
            } else if (c == u'\'' && !inDoubleQuotes) {
                // Single quotes keep everything literal; an unclosed quote runs to the end of the
                // word.
                const qsizetype end = s.indexOf(u'\'', i + 1);
                const qsizetype stop = end < 0 ? s.size() : end;
                literal(s.mid(i + 1, stop - i - 1), true);
                i = end < 0 ? s.size() : end + 1;
            } else if (c == u'"' && !inDoubleQuotes) {
                // The text up to the closing quote, expanded in double-quote mode.
                qsizetype j = i + 1;
                // The closing quote is found while skipping escapes and whole $(...), ${...} and
                // backquote forms, whose end shellFormEnd gives. A quote inside those forms
                // therefore does not end the string.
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
                literal(QString(), true); // "" is a word even when empty
                // The inside is expanded in double-quote mode, one level deeper. Every piece it
                // yields is quoted and never split.
                for (Piece &p : expandPieces(s.mid(i + 1, j - i - 1), io, true, depth + 1)) {
                    p.quoted = true;
                    p.split = false;
                    literal(p.text, true);
                }
                i = qMin(j + 1, s.size());
            } else if (c == u'`') {
                const qsizetype end = shellFormEnd(s, i);
                const bool closed = end > i + 1 && s[end - 1] == u'`';
                // An unclosed backquote takes the rest of the word.
                QString inner = s.mid(i + 1, end - i - 1 - (closed ? 1 : 0));
                // Inside backquotes a backslash keeps only \\, \$ and \` special.
                QString unescaped;
                for (qsizetype k = 0; k < inner.size(); ++k) {
                    if (inner[k] == u'\\' && k + 1 < inner.size()
                        && (inner[k + 1] == u'\\' || inner[k + 1] == u'$' || inner[k + 1] == u'`'))
                        ++k;
                    unescaped += inner[k];
                }
                // Outside double quotes the output is split at IFS, just like $(...).
                out.append(Piece{substitute(unescaped, io), inDoubleQuotes, !inDoubleQuotes});
                i = end;
            } else if (c == u'$' && i + 1 < s.size()) {
                i = dollar(s, i, io, inDoubleQuotes, depth, &out);
            } else {
                literal(QString(c), inDoubleQuotes);
                ++i;
            }
        }
        return out;
    }

    // One $ form at s[i]; appends its pieces and returns the index past it.
    qsizetype dollar(const QString &s, qsizetype i, const Io &io, bool quoted, int depth, QList<Piece> *out)
    {
        const QChar next = s[i + 1];
        auto value = [&](const QString &v) { out->append(Piece{v, quoted, !quoted}); };
        if (next == u'(') {
            // $((...)) is told apart from $(...) by the inside starting with '(' and ending with
            // ')'. `$((1+2))` leaves "1+2", which expands to "3".
            const qsizetype end = shellFormEnd(s, i);
            const bool closed = end > i + 2 && s[end - 1] == u')';
            const QString inner = s.mid(i + 2, end - i - 2 - (closed ? 1 : 0));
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
            // An unclosed ${ is a fatal error that ends the line with status 1.
            if (!closed) {
                fatal(io, u"${%1: bad substitution"_s.arg(inner.left(40)));
                return end;
            }
            parameter(inner, io, quoted, depth, out);
            return end;
        }
        if (isNameStart(next)) {
            // A plain $name takes the longest run of name characters, so in "$ab_c.d" the name is
            // ab_c.
            qsizetype j = i + 1;
            while (j < s.size() && isNameChar(s[j]))
                ++j;
            value(m_vars.value(s.mid(i + 1, j - i - 1)));
            return j;
        }
        // Only one character is taken, so $10 is $1 followed by "0".
        if (next.isDigit() || QStringView(u"?$#!-*@").contains(next)) {
            value(special(next));
            return i + 2;
        }
        // A $ before anything else, as in "$%" or "$ ", stays literal and is never split.
        out->append(Piece{u"$"_s, quoted, false});
        return i + 1;
    }

    QString special(QChar c) const
    {
        // Returns a null string for anything not listed here, including the positional parameters,
        // $*, $@ and $!. parameter() treats a null result as unset.
        switch (c.unicode()) {
        case u'?': return QString::number(m_status);
        case u'$': return u"4821"_s;
        case u'#': return u"0"_s;
        case u'0': return kShellName;
        case u'-': return u"h"_s;
        default: return {};
        }
    }

    // ${NAME}, ${#NAME}, ${NAME-w} ${NAME:-w} ${NAME=w} ${NAME:=w} ${NAME+w} ${NAME:+w} ${NAME?w} ${NAME:?w},
    // ${NAME#p} ${NAME##p} ${NAME%p} ${NAME%%p}.
    void parameter(const QString &inner, const Io &io, bool quoted, int depth, QList<Piece> *out)
    {
        auto bad = [&] { fatal(io, u"${%1}: bad substitution"_s.arg(inner.left(40))); };
        qsizetype j = 0;
        // ${#name} is a length. A lone "#" is the name itself, so ${#} gives "0".
        const bool length = inner.startsWith(u'#') && inner.size() > 1;
        if (length)
            j = 1;
        QString name;
        if (j < inner.size() && isNameStart(inner[j])) {
            const qsizetype start = j;
            while (j < inner.size() && isNameChar(inner[j]))
                ++j;
            name = inner.mid(start, j - start);
        } else if (j < inner.size() && (inner[j].isDigit() || QStringView(u"?$#!-*@").contains(inner[j]))) {
            name = inner[j];
            ++j;
        } else {
            return bad();
        }
        // A special parameter is set when special() gives a non-null string, except $!, which is
        // never set. A named one is set when it is a variable, even an empty one.
        const bool isSet = name.size() == 1 && !isNameStart(name[0]) ? name != u"!" && !special(name[0]).isNull()
                                                                     : m_vars.contains(name);
        const QString v = name.size() == 1 && !isNameStart(name[0]) ? special(name[0]) : m_vars.value(name);
        const QString rest = inner.mid(j);
        if (length) {
            if (!rest.isEmpty())
                return bad();
            out->append(Piece{QString::number(v.size()), quoted, !quoted});
            return;
        }
        if (rest.isEmpty()) {
            out->append(Piece{v, quoted, !quoted});
            return;
        }
        const bool colon = rest.startsWith(u':');
        const QString op = rest.mid(colon ? 1 : 0, 1);
        const QString operand = rest.mid(colon ? 2 : 1);
        // The trimming forms take no colon. A doubled operator (## or %%) asks for the longest
        // match, and the pattern's quoted parts match literally.
        if (!colon && (op == u"#" || op == u"%")) {
            const bool longest = operand.startsWith(op);
            const QString pattern = expandPattern(longest ? operand.mid(1) : operand, io);
            const QString trimmed = trimByPattern(v, pattern, op == u"%", longest, [&](qint64 n) { return step(n); });
            if (stopped())
                return;
            out->append(Piece{trimmed, quoted, !quoted});
            return;
        }
        // Without a colon only an unset parameter counts as empty; with a colon an empty value
        // does too. With v="", ${v-x} is "" and ${v:-x} is "x".
        const bool empty = !isSet || (colon && v.isEmpty());
        auto word = [&]() {
            // The operand is expanded only when its branch needs it, in the same quoting. Inside
            // double quotes its pieces are marked quoted so they are not split.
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
                // Only a real name is assigned, so ${1=x} expands to x and stores nothing.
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
                // The line stops with this message, or with "parameter null or not set" when the
                // word is empty.
                fatal(io, u"%1: %2"_s.arg(name, message.isEmpty() ? u"parameter null or not set"_s : message));
            } else {
                out->append(Piece{v, quoted, !quoted});
            }
        } else {
            // Any other operator is a bad substitution, e.g. ${v:2} or ${v/a/b}.
            bad();
        }
    }

    QString substitute(const QString &inner, const Io &io)
    {
        // A parse error prints a message and yields empty text, with status 1 for a bare
        // assignment; the line goes on. Otherwise the inside runs in a subshell with empty input
        // and its own output buffer, sharing stderr.
        if (m_substitutionDepth >= kMaxSubstitutionDepth) {
            fatal(io, u"too deeply nested"_s);
            return {};
        }
        const ShellParse parsed = parseShellScript(inner);
        if (!parsed.tree) {
            write(io.err, line(u"%1: %2"_s.arg(kShellName, parsed.error)));
            m_substitutionStatus = 1;
            return {};
        }
        ++m_substitutionDepth;
        QByteArray captured;
        Input none;
        Io sub{&captured, io.err, &none};
        const int status = subshell([&] {
            m_status = 0;
            return exec(*parsed.tree, sub);
        });
        --m_substitutionDepth;
        m_substitutionStatus = status;
        QString text = QString::fromUtf8(captured);
        // All trailing line feeds are removed, so "a\n\n" gives "a"; inner line feeds stay.
        while (text.endsWith(u'\n'))
            text.chop(1);
        return text;
    }

    // --- arithmetic: 32-bit signed integers, as mksh computes ---

    QString arithmetic(const QString &expression, const Io &io, int depth)
    {
        // The expression is first expanded as if inside double quotes, so $x is replaced by its
        // text before parsing, while a bare x is read by Arith itself. Text left after a full
        // expression, as in "1 2", is an error, and any error is fatal. The result is printed in
        // decimal.
        QString text;
        for (const Piece &p : expandPieces(expression, io, true, depth + 1))
            text += p.text;
        if (stopped())
            return {};
        Arith a{this, text, 0, {}};
        const qint32 v = a.assignment(0);
        a.skipBlanks();
        if (a.error.isEmpty() && a.pos < text.size())
            a.error = u"%1: unexpected '%2'"_s.arg(text, text.mid(a.pos, 1));
        if (!a.error.isEmpty()) {
            fatal(io, a.error);
            return {};
        }
        return QString::number(v);
    }

    // A recursive-descent parser that evaluates as it parses. From loosest to tightest: assignment
    // (=, +=, -=, *=, grouping right to left), ||, &&, the comparisons, + and -, then *, / and %,
    // then the unary operators, then numbers, names and parentheses. After the first error every
    // level stops looping and returns 0.
    struct Arith {
        ShellRun *shell;
        QString s;
        qsizetype pos;
        QString error;

        // Keeps the low 32 bits as two's complement, so 2147483647 + 1 gives -2147483648.
        static qint32 wrap(qint64 v) { return qint32(quint32(quint64(v) & 0xffffffffu)); }

        void skipBlanks()
        {
            while (pos < s.size() && s[pos].isSpace())
                ++pos;
        }
        bool eat(const QString &op)
        {
            // Skips blanks first. A single <, >, = or ! followed by '=' is not taken, and a single
            // & or | is not taken when doubled. A one-character operator therefore never eats half
            // of a two-character one.
            skipBlanks();
            if (s.mid(pos, op.size()) != op)
                return false;
            // Do not take "<" out of "<=" and the like.
            if (op.size() == 1 && pos + 1 < s.size() && (op == u"<" || op == u">" || op == u"=" || op == u"!")
                && s[pos + 1] == u'=')
                return false;
            if ((op == u"&" || op == u"|") && pos + 1 < s.size() && s[pos + 1] == op[0])
                return false;
            pos += op.size();
            return true;
        }
        qint32 fail(const QString &why)
        {
            // Keeps only the first error and returns 0 so that parsing can unwind.
            if (error.isEmpty())
                error = u"%1: %2"_s.arg(s, why);
            return 0;
        }
        qint32 variable(const QString &name)
        {
            // An unset or blank variable is 0. Its text is read with base 0, so a 0x prefix means
            // hex. Text that is not a number, such as "1+1", is an error.
            const QString v = shell->m_vars.value(name).trimmed();
            if (v.isEmpty())
                return 0;
            bool ok = false;
            const qint64 n = v.toLongLong(&ok, 0);
            return ok ? wrap(n) : fail(u"%1: bad number"_s.arg(v));
        }
        qint32 assignment(int depth)
        {
            skipBlanks();
            // Looks ahead for a NAME followed by an assignment operator; "==" is a comparison, not
            // "=". The right side is evaluated first, recursively, so `a = b = 3` sets both, and
            // with x=5, `x += 2` stores and yields 7. Without an operator, pos goes back to start.
            const qsizetype start = pos;
            if (pos < s.size() && isNameStart(s[pos])) {
                qsizetype j = pos;
                while (j < s.size() && isNameChar(s[j]))
                    ++j;
                const QString name = s.mid(pos, j - pos);
                qsizetype k = j;
                while (k < s.size() && s[k].isSpace())
                    ++k;
                for (const QString &op : {u"+="_s, u"-="_s, u"*="_s, u"="_s}) {
                    if (s.mid(k, op.size()) == op && !(op == u"=" && s.mid(k, 2) == u"==")) {
                        pos = k + op.size();
                        const qint32 r = assignment(depth + 1);
                        const qint32 old = variable(name);
                        const qint32 v = op == u"=" ? r : op == u"+=" ? wrap(qint64(old) + r)
                                                     : op == u"-=" ? wrap(qint64(old) - r) : wrap(qint64(old) * r);
                        shell->m_vars.insert(name, QString::number(v));
                        return v;
                    }
                }
            }
            pos = start;
            return logicalOr(depth);
        }
        qint32 logicalOr(int depth)
        {
            qint32 v = logicalAnd(depth);
            // The right operand is always parsed and evaluated; the result is 1 or 0.
            while (error.isEmpty() && eat(u"||"_s))
                v = (logicalAnd(depth) != 0 || v != 0) ? 1 : 0;
            return v;
        }
        qint32 logicalAnd(int depth)
        {
            qint32 v = comparison(depth);
            while (error.isEmpty() && eat(u"&&"_s))
                v = (comparison(depth) != 0 && v != 0) ? 1 : 0;
            return v;
        }
        qint32 comparison(int depth)
        {
            qint32 v = additive(depth);
            for (;;) {
                if (!error.isEmpty())
                    return v;
                // All six comparisons share one level and chain left to right, each giving 1 or 0.
                if (eat(u"=="_s)) v = v == additive(depth);
                else if (eat(u"!="_s)) v = v != additive(depth);
                else if (eat(u"<="_s)) v = v <= additive(depth);
                else if (eat(u">="_s)) v = v >= additive(depth);
                else if (eat(u"<"_s)) v = v < additive(depth);
                else if (eat(u">"_s)) v = v > additive(depth);
                else return v;
            }
        }
        qint32 additive(int depth)
        {
            qint32 v = multiplicative(depth);
            for (;;) {
                if (!error.isEmpty())
                    return v;
                if (eat(u"+"_s)) v = wrap(qint64(v) + multiplicative(depth));
                else if (eat(u"-"_s)) v = wrap(qint64(v) - multiplicative(depth));
                else return v;
            }
        }
        qint32 multiplicative(int depth)
        {
            qint32 v = unary(depth);
            for (;;) {
                if (!error.isEmpty())
                    return v;
                const bool mul = eat(u"*"_s);
                const bool div = !mul && eat(u"/"_s);
                const bool mod = !mul && !div && eat(u"%"_s);
                if (!mul && !div && !mod)
                    return v;
                // Division truncates toward zero as in C: -7 / 2 is -3 and -7 % 2 is -1. A zero
                // divisor is an error. In the one overflowing case, INT_MIN / -1 gives INT_MIN and
                // INT_MIN % -1 gives 0.
                const qint32 r = unary(depth);
                if (mul) {
                    v = wrap(qint64(v) * r);
                } else if (r == 0) {
                    return fail(u"zero divisor"_s);
                } else if (v == std::numeric_limits<qint32>::min() && r == -1) {
                    v = div ? v : 0;
                } else {
                    v = div ? v / r : v % r;
                }
            }
        }
        qint32 unary(int depth)
        {
            // Bounds nesting of unary operators and parentheses, which both recurse with depth +
            // 1.
            if (depth > 200)
                return fail(u"expression too complex"_s);
            skipBlanks();
            if (eat(u"-"_s))
                return wrap(-qint64(unary(depth + 1)));
            if (eat(u"+"_s))
                return unary(depth + 1);
            if (eat(u"!"_s))
                return unary(depth + 1) == 0 ? 1 : 0;
            if (eat(u"~"_s))
                return ~unary(depth + 1);
            return primary(depth);
        }
        qint32 primary(int depth)
        {
            skipBlanks();
            if (pos >= s.size())
                return fail(u"unexpected end of expression"_s);
            if (eat(u"("_s)) {
                const qint32 v = assignment(depth + 1);
                if (!eat(u")"_s))
                    return fail(u"missing )"_s);
                return v;
            }
            if (s[pos].isDigit()) {
                qsizetype j = pos;
                // A number runs over letters, digits and '#'. "16#ff" is 255 (bases 2 to 36 are
                // allowed), "0x1F" is 31, "010" is 10, and "12ab" is a bad number.
                while (j < s.size() && (s[j].isLetterOrNumber() || s[j] == u'#'))
                    ++j;
                const QString number = s.mid(pos, j - pos);
                pos = j;
                bool ok = false;
                qint64 v = 0;
                if (const qsizetype hash = number.indexOf(u'#'); hash > 0) {
                    const int base = number.left(hash).toInt(&ok);
                    if (ok && base >= 2 && base <= 36)
                        v = number.mid(hash + 1).toLongLong(&ok, base);
                    else
                        ok = false;
                } else {
                    // Leading zeros are decimal in mksh; 0x is hexadecimal.
                    v = number.startsWith(u"0x"_s, Qt::CaseInsensitive) ? number.mid(2).toLongLong(&ok, 16)
                                                                        : number.toLongLong(&ok, 10);
                }
                return ok ? wrap(v) : fail(u"%1: bad number"_s.arg(number));
            }
            // A name reads the variable once; its text is not evaluated as an expression.
            if (isNameStart(s[pos])) {
                qsizetype j = pos;
                while (j < s.size() && isNameChar(s[j]))
                    ++j;
                const QString name = s.mid(pos, j - pos);
                pos = j;
                return variable(name);
            }
            return fail(u"unexpected '%1'"_s.arg(s[pos]));
        }
    };

    // --- pathname expansion over the simulated file system ---

    QStringList glob(const QString &pattern)
    {
        // Works one path component at a time over the simulated file system, with current holding
        // every path matched so far. A relative pattern starts from the empty path: its wildcard
        // parts are listed in "/", and its results come back without a leading slash.
        const bool absolute = pattern.startsWith(u'/');
        QStringList parts = pattern.split(u'/');
        QStringList current = {absolute ? u"/"_s : QString()};
        if (absolute)
            parts.removeFirst();
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const QString &part = parts[k];
            const bool lastPart = k + 1 == parts.size();
            QStringList next;
            auto join = [](const QString &dir, const QString &name) {
                return dir.isEmpty() ? name : dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
            };
            if (part.isEmpty()) { // "a//b" or a trailing slash
                for (const QString &d : std::as_const(current))
                    next.append(d.endsWith(u'/') ? d : d + u'/');
            } else if (!hasGlob(part)) {
                // A component without wildcards is unescaped and joined to every path so far, so
                // "a\*b" joins "a*b".
                for (const QString &d : std::as_const(current))
                    next.append(join(d, unescapePattern(part)));
            } else {
                for (const QString &d : std::as_const(current)) {
                    // A directory that cannot be listed adds nothing. Each listing costs 8 steps
                    // plus one per entry.
                    const auto entries = m.list(d.isEmpty() ? u"/"_s : d);
                    if (!entries)
                        continue;
                    if (!step(8 + entries->size()))
                        return {};
                    for (const DirEntry &e : *entries) {
                        // A leading dot is matched only by a leading dot in the pattern.
                        if (e.name.startsWith(u'.') && !part.startsWith(u'.'))
                            continue;
                        // Only the last component may match a file; earlier ones must name
                        // directories.
                        if (globMatch(part, e.name) && (lastPart || e.stat.isDir))
                            next.append(join(d, e.name));
                    }
                }
            }
            current = next;
            // Once no path is left the pattern matches nothing, and expandFields keeps the word as
            // written.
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

    ScreenModel &m;
    const bool m_mayStream;
    const ShellLimits m_limits;
    // The variables of the current shell level. Subshells work on a copy that is restored
    // afterwards.
    QHash<QString, QString> m_vars;
    int m_status = 0;
    int m_exitStatus = 0;
    // -1 when the current simple command ran no substitution; otherwise the status of its last
    // one.
    int m_substitutionStatus = -1;
    Flow m_flow = Flow::Normal;
    // The number of loops still to leave for a pending break or continue.
    int m_flowLevels = 0;
    // Set by loopFlow() to tell whether the flow it took was a break.
    bool m_flowBreak = false;
    // The loops enclosing the running command at the current subshell level, which starts again at
    // 0.
    int m_loopDepth = 0;
    // False inside any subshell, pipeline stage or substitution.
    bool m_atTop = true;
    bool m_exitShell = false;
    bool m_killed = false;
    bool m_fatal = false;
    QString m_killReason;
    QByteArray *m_topErr = nullptr;
    qint64 m_steps = 0;
    // Bytes written plus characters expanded, checked against m_limits.bytes.
    qint64 m_written = 0;
    qint64 m_delayMs = 0;
    int m_substitutionDepth = 0;
    const ShellNode *m_streamCandidate = nullptr;
    // Set once a streamed install is taken; run() then returns it instead of the collected output.
    std::optional<ShellPlan> m_stream;
    // These own every input and file sink for the whole run, so the raw pointers in Io and
    // m_openFiles stay valid.
    std::vector<std::unique_ptr<Input>> m_inputs;
    std::vector<std::unique_ptr<FileSink>> m_files;
    // A stack of sinks waiting to be stored. exec() and finishRedirections() use its size to tell
    // one command's files apart from those of its callers.
    QList<FileSink *> m_openFiles;
};

} // namespace

// --- shell -------------------------------------------------------------------------------------------------

ShellPlan ScreenModel::planLine(const QString &commandLine, bool mayStream, bool mergeStderr)
{
    // A new ShellRun for every line, so variables set on one line are gone on the next.
    ShellRun run(*this, mayStream);
    return run.run(commandLine, mergeStderr);
}

ShellPlan ScreenModel::plan(const QStringList &words, const QByteArray &stdinData)
{
    // Runs one program from its words, either for the shell (anything not built in) or for words
    // run without it. Words are taken as they are, with no expansion. The result, the delay and
    // the read flag go back in the plan.
    ShellPlan p;
    // With no words a default plan is returned and nothing runs.
    if (words.isEmpty())
        return p;
    const QString cmd = words.first();
    const QStringList args = words.mid(1);
    if (cmd == u"pm") {
        p.result = pm(args, &p);
    } else if (cmd == u"cmd") {
        // cmd takes a service name first; a missing or unknown one exits with status 20.
        if (args.isEmpty())
            p.result = failure(u"cmd: No service specified; use -l to list all services"_s, 20);
        else if (args.first() == u"package")
            p.result = pm(args.mid(1), &p);
        else if (args.first() == u"-l")
            p.result.out = "Currently running services:\n  activity\n  package\n  settings\n  window\n";
        else if (args.first() == u"settings")
            p.result = settings(args.mid(1));
        else
            p.result = failure(u"cmd: Can't find service: %1"_s.arg(args.first()), 20);
    } else if (cmd == u"settings") {
        p.result = settings(args);
    } else if (cmd == u"dumpsys") {
        p.result = dumpsys(args, &p);
    } else if (cmd == u"echo") {
        // This echo knows only -n and no escapes, unlike the shell's built-in.
        const bool noNewline = !args.isEmpty() && args.first() == u"-n";
        p.result.out = (noNewline ? args.mid(1) : args).join(u' ').toUtf8();
        if (!noNewline)
            p.result.out += '\n';
    } else if (cmd == u"true") {
        p.result.status = 0;
    } else if (cmd == u"false") {
        p.result.status = 1;
    } else if (cmd == u"exit") {
        p.exitShell = true;
        // The code is cut to 8 bits, and a non-number reads as 0.
        p.result.status = args.isEmpty() ? 0 : (args.first().toInt() & 0xff);
    } else if (cmd == u"sleep") {
        bool ok = false;
        // Seconds, fractions allowed, become a delay instead of a wait: "0.5" gives 500 ms, and
        // anything above 600 s is capped. A missing, negative or malformed number fails with
        // status 1.
        const double secs = args.value(0).toDouble(&ok);
        if (!ok || secs < 0)
            p.result = failure(u"sleep: invalid number '%1'"_s.arg(args.value(0)));
        else
            p.delayMs = int(qMin(secs, 600.0) * 1000);
    } else if (cmd == u"ls") {
        p.result = ls(args);
    } else if (cmd == u"cat") {
        p.result = cat(args, stdinData, &p.readStdin);
    } else if (cmd == u"stat") {
        p.result = statCommand(args);
    } else if (cmd == u"tail") {
        p.result = tail(args, stdinData, &p.readStdin);
    } else if (cmd == u"dd") {
        p.result = dd(args, stdinData, &p.readStdin);
    } else if (cmd == u"rm") {
        p.result = rm(args);
    } else if (cmd == u"touch") {
        p.result = touch(args);
    } else if (cmd == u"getprop") {
        p.result = getprop(args);
    } else if (cmd == u"id") {
        p.result.out = "uid=2000(shell) gid=2000(shell) groups=2000(shell),1004(input),1007(log),1011(adb),"
                       "1015(sdcard_rw),1028(sdcard_r),3001(net_bt_admin),3002(net_bt),3003(inet) "
                       "context=u:r:shell:s0\n";
    } else if (cmd == u"whoami") {
        p.result.out = "shell\n";
    } else {
        // Unknown programs fail the way sh reports them, with status 127.
        p.result = failure(u"/system/bin/sh: %1: not found"_s.arg(cmd), 127);
    }
    return p;
}
ShellResult ScreenModel::settings(const QStringList &args) const
{
    // The screen has no settings of its own; newer clients ask for one before an install
    // (enable_adb_incremental_install_default) and take "null" as "not set".
    if (args.value(0) == u"get" && args.size() >= 2)
        return {"null\n", {}, 0};
    // list succeeds with no output. Any other subcommand, put included, fails with status 255.
    if (args.value(0) == u"list")
        return {};
    return failure(u"Invalid command: %1"_s.arg(args.value(0)), 255);
}

ShellResult ScreenModel::getprop(const QStringList &args) const
{
    // A fixed property table; three of its entries come from the screen's own product fields.
    const QMap<QString, QString> props = {
        {u"ro.product.name"_s, m_screen.productName},
        {u"ro.product.model"_s, m_screen.productModel},
        {u"ro.product.device"_s, m_screen.productDevice},
        {u"ro.product.manufacturer"_s, u"Sim"_s},
        {u"ro.product.cpu.abi"_s, u"armeabi-v7a"_s},
        {u"ro.build.version.release"_s, u"9"_s},
        {u"ro.build.version.sdk"_s, u"28"_s},
        {u"ro.build.type"_s, u"user"_s},
        {u"persist.sys.locale"_s, u"zh-CN"_s},
        {u"service.adb.tcp.port"_s, u"5555"_s},
    };
    ShellResult r;
    if (args.isEmpty()) {
        // With no arguments, every property is printed as "[key]: [value]", in key order because
        // QMap is sorted.
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            r.out += line(u"[%1]: [%2]"_s.arg(it.key(), it.value()));
    } else {
        // One key prints its value, or the second argument when the key is unknown, or else an
        // empty line: `getprop x.y def` prints "def".
        r.out = line(props.value(args.first(), args.value(1)));
    }
    return r;
}

} // namespace screensim
