#include "app/app_font.h"
#include "app/label_name.h"
#include "app_fixture.h"
#include "test_files.h"
#include "test_platform.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

InstalledApps sample_apps(int n)
{
    InstalledApps apps;
    for (int i = 0; i < n; ++i)
        apps.append({u"com.example.app%1"_s.arg(i), u"App %1"_s.arg(i)});
    return apps;
}

template <typename T> T *child(QWidget *root, const char *name)
{
    return root->findChild<T *>(QLatin1StringView(name));
}

// The widget of that objectName, or the window itself for an empty name.
QWidget *widget_named(QWidget *root, const QString &name)
{
    return name.isEmpty() ? root : root->findChild<QWidget *>(name);
}

// How a drag from the file manager ends over `target`: whether the window took it. Move is offered
// and proposed, as file managers do when the drag stays on one disk; a taken drop must still be a copy.
struct DropOutcome {
    bool entered = false;
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;
};
DropOutcome drag_and_drop(QWidget *target, const QList<QUrl> &urls, const QString &text = {})
{
    QMimeData mime;
    if (!urls.isEmpty())
        mime.setUrls(urls);
    if (!text.isEmpty())
        mime.setText(text);
    const QPoint pos = target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    DropOutcome outcome;
    QDragEnterEvent enter(pos, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(target, &enter);
    outcome.entered = enter.isAccepted();
    QDragMoveEvent move(pos, offered, &mime, Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(pos), offered, &mime, Qt::LeftButton, Qt::NoModifier);
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(target, &drop);
    outcome.dropped = drop.isAccepted();
    outcome.action = drop.dropAction();
    return outcome;
}

// Text typed into an entry: Chinese comes as an input method commits it, the rest as key presses.
void type_into(QWidget *entry, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClicks(entry, QString(c));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QApplication::sendEvent(entry, &commit);
        }
    }
}

// The tab "卸载应用" shown, with n rows ("App 0" ... for "com.example.app0" ...), its filter and counts.
struct UninstallTab {
    QListWidget *list;
    QLineEdit *filter;
    QLabel *counts;
};
UninstallTab show_uninstall_tab(Application &app, int rows)
{
    app.installed_apps_info = sample_apps(rows);
    app.update_listboxes();
    app.notebook->setCurrentIndex(1);
    QTest::qWait(0);
    return {app.uninstall_listbox, app.root->findChild<QLineEdit *>(u"uninstall_filter"_s),
            app.root->findChild<QLabel *>(u"uninstall_counts"_s)};
}

// The selected rows of a list, top to bottom.
QList<int> ops_selected(const QListWidget *list)
{
    QList<int> rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            rows.append(i);
    }
    return rows;
}

// The ways a start could reach the window while an operation runs.
enum class Poke { Click, AccessiblePress, EnterKey, Drop };

} // namespace

