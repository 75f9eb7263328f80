/*
 * Drives the real application window against one simulated screen served through adb. Each test
 * builds a fresh EndToEnd fixture from the screen description, connects by typing the address and
 * clicking the connect button, then clicks install, uninstall, backup, push, refresh or
 * disconnect. It checks the boxes that dialogs() recorded, the list rows and the status text.
 * Separate adb runs beside the tool show what the screen itself now holds. Answers, folders and
 * files for the tool's questions are queued in dialogs() before the click that asks them. The
 * checks follow each click directly, so each operation has finished when mouseClick returns.
 */
#include "e2e_fixture.h"

#include "apkbytes.h"
#include "apk/apk_set.h"
#include "app_fixture.h"
#include "set_files.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The screen of these tests (screen.json): user and system apps, Chinese and Latin labels, one without a label line, one with
// parentheses in its label, one made of split APKs.
QByteArray screen_apps()
{
    // A file that cannot be opened yields an empty array, and that array is handed to the fixture
    // unchanged.
    QFile file(QStringLiteral(KORVANTIS_E2E_SCREEN));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The six rows a connect lists, compared in this order with rows_without_levels of a list. The
// uninstall test also uses its size as the count before anything is removed.
const QStringList kRows = {u"Core [系统] (com.sim.tv.service.core)"_s, u"K歌 (TV版) (com.example.karaoke)"_s,
                           u"Music Box (com.example.musicbox)"_s, u"Split App (com.example.splitapp)"_s,
                           u"视频 (com.example.videoplayer)"_s, u"设置 [系统] (com.sim.tv.settings)"_s};

// Searches the whole widget tree under root by object name, so tests need no member for each
// button.
QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}

// Matching the whole trailing "(package)" keeps a label with its own parentheses apart from the
// package. For example, "K歌 (TV版) (com.example.karaoke)" matches only "com.example.karaoke".
// Returns -1 when no row matches.
int row_of(QListWidget *list, const QString &package)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().endsWith(u"("_s + package + u")"_s))
            return i;
    }
    return -1;
}

// Adds rows to the current selection without clearing it. Every package given must already be
// listed.
void select(QListWidget *list, const QStringList &packages)
{
    for (const QString &package : packages)
        list->item(row_of(list, package))->setSelected(true);
}

using testfiles::contents;
using testfiles::write_file;

using testfiles::set_parts;

