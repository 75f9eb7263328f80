#include "app/application.h"

#include "app/apk_drop.h"
#include "app/app_font.h"
#include "app/app_list.h"
#include "app/dialogs.h"
#include "app/display_row.h"
#include "app/input_guard.h"
#include "app/label_name.h"
#include "app/list_filter.h"
#include "app/settings.h"
#include "bridge/first_connect.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Ends the event loop when the main window closes, even while guide windows are still open.
class MainWindowCloseWatcher : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->isAccepted())
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

// Once an operation is cancelled it asks and tells nothing more: a box would hold up the close that
// cancelled it, and a stopped wait is no failure.
class QuietWhenCancelled final : public korvantis::Dialogs
{
public:
    QuietWhenCancelled(std::unique_ptr<korvantis::Dialogs> inner, const korvantis::Cancellation &cancellation)
        : inner_(std::move(inner)), cancellation_(cancellation)
    {
    }
    void message(korvantis::BoxKind kind, const QString &title, const QString &text) override
    {
        if (!cancellation_.requested())
            inner_->message(kind, title, text);
    }
    bool ask_yes_no(const QString &title, const QString &text, bool default_no) override
    {
        return !cancellation_.requested() && inner_->ask_yes_no(title, text, default_no);
    }
    QString open_file(const QString &title, const QString &filter) override
    {
        return cancellation_.requested() ? QString() : inner_->open_file(title, filter);
    }
    QString choose_folder(const QString &title) override
    {
        return cancellation_.requested() ? QString() : inner_->choose_folder(title);
    }
    QString save_file(const QString &title, const QString &name, const QString &filter) override
    {
        return cancellation_.requested() ? QString() : inner_->save_file(title, name, filter);
    }
    std::optional<QList<int>> pick(const korvantis::PickRequest &request) override
    {
        if (cancellation_.requested())
            return std::nullopt;
        return inner_->pick(request);
    }

private:
    std::unique_ptr<korvantis::Dialogs> inner_;
    const korvantis::Cancellation &cancellation_;
};

// A cell of a section grid: the widget inside its own margins (left, right / above and below).
QWidget *cell(QWidget *widget, int left, int right, int vertical, Qt::Alignment alignment = {})
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(left, vertical, right, vertical);
    layout->setSpacing(0);
    layout->addWidget(widget, 0, alignment);
    return box;
}

QLabel *coloured_label(const QString &text, const char *colour, int point_size = 0)
{
    auto *label = new QLabel(text);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(QLatin1StringView(colour)));
    label->setPalette(palette);
    if (point_size > 0) {
        QFont font = label->font();
        font.setPointSize(point_size);
        label->setFont(font);
    }
    return label;
}

// Width of n average characters of the widget's font, plus the room its frame takes.
int char_width(QWidget *widget, int n, int frame)
{
    return korvantis::latin_char_width(QFontMetrics(widget->font())) * n + frame;
}

QPushButton *button(const QString &text, const char *name)
{
    auto *btn = new QPushButton(text);
    btn->setObjectName(QLatin1StringView(name));
    btn->setAutoDefault(false);
    return btn;
}

QGroupBox *section(const QString &caption, const char *name)
{
    auto *box = new QGroupBox(caption);
    box->setObjectName(QLatin1StringView(name));
    // A long caption is clipped, as it is in a narrow window, instead of widening the window.
    box->setMinimumWidth(1);
    auto *grid = new QGridLayout(box);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    return box;
}

QListWidget *app_list(const char *name)
{
    auto *list = new korvantis::AppList;
    list->setObjectName(QLatin1StringView(name));
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hundreds of apps: the bar shows where in the list one is.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A row too wide for the list loses its middle, not its end: the package in parentheses stays in
    // sight whatever the screen reports as a label.
    list->setTextElideMode(Qt::ElideMiddle);
    list->setMinimumHeight(list->fontMetrics().height() * 12 + 2 * list->frameWidth());
    return list;
}

} // namespace

