// Removing, switching off and bringing back apps, each outcome checked against the state the screen
// reports afterwards.
#include "app/app_list.h"
#include "app/application.h"
#include "app/dialogs.h"
#include "app/display_row.h"
#include "apps/change_run.h"
#include "apps/inventory.h"
#include "apps/package_states.h"

#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using korvantis::ChangeFailure;
using korvantis::ChangeKind;
using korvantis::BoxKind;
using namespace Qt::Literals::StringLiterals;

namespace korvantis {

// A preinstalled app is removed only for user 0 with -k, which keeps its data so it can be brought
// back; an app of the user's own goes through adb's uninstall. Either way the goal is absence from
// the later listing.
PlannedChange removal_change(const InstalledApp &app)
{
    if (app.system)
        return {app, ChangeKind::RemoveForUser,
                {u"shell"_s, u"pm"_s, u"uninstall"_s, u"-k"_s, u"--user"_s, u"0"_s, app.package}, ChangeGoal::Gone, {}};
    return {app, ChangeKind::Uninstall, {u"uninstall"_s, app.package}, ChangeGoal::Gone, {}};
}

// The goal for a disable is that the package is still listed and appears in the disabled set.
PlannedChange disable_change(const InstalledApp &app)
{
    return {app, ChangeKind::Disable, {u"shell"_s, u"pm"_s, u"disable-user"_s, u"--user"_s, u"0"_s, app.package},
            ChangeGoal::Disabled, {}};
}

// An app removed for the user comes back with install-existing; one that is only disabled is
// enabled. Both aim at listed and not disabled.
PlannedChange restore_change(const InstalledApp &app)
{
    if (app.removed)
        return {app, ChangeKind::InstallExisting, {u"shell"_s, u"cmd"_s, u"package"_s, u"install-existing"_s, app.package},
                ChangeGoal::Back, {}};
    return {app, ChangeKind::Enable, {u"shell"_s, u"pm"_s, u"enable"_s, app.package}, ChangeGoal::Back, {}};
}

// Maps a command kind to the kind kept in the change records; the return after the switch only
// covers a value outside the enum.
ChangeWhat change_what_of(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Uninstall: return ChangeWhat::Uninstall;
    case ChangeKind::RemoveForUser: return ChangeWhat::Remove;
    case ChangeKind::Disable: return ChangeWhat::Disable;
    case ChangeKind::InstallExisting: return ChangeWhat::Restore;
    case ChangeKind::Enable: return ChangeWhat::Enable;
    }
    return ChangeWhat::Remove;
}

// Linear search by package. A package not in `apps` gets a minimal record holding only its
// fallback label, with every other field left at its default.
InstalledApp record_of(const InstalledApps &apps, const QString &package)
{
    for (const InstalledApp &app : apps) {
        if (app.package == package)
            return app;
    }
    return {package, fallback_label(package)};
}

namespace {

// One display row per change, in the changes' order, for the confirmation question.
QStringList rows_of(const QList<PlannedChange> &changes)
{
    QStringList rows;
    for (const PlannedChange &change : changes)
        rows.append(display_row(change.app));
    return rows;
}

// Success is judged only from the fresh listing. Example: an enable whose command printed success
// but whose package is still in the disabled set returns false, which run_changes reports as
// Unchanged.
bool goal_met(const PlannedChange &change, bool listed, bool disabled)
{
    switch (change.goal) {
    case ChangeGoal::Gone:
        return !listed;
    case ChangeGoal::Disabled:
        return listed && disabled;
    case ChangeGoal::Back:
        return listed && !disabled;
    }
    return false;
}

} // namespace

// A second, softer question asked only for changes whose assessment level is Keep; each line is
// the row followed by the joined reasons. When no change is at that level it returns true without
// asking.
bool confirm_keep_level(Application &app, const QList<PlannedChange> &changes, const QString &verb)
{
    QStringList lines;
    for (const PlannedChange &change : changes) {
        const auto it = app.app_assessments.constFind(change.app.package);
        if (it != app.app_assessments.constEnd() && it->level == AppLevel::Keep)
            lines.append(display_row(change.app) + u"："_s + it->reasons.join(u"；"_s));
    }
    if (lines.isEmpty())
        return true;
    return app.dialogs().ask_yes_no(
        u"再次确认"_s,
        u"以下应用标为“勿动”，%1后智慧屏可能无法正常使用：\n\n%2\n\n仍要%1吗？"_s.arg(verb, lines.join(u'\n')), true);
}

