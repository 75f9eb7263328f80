// What was changed on each screen: the record kept after every confirmed change, the window that shows
// it and undoes from it, the list file that carries the changes to another screen, and the offer to do
// them again when a factory reset or an update has brought the apps back.
#include "app/app_list.h"
#include "app/application.h"
#include "app/dialogs.h"
#include "app/display_row.h"
#include "app/list_filter.h"
#include "apps/app_list_file.h"
#include "apps/change_run.h"
#include "apps/inventory.h"
#include "apps/package_states.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include <algorithm>

using korvantis::BoxKind;
using korvantis::ChangeWhat;
using korvantis::PlannedChange;
using korvantis::WantedState;
using namespace Qt::Literals::StringLiterals;

namespace {

// Filter for the open and save dialogs of list files: JSON files first, then every file.
constexpr char16_t kListFilter[] = u"清单文件 (*.json);;所有文件 (*)";

// The record's entry as an app of the inventory where the screen has it; else made from the entry.
InstalledApp app_of(const Application &app, const QString &package, const QString &name)
{
    // The installed list is searched before the removed one, and the first match wins; the
    // record's or the file's name is used only when neither list has the package.
    for (const InstalledApps *apps : {&app.installed_apps_info, &app.removed_apps_info}) {
        for (const InstalledApp &installed : *apps) {
            if (installed.package == package)
                return installed;
        }
    }
    // An entry without a name shows fallback_label of its package.
    return {package, name.isEmpty() ? korvantis::fallback_label(package) : name};
}

// What a list entry or a recorded state asks of one app on this screen, and the words for it.
struct Plan
{
    InstalledApp app;
    QString words;                        // "将移除", "已是如此", ...
    // Empty when nothing would be done; the import dialog shows such a row unticked and
    // untickable.
    std::optional<PlannedChange> change;  // when something would be done
};

// Plans one wanted state against the screen as the listing and the keepers say it is now.
Plan plan_for(const Application &app, const QString &package, const QString &name, WantedState wanted,
              const korvantis::PackageStates &states, const QSet<QString> &listed, const QSet<QString> &on_screen_at_all,
              const korvantis::ScreenKeepers &keepers)
{
    Plan plan{app_of(app, package, name), {}, std::nullopt};
    // An app counts as on the screen when it is listed now or is known to the screen as removed
    // for this user.
    const bool on_screen = listed.contains(package) || on_screen_at_all.contains(package);
    if (!on_screen) {
        plan.words = u"本机没有此应用"_s;
        return plan;
    }
    // On the screen but not in the listing means removed for this user. A wanted removal is then
    // already done, and a disabling is refused because nothing installed is left to switch off.
    const bool removed_here = !listed.contains(package);
    if (wanted == WantedState::Removed && removed_here) {
        plan.words = u"已是如此"_s;
        return plan;
    }
    if (wanted == WantedState::Disabled && removed_here) {
        plan.words = u"已移除，不会处理"_s;
        return plan;
    }
    if (wanted == WantedState::Disabled && states.disabled.contains(package)) {
        plan.words = u"已是如此"_s;
        return plan;
    }
    // The system and disabled flags are set before the keeper test, because keeper_reason takes
    // the system flag and the change builders read both flags.
    plan.app.system = states.system.contains(package);
    plan.app.disabled = states.disabled.contains(package);
    // Protection is tested only after the cases that need no change, so a protected app already in
    // the wanted state reads "已是如此", not "受保护".
    if (korvantis::keeper_reason(package, plan.app.system, keepers)) {
        plan.words = u"受保护，不会处理"_s;
        return plan;
    }
    if (wanted == WantedState::Removed) {
        plan.change = korvantis::removal_change(plan.app);
        // The words follow the system flag: "将移除" for a system app and "将卸载" for a user's own app;
        // removal_change builds the change itself.
        plan.words = plan.app.system ? u"将移除"_s : u"将卸载"_s;
    } else {
        plan.change = korvantis::disable_change(plan.app);
        plan.words = u"将停用"_s;
    }
    return plan;
}

// The screen's state now, read for a plan: the listing and the apps it cannot do without.
struct ScreenNow
{
    // Stays false when the listing fails or the run is cancelled; every caller returns at once
    // when it is false.
    bool ok = false;
    korvantis::ListingAnswer answer;
    QSet<QString> listed;
    QSet<QString> with_removed; // listed, or removed for this user
    korvantis::ScreenKeepers keepers;
};

ScreenNow read_screen_now(Application &app, bool with_keepers)
{
    ScreenNow now;
    app.show_status(u"正在读取应用状态..."_s);
    const AdbResult listing = app.run_adb_command(korvantis::listing_args(), 10);
    if (app.operation_cancelled())
        return now;
    now.answer = korvantis::split_listing_answer(listing.stdout_text);
    // Any error output, or an answer whose states could not be read, stops here: the status goes
    // back to "已连接" and the error is shown.
    if (!listing.stderr_text.isEmpty() || !now.answer.states.known) {
        app.set_status(u"已连接"_s);
        app.show_message(BoxKind::Error, u"失败"_s,
                         u"无法读取智慧屏上应用的状态：%1"_s.arg(listing.stderr_text.isEmpty()
                                                                   ? u"智慧屏没有回答"_s
                                                                   : listing.stderr_text.trimmed()));
        return now;
    }
    // An answer that does not say which screen it is leaves the earlier identity as it was.
    if (now.answer.screen.known())
        app.note_screen(now.answer.screen);
    const QStringList packages = korvantis::parse_package_listing(now.answer.listing);
    now.listed = QSet<QString>(packages.begin(), packages.end());
    const QStringList &all = now.answer.states.with_removed;
    now.with_removed = QSet<QString>(all.begin(), all.end());
    // Only the import and the reapply offer ask for the keepers; the export plans nothing and
    // skips that second command.
    if (with_keepers) {
        const AdbResult keepers = app.run_adb_command(korvantis::keepers_args(), 10);
        if (app.operation_cancelled())
            return now;
        // Only standard output is parsed for the keepers; their error output is not looked at.
        now.keepers = korvantis::parse_keepers(keepers.stdout_text);
    }
    app.set_status(u"已连接"_s);
    now.ok = true;
    return now;
}

QString screen_caption(const korvantis::ScreenIdentity &screen)
{
    if (!screen.known())
        return u"未连接智慧屏，或智慧屏没有说明它是哪一台：没有可显示的变更记录。"_s;
    // Maker and model are joined and then trimmed, so a missing maker leaves no leading blank;
    // when both are empty the name is "智慧屏".
    QString name = (screen.maker + u' ' + screen.model).trimmed();
    if (name.isEmpty())
        name = u"智慧屏"_s;
    return u"%1（%2）上由本工具做过的更改，最新的在最上面："_s.arg(name, screen.address);
}

bool is_connected(Application &app)
{
    // An enabled disconnect button is what counts as connected here.
    if (app.disconnect_btn->isEnabled())
        return true;
    app.show_message(BoxKind::Warning, u"提示"_s, u"请先连接智慧屏！"_s);
    return false;
}

} // namespace