Application::Application(std::unique_ptr<korvantis::Dialogs> dialogs)
{
    // Before the first widget, which takes the application's font when it is made.
    korvantis::use_interface_font();
    root = new QWidget;
    root->setWindowTitle(u"Korvantis v1.0 -Velmora"_s);
    root->resize(610, 410);
    dialogs_ = std::make_unique<QuietWhenCancelled>(dialogs ? std::move(dialogs) : korvantis::make_qt_dialogs(root),
                                                    cancellation_);
    input_guard_ = std::make_unique<korvantis::InputGuard>(root);
    input_guard_->on_close_request = [this] {
        close_requested_ = true;
        cancel_operation();
    };
    root->installEventFilter(new MainWindowCloseWatcher(root));
    adb_path = get_adb_path();
    installed_apps_info.clear();
    name_cache_path = korvantis::default_name_cache_path();
    change_records_path = korvantis::default_change_records_path();
    last_ip = load_last_ip();
    setup_ui();
    // A font with taller lines (the Chinese fonts) may need more than the window's first size.
    root->resize(root->size().expandedTo(root->minimumSizeHint()));
    apk_drop_ = std::make_unique<korvantis::ApkDropTarget>(
        root, [this] { return operation_running(); },
        [this](const QString &path) {
            // Only the path is taken; installing still waits for "安装", which is on the first tab.
            apk_path_entry->setText(path);
            notebook->setCurrentIndex(0);
        });
}

Application::~Application()
{
    apk_drop_.reset();
    input_guard_.reset();
    delete root;
}

