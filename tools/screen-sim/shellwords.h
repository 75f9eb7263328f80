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
// No expansion, pipes or command lists: the simulated shell runs one simple command.

#include <QString>
#include <QStringList>

namespace screensim {

QStringList splitShellWords(const QString &commandLine);

} // namespace screensim