void Application::note_screen(const korvantis::ScreenIdentity &screen)
{
    screen_identity = screen;
    // The address is the device serial when there is one, else the last address used, and it is
    // set only for an identity the screen gave.
    if (screen_identity.known())
        screen_identity.address = device_serial.isEmpty() ? last_ip : device_serial;
}

void Application::read_change_records()
{
    if (change_records_path.isEmpty())
        return;
    const korvantis::ChangeRecords::LoadResult result = change_records.load(change_records_path);
    // A file that could be neither read nor moved aside is never written over: it may hold records
    // that this run could not read.
    change_records_writable_ = result.ok || !result.set_aside_path.isEmpty();
    if (!result.notice.isEmpty())
        show_message(BoxKind::Warning, u"变更记录"_s, result.notice);
}

void Application::record_changes(const QList<korvantis::ChangeEntry> &entries)
{
    // Nothing is recorded without a known identity, since records are kept per screen.
    if (entries.isEmpty() || !screen_identity.known())
        return;
    // Another run of the tool may have written the file since: its records are kept too.
    if (!change_records_path.isEmpty() && QFileInfo::exists(change_records_path))
        read_change_records();
    // Appended after the reread, so these entries come after any that another run wrote.
    change_records.append(screen_identity, entries);
    // When the file may not be written or the save fails, the entries stay in memory, so the
    // changes window can still undo them in this run, as the message says.
    if (!change_records_path.isEmpty() && (!change_records_writable_ || !change_records.save(change_records_path)))
        show_message(BoxKind::Warning, u"变更记录"_s,
                     u"无法写入变更记录文件：%1\n更改已经完成，只是没有记入文件（本次运行中仍可撤销）。"_s.arg(change_records_path));
    update_changes_list();
}

