// Removing, switching off and bringing back apps, each outcome checked against the state the screen
// reports afterwards.
#include "app/application.h"
#include "app/dialogs.h"
#include "app/display_row.h"
#include "apps/inventory.h"
#include "apps/package_states.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

using korvantis::ChangeFailure;
using korvantis::ChangeKind;
using namespace Qt::Literals::StringLiterals;

namespace {

// What the state read back must show for a change to count.
enum class Goal { Gone, Disabled, Back };

struct Change
{
    InstalledApp app;
    ChangeKind kind;
    QStringList args;
    Goal goal;
};

struct ChangeTexts
{
    QString status;     // "正在卸载 %1..."
    QString done;       // "卸载完成": first words of the box and the final status text
};

// The record a package's row was made from; the package alone when the lists changed meanwhile.
InstalledApp record_of(const InstalledApps &apps, const QString &package)
{
    for (const InstalledApp &app : apps) {
        if (app.package == package)
            return app;
    }
    return {package, korvantis::fallback_label(package)};
}

QStringList rows_of(const QList<Change> &changes)
{
    QStringList rows;
    for (const Change &change : changes)
        rows.append(korvantis::display_row(change.app));
    return rows;
}

bool goal_met(const Change &change, bool listed, bool disabled)
{
    switch (change.goal) {
    case Goal::Gone:
        return !listed;
    case Goal::Disabled:
        return listed && disabled;
    case Goal::Back:
        return listed && !disabled;
    }
    return false;
}


// Refuses, before anything changes, the apps the screen cannot do without. True when none is selected.
bool refuse_keepers(Application &app, const QList<Change> &changes, const QString &verb)
{
    app.show_status(u"正在检查受保护的应用..."_s);
    const AdbResult answer = app.run_adb_command(korvantis::keepers_args(), 10);
    if (app.operation_cancelled())
        return false;
    const korvantis::ScreenKeepers keepers = korvantis::parse_keepers(answer.stdout_text);
    QStringList refused;
    for (const Change &change : changes) {
        if (const std::optional<QString> why = korvantis::keeper_reason(change.app.package, change.app.system, keepers))
            refused.append(korvantis::display_row(change.app) + u"："_s + *why);
    }
    app.set_status(u"已连接"_s);
    if (refused.isEmpty())
        return true;
    app.show_message(korvantis::BoxKind::Warning, u"提示"_s,
                     u"以下应用是智慧屏正常使用所必需的，不能%1：\n\n%2\n\n请取消选择它们后再试。"_s.arg(verb, refused.join(u'\n')));
    return false;
}

// Runs every change in order, reads the state back once, and shows the counted outcome.
void run_changes(Application &app, const QList<Change> &changes, const ChangeTexts &texts)
{
    QList<ChangeFailure> failures;
    QStringList words;
    for (const Change &change : changes) {
        // Stopped (the window is closing): what is done stays done, the rest is not started.
        if (app.operation_cancelled())
            return;
        app.show_status(texts.status.arg(change.app.package));
        // A name outside Android's form is kept away from the screen's shell: no such app is there.
        if (!korvantis::is_android_package_name(change.app.package)) {
            failures.append(ChangeFailure::NotFound);
            words.append(QString());
            continue;
        }
        const AdbResult answer = app.run_adb_command(change.args, 20);
        failures.append(korvantis::judge_change_answer(change.kind, answer));
        words.append(korvantis::answer_words(answer));
    }

    // What the screen says now decides; a command's own "Success" is not enough.
    app.show_status(u"正在确认结果..."_s);
    const AdbResult state = app.run_adb_command(korvantis::listing_args(), 10);
    if (app.operation_cancelled())
        return;
    const bool readable = state.stderr_text.isEmpty();
    const korvantis::ListingAnswer answer = korvantis::split_listing_answer(state.stdout_text);
    const QStringList listed_now = korvantis::parse_package_listing(answer.listing);
    const QSet<QString> listed(listed_now.begin(), listed_now.end());

    int succeeded = 0;
    QStringList lines;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        const Change &change = changes.at(i);
        ChangeFailure failure = failures.at(i);
        const bool is_listed = listed.contains(change.app.package);
        const bool needs_states = change.goal != Goal::Gone;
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
        if (failure == ChangeFailure::None)
            ++succeeded;
        else
            lines.append(korvantis::failure_line(korvantis::display_row(change.app), failure, words.at(i)));
    }
    const int total = int(changes.size());
    const QString text = korvantis::change_outcome_text(texts.done, succeeded, total, lines);
    if (succeeded == total)
        app.show_message(korvantis::BoxKind::Information, u"完成"_s, text);
    else if (succeeded > 0)
        app.show_message(korvantis::BoxKind::Warning, u"部分失败"_s, text);
    else
        app.show_message(korvantis::BoxKind::Error, u"失败"_s, text);
    app.load_installed_apps_with_labels();
    app.set_status(texts.done);
}

} // namespace

