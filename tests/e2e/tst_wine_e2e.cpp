// The Windows tool as a user has it: this program runs from the unpacked ZIP's folder, beside
// korvantis.exe, with the package's DLLs, Qt plugins and adb.exe only, and drives the real application
// object in a real window against a simulated screen that asks for permission. scripts/wine-e2e.sh
// starts the screen and hands over where it listens and a folder of files (KORVANTIS_WINE_E2E_SCREEN,
// KORVANTIS_WINE_E2E_FILES). The steps build on each other and run in this order.

#include "app/application.h"
#include "bridge/first_connect.h"
#include "scripted_dialogs.h"
#include "test_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using testfiles::contents;
using testfiles::write_file;

namespace {

// The screen's apps (scripts/wine-e2e.sh writes them into its apps file), by the names their APK files
// give; the dumps have no label line, so every name comes from an APK read through adb.exe.
const QStringList kRows = {u"Appium Settings (io.appium.settings)"_s,
                           u"CompactEntries (com.ibotpeaches.compactentries)"_s,
                           u"JavaActivity (org.example.kotlin.mixed)"_s};
const QStringList kApkFiles = {u"io.appium.settings-8.0.10.apk"_s, u"compact-entries.apk"_s, u"kotlin-mixed.apk"_s};
const QStringList kPackages = {u"io.appium.settings"_s, u"com.ibotpeaches.compactentries"_s,
                               u"org.example.kotlin.mixed"_s};
// Made by the simulator, with a Chinese label and a Chinese file name.
const QString kInstallApk = u"新应用 安装包.apk"_s;
const QString kInstalledRow = u"新应用 (com.kv.wine.install)"_s;

QStringList rows(QListWidget *list)
{
    QStringList r;
    for (int i = 0; i < list->count(); ++i)
        r.append(list->item(i)->text());
    return r;
}

void select(QListWidget *list, const QStringList &texts)
{
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(texts.contains(list->item(i)->text()));
}

} // namespace

class TestWineEndToEnd : public QObject
{
    Q_OBJECT

    QString screen_ = qEnvironmentVariable("KORVANTIS_WINE_E2E_SCREEN");
    QString files_ = qEnvironmentVariable("KORVANTIS_WINE_E2E_FILES");
    QTemporaryDir work_;
    QString old_cwd_;
    ScriptedDialogs *dialogs_ = nullptr;
    std::unique_ptr<Application> app_;
    QStringList statuses_;
    int connects_ = 0;

