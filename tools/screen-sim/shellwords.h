#pragma once
// Turns the command text of a shell request into words the way a POSIX shell would for the simple
// commands that the adb client sends: `cmd package 'uninstall' 'com.example.foo'` gives
// {cmd, package, uninstall, com.example.foo}.
//
// - Blanks (space, tab, line feed) separate words.
// - '...' is literal; "..." keeps its text and honours \" \\ \$ \` inside; a backslash outside quotes
//   escapes the next character.
// - An unbalanced quote never fails: the rest of the text belongs to the current word.
// - Unquoted redirections (`</dev/null`, `> out`, `2>&1`, `2>/dev/null`) are dropped with their target,
//   because the client appends `</dev/null` to some commands it builds.
// - With a substitute function, $(...) and `...` (unquoted or inside "...") are replaced by what it returns
//   for the inner text, trailing line feeds removed; unquoted, the result is split at blanks into words,
//   as a shell would. Without one they stay literal text.
// No parameter expansion or globbing.
//
// splitShellList cuts a line at its control operators first (";", "&", "&&", "||", "|", line feeds, and a
// "#" comment), so that `dumpsys package a;touch /sdcard/x` runs two commands, as on a real screen.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace screensim {

using ShellSubstitute = std::function<QString(const QString &innerCommandLine)>;

QStringList splitShellWords(const QString &commandLine, const ShellSubstitute &substitute = {});

struct ShellListItem {
    enum class Join { Always, IfSuccess, IfFailure, Pipe }; // how the item follows the one before it
    Join join = Join::Always;
    QString text; // one simple command, still quoted
};

QList<ShellListItem> splitShellList(const QString &commandLine);

} // namespace screensim