void Application::setup_ui()
{
    auto *root_layout = new QVBoxLayout(root);
    root_layout->setContentsMargins(0, 0, 0, 0);
    root_layout->setSpacing(0);
    // The window keeps the size it is given; what does not fit is cut off at the bottom.
    root_layout->setSizeConstraint(QLayout::SetNoConstraint);

    // Status bar
    auto *status_frame = new QWidget;
    status_frame->setObjectName(u"status_frame"_s);
    status_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *status_layout = new QHBoxLayout(status_frame);
    status_layout->setContentsMargins(10, 5, 10, 5);
    status_label = coloured_label(QString(), "#0000FF");
    status_label->setObjectName(u"status_label"_s);
    auto *disclaimer = coloured_label(u"声明：此工具仅用于学习和研究，不得用于商业目的，否则后果自负！"_s, "#FF0000");
    disclaimer->setObjectName(u"disclaimer_label"_s);
    QFont disclaimer_font = QApplication::font();
    disclaimer_font.setPointSize(9);
    disclaimer->setFont(disclaimer_font);
    status_layout->addWidget(status_label, 0, Qt::AlignLeft | Qt::AlignVCenter);
    status_layout->addStretch(1);
    status_layout->addWidget(disclaimer, 0, Qt::AlignRight | Qt::AlignVCenter);
    set_status(u"未连接"_s);

    // Main area
    auto *main_frame = new QWidget;
    main_frame->setObjectName(u"main_frame"_s);
    auto *main_layout = new QVBoxLayout(main_frame);
    main_layout->setContentsMargins(10, 10, 10, 0);

    notebook = new QTabWidget;
    notebook->setObjectName(u"notebook"_s);
    QFont tab_font = notebook->tabBar()->font();
    tab_font.setPointSize(11);
    notebook->tabBar()->setFont(tab_font);
    // On the tab bar alone: a style sheet on the notebook would put every widget of every tab through
    // the style sheet machinery at start-up, for a rule that only the tabs use.
    notebook->tabBar()->setStyleSheet(u"QTabBar::tab { padding: 4px 8px 4px 8px; }"_s);
    main_layout->addWidget(notebook);

    root_layout->addWidget(main_frame, 1);
    root_layout->addWidget(status_frame, 0);

    // Home tab
    auto *home_frame = new QWidget;
    home_frame->setObjectName(u"home_frame"_s);
    auto *home_layout = new QVBoxLayout(home_frame);
    home_layout->setContentsMargins(0, 0, 0, 0);
    home_layout->setSpacing(0);

    auto *top_frame = new QWidget;
    top_frame->setObjectName(u"top_frame"_s);
    auto *top_layout = new QVBoxLayout(top_frame);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->setSpacing(0);

    auto add_section = [&](QGroupBox *box) { top_layout->addWidget(cell(box, 10, 10, 10)); };

    // 1. Connection
    auto *connect_frame = section(korvantis::connect_section_caption(), "connect_frame");
    auto *connect_grid = static_cast<QGridLayout *>(connect_frame->layout());
    auto *ip_label = new QLabel(u"智慧屏IP:"_s);
    ip_label->setObjectName(u"ip_label"_s);
    ip_entry = new QLineEdit(last_ip);
    ip_entry->setObjectName(u"ip_entry"_s);
    // A buddy names only an entry with the same parent, and each entry sits in a cell of its own, so
    // screen readers get the label's text as the entry's name here.
    ip_label->setBuddy(ip_entry);
    ip_entry->setAccessibleName(korvantis::name_from_label(ip_label->text()));
    connect_btn = button(u"连接"_s, "connect_btn");
    disconnect_btn = button(u"断开"_s, "disconnect_btn");
    disconnect_btn->setEnabled(false);
    auto *guide_btn = button(u"如何开启开发者选项？"_s, "guide_btn");
    // Android 11+ televisions: wireless debugging asks for a pairing first. As narrow as its two
    // characters allow, so that the address entry keeps most of the row's spare width.
    auto *pair_btn = button(u"配对"_s, "pair_btn");
    pair_btn->setFixedWidth(char_width(pair_btn, 4, 12));
    connect_grid->addWidget(cell(ip_label, 5, 2, 5, Qt::AlignLeft), 0, 0);
    connect_grid->addWidget(cell(ip_entry, 2, 2, 5), 0, 1);
    connect_grid->addWidget(cell(connect_btn, 2, 2, 5, Qt::AlignCenter), 0, 2);
    connect_grid->addWidget(cell(disconnect_btn, 2, 2, 5, Qt::AlignCenter), 0, 3);
    connect_grid->addWidget(cell(pair_btn, 0, 2, 5, Qt::AlignCenter), 0, 4);
    connect_grid->addWidget(cell(guide_btn, 2, 5, 5, Qt::AlignCenter), 0, 5);
    connect_grid->setColumnStretch(1, 1);
    add_section(connect_frame);

    // 2. Install
    auto *install_frame = section(u"2. 安装APK"_s, "install_frame");
    auto *install_grid = static_cast<QGridLayout *>(install_frame->layout());
    auto *apk_label = new QLabel(u"APK路径:"_s);
    apk_label->setObjectName(u"apk_label"_s);
    apk_path_entry = new QLineEdit;
    apk_path_entry->setObjectName(u"apk_path_entry"_s);
    apk_path_entry->setFixedWidth(char_width(apk_path_entry, 30, 8));
    apk_label->setBuddy(apk_path_entry);
    apk_path_entry->setAccessibleName(korvantis::name_from_label(apk_label->text()));
    auto *browse_btn = button(u"选择APK"_s, "browse_apk_btn");
    browse_btn->setFixedWidth(char_width(browse_btn, 8, 12));
    auto *install_btn = button(u"安装"_s, "install_btn");
    install_btn->setFixedWidth(char_width(install_btn, 6, 12));
    auto *install_hint = coloured_label(u"需要到智慧屏确认安装"_s, "#FF00FF", 9);
    install_hint->setObjectName(u"install_hint"_s);
    install_grid->addWidget(cell(apk_label, 5, 2, 5, Qt::AlignLeft), 0, 0);
    install_grid->addWidget(cell(apk_path_entry, 2, 2, 5, Qt::AlignLeft), 0, 1);
    install_grid->addWidget(cell(browse_btn, 2, 2, 5, Qt::AlignCenter), 0, 2);
    install_grid->addWidget(cell(install_btn, 2, 2, 5, Qt::AlignCenter), 0, 3);
    install_grid->addWidget(cell(install_hint, 2, 5, 5, Qt::AlignLeft), 0, 4);
    install_grid->setColumnStretch(5, 1);
    add_section(install_frame);

    // 3. Push
    auto *push_frame = section(u"3. 推送文件到设备（此功能是把常用格式的文件推送至智慧屏的 /sdcard/ 目录）"_s, "push_frame");
    auto *push_grid = static_cast<QGridLayout *>(push_frame->layout());
    auto *remote_label = new QLabel(u"远程路径:"_s);
    remote_label->setObjectName(u"remote_label"_s);
    remote_path_entry = new QLineEdit(u"/sdcard/"_s);
    remote_path_entry->setObjectName(u"remote_path_entry"_s);
    remote_path_entry->setFixedWidth(char_width(remote_path_entry, 30, 8));
    remote_label->setBuddy(remote_path_entry);
    remote_path_entry->setAccessibleName(korvantis::name_from_label(remote_label->text()));
    auto *push_btn = button(u"选择文件并推送"_s, "push_btn");
    auto *hint_label = coloured_label(u"建议推送小文件"_s, "#FF00FF", 9);
    hint_label->setObjectName(u"hint_label"_s);
    push_grid->addWidget(cell(remote_label, 5, 5, 5, Qt::AlignLeft), 0, 0);
    push_grid->addWidget(cell(remote_path_entry, 5, 5, 5, Qt::AlignLeft), 0, 1);
    push_grid->addWidget(cell(push_btn, 5, 5, 5, Qt::AlignCenter), 0, 2);
    push_grid->addWidget(cell(hint_label, 5, 10, 5, Qt::AlignLeft), 0, 3);
    push_grid->setColumnStretch(4, 1);
    add_section(push_frame);

    home_layout->addWidget(top_frame);

    auto *instruction_frame = new QWidget;
    instruction_frame->setObjectName(u"instruction_frame"_s);
    auto *instruction_layout = new QHBoxLayout(instruction_frame);
    instruction_layout->setContentsMargins(0, 0, 0, 0);
    auto *instruction = coloured_label(
        u"使用步骤：1.先打开智慧屏的开发者选项，2.输入智慧屏IP，并连接智慧屏，\n\n3.选择需要安装的APK应用点安装，4.再到智慧屏确认安装即可。\n\n给智慧屏安装应用还有其他方法，比如：文件夹共享、U盘挂载、华为手机分享等"_s,
        "#000000", 11);
    instruction->setObjectName(u"instruction"_s);
    instruction->setAlignment(Qt::AlignCenter);
    instruction->setWordWrap(true);
    instruction->setMaximumWidth(700);
    instruction_layout->addWidget(instruction, 0, Qt::AlignHCenter);
    home_layout->addWidget(instruction_frame);
    home_layout->addStretch(1);

    notebook->addTab(home_frame, u"主页"_s);

    // Uninstall and backup tabs share one arrangement.
    auto list_tab = [&](const QString &tab_caption, const char *frame_name, const QString &caption,
                        const char *list_name, const char *btn_frame_name, const char *refresh_name,
                        const QString &action_text, const char *action_name,
                        void (Application::*action)()) {
        auto *frame = new QWidget;
        frame->setObjectName(QLatin1StringView(frame_name));
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *label = new QLabel(caption);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(cell(label, 0, 0, 5, Qt::AlignHCenter));
        QListWidget *list = app_list(list_name);
        // The list's only visible name is the caption of its tab.
        list->setAccessibleName(tab_caption);
        // Above the list: the filter entry and the counts.
        const QString list_base = QString::fromLatin1(list_name).chopped(int(qstrlen("_listbox")));
        auto *filter_row = new QWidget;
        filter_row->setObjectName(list_base + u"_filter_row"_s);
        auto *filter_layout = new QHBoxLayout(filter_row);
        filter_layout->setContentsMargins(10, 0, 10, 0);
        auto *filter = new QLineEdit;
        filter->setObjectName(list_base + u"_filter"_s);
        filter->setAccessibleName(QString::fromUtf16(korvantis::kFilterPlaceholder));
        auto *counts = new QLabel;
        counts->setObjectName(list_base + u"_counts"_s);
        filter_layout->addWidget(filter, 1);
        filter_layout->addWidget(counts, 0);
        layout->addWidget(filter_row);
        new korvantis::ListFinder(list, filter, counts, [this, list](int row) -> const InstalledApp * {
            // The rows are the inventory's records, in order, after every refill.
            const bool in_step = list->count() == installed_apps_info.size();
            return in_step && row >= 0 && row < installed_apps_info.size() ? &installed_apps_info.at(row) : nullptr;
        });
        // Finding and scrolling start nothing, so they stay open while an operation runs.
        input_guard_->let_through(filter, korvantis::InputGuard::Passage::Everything);
        input_guard_->let_through(list, korvantis::InputGuard::Passage::Scrolling);
        auto *list_cell = cell(list, 10, 10, 5);
        layout->addWidget(list_cell, 1);
        // Under the list: what the current row's app does for the screen, and why it has its level.
        auto *explanation = new QLabel;
        explanation->setObjectName(list_base + u"_explanation"_s);
        explanation->setAccessibleName(u"应用说明"_s);
        explanation->setWordWrap(true);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setContentsMargins(10, 0, 10, 0);
        explanation->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(explanation);
        QObject::connect(list, &QListWidget::currentRowChanged, explanation, [this, list, explanation](int row) {
            const bool in_step = list->count() == installed_apps_info.size();
            if (!in_step || row < 0 || row >= installed_apps_info.size()) {
                explanation->clear();
                return;
            }
            const InstalledApp &app = installed_apps_info.at(row);
            explanation->setText(korvantis::app_explanation(app, app_assessments.value(app.package)));
        });
        auto *btn_frame = new QWidget;
        btn_frame->setObjectName(QLatin1StringView(btn_frame_name));
        auto *btn_layout = new QHBoxLayout(btn_frame);
        btn_layout->setContentsMargins(0, 5, 0, 5);
        btn_layout->setSpacing(0);
        auto *refresh = button(u"刷新列表"_s, refresh_name);
        auto *act = button(action_text, action_name);
        btn_layout->addWidget(cell(refresh, 10, 10, 0));
        btn_layout->addWidget(cell(act, 10, 10, 0));
        layout->addWidget(btn_frame, 0, Qt::AlignHCenter);
        QObject::connect(refresh, &QPushButton::clicked, root,
                         [this] { run_operation([this] { load_installed_apps_with_labels(); }); });
        QObject::connect(act, &QPushButton::clicked, root,
                         [this, action] { run_operation([this, action] { (this->*action)(); }); });
        notebook->addTab(frame, tab_caption);
        return list;
    };

    uninstall_listbox = list_tab(
        u"卸载应用"_s, "uninstall_frame", u"警告：使用此功能存在风险，卸载不当可能会导致智慧屏无法正常使用，请谨慎操作！"_s,
        "uninstall_listbox", "btn_frame1", "uninstall_refresh_btn", u"卸载选中"_s, "uninstall_btn",
        &Application::uninstall_app);
    // Beside "卸载选中": switching off, and the window that brings apps back.
    if (auto *btn_frame1 = root->findChild<QWidget *>(u"btn_frame1"_s)) {
        auto *disable_btn = button(u"停用选中"_s, "disable_btn");
        auto *restore_btn = button(u"恢复应用"_s, "restore_btn");
        auto *changes_btn = button(u"变更记录"_s, "changes_btn");
        btn_frame1->layout()->addWidget(cell(disable_btn, 10, 10, 0));
        btn_frame1->layout()->addWidget(cell(restore_btn, 10, 10, 0));
        btn_frame1->layout()->addWidget(cell(changes_btn, 10, 10, 0));
        QObject::connect(changes_btn, &QPushButton::clicked, root, [this] { show_changes_window(); });
        QObject::connect(disable_btn, &QPushButton::clicked, root,
                         [this] { run_operation([this] { disable_apps(); }); });
        QObject::connect(restore_btn, &QPushButton::clicked, root, [this] { show_restore_window(); });
    }

    backup_listbox = list_tab(u"APK备份"_s, "backup_frame", u"按住 Ctrl 多选，支持批量备份"_s, "backup_listbox",
                              "btn_frame2", "backup_refresh_btn", u"备份选中APK"_s, "backup_btn",
                              &Application::backup_apk);
    notebook->setCurrentIndex(0);

    auto attach = [this](QPushButton *btn, void (Application::*action)()) {
        QObject::connect(btn, &QPushButton::clicked, root,
                         [this, action] { run_operation([this, action] { (this->*action)(); }); });
    };
    // The same button stops the wait for the screen's permission, the one time that it is let through
    // during an operation; any other press during an operation starts nothing.
    QObject::connect(connect_btn, &QPushButton::clicked, root, [this] {
        if (wait_stoppable_)
            cancel_operation();
        else
            run_operation([this] { connect_device(); });
    });
    attach(disconnect_btn, &Application::disconnect_device);
    attach(guide_btn, &Application::show_developer_guide);
    attach(pair_btn, &Application::show_pair_window);
    attach(browse_btn, &Application::browse_apk);
    attach(install_btn, &Application::install_apk_from_entry);
    attach(push_btn, &Application::push_file);

    // Enter (either key) in an entry does what the button beside it does.
    auto on_enter = [this](QLineEdit *entry, void (Application::*action)()) {
        QObject::connect(entry, &QLineEdit::returnPressed, root,
                         [this, action] { run_operation([this, action] { (this->*action)(); }); });
    };
    on_enter(ip_entry, &Application::connect_device);
    on_enter(apk_path_entry, &Application::install_apk_from_entry);
}

