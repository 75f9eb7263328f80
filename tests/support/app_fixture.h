#pragma once

#include "app/application.h"
#include "apps/package_states.h" // listing_args: the listing run every load starts with
#include "fake_adb.h"
#include "scripted_dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// One application object as a test drives it: a fresh working directory (so config.json is the
// test's own), the scripted fake adb first on PATH, the dialog fake, and a record of every adb command
// with its time limit.
class AppFixture
{
public:
    struct Command
    {
        QStringList args;
        int timeout;
        friend bool operator==(const Command &, const Command &) = default;
    };

    // `config` is written as config.json before the application starts (nothing when null).
    explicit AppFixture(const QByteArray *config = nullptr);
    ~AppFixture();

    Application &app() { return *app_; }
    ScriptedDialogs &dialogs() { return *dialogs_; }
    FakeAdb &adb() { return adb_; }
    QString work_dir() const { return work_.path(); }

    QList<Command> commands;   // as the application started them, in order

    // Texts of the list rows, top to bottom.
    static QStringList rows(const class QListWidget *list);
    // The same without the levels' marks (" [勿动]", " [谨慎]", " [可移除]"), for tests of names.
    static QStringList rows_without_levels(const class QListWidget *list);
    static QString without_levels(QString text);
    // Selects the given rows by clicking them, in the given order.
    static void click_rows(class QListWidget *list, const QList<int> &rows);
    // A button of the window by its objectName.
    class QPushButton *button(const char *name) const;
    // Whether every fake adb started so far has ended (a run past its limit kills its child).
    bool children_gone() const;

private:
    FakeAdb adb_;
    QTemporaryDir work_;
    QString old_cwd_;
    ScriptedDialogs *dialogs_ = nullptr;
    std::unique_ptr<Application> app_;
    qint64 wait_clock_ms_ = 0;
};

char *toString(const AppFixture::Command &command);

// The run with which a load of `packages` packages lists their APK files (before any name is read),
// with the "-s" serial of a connected screen in `prefix`.
AppFixture::Command apk_files_command(int packages, const QStringList &prefix = {});
