#pragma once
// The class that runs one command line as the screen's sh (mksh) does, shared by its parts: the walk of the
// tree with redirections and bounds (shell_interpreter.cpp), the expansions (shell_expansions.cpp, arithmetic in
// shell_arithmetic.cpp) and the built-ins (shell_builtins.cpp). Not part of the simulator's interface.
//
// The interpreter runs the tree of shellscript.h over in-memory pipes: a pipeline's stages run one after
// another, each reading what the one before wrote, each in a copy of the variables (mksh runs every stage of a
// pipeline of two or more in a subshell: `echo x | read v` leaves v unset). Work is bounded (ShellLimits):
// steps (commands, loop turns, glob entries, each KiB a program makes), bytes written anywhere or expanded,
// and kMaxSubstitutionDepth nested `$(...)`; past a bound the shell is killed, as a screen's watchdog would,
// and what it wrote so far stays written. A command that is no built-in is one of the screen's programs,
// ScreenModel::plan; each start adds its cost to the run's time (ScreenModel::startCostMs), and each write to
// the run's own output is marked with the time so far, so a stream can send the output as it was made.

#include "screenmodel.h"
#include "shellscript.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace screensim::shell {

inline constexpr int kMaxSubstitutionDepth = 64;
inline constexpr qint64 kMaxRunMs = 600'000; // the most time a run's delays add up to
inline constexpr qint64 kProgramSteps = 2; // a command that is no built-in: on a screen, a process of its own
inline const QString kShellName = QStringLiteral("/system/bin/sh");
inline const QString kDefaultIfs = QStringLiteral(" \t\n");

inline bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

inline bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

inline bool isName(const QString &s)
{
    return !s.isEmpty() && isNameStart(s[0]) && std::all_of(s.begin(), s.end(), isNameChar);
}

struct Input {
    QByteArray data;
    qsizetype pos = 0;
};

// Where a command's descriptors lead. A null buffer is /dev/null.
struct Io {
    QByteArray *out = nullptr;
    QByteArray *err = nullptr;
    Input *in = nullptr;
};

struct Piece {
    QString text;
    bool quoted = false;   // inside quotes: no splitting, no globbing
    bool split = false;    // the result of an unquoted expansion: split at IFS
    bool boundary = false; // between two positional parameters of $@: the end of a field, even in quotes
    bool noWord = false;   // "$@" without parameters: the quotes around it make no word
};

struct Field {
    QString text;    // quotes removed
    QString pattern; // quoted characters escaped
    bool present = false;
};

enum class Flow { Normal, Break, Continue, Exit };

class ShellRun {
public:
    ShellRun(ScreenModel &model, bool mayStream);
    ShellPlan run(const QString &commandLine, bool mergeStderr);

private:
    // --- bounds and output (shell_interpreter.cpp) ---
    bool stopped() const { return m_killed || m_fatal || m_stream || m_flow != Flow::Normal; }
    bool step(qint64 n = 1);
    void kill(const QString &why);
    void appendLimited(QByteArray *sink, const QByteArray &bytes);
    void write(QByteArray *sink, const QByteArray &bytes);
    void markOutput(const QByteArray *sink); // after a write to the run's own output: when it was made
    void fatal(const Io &io, const QString &message);

    // --- the walk of the tree (shell_interpreter.cpp) ---
    static const ShellNode *soleCommand(const ShellNode &tree);
    int exec(const ShellNode &n, const Io &io);
    template <typename Fn>
    int subshell(Fn fn);
    int pipeline(const ShellNode &n, const Io &io);
    int loop(const ShellNode &n, const Io &io);
    bool loopFlow();
    int forLoop(const ShellNode &n, const Io &io);
    int simple(const ShellNode &n, const Io &io);
    // A built-in, else one of the screen's programs (ScreenModel::plan).
    int command(const QStringList &words, const Io &io, const ShellNode *node);

    // --- redirections (shell_interpreter.cpp) ---
    struct FileSink {
        QString path;
        bool append = false;
        QByteArray bytes;
    };
    std::optional<Io> redirect(const QList<ShellRedirection> &redirections, const Io &io);
    static void setFd(Io *io, int fd, QByteArray *sink);
    void finishRedirections(qsizetype openedBefore);