    QPushButton *button(const char *name) { return app_->root->findChild<QPushButton *>(QLatin1StringView(name)); }
    QString file(const QString &name) const { return QDir(files_).filePath(name); }
    QString own_adb() const { return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + u"/adb.exe"_s); }

    // The boxes shown since `from` that are not information boxes, as "title: text".
    QStringList complaints(qsizetype from) const
    {
        QStringList c;
        for (qsizetype i = from; i < dialogs_->shown.size(); ++i) {
            const auto &box = dialogs_->shown.at(i);
            if (box.kind == BoxKind::Error || box.kind == BoxKind::Warning)
                c.append(box.title + u": "_s + box.text);
        }
        return c;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!screen_.isEmpty() && QDir(files_).exists(),
                 "run by scripts/wine-e2e.sh, which sets KORVANTIS_WINE_E2E_SCREEN and KORVANTIS_WINE_E2E_FILES");
        old_cwd_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work_.path()));
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        app_ = std::make_unique<Application>(std::move(dialogs));
        app_->name_cache_path = work_.filePath(u"cache/app-names.json"_s);
        app_->command_observer = [this](const QStringList &args, int) {
            statuses_.append(app_->status_var);
            connects_ += args.contains(u"connect"_s);
        };
        app_->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app_->root));
    }

    void cleanupTestCase()
    {
        app_.reset();
        if (!old_cwd_.isEmpty())
            QDir::setCurrent(old_cwd_);
    }

    // The tool runs the adb.exe of its own folder: the package's.
    void runs_its_own_adb() { QCOMPARE(app_->adb_path, own_adb()); }

    // The first connect to a screen that asks for permission: one press; the status line asks for it
    // with the fingerprint of the key that adb.exe made in %USERPROFILE%\.android; the screen allows it
    // while the tool waits, and the apps are listed by the names in their APK files.
    void first_connect_waits_for_permission()
    {
        app_->ip_entry->setText(screen_);
        QTest::mouseClick(button("connect_btn"), Qt::LeftButton);
        QCOMPARE(complaints(0), QStringList());
        QCOMPARE(app_->status_var, u"已连接"_s);
        QVERIFY(app_->disconnect_btn->isEnabled());
        QCOMPARE(connects_, 1);

        QFile pub(qEnvironmentVariable("USERPROFILE") + u"\\.android\\adbkey.pub"_s);
        QVERIFY2(pub.open(QIODevice::ReadOnly), qPrintable(pub.fileName()));
        const QString fingerprint = korvantis::adb_key_fingerprint(pub.readAll()).value_or(QString());
        QVERIFY(!fingerprint.isEmpty());
        // Under Wine the first check of the wait may start after its first second has gone.
        const bool asked = std::any_of(statuses_.cbegin(), statuses_.cend(), [&](const QString &status) {
            for (int left = 60; left > 0; --left) {
                if (status == korvantis::permission_wait_status(left, fingerprint))
                    return true;
            }
            return false;
        });
        QVERIFY2(asked, qPrintable(statuses_.join(u'\n')));

        QCOMPARE(rows(app_->uninstall_listbox), kRows);
        QCOMPARE(rows(app_->backup_listbox), kRows);
    }

    // An APK with a Chinese file name, from the file chooser; the list then shows the new app by the
    // name in its APK.
    void install_apk_with_a_chinese_name()
    {
        const qsizetype before = dialogs_->shown.size();
        dialogs_->files = {file(kInstallApk)};
        QTest::mouseClick(button("browse_apk_btn"), Qt::LeftButton);
        QCOMPARE(app_->apk_path_entry->text(), file(kInstallApk));
        QTest::mouseClick(button("install_btn"), Qt::LeftButton);
        QCOMPARE(complaints(before), QStringList());
        QCOMPARE(dialogs_->shown.last().text, u"APK安装成功！"_s);
        QCOMPARE(app_->status_var, u"安装完成"_s);
        QVERIFY2(rows(app_->uninstall_listbox).contains(kInstalledRow), qPrintable(rows(app_->uninstall_listbox).join(u'\n')));
    }

    // The app the user installed goes again.
    void uninstall_the_users_own_app()
    {
        const qsizetype before = dialogs_->shown.size();
        select(app_->uninstall_listbox, {kInstalledRow});
        dialogs_->answers = {true};
        QTest::mouseClick(button("uninstall_btn"), Qt::LeftButton);
        QCOMPARE(complaints(before), QStringList());
        QCOMPARE(dialogs_->shown.last().text, u"卸载完成，成功 1/1 个"_s);
        QCOMPARE(rows(app_->uninstall_listbox), kRows);
    }

    // A file with a Chinese name and every byte a text mode would touch; read back from the screen through
    // adb.exe's exec-out, byte for byte.
    void push_a_file_with_a_chinese_name()
    {
        const qsizetype before = dialogs_->shown.size();
        const QString local = work_.filePath(u"照片 一.bin"_s);
        QByteArray content("line\r\nnext\nnul\0ctrl-z\x1a end\r", 25);
        for (int i = 0; i < 70000; ++i)
            content += char(i * 7 % 256);
        QVERIFY(write_file(local, content));
        app_->remote_path_entry->setText(u"/sdcard/"_s);
        dialogs_->files = {QDir::toNativeSeparators(local)};
        QTest::mouseClick(button("push_btn"), Qt::LeftButton);
        QCOMPARE(complaints(before), QStringList());
        QCOMPARE(dialogs_->shown.last().text, u"文件已推送到：/sdcard/"_s);
        QCOMPARE(app_->status_var, u"推送完成"_s);

        QProcess adb;
        adb.start(own_adb(), {u"-s"_s, screen_, u"exec-out"_s, u"cat '/sdcard/照片 一.bin'"_s});
        QVERIFY(adb.waitForFinished(60'000));
        QCOMPARE(adb.readAllStandardOutput(), content);
    }

    // Backups of the screen's APKs, byte-equal to the files the screen serves.
    void backup_is_byte_equal()
    {
        const qsizetype before = dialogs_->shown.size();
        const QString folder = work_.filePath(u"备份 文件夹"_s);
        QVERIFY(QDir().mkpath(folder));
        select(app_->backup_listbox, kRows);
        dialogs_->folders = {QDir::toNativeSeparators(folder)};
        QTest::mouseClick(button("backup_btn"), Qt::LeftButton);
        QCOMPARE(complaints(before), QStringList());
        QVERIFY2(dialogs_->shown.last().text.startsWith(u"成功备份 3/3 个APK"_s), qPrintable(dialogs_->shown.last().text));
        for (qsizetype i = 0; i < kPackages.size(); ++i) {
            const QByteArray backup = contents(folder + u'/' + kPackages.at(i) + u".apk"_s);
            QVERIFY2(!backup.isEmpty(), qPrintable(kPackages.at(i)));
            QVERIFY2(backup == contents(file(kApkFiles.at(i))), qPrintable(kPackages.at(i)));
        }
    }

    // Pairing through the package's adb.exe 34.0.5: "配对" opens the window (its `adb version` can pair),
    // and a pairing with a closed port ends in the box that says so, adb's words after it. adb.exe read the
    // code from its standard input: without it, it says "No pairing code provided" instead.
    void pairing_reads_the_code_from_standard_input()
    {
        const qsizetype before = dialogs_->shown.size();
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const QString address = u"127.0.0.1:%1"_s.arg(closed.serverPort());
        closed.close();
        QTest::mouseClick(button("pair_btn"), Qt::LeftButton);
        QCOMPARE(complaints(before), QStringList());
        QWidget *window = app_->root->findChild<QWidget *>(u"pair_window"_s);
        QVERIFY(window && window->isVisible());
        app_->pair_address_entry->setText(address);
        app_->pair_code_entry->setText(u"482913"_s);
        QTest::mouseClick(window->findChild<QPushButton *>(u"pair_start_btn"_s), Qt::LeftButton);
        QCOMPARE(dialogs_->shown.size(), before + 1);
        const auto &box = dialogs_->shown.last();
        QCOMPARE(box.title, u"❌ 配对失败"_s);
        QVERIFY2(box.text.contains(u"配对端口已关闭"_s), qPrintable(box.text));
        QVERIFY2(box.text.endsWith(u"error: protocol fault (couldn't read status message): Success"_s), qPrintable(box.text));
        // Still connected to the screen, which pairing left alone.
        QCOMPARE(app_->status_var, u"已连接"_s);
        QVERIFY(!app_->device_serial.isEmpty());
    }
};

QTEST_MAIN(TestWineEndToEnd)
#include "tst_wine_e2e.moc"
