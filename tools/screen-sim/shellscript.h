#pragma once
// The grammar of the screen's sh (mksh) for the command lines that clients send: lists, and-or lists,
// pipelines, `while`/`until`/`for`/`if` and `{ }`/`( )` groups, simple commands with assignments and
// redirections. parseShellScript only builds the tree; words keep their quotes and `$` forms, and are
// expanded when the command runs (shell_expansions.cpp).
//
// Contract:
// - Never fails hard and never reads past the text: an unbalanced quote, `$(`, `${` or backquote takes the
//   rest of the text into the word, as the simulator always did. Structural faults (a `done` without a loop,
//   a loop without `done`, a `)` with nothing open, nesting deeper than kMaxShellDepth) give an error text
//   and no tree, as mksh refuses a script with a syntax error before it runs any of it.
// - Reserved words count only where a command may start, unquoted: `echo done` prints "done".
// - A `#` at the start of a word begins a comment to the end of the line. Here documents (`<<`) are a
//   syntax error: no client sends one.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace screensim {

inline constexpr int kMaxShellDepth = 100;

struct ShellRedirection {
    enum class Op { In, Out, Append, DupOut, DupIn, ReadWrite };
    int fd = 1; // -1: both 1 and 2 (`&>`)
    Op op = Op::Out;
    QString target; // still quoted; for DupOut/DupIn a descriptor number or "-"
};

struct ShellNode {
    enum class Kind {
        Simple,   // assignments, words, redirections
        Pipeline, // kids: the stages, in order; `negated` for a leading "!"
        And,      // kids[0] && kids[1]
        Or,       // kids[0] || kids[1]
        Sequence, // kids run one after another (";", "&" and line feeds)
        While,    // kids[0] condition, kids[1] body
        Until,
        For,      // name, words (when hasIn), kids[0] body
        If,       // kids: condition, branch, [condition, branch]..., [else branch] (odd count: last is else)
        Group,    // { kids[0]; }
        Subshell, // ( kids[0] )
    };
    Kind kind = Kind::Sequence;
    QStringList assignments; // Simple: "NAME=value" as written
    QStringList words;       // Simple: the command words as written; For: the words after `in`
    QString name;            // For: the variable
    bool hasIn = false;      // For: whether `in` was given (without it the positional parameters, none here)
    bool negated = false;    // Pipeline
    QList<ShellRedirection> redirections; // Simple, and compound commands (after done/fi/}/))
    std::vector<ShellNode> kids;
};

struct ShellParse {
    std::optional<ShellNode> tree; // a Sequence; empty with `error` set on a syntax error
    QString error;                 // e.g. "syntax error: 'done' unexpected"
};

ShellParse parseShellScript(const QString &text);

// Whether `word` (as written) is an assignment, NAME=..., with NAME a shell name.
bool isShellAssignment(const QString &word);

// Index just past the end of the `${`, `$(`, `$((` or backquote form that starts at `i` in `s`; s.size()
// when it is never closed. Quotes and nesting inside count as the shell counts them.
qsizetype shellFormEnd(const QString &s, qsizetype i);

} // namespace screensim