void Application::show_changes_window()
{
    // Built on first use and kept; later calls only reload the records and refresh the rows.
    if (!changes_window) {
        changes_window = new QWidget(root, Qt::Window);
        changes_window->setObjectName(u"changes_window"_s);
        changes_window->setWindowTitle(u"变更记录"_s);
        changes_window->resize(560, 420);
        korvantis::close_on_escape(changes_window);
        auto *layout = new QVBoxLayout(changes_window);
        auto *caption = new QLabel;
        caption->setObjectName(u"changes_caption"_s);
        caption->setWordWrap(true);
        layout->addWidget(caption);
        auto *filter_row = new QHBoxLayout;
        auto *filter = new QLineEdit;
        filter->setObjectName(u"changes_filter"_s);
        filter->setAccessibleName(QString::fromUtf16(korvantis::kFilterPlaceholder));
        auto *counts = new QLabel;
        counts->setObjectName(u"changes_counts"_s);
        filter_row->addWidget(filter, 1);
        filter_row->addWidget(counts, 0);
        layout->addLayout(filter_row);
        changes_listbox = new korvantis::AppList;
        changes_listbox->setObjectName(u"changes_listbox"_s);
        changes_listbox->setSelectionMode(QAbstractItemView::MultiSelection);
        changes_listbox->setTextElideMode(Qt::ElideMiddle);
        changes_listbox->setAccessibleName(u"变更记录"_s);
        caption->setBuddy(changes_listbox);
        layout->addWidget(changes_listbox, 1);
        new korvantis::ListFinder(changes_listbox, filter, counts, [this](int row) -> const InstalledApp * {
            // The finder gets an app for a row only while the list widget and changes_row_apps
            // hold the same count, so a lookup during a rebuild, between the clear and the last
            // addItem, gets null.
            const bool in_step = changes_listbox->count() == changes_row_apps.size();
            return in_step && row >= 0 && row < changes_row_apps.size() ? &changes_row_apps.at(row) : nullptr;
        });
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        const auto add_button = [&](const QString &text, const char *name, void (Application::*action)()) {
            auto *btn = new QPushButton(text);
            btn->setObjectName(QLatin1StringView(name));
            btn->setAutoDefault(false);
            buttons->addWidget(btn);
            // Each button runs its action through run_operation, like the main window's
            // operations.
            QObject::connect(btn, &QPushButton::clicked, changes_window,
                             [this, action] { run_operation([this, action] { (this->*action)(); }); });
        };
        add_button(u"撤销选中"_s, "undo_selected_btn", &Application::undo_changes);
        add_button(u"导出清单"_s, "export_list_btn", &Application::export_app_list);
        add_button(u"导入清单"_s, "import_list_btn", &Application::import_app_list);
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    // The file is read again each time the window is shown, so records that another run wrote
    // since then appear.
    read_change_records();
    update_changes_list();
    changes_window->show();
    changes_window->raise();
    changes_window->activateWindow();
}

void Application::update_changes_list()
{
    // Before the window has been built there is nothing to fill.
    if (!changes_listbox)
        return;
    if (auto *caption = changes_window->findChild<QLabel *>(u"changes_caption"_s))
        caption->setText(screen_caption(screen_identity));
    changes_rows.clear();
    changes_row_apps.clear();
    // Entries are walked from the end so that the newest comes first: entries A, B, C become rows
    // C, B, A. changes_rows and changes_row_apps are filled together so that one row number
    // indexes both, which undo_changes relies on.
    if (const korvantis::ScreenRecord *record = screen_identity.known() ? change_records.find(screen_identity.key()) : nullptr) {
        for (auto it = record->entries.crbegin(); it != record->entries.crend(); ++it) {
            changes_rows.append(*it);
            changes_row_apps.append({it->package, it->name});
        }
    }
    changes_listbox->clear();
    for (const korvantis::ChangeEntry &entry : std::as_const(changes_rows))
        changes_listbox->addItem(korvantis::change_row(entry));
}

void Application::undo_changes()
{
    QList<int> rows;
    if (changes_listbox) {
        for (const QListWidgetItem *item : changes_listbox->selectedItems())
            rows.append(changes_listbox->row(item));
    }
    // Ascending rows are newest first, so together with seen, the newest selected change of each
    // app is the one undone: with rows 0 and 3 selected for one package, only row 0 is undone.
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        show_message(BoxKind::Warning, u"提示"_s, u"请至少选择一条要撤销的记录！"_s);
        return;
    }
    if (!is_connected(*this))
        return;
    // The newest change of an app is the one undone; older ones of the same app are already past.
    QList<PlannedChange> changes;
    QStringList questions;
    QSet<QString> seen;
    for (int row : std::as_const(rows)) {
        // A row number outside changes_rows is skipped.
        if (row < 0 || row >= changes_rows.size())
            continue;
        const korvantis::ChangeEntry entry = changes_rows.at(row);
        if (seen.contains(entry.package))
            continue;
        seen.insert(entry.package);
        InstalledApp target = app_of(*this, entry.package, entry.name);
        PlannedChange change;
        // Each recorded change is answered by its opposite: a removal or a disabling is restored,
        // a restore is removed again, an enabling is disabled again, and an uninstall is marked as
        // not possible.
        switch (entry.what) {
        case ChangeWhat::Remove:
            target.removed = true;
            change = korvantis::restore_change(target);
            break;
        case ChangeWhat::Disable:
            target.removed = false;
            change = korvantis::restore_change(target);
            break;
        case ChangeWhat::Restore:
            // Brought back from a removal for this user: taken away from this user again, its data kept.
            target.system = true;
            change = korvantis::removal_change(target);
            break;
        case ChangeWhat::Enable:
            change = korvantis::disable_change(target);
            break;
        case ChangeWhat::Uninstall:
            change.app = target;
            change.not_possible = u"无法撤销：卸载时它的安装文件已从智慧屏删除，请重新安装它的 APK"_s;
            break;
        }
        changes.append(change);
        questions.append(korvantis::change_row(entry));
    }
    QList<PlannedChange> taking;
    // Only the possible undos that take something away (goal not Back) are checked against the
    // apps the screen cannot do without; restores need no such check.
    for (const PlannedChange &change : std::as_const(changes)) {
        if (change.not_possible.isEmpty() && change.goal != korvantis::ChangeGoal::Back)
            taking.append(change);
    }
    // When refuse_keepers returns false, nothing is asked and nothing runs.
    if (!taking.isEmpty() && !korvantis::refuse_keepers(*this, taking, u"移除或停用"_s))
        return;
    // The count is of the apps to be undone, one row each, not of the rows selected.
    if (!dialogs().ask_yes_no(u"确认"_s, u"确定要撤销以下 %1 项更改？\n\n"_s.arg(questions.size()) + questions.join(u'\n')))
        return;
    korvantis::run_changes(*this, changes, {u"正在撤销 %1..."_s, u"撤销完成"_s});
}