void Application::run()
{
    root->show();
    QApplication::exec();
}

QString Application::load_last_ip()
{
    return korvantis::read_last_ip(QString::fromLatin1(CONFIG_FILE));
}

void Application::save_last_ip(const QString &ip)
{
    korvantis::write_last_ip(QString::fromLatin1(CONFIG_FILE), ip);
}

void Application::set_status(const QString &text)
{
    status_var = text;
    if (status_label)
        status_label->setText(text);
}

void Application::show_status(const QString &text)
{
    set_status(text);
    QCoreApplication::processEvents();
}

void Application::set_connected_state(bool connected)
{
    disconnect_btn->setEnabled(connected);
    if (connected) {
        set_status(u"已连接"_s);
        return;
    }
    set_status(u"未连接"_s);
    installed_apps_info.clear();
    removed_apps_info.clear();
    screen_identity = {};
    update_listboxes();
    update_changes_list();
}

void Application::update_listboxes()
{
    refill_listboxes(false);
}

void Application::refill_listboxes(bool keep_scroll)
{
    QStringList rows;
    rows.reserve(installed_apps_info.size());
    for (const InstalledApp &app : installed_apps_info)
        rows.append(korvantis::display_row(app));
    for (QListWidget *list : {uninstall_listbox, backup_listbox}) {
        const int at = list->verticalScrollBar()->value();
        list->clear();
        list->addItems(rows);
        if (keep_scroll)
            list->verticalScrollBar()->setValue(at);
        else
            list->scrollToTop();
    }
    update_restore_list();
}