// A hard stop, unlike confirm_keep_level: the screen's current launcher and input method are read,
// and any change keeper_reason objects to blocks the whole batch. If the screen gives no answer
// the launcher stays unknown, so every preinstalled app in the batch is refused. Cancellation also
// returns false, so nothing runs.
bool refuse_keepers(Application &app, const QList<PlannedChange> &changes, const QString &verb)
{
    app.show_status(u"正在检查受保护的应用..."_s);
    const AdbResult answer = app.run_adb_command(keepers_args(), 10);
    if (app.operation_cancelled())
        return false;
    const ScreenKeepers keepers = parse_keepers(answer.stdout_text);
    QStringList refused;
    for (const PlannedChange &change : changes) {
        if (const std::optional<QString> why = keeper_reason(change.app.package, change.app.system, keepers))
            refused.append(display_row(change.app) + u"："_s + *why);
    }
    app.set_status(u"已连接"_s);
    if (refused.isEmpty())
        return true;
    app.show_message(BoxKind::Warning, u"提示"_s,
                     u"以下应用是智慧屏正常使用所必需的，不能%1：\n\n%2\n\n请取消选择它们后再试。"_s.arg(verb, refused.join(u'\n')));
    return false;
}

// Every command is sent first, then the listing is read once and each change is judged against it.
// The outcome is stored with note_screen and record_changes, then shown in a box whose kind
// follows the success count, and finally the app lists are reloaded.
void run_changes(Application &app, const QList<PlannedChange> &changes, const ChangeTexts &texts)
{
    QList<ChangeFailure> failures;
    QStringList words;
    for (const PlannedChange &change : changes) {
        // Stopped (the window is closing): what is done stays done, the rest is not started.
        if (app.operation_cancelled())
            return;
        // A slot is appended per change before any skip, so failures.at(i) and words.at(i) in the
        // second loop stay aligned with changes.at(i).
        failures.append(ChangeFailure::None);
        words.append(QString());
        // A change already known to be impossible is not sent; its reason is reported in the
        // second loop.
        if (!change.not_possible.isEmpty())
            continue;
        app.show_status(texts.status.arg(change.app.package));
        // A name outside Android's form is kept away from the screen's shell: no such app is there.
        if (!is_android_package_name(change.app.package)) {
            failures.last() = ChangeFailure::NotFound;
            continue;
        }
        const AdbResult answer = app.run_adb_command(change.args, 20);
        // The command's own text gives a first verdict; its words are kept for a failure line, or
        // as the wording of the record when it succeeds.
        failures.last() = judge_change_answer(change.kind, answer);
        words.last() = answer_words(answer);
    }

    // What the screen says now decides; a command's own "Success" is not enough.
    app.show_status(u"正在确认结果..."_s);
    const AdbResult state = app.run_adb_command(listing_args(), 10);
    if (app.operation_cancelled())
        return;
    // Any stderr output from the listing makes the whole state unreadable: no change can then be
    // confirmed, and every command that seemed to work becomes Unverified.
    const bool readable = state.stderr_text.isEmpty();
    const ListingAnswer answer = split_listing_answer(state.stdout_text);
    const QStringList listed_now = parse_package_listing(answer.listing);
    const QSet<QString> listed(listed_now.begin(), listed_now.end());

    int succeeded = 0;
    QStringList lines;
    QList<ChangeEntry> confirmed;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const PlannedChange &change = changes.at(i);
        if (!change.not_possible.isEmpty()) {
            lines.append(display_row(change.app) + u"："_s + change.not_possible);
            continue;
        }
        ChangeFailure failure = failures.at(i);
        const bool is_listed = listed.contains(change.app.package);
        const bool needs_states = change.goal != ChangeGoal::Gone;
        // A removal needs only the plain listing; disabling and restoring also need the disabled
        // set, which exists only when all three state sections arrived.
        const bool verifiable = readable && (answer.states.known || !needs_states);
        if (failure == ChangeFailure::None) {
            if (!verifiable)
                failure = ChangeFailure::Unverified;
            else if (!goal_met(change, is_listed, answer.states.disabled.contains(change.app.package)))
                failure = ChangeFailure::Unchanged;
        } else if (failure == ChangeFailure::Protected && change.kind == ChangeKind::Uninstall) {
            // `adb uninstall` answers so for an app the screen does not have, and for whatever else
            // went wrong with an app of the user's own.
            failure = readable && !is_listed ? ChangeFailure::NotFound : ChangeFailure::Refused;
        }
        // Confirmed entries share one timestamp, taken after the listing; an empty adb wording is
        // recorded as a plain success text.
        if (failure == ChangeFailure::None) {
            ++succeeded;
            const QString said = words.at(i);
            confirmed.append({now, change.app.package, change.app.label, change_what_of(change.kind),
                              said.isEmpty() ? u"成功"_s : said});
        } else {
            lines.append(failure_line(display_row(change.app), failure, words.at(i)));
        }
    }
    // Kept before the box is shown: a window closed at the box loses nothing that was done.
    if (readable && answer.screen.known())
        app.note_screen(answer.screen);
    // Only confirmed successes are recorded; failures appear only in the message text.
    app.record_changes(confirmed);
    const int total = int(changes.size());
    const QString text = change_outcome_text(texts.done, succeeded, total, lines);
    // All succeeded gives an information box, some a warning, none an error. An empty batch has 0
    // of 0 and counts as all succeeded.
    if (succeeded == total)
        app.show_message(BoxKind::Information, u"完成"_s, text);
    else if (succeeded > 0)
        app.show_message(BoxKind::Warning, u"部分失败"_s, text);
    else
        app.show_message(BoxKind::Error, u"失败"_s, text);
    // Reloading after the box lets the main lists show what the screen now holds.
    app.load_installed_apps_with_labels();
    // The heading changes to failure wording only when nothing succeeded; see
    // change_outcome_heading.
    app.set_status(change_outcome_heading(texts.done, succeeded, total));
}

} // namespace korvantis