void Application::export_app_list()
{
    if (!is_connected(*this))
        return;
    // An export plans nothing, so the keepers are not read.
    const ScreenNow now = read_screen_now(*this, false);
    if (!now.ok)
        return;
    korvantis::AppListFile list;
    list.maker = now.answer.screen.maker;
    list.model = now.answer.screen.model;
    list.android = now.answer.screen.android;
    list.time = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    InstalledApps apps;
    const QStringList packages = korvantis::parse_package_listing(now.answer.listing);
    // The packages that removed_packages gives from the states and the listing come first, marked
    // removed; the listed disabled ones follow.
    for (const QString &package : korvantis::removed_packages(now.answer.states, packages)) {
        InstalledApp app = app_of(*this, package, {});
        app.removed = true;
        apps.append(app);
    }
    for (const QString &package : packages) {
        // Only names of Android's form are taken, the same test that read_app_list applies, so an
        // exported list reads back.
        if (now.answer.states.disabled.contains(package) && korvantis::is_android_package_name(package)) {
            InstalledApp app = app_of(*this, package, {});
            app.removed = false;
            apps.append(app);
        }
    }
    // Sorted by label, so the file lists the apps in the order the user sees them.
    korvantis::sort_by_label(apps);
    for (const InstalledApp &app : std::as_const(apps)) {
        const QString name = app.label.isEmpty() ? korvantis::fallback_label(app.package) : app.label;
        list.apps.append({app.package, name, app.removed ? WantedState::Removed : WantedState::Disabled});
    }
    // With nothing to export, no save dialog is shown.
    if (list.apps.isEmpty()) {
        show_message(BoxKind::Information, u"导出清单"_s, u"智慧屏上没有已移除或已停用的应用，无需导出。"_s);
        return;
    }
    const QString path = dialogs().save_file(
        u"保存清单"_s, korvantis::default_app_list_file_name(list.model, QDate::currentDate()),
        QString::fromUtf16(kListFilter));
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary and replaces the target only on commit, so a short write or
    // a failed commit leaves any earlier file at that path as it was.
    QSaveFile file(path);
    const QByteArray bytes = korvantis::write_app_list(list);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        show_message(BoxKind::Error, u"失败"_s, u"无法写入清单文件：%1"_s.arg(path));
        return;
    }
    show_message(BoxKind::Information, u"导出清单"_s,
                 u"已导出 %1 个应用（已移除或已停用）到：\n%2"_s.arg(list.apps.size()).arg(path));
    set_status(u"清单已导出"_s);
}

