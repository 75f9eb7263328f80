/*
 * Implements the scripted dialogs. Each call first goes through record, which appends a Shown
 * entry and then runs on_shown. The call then takes its answer from the front of the matching
 * script list. When that list is empty, the call adds one to unscripted and returns "no", an empty
 * path or a closed pick window.
 */
#include "scripted_dialogs.h"

#include <QTest>

void ScriptedDialogs::record(Shown::Kind kind, const QString &title, const QString &text)
{
    shown.append({kind, title, text});
    if (on_shown)
        on_shown(shown.last());
}

void ScriptedDialogs::message(korvantis::BoxKind kind, const QString &title, const QString &text)
{
    // Any BoxKind other than Warning, Error and Question is recorded as Information.
    Shown::Kind k = Shown::Kind::Information;
    if (kind == korvantis::BoxKind::Warning)
        k = Shown::Kind::Warning;
    else if (kind == korvantis::BoxKind::Error)
        k = Shown::Kind::Error;
    else if (kind == korvantis::BoxKind::Question)
        k = Shown::Kind::Question;
    record(k, title, text);
}

bool ScriptedDialogs::ask_yes_no(const QString &title, const QString &text, bool default_no)
{
    record(Shown::Kind::Question, title, text);
    // The flag is set on the entry that record just appended, and only after on_shown has run.
    shown.last().default_no = default_no;
    if (answers.isEmpty()) {
        ++unscripted;
        return false;
    }
    return answers.takeFirst();
}

QString ScriptedDialogs::open_file(const QString &title, const QString &filter)
{
    record(Shown::Kind::OpenFile, title, filter);
    if (files.isEmpty()) {
        ++unscripted;
        return {};
    }
    return files.takeFirst();
}

QString ScriptedDialogs::choose_folder(const QString &title)
{
    record(Shown::Kind::ChooseFolder, title, {});
    if (folders.isEmpty()) {
        ++unscripted;
        return {};
    }
    return folders.takeFirst();
}

QString ScriptedDialogs::save_file(const QString &title, const QString &name, const QString &)
{
    record(Shown::Kind::SaveFile, title, name);
    if (saves.isEmpty()) {
        ++unscripted;
        return {};
    }
    return saves.takeFirst();
}

std::optional<QList<int>> ScriptedDialogs::pick(const korvantis::PickRequest &request)
{
    last_pick = request;
    // The caption comes first, then each row, all joined by newlines: caption "C" with rows "a"
    // and "b" gives "C\na\nb".
    record(Shown::Kind::Pick, request.title, (QStringList{request.caption} + request.rows).join(u'\n'));
    if (picks.isEmpty()) {
        ++unscripted;
        return std::nullopt;
    }
    const std::optional<QList<int>> answer = picks.takeFirst();
    // A scripted nullopt stands for closing the window and is passed back unfiltered.
    if (!answer)
        return answer;
    QList<int> taken;
    for (int row : *answer) {
        // QList::value gives false for a row outside tickable, so the script {0, 5} with tickable
        // {true, false} yields {0}.
        if (request.tickable.value(row))
            taken.append(row);
    }
    return taken;
}

char *toString(const ScriptedDialogs::Shown::Kind &kind)
{
    static const char *names[] = {"Information", "Warning", "Error", "Question", "OpenFile", "ChooseFolder", "SaveFile", "Pick"};
    // The enum value indexes this array, so the names must stay in the enum's order. qstrdup
    // allocates a copy, which QTest frees after printing it.
    return qstrdup(names[static_cast<int>(kind)]);
}