Q_DECLARE_METATYPE(Poke)

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Rows of Latin letters alone and rows with Chinese are one height in every list: the interface font
    // holds both scripts, so no row's text falls back to a font of other heights.
    void rows_of_one_height()
    {
        AppFixture f;
        const QStringList texts = {u"Browser (com.example.browser)"_s, u"浏览器 (com.example.browser)"_s,
                                   u"K歌 (TV版) (com.example.karaoke)"_s, u"Android 系统 [系统] (android)"_s,
                                   u"Qgjpy (com.example.qgjpy)"_s};
        for (QListWidget *list : {f.app().uninstall_listbox, f.app().backup_listbox}) {
            list->clear();
            list->addItems(texts);
            QList<int> heights;
            for (int row = 0; row < list->count(); ++row)
                heights.append(list->sizeHintForRow(row));
            for (int row = 1; row < heights.size(); ++row)
                QVERIFY2(heights.at(row) == heights.at(0),
                         qPrintable(u"%1: %2 px, %3: %4 px"_s.arg(texts.at(0)).arg(heights.at(0)).arg(texts.at(row)).arg(heights.at(row))));
        }
    }

    void window_at_start()
    {
        AppFixture f;
        QWidget *root = f.app().root;
        QCOMPARE(root->windowTitle(), u"Korvantis v1.0 -Velmora"_s);
        // 610 x 410, taller only as far as the interface font's lines need (twelve rows in each list).
        QCOMPARE(root->size(), QSize(610, 410).expandedTo(root->minimumSizeHint()));
        QCOMPARE(root->width(), 610);
        QVERIFY(root->minimumSize().isNull() || root->minimumSize() == QSize(0, 0));

        auto *notebook = child<QTabWidget>(root, "notebook");
        QVERIFY(notebook);
        QCOMPARE(notebook->count(), 3);
        QCOMPARE(notebook->tabText(0), u"主页"_s);
        QCOMPARE(notebook->tabText(1), u"卸载应用"_s);
        QCOMPARE(notebook->tabText(2), u"APK备份"_s);
        QCOMPARE(notebook->currentIndex(), 0);
        QCOMPARE(notebook->currentWidget()->objectName(), u"home_frame"_s);

        QCOMPARE(f.app().status_var, u"未连接"_s);
        QCOMPARE(f.app().status_label->text(), u"未连接"_s);
        QCOMPARE(f.app().status_label->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().ip_entry->text(), QString());
        QCOMPARE(f.app().apk_path_entry->text(), QString());
        QCOMPARE(f.app().remote_path_entry->text(), u"/sdcard/"_s);
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
        QCOMPARE(f.app().backup_listbox->count(), 0);
        QVERIFY(f.app().installed_apps_info.isEmpty());
        QCOMPARE(f.app().uninstall_listbox->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(f.app().backup_listbox->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(f.dialogs().shown.size(), 0);
        QVERIFY(f.adb().calls().isEmpty());

        for (const char *name : {"status_frame", "status_label", "main_frame", "notebook", "home_frame",
                                 "uninstall_frame", "backup_frame", "top_frame", "connect_frame", "install_frame",
                                 "push_frame", "instruction_frame", "instruction", "ip_entry", "disconnect_btn",
                                 "apk_path_entry", "install_btn", "install_hint", "remote_path_entry", "push_btn",
                                 "hint_label", "uninstall_listbox", "btn_frame1", "backup_listbox", "btn_frame2"})
            QVERIFY2(root->findChild<QWidget *>(QLatin1StringView(name)), name);
    }

    void texts_and_looks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");   // invalid: the toolkit's default
        QTest::addColumn<int>("point_size");  // 0: the toolkit's default
        const QColor none;
        QTest::newRow("disclaimer") << u"disclaimer_label"_s
                                    << u"声明：此工具仅用于学习和研究，不得用于商业目的，否则后果自负！"_s
                                    << QColor(255, 0, 0) << 9;
        QTest::newRow("install hint") << u"install_hint"_s << u"需要到智慧屏确认安装"_s << QColor(255, 0, 255) << 9;
        QTest::newRow("push hint") << u"hint_label"_s << u"建议推送小文件"_s << QColor(255, 0, 255) << 9;
        QTest::newRow("instruction")
            << u"instruction"_s
            << u"使用步骤：1.先打开智慧屏的开发者选项，2.输入智慧屏IP，并连接智慧屏，\n\n3.选择需要安装的APK应用点安装，4.再到智慧屏确认安装即可。\n\n给智慧屏安装应用还有其他方法，比如：文件夹共享、U盘挂载、华为手机分享等"_s
            << QColor(0, 0, 0) << 11;
        QTest::newRow("ip label") << u"ip_label"_s << u"智慧屏IP:"_s << none << 0;
        QTest::newRow("apk label") << u"apk_label"_s << u"APK路径:"_s << none << 0;
        QTest::newRow("remote label") << u"remote_label"_s << u"远程路径:"_s << none << 0;
    }
    void texts_and_looks()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QFETCH(int, point_size);
        AppFixture f;
        auto *label = f.app().root->findChild<QLabel *>(name);
        QVERIFY2(label, qPrintable(name));
        QCOMPARE(label->text(), text);
        if (colour.isValid())
            QCOMPARE(label->palette().color(QPalette::WindowText), colour);
        if (point_size)
            QCOMPARE(label->font().pointSize(), point_size);
    }

    void layout_margins_and_stretch()
    {
        AppFixture f;
        QWidget *root = f.app().root;
        QCOMPARE(child<QWidget>(root, "status_frame")->layout()->contentsMargins(), QMargins(10, 5, 10, 5));
        QCOMPARE(child<QWidget>(root, "main_frame")->layout()->contentsMargins(), QMargins(10, 10, 10, 0));
        auto *connect_grid = qobject_cast<QGridLayout *>(child<QWidget>(root, "connect_frame")->layout());
        QCOMPARE(connect_grid->columnStretch(1), 1);
        for (const char *name : {"install_frame", "push_frame"}) {
            auto *grid = qobject_cast<QGridLayout *>(child<QWidget>(root, name)->layout());
            for (int column = 0; column < 4; ++column)
                QCOMPARE(grid->columnStretch(column), 0);
        }
        // Sections are 20 px apart: 10 px around each.
        auto *connect_box = child<QWidget>(root, "connect_frame");
        auto *install_box = child<QWidget>(root, "install_frame");
        const int connect_bottom = connect_box->mapTo(root, QPoint(0, connect_box->height())).y();
        const int install_top = install_box->mapTo(root, QPoint(0, 0)).y();
        QCOMPARE(install_top - connect_bottom, 20);
        auto *instruction = child<QLabel>(root, "instruction");
        QCOMPARE(instruction->alignment(), Qt::AlignCenter);
        QVERIFY(instruction->wordWrap());
        QCOMPARE(instruction->maximumWidth(), 700);
        // The status bar sits at the bottom, below the notebook.
        QVERIFY(child<QWidget>(root, "status_frame")->geometry().top() >= child<QWidget>(root, "main_frame")->geometry().bottom());
        const QListWidget *list = f.app().uninstall_listbox;
        QVERIFY(list->minimumHeight() >= 12 * list->fontMetrics().height());
    }

    void disclaimer_font()
    {
        AppFixture f;
        auto *label = child<QLabel>(f.app().root, "disclaimer_label");
        // The interface font, smaller.
        QCOMPARE(label->font().family(), QApplication::font().family());
        QCOMPARE(label->font().pointSize(), 9);
        QVERIFY(korvantis::interface_font_families().contains(label->font().family()));
    }

    void buttons_and_sections_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("connect") << u"connect_btn"_s << u"连接"_s;
        QTest::newRow("disconnect") << u"disconnect_btn"_s << u"断开"_s;
        QTest::newRow("guide") << u"guide_btn"_s << u"如何开启开发者选项？"_s;
        QTest::newRow("browse") << u"browse_apk_btn"_s << u"选择APK"_s;
        QTest::newRow("install") << u"install_btn"_s << u"安装"_s;
        QTest::newRow("push") << u"push_btn"_s << u"选择文件并推送"_s;
        QTest::newRow("refresh 1") << u"uninstall_refresh_btn"_s << u"刷新列表"_s;
        QTest::newRow("uninstall") << u"uninstall_btn"_s << u"卸载选中"_s;
        QTest::newRow("refresh 2") << u"backup_refresh_btn"_s << u"刷新列表"_s;
        QTest::newRow("backup") << u"backup_btn"_s << u"备份选中APK"_s;
        QTest::newRow("connect section")
            << u"connect_frame"_s
            << u"1. 连接智慧屏（几秒内会提示连接成功；第一次连接时请在智慧屏上选择「允许」）"_s;
        QTest::newRow("install section") << u"install_frame"_s << u"2. 安装APK"_s;
        QTest::newRow("push section")
            << u"push_frame"_s << u"3. 推送文件到设备（此功能是把常用格式的文件推送至智慧屏的 /sdcard/ 目录）"_s;
    }
    void buttons_and_sections()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        AppFixture f;
        QObject *w = f.app().root->findChild<QObject *>(name);
        QVERIFY2(w, qPrintable(name));
        if (auto *b = qobject_cast<QPushButton *>(w))
            QCOMPARE(b->text(), text);
        else
            QCOMPARE(qobject_cast<QGroupBox *>(w)->title(), text);
    }

    void tab_captions_and_labels()
    {
        AppFixture f;
        QWidget *root = f.app().root;
        auto *notebook = child<QTabWidget>(root, "notebook");
        QCOMPARE(notebook->tabBar()->font().pointSize(), 11);
        QStringList texts;
        for (QLabel *label : child<QWidget>(root, "uninstall_frame")->findChildren<QLabel *>())
            texts << label->text();
        for (QLabel *label : child<QWidget>(root, "backup_frame")->findChildren<QLabel *>())
            texts << label->text();
        // Each with the counts of its list's filter after it, and the line that explains a row (empty
        // until a row is current).
        QCOMPARE(texts, QStringList({u"警告：使用此功能存在风险，卸载不当可能会导致智慧屏无法正常使用，请谨慎操作！"_s,
                                     u"显示 0/0，已选 0"_s, QString(), u"按住 Ctrl 多选，支持批量备份"_s,
                                     u"显示 0/0，已选 0"_s, QString()}));
        // Each entry is named by the label before it, for screen readers.
        QCOMPARE(child<QLabel>(root, "ip_label")->buddy(), f.app().ip_entry);
        QCOMPARE(child<QLabel>(root, "apk_label")->buddy(), f.app().apk_path_entry);
        QCOMPARE(child<QLabel>(root, "remote_label")->buddy(), f.app().remote_path_entry);
    }

    void entry_widths()
    {
        AppFixture f;
        const int avg = korvantis::latin_char_width(f.app().apk_path_entry->fontMetrics());
        QVERIFY(f.app().apk_path_entry->width() >= 30 * avg);
        QVERIFY(f.app().apk_path_entry->width() < 32 * avg);
        QCOMPARE(f.app().remote_path_entry->width(), f.app().apk_path_entry->width());
        // The address entry takes the spare width of its row.
        QVERIFY(f.app().ip_entry->width() > f.app().apk_path_entry->width() / 2);
    }

    void saved_address_fills_entry_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<QString>("entry");
        QTest::newRow("address") << QByteArray("{\"last_ip\": \"192.168.1.8\"}") << u"192.168.1.8"_s;
        QTest::newRow("blanks kept") << QByteArray("{\"last_ip\": \" 10.0.0.3 \"}") << u" 10.0.0.3 "_s;
        QTest::newRow("other members") << QByteArray("{\"a\": 1, \"last_ip\": \"10.0.0.4\"}") << u"10.0.0.4"_s;
        QTest::newRow("broken") << QByteArray("{") << QString();
        QTest::newRow("array") << QByteArray("[]") << QString();
        QTest::newRow("bom") << QByteArray("\xEF\xBB\xBF{\"last_ip\": \"1.2.3.4\"}") << QString();
    }
    void saved_address_fills_entry()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, entry);
        AppFixture f(&config);
        QCOMPARE(f.app().last_ip, entry);
        QCOMPARE(f.app().ip_entry->text(), entry);
        QVERIFY(f.dialogs().shown.isEmpty());
    }

    void folder_named_config_json()
    {
        QTemporaryDir work;
        const QString old = QDir::currentPath();
        QDir::setCurrent(work.path());
        QDir().mkdir(u"config.json"_s);
        {
            auto dialogs = std::make_unique<ScriptedDialogs>();
            ScriptedDialogs *seen = dialogs.get();
            Application app(std::move(dialogs));
            QCOMPARE(app.ip_entry->text(), QString());
            app.save_last_ip(u"1.2.3.4"_s);
            QVERIFY(QFileInfo(u"config.json"_s).isDir());
            QVERIFY(seen->shown.isEmpty());
        }
        QDir::setCurrent(old);
    }

    void clicks_toggle_rows()
    {
        AppFixture f;
        auto &app = f.app();
        app.installed_apps_info = sample_apps(12);
        app.update_listboxes();
        f.app().notebook->setCurrentIndex(1);
        QTest::qWait(0);
        QListWidget *list = app.uninstall_listbox;

        AppFixture::click_rows(list, {4, 1, 8});
        QCOMPARE(app.get_selected_packages(list),
                 QStringList({u"com.example.app1"_s, u"com.example.app4"_s, u"com.example.app8"_s}));
        // A second click deselects only that row.
        AppFixture::click_rows(list, {4});
        QCOMPARE(app.get_selected_packages(list), QStringList({u"com.example.app1"_s, u"com.example.app8"_s}));
        // The other tab's list has its own selection.
        QCOMPARE(app.get_selected_packages(app.backup_listbox), QStringList());
    }

    void refill_shows_rows_unselected()
    {
        AppFixture f;
        auto &app = f.app();
        app.installed_apps_info = {{u"com.example.foo"_s, u"Foo (Lite)"_s}, {u"com.example.e"_s, QString()}};
        app.update_listboxes();
        const QStringList rows = {u"Foo (Lite) (com.example.foo)"_s, u" (com.example.e)"_s};
        QCOMPARE(AppFixture::rows(app.uninstall_listbox), rows);
        QCOMPARE(AppFixture::rows(app.backup_listbox), rows);
        app.uninstall_listbox->item(0)->setSelected(true);
        app.update_listboxes();
        QVERIFY(app.uninstall_listbox->selectedItems().isEmpty());
        QCOMPARE(app.get_selected_packages(app.uninstall_listbox), QStringList());
    }

    void indicator()
    {
        AppFixture f;
        auto &app = f.app();
        app.installed_apps_info = sample_apps(3);
        app.update_listboxes();
        app.uninstall_listbox->item(1)->setSelected(true);
        app.backup_listbox->item(2)->setSelected(true);

        app.set_connected_state(true);
        QVERIFY(app.disconnect_btn->isEnabled());
        QCOMPARE(app.status_var, u"已连接"_s);
        QCOMPARE(app.installed_apps_info.size(), 3);
        QCOMPARE(app.get_selected_packages(app.uninstall_listbox), QStringList{u"com.example.app1"_s});
        QCOMPARE(app.get_selected_packages(app.backup_listbox), QStringList{u"com.example.app2"_s});

        app.set_connected_state(false);
        QVERIFY(!app.disconnect_btn->isEnabled());
        QCOMPARE(app.status_var, u"未连接"_s);
        QCOMPARE(app.status_label->text(), u"未连接"_s);
        QVERIFY(app.installed_apps_info.isEmpty());
        QCOMPARE(app.uninstall_listbox->count(), 0);
        QCOMPARE(app.backup_listbox->count(), 0);
    }

    // While a load runs, the window keeps its event loop, but a click on another button, a second
    // refresh and a key press all come to nothing.
    void input_during_load_starts_nothing()
    {
        AppFixture f;
        f.adb().on(korvantis::listing_args()).out(u"package:com.example.a\n"_s).delay(700);
        f.adb().on({u"shell"_s, u"dumpsys"_s, u"package"_s, u"*"_s}).out(u"  nonLocalizedLabel=A\n"_s);
        auto &app = f.app();
        QPushButton *refresh = f.button("uninstall_refresh_btn");
        f.app().notebook->setCurrentIndex(1);
        QTest::qWait(0);

        bool poked = false;
        Qt::CursorShape cursor_during_run = Qt::ArrowCursor;
        QTimer::singleShot(250, [&] {
            poked = true;
            if (const QCursor *cursor = QGuiApplication::overrideCursor())
                cursor_during_run = cursor->shape();
            QTest::mouseClick(refresh, Qt::LeftButton);
            QTest::mouseClick(f.button("backup_btn"), Qt::LeftButton);
            QTest::keyClick(refresh, Qt::Key_Space);
        });
        QTest::mouseClick(refresh, Qt::LeftButton);
        // The timer fired while adb ran: the event loop, and so the drawing, went on.
        QVERIFY(poked);
        QCOMPARE(cursor_during_run, Qt::BusyCursor);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        QCOMPARE(f.adb().calls(), QList<QStringList>({korvantis::listing_args(),
                                                      apk_files_command(1).args,
                                                      {u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.a"_s}}));
        QVERIFY(f.dialogs().shown.isEmpty());
        QVERIFY(app.root->isVisible());
        QCOMPARE(AppFixture::rows(app.uninstall_listbox), QStringList{u"A (com.example.a)"_s});

        // Once the load is over, input is taken again.
        QTest::mouseClick(f.button("backup_btn"), Qt::LeftButton);
        QCOMPARE(f.dialogs().shown.size(), 1);
    }

    // A request to close the window while adb works ends that run at once and closes the window, with
    // no box and nothing half-written: the backup's staged file is gone, the settings file is whole.
    void close_during_an_operation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("hanging"); // the start of the run that is under way at the close
        QTest::newRow("connect") << u"connect_btn"_s << QStringList{u"start-server"_s};
        QTest::newRow("load") << u"uninstall_refresh_btn"_s << korvantis::listing_args();
        QTest::newRow("uninstall") << u"uninstall_btn"_s << QStringList{u"uninstall"_s};
        QTest::newRow("backup") << u"backup_btn"_s << QStringList{u"pull"_s};
    }
    void close_during_an_operation()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, hanging);
        const QByteArray config = R"({"last_ip": "10.0.0.9"})";
        AppFixture f(&config);
        QTemporaryDir folder;
        auto &app = f.app();
        app.ip_entry->setText(u"10.0.0.9"_s);
        app.installed_apps_info = sample_apps(3);
        app.update_listboxes();
        app.set_connected_state(true);
        AppFixture::click_rows(app.uninstall_listbox, {1});
        AppFixture::click_rows(app.backup_listbox, {1});
        f.dialogs().answers = {true};
        f.dialogs().folders = {folder.path()};
        // Each run hangs far longer than the test waits; the pull has written half a file by then.
        f.adb().on({u"shell"_s, u"pm"_s, u"path"_s, u"*"_s}).out(u"package:/data/app/com.example.app1-1/base.apk\n"_s);
        f.adb().on({u"pull"_s, u"*"_s, u"*"_s}).writes(2, "PK\x03\x04 half").delay(60'000);
        // The question which apps the screen cannot do without gets no answer at once.
        f.adb().on(korvantis::keepers_args()).out(QString());
        f.adb().otherwise().delay(60'000);

        QElapsedTimer since_close;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            const QList<QStringList> calls = f.adb().calls();
            if (calls.isEmpty() || calls.last().mid(0, hanging.size()) != hanging)
                return;
            if (hanging.first() == u"pull"_s && testfiles::tree(folder.path()).isEmpty())
                return;
            poll.stop();
            since_close.start();
            app.root->close();
        });
        poll.start(20);
        QElapsedTimer whole;
        whole.start();
        f.button(qPrintable(button))->click();
        QVERIFY2(since_close.isValid(), qPrintable(u"ended after %1 ms without the close"_s.arg(whole.elapsed())));
        const qint64 to_close = since_close.elapsed();
        // Half the shortest limit of the runs that hang (the listing's 10 s): a run left to its limit
        // would take twice as long.
        QVERIFY2(to_close < 5000 * testplatform::kSlowStart, qPrintable(QString::number(to_close)));
        // Hidden only by a close that went through, which ends the event loop as at any other time.
        QVERIFY(!app.root->isVisible());
        QVERIFY(!app.operation_running());
        QVERIFY(f.dialogs().shown.isEmpty() || f.dialogs().shown.last().kind != BoxKind::Information);
        for (const qint64 pid : f.adb().pids())
            QVERIFY(!testplatform::process_running(pid));
        QCOMPARE(testfiles::tree(folder.path()), QStringList());
        QCOMPARE(testfiles::contents(f.work_dir() + u"/config.json"_s), QByteArray(R"({"last_ip": "10.0.0.9"})"));
        // Only the question of the uninstall and the chooser of the backup came before the close.
        for (const auto &shown : f.dialogs().shown)
            QVERIFY(shown.kind == BoxKind::Question || shown.kind == BoxKind::ChooseFolder);
        // Nothing ran after the cancelled run.
        QCOMPARE(f.adb().calls().last().mid(0, hanging.size()), hanging);
    }

    // While the screen is asked for permission the connect button reads "取消", and it is the one
    // control that takes a click: the wait ends at once, with no box, and the tool is not connected.
    // Elsewhere during the wait a click still starts nothing.
    void stopping_the_permission_wait()
    {
        AppFixture f;
        auto &app = f.app();
        app.ip_entry->setText(u"10.0.0.4"_s);
        f.adb().on({u"connect"_s, u"10.0.0.4"_s}).out(u"failed to authenticate to 10.0.0.4:5555\n"_s);
        f.adb().on({u"-s"_s, u"10.0.0.4:5555"_s, u"get-state"_s})
            .err(u"error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                 "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on "
                 "your device.\n"_s);
        QPushButton *connect = f.button("connect_btn");
        QString text_during;
        QElapsedTimer since_press;
        int pauses = 0;
        // The wait's second pause: the clicks come while it waits for the next poll.
        app.wait_pause = [&, step = app.wait_pause](int ms) {
            step(ms);
            if (++pauses != 2)
                return;
            text_during = connect->text();
            QTest::mouseClick(f.button("uninstall_refresh_btn"), Qt::LeftButton);
            since_press.start();
            QTest::mouseClick(connect, Qt::LeftButton);
        };
        QTest::mouseClick(connect, Qt::LeftButton);
        QCOMPARE(pauses, 2);
        QVERIFY(since_press.isValid());
        // Within the poll's own limit (5 s).
        QVERIFY2(since_press.elapsed() < 4000 * testplatform::kSlowStart, qPrintable(QString::number(since_press.elapsed())));
        QCOMPARE(text_during, u"取消"_s);
        QCOMPARE(connect->text(), u"连接"_s);
        QVERIFY(f.dialogs().shown.isEmpty());
        QCOMPARE(app.status_var, u"未连接"_s);
        QVERIFY(!app.disconnect_btn->isEnabled());
        QVERIFY(!app.operation_running());
        QVERIFY(app.device_serial.isEmpty());
        for (const QStringList &call : f.adb().calls())
            QVERIFY2(call.mid(0, 3) != QStringList({u"shell"_s, u"pm"_s, u"list"_s}), qPrintable(call.join(u' ')));
        // The button connects again afterwards.
        f.adb().clear_calls();
        f.adb().clear_rules();
        f.adb().on({u"connect"_s, u"10.0.0.4"_s}).out(u"connected to 10.0.0.4:5555\n"_s);
        f.adb().otherwise().out(u"device\n"_s);
        QTest::mouseClick(connect, Qt::LeftButton);
        QVERIFY(f.adb().calls().contains(QStringList{u"connect"_s, u"10.0.0.4"_s}));
        QCOMPARE(app.status_var, u"已连接"_s);
    }

    // Typing in the entry above a list shows only the rows whose name or package holds the text, at
    // once among 312; the selection of hidden rows stays and still counts, for the counts and for the
    // operation; Esc clears the filter.
    void filter_finds_among_many()
    {
        AppFixture f;
        auto &app = f.app();
        InstalledApps apps;
        for (int i = 0; i < 312; ++i) {
            // Every 26th is a video app: 12 of them.
            const QString label = i % 26 == 3 ? u"腾讯视频 %1"_s.arg(i) : u"App %1"_s.arg(i);
            apps.append({u"com.example.app%1"_s.arg(i, 3, 10, QLatin1Char('0')), label});
        }
        app.installed_apps_info = apps;
        app.update_listboxes();
        app.notebook->setCurrentIndex(2);
        QListWidget *list = app.backup_listbox;
        auto *filter = child<QLineEdit>(app.root, "backup_filter");
        auto *counts = child<QLabel>(app.root, "backup_counts");
        QVERIFY(filter && counts);
        QCOMPARE(filter->placeholderText(), u"搜索应用名称或包名"_s);
        QCOMPARE(counts->text(), u"显示 312/312，已选 0"_s);
        auto shown_rows = [&] {
            QList<int> rows;
            for (int i = 0; i < list->count(); ++i) {
                if (!list->isRowHidden(i))
                    rows.append(i);
            }
            return rows;
        };

        filter->setFocus();
        type_into(filter, u"视频"_s);
        QCOMPARE(shown_rows().size(), 12);
        QCOMPARE(counts->text(), u"显示 12/312，已选 0"_s);
        // Three of them selected by clicks on their rows.
        const QList<int> videos = shown_rows();
        QTest::qWait(0);
        AppFixture::click_rows(list, {videos.at(0), videos.at(1), videos.at(5)});
        QCOMPARE(counts->text(), u"显示 12/312，已选 3"_s);

        // A package's part, in another letter case: one row; the three stay selected, hidden.
        filter->clear();
        QTest::keyClicks(filter, u"APP030"_s);
        QCOMPARE(shown_rows(), QList<int>{30});
        QCOMPARE(counts->text(), u"显示 1/312，已选 3"_s);
        AppFixture::click_rows(list, {30});
        QCOMPARE(counts->text(), u"显示 1/312，已选 4"_s);
        QCOMPARE(app.get_selected_packages(list),
                 QStringList({u"com.example.app003"_s, u"com.example.app029"_s, u"com.example.app030"_s,
                              u"com.example.app133"_s}));

        // Esc brings every row back, the four still selected.
        QTest::keyClick(filter, Qt::Key_Escape);
        QCOMPARE(filter->text(), QString());
        QCOMPARE(shown_rows().size(), 312);
        QCOMPARE(counts->text(), u"显示 312/312，已选 4"_s);

        // Refilled lists keep the filter; the other list has its own.
        type_into(filter, u"腾讯"_s);
        app.update_listboxes();
        QCOMPARE(shown_rows().size(), 12);
        QCOMPARE(counts->text(), u"显示 12/312，已选 0"_s);
        QCOMPARE(child<QLabel>(app.root, "uninstall_counts")->text(), u"显示 312/312，已选 0"_s);
        app.set_connected_state(false);
        QCOMPARE(counts->text(), u"显示 0/0，已选 0"_s);
    }

    // The lists get a vertical scroll bar once their rows do not fit.
    void scroll_bar_when_the_rows_overflow()
    {
        AppFixture f;
        auto &app = f.app();
        app.notebook->setCurrentIndex(1);
        app.installed_apps_info = sample_apps(3);
        app.update_listboxes();
        QTest::qWait(0);
        QVERIFY(!app.uninstall_listbox->verticalScrollBar()->isVisible());
        app.installed_apps_info = sample_apps(300);
        app.update_listboxes();
        QTRY_VERIFY(app.uninstall_listbox->verticalScrollBar()->isVisible());
        QCOMPARE(app.uninstall_listbox->verticalScrollBar()->value(), 0);
        QVERIFY(!app.uninstall_listbox->horizontalScrollBar()->isVisible());
        app.notebook->setCurrentIndex(2);
        QTRY_VERIFY(app.backup_listbox->verticalScrollBar()->isVisible());
    }

    // Ctrl+A selects every shown row (and no hidden one); Shift+click selects the shown rows from the
    // row clicked last; a click on a selected row still deselects it.
    void select_all_and_ranges()
    {
        AppFixture f;
        // Plain names, not a structured binding: clang 14 lets no lambda capture one.
        const UninstallTab tab = show_uninstall_tab(f.app(), 20);
        QListWidget *const list = tab.list;
        QLineEdit *const filter = tab.filter;
        QLabel *const counts = tab.counts;

        // "App 1", "App 10" ... "App 19": eleven rows.
        QTest::keyClicks(filter, u"app 1"_s);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(counts->text(), u"显示 11/20，已选 11"_s);
        QVERIFY(!list->item(2)->isSelected());
        filter->clear();
        QCOMPARE(counts->text(), u"显示 20/20，已选 11"_s);
        list->clearSelection();

        // Rows 3 to 7, then 12 back to 9: each range from the row clicked before.
        auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(list->item(row)).center());
        };
        click(3);
        click(7, Qt::ShiftModifier);
        QCOMPARE(ops_selected(list), QList<int>({3, 4, 5, 6, 7}));
        // A click on a selected row deselects it, and ranges leave the rows outside them as they were.
        click(5);
        QCOMPARE(ops_selected(list), QList<int>({3, 4, 6, 7}));
        click(9);
        click(1, Qt::ShiftModifier);
        QCOMPARE(ops_selected(list), QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // Under a filter a range takes only the shown rows between.
        list->clearSelection();
        QTest::keyClicks(filter, u"app 1"_s); // rows 1 and 10 to 19
        click(1);
        click(12, Qt::ShiftModifier);
        QCOMPARE(ops_selected(list), QList<int>({1, 10, 11, 12}));
        QCOMPARE(counts->text(), u"显示 11/20，已选 4"_s);
    }

    // While an operation runs, the filter and the lists' scrolling still answer, and nothing else
    // does: a click on a row changes no selection. The refill at the end keeps the filter.
    void finding_and_scrolling_during_an_operation()
    {
        AppFixture f;
        QStringList listing;
        for (int i = 0; i < 40; ++i)
            listing.append(u"package:com.example.app%1"_s.arg(i, 3, 10, QLatin1Char('0')));
        f.adb().on(korvantis::listing_args()).out(listing.join(u'\n') + u'\n').delay(700);
        auto &app = f.app();
        // Plain names, not a structured binding: clang 14 lets no lambda capture one.
        const UninstallTab tab = show_uninstall_tab(app, 40);
        QListWidget *const list = tab.list;
        QLineEdit *const filter = tab.filter;
        QLabel *const counts = tab.counts;

        bool poked = false;
        int scrolled_to = 0;
        QList<int> selected_during{-1};
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (f.adb().calls().isEmpty())
                return;
            poll.stop();
            poked = app.operation_running();
            const QPoint at = list->viewport()->rect().center();
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -480), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->viewport(), &wheel);
            scrolled_to = list->verticalScrollBar()->value();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(35)).center());
            selected_during = ops_selected(list);
            QTest::mouseClick(filter, Qt::LeftButton);
            QTest::keyClicks(filter, u"APP03"_s);
        });
        poll.start(20);
        f.button("uninstall_refresh_btn")->click();
        QVERIFY(poked);
        QCOMPARE(filter->text(), u"APP03"_s);
        QVERIFY(scrolled_to > 0);
        QCOMPARE(selected_during, QList<int>());
        // The refill: 40 rows named by their packages, of which "app030" to "app039" show.
        QCOMPARE(list->count(), 40);
        QCOMPARE(counts->text(), u"显示 10/40，已选 0"_s);
    }

    // Screen readers name each entry by its label and each list by its tab.
    void accessible_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        QTest::newRow("address") << u"ip_entry"_s << u"智慧屏IP"_s;
        QTest::newRow("apk path") << u"apk_path_entry"_s << u"APK路径"_s;
        QTest::newRow("remote path") << u"remote_path_entry"_s << u"远程路径"_s;
        QTest::newRow("uninstall list") << u"uninstall_listbox"_s << u"卸载应用"_s;
        QTest::newRow("backup list") << u"backup_listbox"_s << u"APK备份"_s;
    }
    void accessible_names()
    {
        QFETCH(QString, name);
        QFETCH(QString, accessible);
        AppFixture f;
        QWidget *widget = f.app().root->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), accessible);
    }

    void name_from_label_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("name");
        QTest::newRow("ascii colon") << u"智慧屏IP:"_s << u"智慧屏IP"_s;
        QTest::newRow("full-width colon") << u"远程路径："_s << u"远程路径"_s;
        QTest::newRow("no colon") << u"APK路径"_s << u"APK路径"_s;
        QTest::newRow("only the last one") << u"a::"_s << u"a:"_s;
        QTest::newRow("inner colon kept") << u"a:b"_s << u"a:b"_s;
        QTest::newRow("colon alone") << u":"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }
    void name_from_label()
    {
        QFETCH(QString, label);
        QFETCH(QString, name);
        QCOMPARE(korvantis::name_from_label(label), name);
    }

    // A file dropped from the file manager: only one local APK is taken, into the APK entry, and the
    // first tab is shown; nothing is installed.
    void dropping_a_file_data()
    {
        QTest::addColumn<int>("tab");        // shown before the drop
        QTest::addColumn<QString>("target"); // objectName of the widget under the drop; "" the window
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("url");    // a URL that is not a local file, else ""
        QTest::addColumn<QString>("text");   // plain text the drag carries, else ""
        QTest::addColumn<bool>("taken");
        QTest::newRow("apk on the window") << 2 << QString() << QStringList{u"tv.apk"_s} << QString() << QString()
                                           << true;
        QTest::newRow("set of apks on the window")
            << 2 << QString() << QStringList{u"com.s.apks"_s} << QString() << QString() << true;
        QTest::newRow("upper-case apk on a list")
            << 1 << u"uninstall_listbox"_s << QStringList{u"TV.APK"_s} << QString() << QString() << true;
        // The entry would take the file's address as text.
        QTest::newRow("apk on the address entry, with text")
            << 0 << u"ip_entry"_s << QStringList{u"my tv.apk"_s} << QString() << u"file:///x/my%20tv.apk"_s << true;
        QTest::newRow("another kind of file") << 2 << QString() << QStringList{u"notes.txt"_s} << QString()
                                              << QString() << false;
        QTest::newRow("another kind of file on the APK entry, with text")
            << 0 << u"apk_path_entry"_s << QStringList{u"notes.txt"_s} << QString() << u"notes.txt"_s << false;
        QTest::newRow("two apks") << 1 << u"backup_listbox"_s << QStringList{u"a.apk"_s, u"b.apk"_s} << QString()
                                  << QString() << false;
        QTest::newRow("web address") << 2 << QString() << QStringList() << u"https://example.com/tv.apk"_s
                                     << u"https://example.com/tv.apk"_s << false;
        QTest::newRow("plain text on the address entry")
            << 0 << u"ip_entry"_s << QStringList() << QString() << u"/x/tv.apk"_s << false;
    }
    void dropping_a_file()
    {
        QFETCH(int, tab);
        QFETCH(QString, target);
        QFETCH(QStringList, files);
        QFETCH(QString, url);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (const QString &name : files) {
            testfiles::write_file(dir.filePath(name), "PK\x03\x04");
            urls.append(QUrl::fromLocalFile(dir.filePath(name)));
        }
        if (!url.isEmpty())
            urls.append(QUrl(url));
        AppFixture f;
        auto &app = f.app();
        app.ip_entry->setText(u"10.0.0.9"_s);
        app.apk_path_entry->setText(u"typed"_s);
        app.notebook->setCurrentIndex(tab);
        QWidget *widget = widget_named(app.root, target);
        QVERIFY(widget);

        const DropOutcome outcome = drag_and_drop(widget, urls, text);

        QCOMPARE(outcome.entered, taken);
        QCOMPARE(outcome.dropped, taken);
        QCOMPARE(app.ip_entry->text(), u"10.0.0.9"_s);
        if (taken) {
            QCOMPARE(outcome.action, Qt::CopyAction);
            QCOMPARE(app.apk_path_entry->text(), QDir::toNativeSeparators(dir.filePath(files.at(0))));
            QCOMPARE(app.notebook->currentIndex(), 0);
        } else {
            QCOMPARE(app.apk_path_entry->text(), u"typed"_s);
            QCOMPARE(app.notebook->currentIndex(), tab);
        }
        QVERIFY(f.commands.isEmpty());
        QVERIFY(f.dialogs().shown.isEmpty());
    }

    // Enter in the address entry connects, in the APK entry installs, as their buttons do.
    void enter_in_an_entry_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<QString>("operation");
        QTest::newRow("address, Return") << u"ip_entry"_s << Qt::Key_Return << Qt::KeyboardModifiers() << u"connect"_s;
        QTest::newRow("address, keypad Enter")
            << u"ip_entry"_s << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << u"connect"_s;
        QTest::newRow("apk path, Return") << u"apk_path_entry"_s << Qt::Key_Return << Qt::KeyboardModifiers()
                                          << u"install"_s;
        QTest::newRow("apk path, keypad Enter")
            << u"apk_path_entry"_s << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier) << u"install"_s;
        QTest::newRow("remote path starts nothing")
            << u"remote_path_entry"_s << Qt::Key_Return << Qt::KeyboardModifiers() << QString();
    }
    void enter_in_an_entry()
    {
        QFETCH(QString, entry);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(QString, operation);
        QTemporaryDir dir;
        const QString apk = dir.filePath(u"tv.apk"_s);
        testfiles::write_file(apk, "PK\x03\x04");
        AppFixture f;
        f.adb().on({u"connect"_s, u"10.0.0.9"_s}).out(u"failed to connect to '10.0.0.9:5555'\n"_s);
        f.adb().on({u"install"_s, u"-r"_s, apk}).out(u"Success\n"_s);
        auto &app = f.app();
        app.ip_entry->setText(u" 10.0.0.9 "_s);
        app.apk_path_entry->setText(apk);

        QTest::keyClick(app.root->findChild<QLineEdit *>(entry), key, modifiers);

        QList<AppFixture::Command> commands;
        QStringList titles;
        if (operation == u"connect"_s) {
            commands = {{{u"start-server"_s}, 20}, {{u"disconnect"_s}, 3}, {{u"connect"_s, u"10.0.0.9"_s}, 20}};
            titles = {u"❌ 连接失败"_s};
        } else if (operation == u"install"_s) {
            commands = {{{u"install"_s, u"-r"_s, apk}, 120}, {korvantis::listing_args(), 10}};
            titles = {u"成功"_s};
        }
        QCOMPARE(f.commands, commands);
        QStringList shown;
        for (const auto &box : f.dialogs().shown)
            shown.append(box.title);
        QCOMPARE(shown, titles);
    }

    // While an operation waits for adb, no other start gets through by any route: not a click made by
    // a program, not the "press" of a screen reader, not a key, not a drop. The running one ends with
    // its own data, and nothing tells of the refused start.
    void nothing_starts_inside_an_operation_data()
    {
        QTest::addColumn<Poke>("poke");
        QTest::addColumn<QString>("target");
        for (const char *name : {"connect_btn", "disconnect_btn", "guide_btn", "browse_apk_btn", "install_btn",
                                 "push_btn", "uninstall_refresh_btn", "uninstall_btn", "backup_refresh_btn",
                                 "backup_btn"})
            QTest::addRow("click %s", name) << Poke::Click << QString::fromLatin1(name);
        for (const char *name : {"uninstall_refresh_btn", "backup_refresh_btn", "install_btn", "connect_btn"})
            QTest::addRow("press %s", name) << Poke::AccessiblePress << QString::fromLatin1(name);
        QTest::newRow("Enter in the address") << Poke::EnterKey << u"ip_entry"_s;
        QTest::newRow("Enter in the apk path") << Poke::EnterKey << u"apk_path_entry"_s;
        QTest::newRow("apk dropped on the window") << Poke::Drop << QString();
        QTest::newRow("apk dropped on the list") << Poke::Drop << u"uninstall_listbox"_s;
    }
    void nothing_starts_inside_an_operation()
    {
        QFETCH(Poke, poke);
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString apk = dir.filePath(u"other.apk"_s);
        testfiles::write_file(apk, "PK\x03\x04");
        AppFixture f;
        f.adb().on(korvantis::listing_args()).out(u"package:com.example.a\n"_s).delay(300);
        f.adb().on({u"shell"_s, u"dumpsys"_s, u"package"_s, u"*"_s}).out(u"  nonLocalizedLabel=A\n"_s);
        auto &app = f.app();
        // Every operation would show itself: run adb, open a box or a chooser, or open the guide.
        app.installed_apps_info = sample_apps(2);
        app.update_listboxes();
        app.set_connected_state(true);
        app.ip_entry->setText(u"10.0.0.9"_s);
        app.apk_path_entry->setText(apk);
        app.notebook->setCurrentIndex(1);
        QWidget *widget = widget_named(app.root, target);
        QVERIFY(widget);

        bool poked = false;
        bool while_running = false;
        bool drop_taken = false;
        QString status_before;
        QString status_after;
        auto record = app.command_observer;
        app.command_observer = [&, record](const QStringList &args, int timeout) {
            record(args, timeout);
            if (f.commands.size() != 1)
                return;
            // Fired from the event loop that runs while the listing's adb works.
            QTimer::singleShot(0, app.root, [&] {
                while_running = app.operation_running();
                status_before = app.status_var;
                switch (poke) {
                case Poke::Click:
                    qobject_cast<QPushButton *>(widget)->click();
                    break;
                case Poke::AccessiblePress: {
                    QSignalSpy clicked(qobject_cast<QPushButton *>(widget), &QPushButton::clicked);
                    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
                    QVERIFY(iface && iface->actionInterface());
                    iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
                    // The press clicks a moment later; waiting here keeps that inside the listing.
                    QVERIFY(clicked.wait(10'000));
                    break;
                }
                case Poke::EnterKey:
                    QTest::keyClick(widget, Qt::Key_Return);
                    break;
                case Poke::Drop:
                    drop_taken = drag_and_drop(widget, {QUrl::fromLocalFile(apk)}).dropped;
                    break;
                }
                status_after = app.status_var;
                poked = true;
            });
        };

        f.button("uninstall_refresh_btn")->click();

        // A poke that never came means the listing ended without waiting: say how it ended.
        QString boxes;
        for (const auto &box : f.dialogs().shown)
            boxes += box.title + u": "_s + box.text + u"; "_s;
        QVERIFY2(poked, qPrintable(u"adb %1, calls %2, boxes %3"_s.arg(app.adb_path).arg(f.adb().calls().size()).arg(boxes)));
        QVERIFY(while_running);
        QVERIFY(!app.operation_running());
        QCOMPARE(status_after, status_before);
        QVERIFY(!drop_taken);
        QCOMPARE(f.adb().calls(), QList<QStringList>({korvantis::listing_args(),
                                                      apk_files_command(1).args,
                                                      {u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.example.a"_s}}));
        QVERIFY(f.dialogs().shown.isEmpty());
        for (QWidget *window : QApplication::topLevelWidgets())
            QVERIFY2(window == app.root || !window->isVisible(), qPrintable(window->objectName()));
        QCOMPARE(AppFixture::rows(app.uninstall_listbox), QStringList{u"A (com.example.a)"_s});
        QCOMPARE(app.apk_path_entry->text(), apk);
        QCOMPARE(app.notebook->currentIndex(), 1);
        QCOMPARE(app.status_var, u"已连接"_s);
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