void Application::import_app_list()
{
    if (!is_connected(*this))
        return;
    const QString path = dialogs().open_file(u"选择清单文件"_s, QString::fromUtf16(kListFilter));
    if (path.isEmpty())
        return;
    // Only the file name, not the whole path, goes into the refusal messages.
    const QString file_name = QFileInfo(path).fileName();
    const auto refuse = [&](const QString &why) {
        show_message(BoxKind::Error, u"清单无效"_s,
                     u"无法导入清单“%1”：\n%2\n\n没有对智慧屏做任何更改。"_s.arg(file_name, why));
    };
    // Read only, and no more than the largest list may take: the reader refuses what is over.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refuse(u"无法读取文件"_s);
        return;
    }
    // One byte more than the limit is read, so an oversized file reaches read_app_list over its
    // limit and is refused there rather than being cut to a size that might parse.
    const QByteArray bytes = file.read(korvantis::kMaxAppListBytes + 1);
    file.close();
    const std::variant<korvantis::AppListFile, QString> read = korvantis::read_app_list(bytes);
    if (const QString *why = std::get_if<QString>(&read)) {
        refuse(*why);
        return;
    }
    const korvantis::AppListFile &list = std::get<korvantis::AppListFile>(read);
    // The screen is read only after the file is accepted, so a refused file runs no adb command.
    const ScreenNow now = read_screen_now(*this, true);
    if (!now.ok)
        return;
    QList<Plan> plans;
    korvantis::PickRequest request;
    // One dialog row per list entry, in the file's order; a row is tickable, and starts ticked,
    // exactly when its plan has a change.
    for (const korvantis::ListedApp &listed : list.apps) {
        Plan plan = plan_for(*this, listed.package, listed.name, listed.state, now.answer.states, now.listed, now.with_removed,
                             now.keepers);
        request.rows.append(korvantis::display_row(plan.app) + u"："_s + plan.words);
        request.tickable.append(plan.change.has_value());
        request.ticked.append(plan.change.has_value());
        plans.append(plan);
    }
    const QString from = (list.maker + u' ' + list.model).trimmed();
    request.title = u"导入清单"_s;
    // The Android and time parts drop out when they are empty: maker "A", model "B", android "11"
    // and time "T" give "A B（Android 11），T".
    request.caption = u"清单来自：%1%2%3\n勾选要处理的应用，然后点“应用清单”。"_s.arg(
        from.isEmpty() ? u"未知的智慧屏"_s : from, list.android.isEmpty() ? QString() : u"（Android %1）"_s.arg(list.android),
        list.time.isEmpty() ? QString() : u"，%1"_s.arg(list.time));
    request.confirm = u"应用清单"_s;
    const std::optional<QList<int>> chosen = dialogs().pick(request);
    // No answer, or no row chosen, ends the import with nothing done.
    if (!chosen || chosen->isEmpty())
        return;
    QList<PlannedChange> changes;
    for (int row : *chosen) {
        // Each returned row is checked against the plans and for a change, so a row without one
        // adds nothing.
        if (row >= 0 && row < plans.size() && plans.at(row).change)
            changes.append(*plans.at(row).change);
    }
    if (changes.isEmpty())
        return;
    korvantis::run_changes(*this, changes, {u"正在应用清单：%1..."_s, u"清单已应用"_s});
}

