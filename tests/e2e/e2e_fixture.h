#pragma once

#include "app/application.h"
#include "scripted_dialogs.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One end-to-end setting: the simulated screen on a free loopback port, an adb server of the test's
// own (its own port, no emulator probing, a temporary HOME), and the real application object driving
// the real adb client, offscreen, with the dialog fake. Everything is stopped when it goes away.
class EndToEnd
{
public:
    // apps_json: the simulated screen's apps file ("" for its built-in screen).
    // sim_args: more options for the first screen's simulator.
    explicit EndToEnd(const QByteArray &apps_json = {}, const QStringList &sim_args = {});
    ~EndToEnd();

    bool ready() const { return ready_; }
    QString error() const { return error_; }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(sim_port_); }
    quint16 sim_port() const { return sim_port_; }
    qint64 sim_pid() const { return sim_.processId(); }

    // A second simulated screen beside the first, which the application is not told about (another
    // program may connect it); false with error() set when it did not start.
    bool start_second_screen(const QByteArray &apps_json = {});
    QString second_address() const { return QStringLiteral("127.0.0.1:%1").arg(second_port_); }

    // Switches the first screen off: its simulator ends and its connections drop.
    void switch_off_screen();
    // A factory reset of the first screen: its simulator starts again from its apps file, on the same
    // address (the preinstalled apps as they came, the user's own gone). False when it did not start.
    bool reset_screen();

    Application &app() { return *app_; }
    // The reading runs (adb exec-out) get `factor` times the limit the tool gives them, now and after a
    // restart: a test that checks names, not limits, so that a slow machine does not decide its outcome.
    void stretch_reads(int factor);
    // Closes the tool and starts it again in the same folder, with the same cache of names, as a user
    // who runs it a second time.
    void restart_app();
    // What the first screen's simulator wrote on its error output so far (its --trace-services lines).
    QByteArray sim_errors();
    // The programs that each shell run of a simulator's trace started, in the order of the runs (its
    // --trace-services lines "programs: N services: M").
    static QList<int> programs_per_run(const QByteArray &trace);
    ScriptedDialogs &dialogs() { return *dialogs_; }
    QString scratch(const QString &name) const { return scratch_.filePath(name); }
    // The temporary home of the test's adb server (its key is in .android/ there once it has started).
    QString home() const { return home_.path(); }

    // A plain adb run with the test's server, outside the application (for checks).
    QProcess::ProcessState run_adb(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr);

    // Whether an adb server listens on the test's server port (a fresh fixture has none: its first
    // command starts one, as on a PC where adb has not run yet).
    bool adb_server_running() const;

    // A port on which nothing listens (taken and released).
    static quint16 free_port();

    // Selects exactly the rows of these packages in a list (the rows end in "({package})").
    static void select_packages(class QListWidget *list, const QStringList &packages);

    // A small ZIP archive (stored entries), which is what the screen takes for an APK.
    static QByteArray zip_archive(const QList<std::pair<QString, QByteArray>> &entries);

private:
    // Starts a simulator listening on a free loopback port; its port, or 0 with error_ set.
    quint16 start_screen(QProcess &sim, const QByteArray &apps_json, const QString &apps_file,
                         const QStringList &sim_args = {});
    void start_app();
    static void stop(QProcess &sim);

    QTemporaryDir home_;
    QTemporaryDir work_;
    QTemporaryDir scratch_;
    QString old_cwd_;
    QByteArray old_home_;
    QProcess sim_;
    quint16 sim_port_ = 0;
    QByteArray sim_apps_json_;
    QStringList sim_args_;
    QProcess second_sim_;
    quint16 second_port_ = 0;
    quint16 server_port_ = 0;
    bool ready_ = false;
    int read_stretch_ = 1;
    QString error_;
    QByteArray sim_errors_;
    ScriptedDialogs *dialogs_ = nullptr;
    std::unique_ptr<Application> app_;
};
