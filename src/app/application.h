#pragma once

#include "app/dialogs.h"
#include "apps/app_levels.h"
#include "apps/change_record.h"
#include "apps/installed_app.h"
#include "apps/name_cache.h"
#include "bridge/adb_result.h"
#include "bridge/pair_rules.h"
#include "bridge/process_runner.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

namespace korvantis {
class ApkDropTarget;
class InputGuard;
} // namespace korvantis

// The one application object: owns the main window and every widget, the chosen adb program, the
// inventory, the saved address and the status line, for the whole run. Its operations are defined in
// the source files of their own subsystem (bridge/, apps/, transfer/, help/).
class Application
{
public:
    static constexpr const char *CONFIG_FILE = "config.json";

    // Builds the window (not yet shown). Without dialogs the real Qt boxes and choosers are used.
    explicit Application(std::unique_ptr<korvantis::Dialogs> dialogs = {});
    ~Application();
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Main window (app/application.cpp)
    void setup_ui();
    void run();
    QString load_last_ip();
    void save_last_ip(const QString &ip);
    void set_connected_state(bool connected);
    void update_listboxes();
    // The refill of update_listboxes(); with `keep_scroll` the lists stay where they were scrolled to.
    void refill_listboxes(bool keep_scroll);
    QStringList get_selected_packages(QListWidget *listbox);

    // Status line: a plain set (drawn when control returns to the event loop) ...
    void set_status(const QString &text);
    // ... and "with repaint": set, then let the window process its pending events once.
    void show_status(const QString &text);

    // Command runner (bridge/runner_ops.cpp)
    QString get_adb_path();
    AdbResult run_adb_command(const QStringList &args, int timeout = 10);
    // The one start path of every adb command (run_adb_command and the connection runs alike): the same
    // hidden-window settings, the observer, a busy cursor while the window keeps being redrawn.
    // While device_serial is set, "-s", device_serial go before the arguments, so that a command reaches
    // the connected screen or fails, and never another device that adb also has. A named screen that
    // adb reports missing or offline (connect_rules.h) comes back with nothing on standard output and
    // adb's words as error output, which every success test counts as a failure. The connection runs
    // (connect_device's and disconnect_device's) keep their arguments because both forget the serial
    // before their first run; only a successful connect sets it again.
    // `stdin_bytes` go to adb's standard input (the pairing code); none: the null device.
    korvantis::ChildOutcome run_adb_child(const QStringList &args, int timeout, korvantis::Capture capture,
                                          qint64 max_stdout_bytes = 0, const QByteArray &stdin_bytes = {});

    // Connecting (bridge/connect_ops.cpp)
    void connect_device();
    void disconnect_device();
    // While the screen asks whether this PC may debug it: `get-state` about once a second, with the
    // seconds left in the status line, for up to permission_wait_seconds. `words` gets adb's latest.
    // Cancelled: the user stopped the wait ("取消" on the connect button) or closed the window.
    enum class PermissionOutcome { Allowed, Refused, NoAnswer, Cancelled };
    PermissionOutcome wait_for_permission(const QString &serial, QString *words);
    // How long a first connect waits for the screen's permission; tests shorten it.
    int permission_wait_seconds = 60;
    // The wait's clock: milliseconds on a steady clock, and a pause of about `ms` while the window
    // goes on being drawn. Unset in the product (the steady clock and the event loop); tests step a
    // clock of their own, so that the seconds the wait shows are theirs, not the machine's.
    std::function<qint64()> wait_clock_ms;
    std::function<void(int ms)> wait_pause;

    // Pairing with Android 11+ wireless debugging (bridge/pair_ops.cpp): the window "无线调试配对" and
    // `adb pair HOST:PORT` with the code on adb's standard input.
    void show_pair_window();
    void pair_device();
    // What a look at a port of the screen finds (bridge/port_probe.h); port_probe replaces it in tests.
    korvantis::PortState probe_port(const korvantis::HostPort &target);
    std::function<korvantis::PortState(const QString &host, quint16 port)> port_probe;
    // The host of the last pairing that succeeded in this run, for the connect's advice on ports.
    QString paired_host;
    QWidget *pair_window = nullptr;
    QLineEdit *pair_address_entry = nullptr;
    QLineEdit *pair_code_entry = nullptr;