void Application::uninstall_app()
{
    const QStringList packages = get_selected_packages(uninstall_listbox);
    if (packages.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请至少选择一个要卸载的应用！"_s);
        return;
    }
    QList<Change> changes;
    bool any_system = false;
    for (const QString &package : packages) {
        const InstalledApp app = record_of(installed_apps_info, package);
        // A preinstalled app, updated or not, is taken away from this user only: `adb uninstall` would
        // fail on it, or remove just its update and leave the factory copy listed.
        if (app.system) {
            any_system = true;
            changes.append({app, ChangeKind::RemoveForUser,
                            {u"shell"_s, u"pm"_s, u"uninstall"_s, u"-k"_s, u"--user"_s, u"0"_s, package}, Goal::Gone});
        } else {
            changes.append({app, ChangeKind::Uninstall, {u"uninstall"_s, package}, Goal::Gone});
        }
    }
    if (!refuse_keepers(*this, changes, u"卸载"_s))
        return;
    QString question = u"确定要卸载以下 %1 个应用？\n\n"_s.arg(changes.size()) + rows_of(changes).join(u'\n');
    if (any_system)
        question += u"\n\n标有“系统”的是预装应用：只为当前用户移除，其数据保留在智慧屏上，之后可用“恢复应用”找回。"_s;
    if (!dialogs().ask_yes_no(u"确认"_s, question))
        return;
    run_changes(*this, changes, {u"正在卸载 %1..."_s, u"卸载完成"_s});
}

void Application::disable_apps()
{
    const QStringList packages = get_selected_packages(uninstall_listbox);
    if (packages.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请至少选择一个要停用的应用！"_s);
        return;
    }
    QList<Change> changes;
    for (const QString &package : packages)
        changes.append({record_of(installed_apps_info, package), ChangeKind::Disable,
                        {u"shell"_s, u"pm"_s, u"disable-user"_s, u"--user"_s, u"0"_s, package}, Goal::Disabled});
    if (!refuse_keepers(*this, changes, u"停用"_s))
        return;
    const QString question = u"确定要停用以下 %1 个应用？\n\n"_s.arg(changes.size()) + rows_of(changes).join(u'\n')
        + u"\n\n停用的应用可用“恢复应用”重新启用。"_s;
    if (!dialogs().ask_yes_no(u"确认"_s, question))
        return;
    run_changes(*this, changes, {u"正在停用 %1..."_s, u"停用完成"_s});
}

namespace {

// Removed for this user or switched off, sorted by label.
InstalledApps restorable(const Application &app)
{
    InstalledApps apps = app.removed_apps_info;
    for (const InstalledApp &installed : app.installed_apps_info) {
        if (installed.disabled)
            apps.append(installed);
    }
    korvantis::sort_by_label(apps);
    return apps;
}

} // namespace

void Application::show_restore_window()
{
    if (!restore_window) {
        restore_window = new QWidget(root, Qt::Window);
        restore_window->setObjectName(u"restore_window"_s);
        restore_window->setWindowTitle(u"恢复应用"_s);
        restore_window->resize(480, 360);
        auto *layout = new QVBoxLayout(restore_window);
        auto *caption = new QLabel(u"已为当前用户移除或已停用的应用（选中后点“恢复选中”）："_s);
        caption->setWordWrap(true);
        layout->addWidget(caption);
        restore_listbox = new QListWidget;
        restore_listbox->setObjectName(u"restore_listbox"_s);
        restore_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
        restore_listbox->setTextElideMode(Qt::ElideMiddle);
        restore_listbox->setAccessibleName(u"恢复应用"_s);
        caption->setBuddy(restore_listbox);
        layout->addWidget(restore_listbox, 1);
        auto *restore_btn = new QPushButton(u"恢复选中"_s);
        restore_btn->setObjectName(u"restore_selected_btn"_s);
        restore_btn->setAutoDefault(false);
        layout->addWidget(restore_btn, 0, Qt::AlignHCenter);
        QObject::connect(restore_btn, &QPushButton::clicked, restore_window,
                         [this] { run_operation([this] { restore_apps(); }); });
        update_restore_list();
    }
    restore_window->show();
    restore_window->raise();
    restore_window->activateWindow();
}

void Application::update_restore_list()
{
    if (!restore_listbox)
        return;
    restore_listbox->clear();
    for (const InstalledApp &app : restorable(*this))
        restore_listbox->addItem(korvantis::display_row(app));
}

void Application::restore_apps()
{
    const QStringList packages = restore_listbox ? get_selected_packages(restore_listbox) : QStringList();
    if (packages.isEmpty()) {
        show_message(korvantis::BoxKind::Warning, u"提示"_s, u"请至少选择一个要恢复的应用！"_s);
        return;
    }
    const InstalledApps candidates = restorable(*this);
    QList<Change> changes;
    for (const QString &package : packages) {
        const InstalledApp app = record_of(candidates, package);
        if (app.removed)
            changes.append({app, ChangeKind::InstallExisting,
                            {u"shell"_s, u"cmd"_s, u"package"_s, u"install-existing"_s, package}, Goal::Back});
        else
            changes.append({app, ChangeKind::Enable, {u"shell"_s, u"pm"_s, u"enable"_s, package}, Goal::Back});
    }
    run_changes(*this, changes, {u"正在恢复 %1..."_s, u"恢复完成"_s});
}