using korvantis::ChangeGoal;
using korvantis::PlannedChange;

// The order is: plan from the selection, refuse protected apps after asking the screen, ask yes or
// no with the list, confirm Keep-level apps, then run. Any refusal or "no" ends it before a
// command is sent.
void Application::uninstall_app()
{
    const QStringList packages = get_selected_packages(uninstall_listbox);
    if (packages.isEmpty()) {
        show_message(BoxKind::Warning, u"提示"_s, u"请至少选择一个要卸载的应用！"_s);
        return;
    }
    QList<PlannedChange> changes;
    bool any_system = false;
    for (const QString &package : packages) {
        const InstalledApp app = korvantis::record_of(installed_apps_info, package);
        // Any preinstalled app adds a note to the question that it is only removed for the current
        // user and can be brought back.
        any_system = any_system || app.system;
        changes.append(korvantis::removal_change(app));
    }
    if (!korvantis::refuse_keepers(*this, changes, u"卸载"_s))
        return;
    QString question = u"确定要卸载以下 %1 个应用？\n\n"_s.arg(changes.size()) + korvantis::rows_of(changes).join(u'\n');
    if (any_system)
        question += u"\n\n标有“系统”的是预装应用：只为当前用户移除，其数据保留在智慧屏上，之后可用“恢复应用”找回。"_s;
    if (!dialogs().ask_yes_no(u"确认"_s, question) || !korvantis::confirm_keep_level(*this, changes, u"卸载"_s))
        return;
    korvantis::run_changes(*this, changes, {u"正在卸载 %1..."_s, u"卸载完成"_s});
}