    // Inventory (apps/inventory_ops.cpp)
    void load_installed_apps_with_labels();
    QString get_app_label(const QString &package);
    // The names of `packages` (in any order, duplicates allowed), read from their APK files on the
    // screen in a few runs, remembered in name_cache; those whose files cannot be read by get_app_label.
    // Writes "正在解析应用名称 (i/n)..." with repaint as names come in.
    // `partial`, when set, is called with the names known so far whenever more have come (first with the
    // remembered ones), so that the rows can be shown before the last name arrives.
    QHash<QString, QString> read_app_labels(const QStringList &packages,
                                            const std::function<void(const QHash<QString, QString> &)> &partial = {});

    // Uninstall and backup (apps/package_ops.cpp, apps/batch_ops.cpp). The maker's apps are removed for
    // this user only (`pm uninstall -k --user 0`), the user's own with `adb uninstall`.
    void uninstall_app();
    void backup_apk();
    bool backup_apk_single(const QString &package, const QString &save_dir);

    // Switching off and bringing back (apps/package_ops.cpp)
    void disable_apps();
    // Opens (or raises) the window "恢复应用" with the apps removed for this user or switched off.
    void show_restore_window();
    void restore_apps();
    // Refills the window's list from the inventory, when the window exists.
    void update_restore_list();

    // What was changed on each screen (apps/change_ops.cpp)
    // Takes the screen's identity as a listing told it (the address is added here).
    void note_screen(const korvantis::ScreenIdentity &screen);
    // Adds confirmed changes to the connected screen's record and writes the records file; nothing
    // while the screen is not known.
    void record_changes(const QList<korvantis::ChangeEntry> &entries);
    // Reads the records file again (another run of the tool may have written it); a file that had to be
    // set aside is told once in a box.
    void read_change_records();
    // Opens (or raises) the window "变更记录" with the connected screen's record, newest first.
    void show_changes_window();
    void update_changes_list();
    void undo_changes();
    void export_app_list();
    void import_app_list();
    // After a connect's load: when apps that the record says were removed or switched off are back,
    // says so once and offers to do the same again.
    void offer_reapply();

    // Install and push (transfer/)
    void browse_apk();
    void install_apk_from_entry();
    void push_file();

    // Guide (help/guide_ops.cpp)
    void show_developer_guide();

    // Boxes and choosers go through here, so tests see them.
    korvantis::Dialogs &dialogs() { return *dialogs_; }
    void show_message(korvantis::BoxKind kind, const QString &title, const QString &text);

    // Runs one user-started operation: input to the main window is discarded until it ends (what
    // InputGuard lets through aside), and no failure escapes to the event loop. Called while another
    // operation runs, it does nothing. A request to close the window while it runs cancels it; the
    // window closes as soon as the operation has returned.
    void run_operation(const std::function<void()> &operation);
    bool operation_running() const;
    // Stops the running operation: its adb child is killed, later runs end at once as Cancelled, and
    // it asks and tells nothing more (no box, no chooser). Each operation then returns without
    // finishing its chain. The request lasts until the next operation starts.
    void cancel_operation();
    bool operation_cancelled() const { return cancellation_.requested(); }
    // What lets input through to the main window while an operation runs (the filters, the lists'
    // scrolling, the button that stops a wait).
    korvantis::InputGuard &input_guard() { return *input_guard_; }

    // Called with the arguments and the time limit (seconds) of every adb command, just before it
    // starts; for tests and diagnostics. Unset by default.
    std::function<void(const QStringList &args, int timeout)> command_observer;
    // And what each of those runs gave back (for the benchmark's breakdown of a load).
    std::function<void(const korvantis::ChildOutcome &outcome)> outcome_observer;