    // --- built-ins (shell_builtins.cpp) ---
    std::optional<int> builtin(const QStringList &words, const Io &io);
    int loopControl(const QString &cmd, const QStringList &args, const Io &io);
    int echo(const QStringList &args, const Io &io);
    static QByteArray backslashEscapes(const QString &text, bool *stop);
    int printf(const QStringList &args, const Io &io);
    int read(const QStringList &args, const Io &io);
    int test(const QString &cmd, QStringList args, const Io &io);
    static bool isUnaryTest(const QString &op);
    static bool isBinaryTest(const QString &op);
    bool testOr(const QStringList &a, qsizetype &pos, QString *error);
    bool testAnd(const QStringList &a, qsizetype &pos, QString *error);
    bool testPrimary(const QStringList &a, qsizetype &pos, QString *error, int depth);
    bool unaryTest(const QString &op, const QString &operand) const;
    static bool binaryTest(const QString &l, const QString &op, const QString &r, QString *error);

    // --- expansions (shell_expansions.cpp) ---
    bool charge(const QList<Piece> &pieces);
    QStringList expandFields(const QString &word, const Io &io);
    QString expandSingle(const QString &word, const Io &io);
    QString expandPattern(const QString &word, const Io &io);
    QList<Field> splitFields(const QList<Piece> &pieces) const;
    QList<Piece> expandPieces(const QString &s, const Io &io, bool inDoubleQuotes, int depth = 0);
    qsizetype dollar(const QString &s, qsizetype i, const Io &io, bool quoted, int depth, QList<Piece> *out);
    QString special(QChar c) const;
    // $@ and $*: each positional parameter a field of its own; "$*" one word, joined by IFS's first character.
    void positional(bool star, bool quoted, QList<Piece> *out) const;
    // A parameter that is not a variable: $0, $1 ... ${10} ..., $#, $?, ...; nothing when unset.
    std::optional<QString> specialParameter(const QString &name) const;
    void parameter(const QString &inner, const Io &io, bool quoted, int depth, QList<Piece> *out);
    QString substitute(const QString &inner, const Io &io);
    QStringList glob(const QString &pattern);

    // --- arithmetic (shell_arithmetic.cpp) ---
    QString arithmetic(const QString &expression, const Io &io, int depth);
    struct Arith; // the expression parser

    ScreenModel &m;
    const bool m_mayStream;
    const ShellLimits m_limits;
    QHash<QString, QString> m_vars;
    QStringList m_positional; // $1 ..., as `set --` gave them
    int m_status = 0;
    int m_exitStatus = 0;
    int m_substitutionStatus = -1;
    Flow m_flow = Flow::Normal;
    int m_flowLevels = 0;
    bool m_flowBreak = false;
    int m_loopDepth = 0;
    bool m_atTop = true;
    bool m_exitShell = false;
    bool m_killed = false;
    bool m_fatal = false;
    QString m_killReason;
    QByteArray *m_topOut = nullptr;
    QByteArray *m_topErr = nullptr;
    QList<OutputMark> m_marks;
    int m_programs = 0;
    int m_services = 0;
    qint64 m_steps = 0;
    qint64 m_written = 0;
    qint64 m_delayMs = 0;
    int m_substitutionDepth = 0;
    const ShellNode *m_streamCandidate = nullptr;
    std::optional<ShellPlan> m_stream;
    std::vector<std::unique_ptr<Input>> m_inputs;
    std::vector<std::unique_ptr<FileSink>> m_files;
    QList<FileSink *> m_openFiles;
};

// Runs fn on a copy of the variables; `exit`, break and continue end at its border.
template <typename Fn>
int ShellRun::subshell(Fn fn)
{
    const QHash<QString, QString> saved = m_vars;
    const QStringList savedPositional = m_positional;
    const int savedLoops = m_loopDepth;
    m_loopDepth = 0;
    const bool top = m_atTop;
    m_atTop = false;
    int status = fn();
    if (m_flow == Flow::Exit)
        status = m_exitStatus;
    m_flow = Flow::Normal;
    m_vars = saved;
    m_positional = savedPositional;
    m_loopDepth = savedLoops;
    m_atTop = top;
    m_status = status;
    return status;
}

} // namespace screensim::shell