// Same order as uninstall_app with disable commands; there is no preinstalled note, since
// disabling is the same command for every app.
void Application::disable_apps()
{
    const QStringList packages = get_selected_packages(uninstall_listbox);
    if (packages.isEmpty()) {
        show_message(BoxKind::Warning, u"提示"_s, u"请至少选择一个要停用的应用！"_s);
        return;
    }
    QList<PlannedChange> changes;
    for (const QString &package : packages)
        changes.append(korvantis::disable_change(korvantis::record_of(installed_apps_info, package)));
    if (!korvantis::refuse_keepers(*this, changes, u"停用"_s))
        return;
    const QString question = u"确定要停用以下 %1 个应用？\n\n"_s.arg(changes.size()) + korvantis::rows_of(changes).join(u'\n')
        + u"\n\n停用的应用可用“恢复应用”重新启用。"_s;
    if (!dialogs().ask_yes_no(u"确认"_s, question) || !korvantis::confirm_keep_level(*this, changes, u"停用"_s))
        return;
    korvantis::run_changes(*this, changes, {u"正在停用 %1..."_s, u"停用完成"_s});
}

namespace {

// Removed for this user or switched off, sorted by label.
InstalledApps restorable(const Application &app)
{
    // Removed apps come from their own list; disabled ones are picked out of the installed list,
    // then all are sorted together.
    InstalledApps apps = app.removed_apps_info;
    for (const InstalledApp &installed : app.installed_apps_info) {
        if (installed.disabled)
            apps.append(installed);
    }
    korvantis::sort_by_label(apps);
    return apps;
}

} // namespace

// The window is built once and reused; on later calls only show, raise and activate run, so the
// list is not rebuilt here.
void Application::show_restore_window()
{
    if (!restore_window) {
        restore_window = new QWidget(root, Qt::Window);
        restore_window->setObjectName(u"restore_window"_s);
        restore_window->setWindowTitle(u"恢复应用"_s);
        restore_window->resize(480, 360);
        korvantis::close_on_escape(restore_window);
        auto *layout = new QVBoxLayout(restore_window);
        auto *caption = new QLabel(u"已为当前用户移除或已停用的应用（选中后点“恢复选中”）："_s);
        caption->setWordWrap(true);
        layout->addWidget(caption);
        restore_listbox = new QListWidget;
        restore_listbox->setObjectName(u"restore_listbox"_s);
        // MultiSelection lets each click toggle an item without modifier keys.
        restore_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
        restore_listbox->setTextElideMode(Qt::ElideMiddle);
        restore_listbox->setAccessibleName(u"恢复应用"_s);
        caption->setBuddy(restore_listbox);
        layout->addWidget(restore_listbox, 1);
        auto *restore_btn = new QPushButton(u"恢复选中"_s);
        restore_btn->setObjectName(u"restore_selected_btn"_s);
        restore_btn->setAutoDefault(false);
        layout->addWidget(restore_btn, 0, Qt::AlignHCenter);
        // The connection's context object is restore_window, so it ends with the window; the click
        // runs restore_apps inside run_operation.
        QObject::connect(restore_btn, &QPushButton::clicked, restore_window,
                         [this] { run_operation([this] { restore_apps(); }); });
        update_restore_list();
    }
    restore_window->show();
    restore_window->raise();
    restore_window->activateWindow();
}

// Does nothing before the window exists; otherwise it rebuilds the rows in restorable's label
// order.
void Application::update_restore_list()
{
    if (!restore_listbox)
        return;
    restore_listbox->clear();
    for (const InstalledApp &app : restorable(*this))
        restore_listbox->addItem(korvantis::display_row(app));
}

// Records are taken from the restorable list, so an app's removed flag chooses install-existing or
// enable. Unlike removal and disabling, restoring asks no keeper check and no confirmation.
void Application::restore_apps()
{
    const QStringList packages = restore_listbox ? get_selected_packages(restore_listbox) : QStringList();
    if (packages.isEmpty()) {
        show_message(BoxKind::Warning, u"提示"_s, u"请至少选择一个要恢复的应用！"_s);
        return;
    }
    const InstalledApps candidates = restorable(*this);
    QList<PlannedChange> changes;
    for (const QString &package : packages)
        changes.append(korvantis::restore_change(korvantis::record_of(candidates, package)));
    korvantis::run_changes(*this, changes, {u"正在恢复 %1..."_s, u"恢复完成"_s});
}