    // When a command has passed its time limit (bridge/process_runner.h). Unset in the product: the
    // limit in seconds on the steady clock. Tests decide it themselves, so that a slow child start is
    // never a time-out and a time-out path never waits the full limit.
    korvantis::RunDeadline run_deadline;

    // Names learnt from the screens' APK files, by the files they came from; read from name_cache_path
    // at the first load and written back after a load that learnt something. An empty path keeps them
    // in memory only.
    korvantis::NameCache name_cache;
    QString name_cache_path;
    bool name_cache_loaded = false;
    // The marker of the header lines of each reading script's answer; a new random one per run unless
    // a test that replays a recorded answer sets its own.
    std::function<QString()> read_marker;
    // The list of APK files the last load got, with the screen's digest of it, and for which screen: the
    // next load of that screen asks only whether it is still the same.
    QByteArray apk_files_list;
    QString apk_files_list_digest;
    QString apk_files_list_serial;
    // Bytes of APK files that the last load read from the screen (for measurements).
    qint64 name_bytes_read = 0;

    // What each app's manifest declared, as the last load read it or found it in name_cache (absent when
    // it was not read), the screen's launcher and input method as its listing said, and each app's level
    // with its reasons.
    struct ManifestKnowledge {
        korvantis::ManifestFacts facts;
        bool launcher = false;
    };
    QHash<QString, ManifestKnowledge> app_facts;
    korvantis::ScreenKeepers screen_keepers;
    QHash<QString, korvantis::AppAssessment> app_assessments;
    // Sets the level of every preinstalled app in `apps` (and its reasons in app_assessments).
    void assess_apps(InstalledApps &apps);

    // The records of what was changed on each screen, and their file (in the user's data folder; tests
    // point it elsewhere). An empty path keeps them in memory only.
    korvantis::ChangeRecords change_records;
    QString change_records_path;
    // Who the connected screen is, as the last listing said; not known() before that or when it did not say.
    korvantis::ScreenIdentity screen_identity;
    // The window "变更记录", once opened, and the entries of its rows, in row order.
    QWidget *changes_window = nullptr;
    QListWidget *changes_listbox = nullptr;
    QList<korvantis::ChangeEntry> changes_rows;
    InstalledApps changes_row_apps;

    // Fields, in the order in which they are first set.
    QWidget *root = nullptr;
    QString adb_path;
    InstalledApps installed_apps_info;
    // Apps removed for this user, as the last load found them (marked `removed`), sorted by label.
    InstalledApps removed_apps_info;
    QString last_ip;
    QString status_var;
    // The connected screen's serial as adb named it when connecting ("192.168.1.8:5555"); empty before
    // the first successful connect and after the disconnect button or a failed connect. In memory only.
    QString device_serial;
    QLineEdit *ip_entry = nullptr;
    // "连接"; it reads "取消" and stops the wait while the screen is asked for permission.
    QPushButton *connect_btn = nullptr;
    QPushButton *disconnect_btn = nullptr;
    QLineEdit *apk_path_entry = nullptr;
    QLineEdit *remote_path_entry = nullptr;
    QListWidget *uninstall_listbox = nullptr;
    QListWidget *backup_listbox = nullptr;
    QLabel *status_label = nullptr;
    QTabWidget *notebook = nullptr;
    // The window "恢复应用" and its list, once opened; they live as long as the main window.
    QWidget *restore_window = nullptr;
    QListWidget *restore_listbox = nullptr;

private:
    korvantis::Cancellation cancellation_;
    bool close_requested_ = false;
    // While wait_for_permission offers "取消" on the connect button.
    bool wait_stoppable_ = false;
    std::unique_ptr<korvantis::Dialogs> dialogs_;
    std::unique_ptr<korvantis::InputGuard> input_guard_;
    std::unique_ptr<korvantis::ApkDropTarget> apk_drop_;
    // The re-apply offers made in this run (screen and record state), so that one is made only once.
    QSet<QString> reapply_offered_;
    // False while the records file could be neither read nor set aside: it is then left as it is.
    bool change_records_writable_ = true;
};