QStringList Application::get_selected_packages(QListWidget *listbox)
{
    // Rows selected one click at a time are as many selection ranges, and asking each row whether it is
    // selected searches all of them: reading the selection once keeps this linear in the rows.
    const QModelIndexList selected = listbox->selectionModel()->selectedIndexes();
    std::vector<int> rows;
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList packages;
    for (const int row : rows) {
        if (auto package = korvantis::package_from_row(listbox->item(row)->text()))
            packages.append(*package);
    }
    return packages;
}

void Application::show_message(korvantis::BoxKind kind, const QString &title, const QString &text)
{
    dialogs_->message(kind, title, text);
}

void Application::run_operation(const std::function<void()> &operation)
{
    // The guard drops mouse and keys, but an accessibility press or a programmatic click still gets
    // here while an operation waits for adb. Refused as silently as a dropped click, so an operation
    // never ends with another one's data mixed into its own.
    if (operation_running())
        return;
    cancellation_.reset();
    close_requested_ = false;
    {
        korvantis::InputGuard::Scope busy(*input_guard_);
        try {
            operation();
        } catch (...) {
            // Nothing may escape to the event loop; every operation reports its own outcome.
        }
    }
    cancellation_.reset();
    if (close_requested_) {
        close_requested_ = false;
        root->close();
    }
}

void Application::cancel_operation()
{
    cancellation_.request();
}

bool Application::operation_running() const
{
    return input_guard_->active();
}