// An APK that the simulated screen installs, made by the simulator itself (--make-apk).
QByteArray make_apk(EndToEnd &e, const QString &package, const QStringList &options)
{
    // The counter outlives each test, so every call in the process writes its own file:
    // made-1.apk, made-2.apk and so on.
    static int made = 0;
    const QString path = e.scratch(u"made-%1.apk"_s.arg(++made));
    QProcess sim;
    // The simulator binary comes from KORVANTIS_SIM_BIN; the options after the output path choose
    // label, split name and padding.
    sim.start(qEnvironmentVariable("KORVANTIS_SIM_BIN"), QStringList{u"--make-apk"_s, package, path} + options);
    // A run that has not finished within 30 s, or that exits non-zero, gives an empty array.
    // Callers check for that with isEmpty.
    if (!sim.waitForFinished(30'000) || sim.exitCode() != 0)
        return {};
    return contents(path);
}

// Every APK file of a package on the screen, pulled back with the test's own adb: file name and bytes.
QList<std::pair<QString, QByteArray>> screen_parts(EndToEnd &e, const QString &package)
{
    QList<std::pair<QString, QByteArray>> parts;
    QByteArray out;
    // Any result of run_adb other than QProcess::NotRunning returns an empty list, which then
    // fails the comparison with the expected parts.
    if (e.run_adb({u"-s"_s, e.address(), u"shell"_s, u"pm"_s, u"path"_s, package}, &out) != QProcess::NotRunning)
        return parts;
    for (const QByteArray &line : out.split('\n')) {
        // Each line of "pm path" has the form "package:<path>". Trimming also drops a trailing
        // carriage return, and the blank last line is skipped.
        const QString path = QString::fromUtf8(line).trimmed().remove(u"package:"_s);
        if (path.isEmpty())
            continue;
        const QString local = e.scratch(u"pulled-"_s + QFileInfo(path).fileName());
        // Removing the old copy first keeps an earlier pull of the same name from passing for this
        // one when this pull fails.
        QFile::remove(local);
        e.run_adb({u"-s"_s, e.address(), u"pull"_s, path, local});
        // Parts keep the order of the "pm path" lines, which is the order the expected list must
        // use.
        parts.append({QFileInfo(path).fileName(), contents(local)});
    }
    return parts;
}

} // namespace

// A macro rather than a function, because QVERIFY2 must return from the test slot itself when the
// fixture is not ready.
#define START(e)                                                                                              \
    EndToEnd e(screen_apps());                                                                                        \
    QVERIFY2(e.ready(), qPrintable(e.error()))

class TestEndToEnd : public QObject
{
    Q_OBJECT

    // Connects through the window, as a user would; leaves the boxes of the connect in dialogs().shown.
    bool connect(EndToEnd &e, const QString &address)
    {
        e.app().ip_entry->setText(address);
        QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
        // Success is judged only by the kind of the last box, so a caller that expects exactly one
        // box checks the count itself.
        return !e.dialogs().shown.isEmpty() && e.dialogs().shown.last().kind == BoxKind::Information;
    }

private slots:
    // The first connect starts the adb server (35.0.2's takes over 3 s here) and still succeeds.
    void connect_lists_the_screen()
    {
        START(e);
        // No adb server runs before this first connect, so the connect itself must start one.
        QVERIFY(!e.adb_server_running());
        // Two ASCII spaces before and an ideographic space (U+3000) after the address. The tool
        // must trim both kinds, since the box then shows the bare address.
        QVERIFY(connect(e, u"  "_s + e.address() + u"\u3000"_s));
        QCOMPARE(e.dialogs().shown.size(), 1);
        QCOMPARE(e.dialogs().shown[0].title, u"✅ 连接成功"_s);
        // The address with its typed port, and no other.
        QCOMPARE(e.dialogs().shown[0].text, u"已连接到智慧屏："_s + e.address());
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRows);
        QCOMPARE(AppFixture::rows_without_levels(e.app().backup_listbox), kRows);
        QVERIFY(e.app().disconnect_btn->isEnabled());
        QCOMPARE(e.app().status_var, u"已连接"_s);
        // The tool stores the connected address in config.json in the working directory, byte for
        // byte in this form.
        QCOMPARE(contents(u"config.json"_s), "{\"last_ip\": \"" + e.address().toUtf8() + "\"}");

        // A second connect drops the connection and makes it again.
        QVERIFY(connect(e, e.address()));
        QCOMPARE(e.dialogs().shown.size(), 2);
        QCOMPARE(e.dialogs().shown[1].title, u"✅ 连接成功"_s);
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRows);

        // Refresh asks the screen again.
        e.app().uninstall_listbox->clear();
        QTest::mouseClick(button(e, "uninstall_refresh_btn"), Qt::LeftButton);
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRows);
        QCOMPARE(e.dialogs().shown.size(), 2);
    }

    void connect_where_nothing_listens()
    {
        START(e);
        // A port nothing listens on, so adb reports a refused connection.
        const QString address = u"127.0.0.1:%1"_s.arg(EndToEnd::free_port());
        QVERIFY(!connect(e, address));
        QCOMPARE(e.dialogs().shown.size(), 1);
        QCOMPARE(e.dialogs().shown[0].kind, BoxKind::Error);
        QCOMPARE(e.dialogs().shown[0].title, u"❌ 连接失败"_s);
        // What the refusal means and what to do, then adb's own words.
        const QString text = e.dialogs().shown[0].text;
        QVERIFY2(text.startsWith(u"无法连接到 %1\n\n智慧屏拒绝了连接"_s.arg(address)), qPrintable(text));
        QVERIFY(text.contains(u"网络ADB调试"_s));
        // The box ends with adb's own message, quoting the address as typed.
        QVERIFY(text.endsWith(u"详细信息：\nfailed to connect to '%1': Connection refused"_s.arg(address)));
        QVERIFY(!e.app().disconnect_btn->isEnabled());
        QCOMPARE(e.app().status_var, u"未连接"_s);
    }

    void install_apk()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        // A space and Chinese characters in the file name check that the path reaches adb whole.
        const QString apk = e.scratch(u"新 应用.apk"_s);
        // The explicit length of 8 keeps the trailing NUL byte of the classes.dex content, which a
        // plain C string constructor would cut off.
        QVERIFY(write_file(apk, EndToEnd::zip_archive({{u"classes.dex"_s, QByteArray("dex\n035\0", 8)}})));
        e.app().apk_path_entry->setText(apk);
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), 2);
        QCOMPARE(e.dialogs().shown[1].title, u"成功"_s);
        QCOMPARE(e.dialogs().shown[1].text, u"APK安装成功！"_s);
        // The simulator names the first package it installs com.sim.installed1, and the tool's
        // reload after install must list it.
        QVERIFY(row_of(e.app().uninstall_listbox, u"com.sim.installed1"_s) >= 0);
        QCOMPARE(e.app().status_var, u"安装完成"_s);
    }

    void install_refused_by_the_screen()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        const QString apk = e.scratch(u"broken.apk"_s);
        // Content that is no zip archive, so the screen refuses it as no APK.
        QVERIFY(write_file(apk, "this is not an archive\n"));
        e.app().apk_path_entry->setText(apk);
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        // Two boxes: the connect's and the install's error.
        QCOMPARE(e.dialogs().shown.size(), 2);
        const auto &box = e.dialogs().shown[1];
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"安装失败"_s);
        // The client reports the screen's refusal on its error stream, with the path as given.
        QVERIFY2(box.text.startsWith(u"安装失败：adb: failed to install "_s + apk + u": Failure [INSTALL_PARSE_FAILED_NOT_APK"_s),
                 qPrintable(box.text));
        QCOMPARE(e.app().status_var, u"安装失败"_s);
    }

    void uninstall_data()
    {
        QTest::addColumn<QStringList>("packages");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QStringList>("gone");
        QTest::newRow("two user apps") << QStringList{u"com.example.musicbox"_s, u"com.example.karaoke"_s} << u"2/2"_s
                                       << QStringList{u"com.example.musicbox"_s, u"com.example.karaoke"_s};
        // A preinstalled app goes for this user only, and so leaves the listing too.
        QTest::newRow("a user app and a preinstalled one")
            << QStringList{u"com.example.videoplayer"_s, u"com.sim.tv.settings"_s} << u"2/2"_s
            << QStringList{u"com.example.videoplayer"_s, u"com.sim.tv.settings"_s};
    }
    void uninstall()
    {
        QFETCH(QStringList, packages);
        QFETCH(QString, count);
        QFETCH(QStringList, gone);
        START(e);
        QVERIFY(connect(e, e.address()));
        select(e.app().uninstall_listbox, packages);
        // One queued true answers the confirmation question with yes.
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        // The connect's box, the confirmation and the result box.
        QCOMPARE(e.dialogs().shown.size(), 3);
        QCOMPARE(e.dialogs().shown[1].title, u"确认"_s);
        QCOMPARE(e.dialogs().shown[2].title, u"完成"_s);
        QCOMPARE(e.dialogs().shown[2].text, u"卸载完成，成功 %1 个"_s.arg(count));
        // The reload after uninstalling drops exactly the removed rows. For example, 6 rows minus
        // 2 leaves 4.
        QCOMPARE(e.app().uninstall_listbox->count(), kRows.size() - gone.size());
        for (const QString &package : gone)
            QCOMPARE(row_of(e.app().uninstall_listbox, package), -1);
        QCOMPARE(e.app().status_var, u"卸载完成"_s);
    }

    void backup_three_packages()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        // A space and Chinese characters in the folder name check that the local destination
        // reaches adb whole.
        const QString folder = e.scratch(u"备份 folder"_s);
        QVERIFY(QDir().mkpath(folder));
        select(e.app().backup_listbox, {u"com.example.videoplayer"_s, u"com.example.musicbox"_s, u"com.sim.tv.settings"_s});
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), 3);
        QCOMPARE(e.dialogs().shown[2].title, u"备份完成"_s);
        QCOMPARE(e.dialogs().shown[2].text, u"成功备份 3/3 个APK\n保存路径："_s + folder);
        // Sizes as given in the screen description. apkBytes rebuilds the bytes the simulator
        // serves from package, file name and size.
        const QList<std::pair<QString, qint64>> expected = {
            {u"com.example.videoplayer"_s, 300000}, {u"com.example.musicbox"_s, 120000}, {u"com.sim.tv.settings"_s, 50000}};
        for (const auto &[package, size] : expected)
            QCOMPARE(contents(folder + u"/"_s + package + u".apk"_s), screensim::apkBytes(package, u"base.apk"_s, size));
        // Nothing but the three backups is left in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
    }

    // An app made of split APKs answers the path query with one line per file: each is copied, and the
    // set of them kept as one file beside the backup of an app stored as one file.
    void backup_of_a_split_app()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        const QString folder = e.scratch(u"out"_s);
        QVERIFY(QDir().mkpath(folder));
        select(e.app().backup_listbox, {u"com.example.splitapp"_s, u"com.example.karaoke"_s});
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 2/2 个APK\n保存路径："_s + folder);
        // A one-file app is saved as <package>.apk and a split app as <package>.apks, with nothing
        // else in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList({u"com.example.karaoke.apk"_s, u"com.example.splitapp.apks"_s}));
        QCOMPARE(contents(folder + u"/com.example.karaoke.apk"_s),
                 screensim::apkBytes(u"com.example.karaoke"_s, u"base.apk"_s, 70000));
        const QString package = u"com.example.splitapp"_s;
        // set_parts lists the archive's entries as file name and bytes. Both parts must come back
        // in this order with exactly the screen's bytes.
        QCOMPARE(set_parts(folder + u"/com.example.splitapp.apks"_s),
                 (QList<std::pair<QString, QByteArray>>{
                     {u"base.apk"_s, screensim::apkBytes(package, u"base.apk"_s, 90000)},
                     {u"split_config.xhdpi.apk"_s, screensim::apkBytes(package, u"split_config.xhdpi.apk"_s, 9000)}}));
    }

    // Backed up, uninstalled and installed again from its set, an app made of several APK files is
    // listed again with every part as it was. The screen's own split app is served as bytes that are
    // no APK, so the test first puts a real set of it on the screen.
    void split_app_restored_from_its_set()
    {
        START(e);
        const QString package = u"com.example.splitapp"_s;
        // Padding sets how large the made APK is. The split part carries the split name
        // config.xhdpi.
        const QByteArray base = make_apk(e, package, {u"--label"_s, u"Split App"_s, u"--padding"_s, u"40000"_s});
        const QByteArray split = make_apk(e, package, {u"--split"_s, u"config.xhdpi"_s, u"--padding"_s, u"5000"_s});
        QVERIFY(!base.isEmpty() && !split.isEmpty());
        const QString made = e.scratch(u"made"_s);
        QVERIFY(QDir().mkpath(made));
        QVERIFY(write_file(made + u"/base.apk"_s, base));
        QVERIFY(write_file(made + u"/split_config.xhdpi.apk"_s, split));
        QVERIFY(connect(e, e.address()));
        QByteArray out;
        // Installs the real set with the test's own adb. The -r flag replaces the split app the
        // screen already holds.
        QCOMPARE(e.run_adb({u"-s"_s, e.address(), u"install-multiple"_s, u"-r"_s, made + u"/base.apk"_s,
                            made + u"/split_config.xhdpi.apk"_s},
                           &out),
                 QProcess::NotRunning);
        QVERIFY2(out.contains("Success"), out.constData());

        const QString folder = e.scratch(u"backup"_s);
        QVERIFY(QDir().mkpath(folder));
        select(e.app().backup_listbox, {package});
        e.dialogs().folders = {folder};
        QTest::mouseClick(button(e, "backup_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().text, u"成功备份 1/1 个APK\n保存路径："_s + folder);
        const QString set = folder + u"/com.example.splitapp.apks"_s;
        const QList<std::pair<QString, QByteArray>> parts = {{u"base.apk"_s, base},
                                                             {u"split_config.xhdpi.apk"_s, split}};
        QCOMPARE(set_parts(set), parts);

        select(e.app().uninstall_listbox, {package});
        e.dialogs().answers = {true};
        QTest::mouseClick(button(e, "uninstall_btn"), Qt::LeftButton);
        // The reload after uninstalling no longer lists the package, so the install below starts
        // from its absence.
        QCOMPARE(row_of(e.app().uninstall_listbox, package), -1);

        e.app().apk_path_entry->setText(set);
        const qsizetype shown = e.dialogs().shown.size();
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.size(), shown + 1); // no question about the extension
        QCOMPARE(e.dialogs().shown.last().title, u"成功"_s);
        QCOMPARE(e.app().status_var, u"安装完成"_s);
        QVERIFY(row_of(e.app().uninstall_listbox, package) >= 0);
        // The files pulled back from the screen match the backed-up parts byte for byte.
        QCOMPARE(screen_parts(e, package), parts);
    }

    // A set that is no set of APKs runs nothing: the screen and the folder stay as they were.
    void broken_set_changes_nothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a part cut short") << u"cut"_s;
        QTest::newRow("a climbing entry") << u"climbing"_s;
        QTest::newRow("no APK inside") << u"no apk"_s;
    }
    void broken_set_changes_nothing()
    {
        QFETCH(QString, kind);
        START(e);
        const QByteArray base = make_apk(e, u"com.example.newapp"_s, {u"--padding"_s, u"20000"_s});
        QVERIFY(!base.isEmpty());
        QByteArray bytes;
        if (kind == u"cut"_s) {
            // Two entries, so the cut lands inside the data. Keeping three quarters of, say, 40000
            // bytes leaves 30000 and loses the zip central directory at the archive's end.
            bytes = EndToEnd::zip_archive({{u"base.apk"_s, base}, {u"split_config.zh.apk"_s, base}});
            bytes.truncate(bytes.size() * 3 / 4);
        } else if (kind == u"climbing"_s) {
            // An entry whose name climbs out of the folder it would be unpacked into.
            bytes = EndToEnd::zip_archive({{u"../base.apk"_s, base}});
        } else {
            // An archive that is a valid zip but holds no APK file.
            bytes = EndToEnd::zip_archive({{u"readme.txt"_s, QByteArray("base.apk is not here")}});
        }
        const QString folder = e.scratch(u"sets"_s);
        QVERIFY(QDir().mkpath(folder));
        const QString set = folder + u"/com.example.newapp.apks"_s;
        QVERIFY(write_file(set, bytes));
        QVERIFY(connect(e, e.address()));
        QByteArray before;
        QCOMPARE(e.run_adb({u"-s"_s, e.address(), u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}, &before),
                 QProcess::NotRunning);
        int runs = 0;
        // The fixture's own observer is kept and still called, so whatever it records goes on
        // while this wrapper counts runs.
        auto record = e.app().command_observer;
        e.app().command_observer = [&](const QStringList &args, int timeout) {
            if (record)
                record(args, timeout);
            ++runs;
        };

        e.app().apk_path_entry->setText(set);
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);

        // No command ran at all, so the set was refused before anything reached adb.
        QCOMPARE(runs, 0);
        const auto &box = e.dialogs().shown.last();
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"安装失败"_s);
        QVERIFY2(box.text.startsWith(u"安装失败："_s), qPrintable(box.text));
        QCOMPARE(e.app().status_var, u"安装失败"_s);
        QByteArray after;
        QCOMPARE(e.run_adb({u"-s"_s, e.address(), u"shell"_s, u"pm"_s, u"list"_s, u"packages"_s}, &after),
                 QProcess::NotRunning);
        QCOMPARE(after, before);
        // The folder holds only the set, so nothing was unpacked beside it, and the set's bytes
        // are left untouched.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{u"com.example.newapp.apks"_s});
        QCOMPARE(contents(set), bytes);
    }

    void push_file()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        const QString local = e.scratch(u"my file 文件.txt"_s);
        // A CRLF line ending, 200000 bytes of filler and an embedded NUL check that the push
        // carries binary content unchanged. The explicit length 4 keeps the NUL.
        const QByteArray content = QByteArray("line one\r\n") + QByteArray(200000, 'x') + QByteArray("\0end", 4);
        QVERIFY(write_file(local, content));
        e.dialogs().files = {local};
        QTest::mouseClick(button(e, "push_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"成功"_s);
        QCOMPARE(e.dialogs().shown.last().text, u"文件已推送到：/sdcard/"_s);
        QCOMPARE(e.app().status_var, u"推送完成"_s);

        const QString back = e.scratch(u"back"_s);
        // The remote name keeps the local file's spaces and Chinese characters.
        QCOMPARE(e.run_adb({u"-s"_s, e.address(), u"pull"_s, u"/sdcard/my file 文件.txt"_s, back}), QProcess::NotRunning);
        QCOMPARE(contents(back), content);

        // A read-only place refuses; the client's error arrives on standard output.
        e.app().remote_path_entry->setText(u"/system/"_s);
        e.dialogs().files = {local};
        QTest::mouseClick(button(e, "push_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"推送失败"_s);
        QVERIFY2(e.dialogs().shown.last().text.startsWith(u"推送失败："_s) &&
                     e.dialogs().shown.last().text.contains(u"adb: error: failed to "_s),
                 qPrintable(e.dialogs().shown.last().text));
        QCOMPARE(e.app().status_var, u"推送失败"_s);
    }

    // Screens whose per-package dump follows AOSP's own layout print no label line at all: every row
    // then shows the name made from the package, and the load still lists every app.
    void load_from_a_screen_without_label_lines()
    {
        QJsonObject apps = QJsonDocument::fromJson(screen_apps()).object();
        // The aosp_dumps flag added to the same description switches the simulator to dumps
        // without a label line.
        apps.insert(u"aosp_dumps"_s, true);
        EndToEnd e(QJsonDocument(apps).toJson());
        QVERIFY2(e.ready(), qPrintable(e.error()));
        QVERIFY(connect(e, e.address()));
        // Without labels, each name is the last package segment with its first letter raised. For
        // example, com.example.musicbox becomes "Musicbox". The expected rows follow these names,
        // so Settings now comes before Splitapp.
        const QStringList rows = {u"Core [系统] (com.sim.tv.service.core)"_s,  u"Karaoke (com.example.karaoke)"_s,
                                  u"Musicbox (com.example.musicbox)"_s, u"Settings [系统] (com.sim.tv.settings)"_s,
                                  u"Splitapp (com.example.splitapp)"_s, u"Videoplayer (com.example.videoplayer)"_s};
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), rows);
        QCOMPARE(AppFixture::rows_without_levels(e.app().backup_listbox), rows);
        QCOMPARE(e.app().status_var, u"已连接"_s);
    }

    void disconnect()
    {
        START(e);
        QVERIFY(connect(e, e.address()));
        QTest::mouseClick(button(e, "disconnect_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().title, u"提示"_s);
        QCOMPARE(e.dialogs().shown.last().text, u"已断开所有 ADB 连接。"_s);
        QVERIFY(!e.app().disconnect_btn->isEnabled());
        // Disconnecting also empties the app list.
        QCOMPARE(e.app().uninstall_listbox->count(), 0);
        QByteArray devices;
        // adb itself no longer lists the address after the disconnect.
        e.run_adb({u"devices"_s}, &devices);
        QVERIFY2(!devices.contains(e.address().toUtf8()), devices.constData());
    }
};

// QTEST_MAIN supplies main. The moc include that follows is needed because this Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
