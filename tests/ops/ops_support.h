#pragma once

// Small helpers shared by the operation tests.
#include "app_fixture.h"
#include "test_files.h"
#include "test_platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

namespace ops {

using Command = AppFixture::Command;

inline Command cmd(const QStringList &args, int timeout)
{
    return {args, timeout};
}

// The platform's own message for a program that cannot be started, as the runner reports it.
inline QString start_failure_message(const QString &program)
{
    QProcess process;
    process.start(program, {});
    process.waitForStarted();
    return process.errorString();
}

// A program path that does not exist.
inline QString missing_program(const AppFixture &f)
{
    return f.work_dir() + QStringLiteral("/no-such-folder/adb");
}

// Fills the inventory and both lists with the given packages, labelled "App 00", "App 01", ... in
// that order, and turns the indicator on, as after a good load.
inline void fill_lists(AppFixture &f, const QStringList &packages)
{
    InstalledApps apps;
    for (qsizetype i = 0; i < packages.size(); ++i)
        apps.append({packages.at(i), QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0'))});
    f.app().installed_apps_info = apps;
    f.app().update_listboxes();
    f.app().set_connected_state(true);
}

// The screen's answer to keepers_args: its launcher as `cmd package resolve-activity --brief` names it,
// and no input method of its own choice.
inline const QString kHomeAnswer = QStringLiteral(
    "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n"
    "com.sim.tv.launcher/.MainActivity\n@@ime@@\nnull\n");

inline void script_keepers(AppFixture &f, const QString &answer = kHomeAnswer)
{
    f.adb().on(korvantis::keepers_args()).out(answer);
}

// The listing run's answer: the plain listing, then the preinstalled (removed ones among them), the
// switched-off, and every package with those removed for this user.
inline QString listing(const QStringList &listed, const QStringList &system = {}, const QStringList &disabled = {},
                       const QStringList &removed = {})
{
    auto lines = [](const QStringList &names) {
        QString text;
        for (const QString &name : names)
            text += QStringLiteral("package:") + name + QLatin1Char('\n');
        return text;
    };
    return lines(listed) + QStringLiteral("@@system@@\n") + lines(system) + QStringLiteral("@@disabled@@\n")
        + lines(disabled) + QStringLiteral("@@all@@\n") + lines(listed + removed);
}

// The status text at the start of every adb command, in order.
class StatusAtCommands
{
public:
    explicit StatusAtCommands(AppFixture &f)
    {
        auto record = f.app().command_observer;
        f.app().command_observer = [this, record, &f](const QStringList &args, int timeout) {
            record(args, timeout);
            texts.append(f.app().status_var);
        };
    }
    QStringList texts;
};

using testfiles::contents;
using testfiles::tree;
using testfiles::write_file;

inline void check_box(const ScriptedDialogs::Shown &box, BoxKind kind, const QString &title, const QString &text)
{
    QCOMPARE(box.kind, kind);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
}

inline QStringList selected_rows(const QListWidget *list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            rows.append(list->item(i)->text());
    }
    return rows;
}

} // namespace ops
