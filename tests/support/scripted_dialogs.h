#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Records every box and chooser the application opens and answers from a script, so tests run with
// no human. A question or chooser with no scripted answer is counted in `unscripted` and answered
// "no" / cancelled.
class ScriptedDialogs final : public korvantis::Dialogs
{
public:
    struct Shown
    {
        enum class Kind { Information, Warning, Error, Question, OpenFile, ChooseFolder, SaveFile, Pick };
        Kind kind;
        QString title;
        QString text;   // message text; for a file chooser its filter; for a save chooser its starting
                        // name; for a pick window its caption and rows, one per line
        bool default_no = false; // a question whose default answer is "否"
    };

    void message(korvantis::BoxKind kind, const QString &title, const QString &text) override;
    bool ask_yes_no(const QString &title, const QString &text, bool default_no = false) override;
    QString open_file(const QString &title, const QString &filter) override;
    QString choose_folder(const QString &title) override;
    QString save_file(const QString &title, const QString &name, const QString &filter) override;
    std::optional<QList<int>> pick(const korvantis::PickRequest &request) override;

    QList<Shown> shown;
    QList<bool> answers;       // yes/no answers, first first
    QStringList files;         // file chooser answers ("" = cancel)
    QStringList folders;       // folder chooser answers ("" = cancel)
    QStringList saves;         // save chooser answers ("" = cancel)
    // Pick window answers: the rows to tick, or nothing for closing the window. An unscripted pick is
    // closed. Rows that may not be ticked are never taken, whatever the script says.
    QList<std::optional<QList<int>>> picks;
    korvantis::PickRequest last_pick;
    int unscripted = 0;

    // Called while each box or chooser is "open" (after it was recorded), e.g. to look at the window.
    std::function<void(const Shown &)> on_shown;

private:
    void record(Shown::Kind kind, const QString &title, const QString &text);
};

using BoxKind = ScriptedDialogs::Shown::Kind;

// Readable output in test failures.
char *toString(const ScriptedDialogs::Shown::Kind &kind);