void Application::offer_reapply()
{
    // Offered only for a known screen while it is connected.
    if (!screen_identity.known() || !disconnect_btn->isEnabled())
        return;
    read_change_records();
    const QString key = screen_identity.key();
    const korvantis::ScreenRecord *record = change_records.find(key);
    if (!record)
        return;
    const QString state = korvantis::record_state(*record);
    // Not offered when the user declined this same record state, or when it was already offered in
    // this run; the run's key joins the screen key and the state with a line break.
    if (record->declined == state || reapply_offered_.contains(key + u'\n' + state))
        return;
    // Back on the screen, by the inventory this load made.
    QList<std::pair<QString, WantedState>> back;
    const QHash<QString, WantedState> wanted = korvantis::wanted_states(*record);
    QHash<QString, QString> names;
    // Where a package has several entries, QHash::insert keeps the name from the last one.
    for (const korvantis::ChangeEntry &entry : record->entries)
        names.insert(entry.package, entry.name);
    QHash<QString, const InstalledApp *> listed;
    for (const InstalledApp &app : std::as_const(installed_apps_info))
        listed.insert(app.package, &app);
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const InstalledApp *app = listed.value(it.key());
        // An app is back when the inventory lists it: for a wanted removal that alone is enough,
        // and for a wanted disabling only while the app is not disabled. A listed app that is
        // disabled and wanted disabled is not back.
        if (app && (it.value() == WantedState::Removed || !app->disabled))
            back.append({it.key(), it.value()});
    }
    if (back.isEmpty())
        return;
    // Marked as offered before the screen is read, so a failed read or a cancel does not bring the
    // offer up again for the same state in this run.
    reapply_offered_.insert(key + u'\n' + state);
    const ScreenNow now = read_screen_now(*this, true);
    if (!now.ok)
        return;
    QList<Plan> plans;
    for (const auto &[package, want] : std::as_const(back))
        plans.append(plan_for(*this, package, names.value(package), want, now.answer.states, now.listed, now.with_removed,
                               now.keepers));
    // Sorted by label_sort_key; stable_sort keeps the hash's order among equal keys.
    std::stable_sort(plans.begin(), plans.end(), [](const Plan &a, const Plan &b) {
        return korvantis::label_sort_key(a.app.label) < korvantis::label_sort_key(b.app.label);
    });
    QStringList rows;
    QList<PlannedChange> changes;
    for (const Plan &plan : std::as_const(plans)) {
        rows.append(korvantis::display_row(plan.app) + u"："_s + plan.words);
        if (plan.change)
            changes.append(*plan.change);
    }
    // When every plan is already done or protected, no question is asked.
    if (changes.isEmpty())
        return;
    const QString question =
        u"上次移除或停用的 %1 个应用又出现了（智慧屏可能恢复了出厂设置或更新了系统）：\n\n%2\n\n要再次移除或停用它们吗？"_s.arg(
            rows.size())
            .arg(rows.join(u'\n'));
    if (!dialogs().ask_yes_no(u"再次应用更改"_s, question)) {
        // A cancelled run is not taken as a refusal, and nothing is recorded.
        if (operation_cancelled())
            return;
        // Asked again only once the record has changed.
        change_records.set_declined(key, state);
        // The declined state is saved only when the file may be written; otherwise it lasts only
        // in memory.
        if (!change_records_path.isEmpty() && change_records_writable_)
            change_records.save(change_records_path);
        return;
    }
    korvantis::run_changes(*this, changes, {u"正在再次处理 %1..."_s, u"已再次应用"_s});
}
