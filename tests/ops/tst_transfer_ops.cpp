// APK install and file push, driven through the window with the scripted adb and dialogs.
#include "ops_support.h"

#include "apk/apk_set.h"

#include <QBuffer>

#include <QLineEdit>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using ops::cmd;
using Command = AppFixture::Command;

namespace {

// Compares the whole text, not a part of it; for open-file boxes the scripted dialogs put the
// chooser's file filter in the text, so the same helper checks choosers too.
void check_box(const ScriptedDialogs::Shown &box, BoxKind kind, const QString &title, const QString &text)
{
    QCOMPARE(box.kind, kind);
    QCOMPARE(box.title, title);
    QCOMPARE(box.text, text);
}

// A set of APK parts as the backup writes it, at `path`.
void write_set(const QString &path, const QList<std::pair<QString, QByteArray>> &parts)
{
    // Builds a set with korvantis::ApkSetWriter into a real file: each part is fed from a
    // read-only QBuffer over its bytes, in list order, and both every add and the closing finish
    // must succeed.
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    korvantis::ApkSetWriter writer(out);
    for (const auto &[name, data] : parts) {
        QBuffer part;
        part.setData(data);
        part.open(QIODevice::ReadOnly);
        QVERIFY(writer.add(name, part));
    }
    QVERIFY(writer.finish());
}

// Both parts begin with the ZIP local-header magic, which is what the install path looks for in a
// part (compare the "a part that is no zip" row, whose part holds plain text); install_apk_set
// also compares the unpacked parts against this list, names, bytes and order.
const QList<std::pair<QString, QByteArray>> kParts = {{u"base.apk"_s, "PK\x03\x04 base"},
                                                      {u"split_config.xhdpi.apk"_s, "PK\x03\x04 xhdpi"}};

// What install-multiple answers, as the clients print it (29.0.6, 34.0.5 and 35.0.2 alike).
const QString kMultipleRefused = u"adb: failed to finalize session\n"
                                 u"Failure [INSTALL_FAILED_INVALID_APK: Full install must include a base package]\n"_s;

// How a run of adb ends in a failure row.
enum class Ending { Answers, TimesOut, NoAdb };

// A small ZIP with stored entries under any names (the set writer takes only part names).
QByteArray zip_of(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    // Writes the low byte first, the little-endian order ZIP uses: 0x0201 becomes the bytes 01 02.
    auto put16 = [](QByteArray &b, quint32 v) { b.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    // Built from two put16 calls, low half first, so 0x04034b50 comes out as 50 4B 03 04, the
    // "PK\x03\x04" that starts a local header.
    auto put32 = [&](QByteArray &b, quint32 v) {
        put16(b, v & 0xffff);
        put16(b, v >> 16);
    };
    // out collects local headers with their data; directory collects the central records, which go
    // after all the data.
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        // The CRC is over the raw data, which is also what gets stored, since nothing is
        // compressed.
        const quint32 crc = korvantis::zip_crc32(data.constData(), std::size_t(data.size()));
        // Taken before the local header is written, so it is where that header starts; the central
        // record stores it at the end.
        const quint32 offset = quint32(out.size());
        // One pass writes both records because most fields are shared; the central one differs
        // only in its signature, an extra version field and the trailing fields.
        for (QByteArray *record : {&out, &directory}) {
            const bool central = record == &directory;
            put32(*record, central ? 0x02014b50 : 0x04034b50);
            // Only the central record has the "version made by" field; the next put16 is "version
            // needed" in both records.
            if (central)
                put16(*record, 20);
            put16(*record, 20);
            // The 32-bit zero covers the 16-bit flags and the 16-bit method, and method 0 is
            // stored.
            put32(*record, 0); // flags, stored
            put32(*record, 0); // time, date
            put32(*record, crc);
            // The compressed and uncompressed sizes are the same because the data is stored as it
            // is.
            put32(*record, quint32(data.size()));
            put32(*record, quint32(data.size()));
            // File name length, followed by an extra-field length of zero. Names go in as given,
            // so "../base.apk" and "/data/base.apk" are possible here even though the set writer
            // would refuse them.
            put16(*record, quint32(name.size()));
            put16(*record, 0);
            if (central) {
                put32(*record, 0); // comment length, disk
                put16(*record, 0); // internal attributes
                put32(*record, 0); // external attributes
                // Points the central record back at its local header. With one entry
                // "readme.txt"/"hello", the local header is 30 bytes, the name 10 and the data 5,
                // so the directory starts at 45.
                put32(*record, offset);
            }
            *record += name;
        }
        // Data follows only the local record; the central record ends with the name.
        out += data;
    }
    // For the readme example this is 45, and the central record is 46 + 10 = 56 bytes.
    const quint32 directory_at = quint32(out.size());
    out += directory;
    // The end-of-central-directory record: its signature, a 32-bit zero for the two disk numbers,
    // the entry count twice (this disk and total), the directory size and start, and a zero
    // comment length. That is 22 bytes, so the readme example totals 45 + 56 + 22 = 123 bytes.
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directory_at);
    put16(out, 0);
    return out;
}

} // namespace

// Needed for Ending to be used as a QTest data column and read back with QFETCH.
Q_DECLARE_METATYPE(Ending)

class TestTransferOps : public QObject
{
    Q_OBJECT

private:
    // One folder serves every test function of the object and lives as long as it does, so files
    // from earlier rows can still be there when a later row reuses a name.
    QTemporaryDir files_;

    // Writes the four ZIP-magic bytes, which is enough for the file to exist and to start like an
    // APK; returns the full path.
    QString make_file(const QString &name)
    {
        const QString path = files_.filePath(name);
        ops::write_file(path, "PK\x03\x04");
        return path;
    }

    // Sets up a failure ending: a scripted answer, a run past its limit (whose late words never come),
    // or no adb.
    static void script_ending(AppFixture &f, FakeAdb::Rule &rule, Ending ending)
    {
        // A success-looking text sits behind a hang, so the test also shows that words arriving
        // after the time limit are not read as success.
        if (ending == Ending::TimesOut)
            rule.out(u"Success\n1 file pushed\n"_s).hangs();
        // Leaves the rule unused and points adb_path at a program that does not exist, so the run
        // fails to start; callers then expect ops::start_failure_message for that path.
        if (ending == Ending::NoAdb)
            f.app().adb_path = ops::missing_program(f);
    }

private slots:
    // Choosing the APK ---------------------------------------------------------------------------

    void browse_apk_data()
    {
        // answer is what the chooser returns, and an empty string means it was cancelled; entry is
        // what the path field must show afterwards.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("entry");
        QTest::newRow("chosen path replaces typed text") << u"/home/u/My Apps/tv.apk"_s << u"/home/u/My Apps/tv.apk"_s;
        QTest::newRow("cancel keeps the text") << QString() << u"  typed by hand "_s;
    }
    void browse_apk()
    {
        QFETCH(QString, answer);
        QFETCH(QString, entry);
        AppFixture f;
        f.app().apk_path_entry->setText(u"  typed by hand "_s);
        // The scripted chooser hands out these answers in order.
        f.dialogs().files = {answer};
        // The status is set first, so it can be checked that browsing does not change it.
        f.app().set_status(u"before"_s);

        f.button("browse_apk_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        // The filter accepts both single APKs and .apks sets.
        check_box(f.dialogs().shown.at(0), BoxKind::OpenFile, u"选择APK文件"_s, u"APK files (*.apk *.apks)"_s);
        QCOMPARE(f.app().apk_path_entry->text(), entry);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    // Installing ---------------------------------------------------------------------------------

    void install_checks_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        // One message is shared by every row where the path does not lead to a regular file.
        const QString missing = u"APK文件不存在！\n请检查路径是否正确。"_s;
        QTest::newRow("empty") << QString() << u"提示"_s << u"请先选择或输入APK文件路径！"_s;
        // Blanks include the ideographic space U+3000 and a tab; after trimming, the path is
        // empty, so this counts as "nothing chosen" rather than a missing file.
        QTest::newRow("blanks only") << u" \u3000\t"_s << u"提示"_s << u"请先选择或输入APK文件路径！"_s;
        QTest::newRow("missing file") << files_.filePath(u"gone.apk"_s) << u"错误"_s << missing;
        // The folder exists and ends in .apk, yet it gets the same answer as a missing file.
        QTest::newRow("folder named .apk") << files_.filePath(u"folder.apk"_s) << u"错误"_s << missing;
#if !defined(Q_OS_WIN)
        // A Windows "link" made by Qt is a shortcut file, which is a file.
        QTest::newRow("link to nothing") << files_.filePath(u"dangling.apk"_s) << u"错误"_s << missing;
#endif
    }
    void install_checks()
    {
        QFETCH(QString, entry);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Sets up the folder and the dangling link in every row, since the data function only
        // names the paths.
        QDir().mkpath(files_.filePath(u"folder.apk"_s));
        // The link points at nowhere.apk, which is never created.
        QFile::link(files_.filePath(u"nowhere.apk"_s), files_.filePath(u"dangling.apk"_s));
        AppFixture f;
        f.app().apk_path_entry->setText(entry);
        f.app().set_status(u"before"_s);

        f.button("install_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        // The title decides the expected kind: "提示" rows are warnings, and all others are errors.
        check_box(f.dialogs().shown.at(0), title == u"提示"_s ? BoxKind::Warning : BoxKind::Error, title, text);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
        // The field keeps the text exactly as typed, blanks included.
        QCOMPARE(f.app().apk_path_entry->text(), entry);
    }

    void install_success_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("typed_around");
        QTest::addColumn<bool>("question");
        QTest::addColumn<QString>("out");
        // typed_around is put on both sides of the path, and question tells whether the extension
        // question is expected.
        QTest::newRow("apk, blanks around the path")
            << u"My TV App.apk"_s << u"  \u3000"_s << false << u"Performing Streamed Install\nSuccess\n"_s;
        // Without a line end, "Success" still counts as success.
        QTest::newRow("upper-case extension, no question") << u"TV.APK"_s << QString() << false << u"Success"_s;
        // A four-byte file named .zip gets the extension question; the scripted answer yes lets
        // the plain install run.
        QTest::newRow("other extension, answered yes") << u"tv.zip"_s << QString() << true << u"Success\n"_s;
        // adb is given the link's own path, not the path of target.bin.
        QTest::newRow("link to an apk") << u"link.apk"_s << QString() << false << u"Success\n"_s;
    }
    void install_success()
    {
        QFETCH(QString, name);
        QFETCH(QString, typed_around);
        QFETCH(bool, question);
        QFETCH(QString, out);
        QString path = files_.filePath(name);
        if (name == u"link.apk"_s)
            QFile::link(make_file(u"target.bin"_s), path);
        else
            make_file(name);
        AppFixture f;
        const QString typed = typed_around + path + typed_around;
        f.app().apk_path_entry->setText(typed);
        // Only used when a question box is shown; for the other rows it stays unread.
        f.dialogs().answers = {true};
        // The warning on error output does not turn this into a failure; the install_failure rows
        // show that "Success" has to be on standard output, with that letter case.
        f.adb().on({u"install"_s, u"-r"_s, path}).out(out).err(u"warning: x\n"_s);
        // After the install, the app list is reloaded: listing, then the label lookup for the one
        // package. Together they give the row "New (com.new)".
        f.adb().on(korvantis::listing_args()).out(u"package:com.new\n"_s);
        f.adb().on({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.new"_s}).out(u"nonLocalizedLabel=New\n"_s);
        // Records the status text at each command; the first entry is the status while install
        // ran.
        ops::StatusAtCommands status(f);
        // Counts the commands that had run when the success box appeared; 1 means the box comes
        // after the install and before the list reload.
        qsizetype commands_at_box = -1;
        f.dialogs().on_shown = [&](const ScriptedDialogs::Shown &box) {
            if (box.title == u"成功"_s)
                commands_at_box = f.commands.size();
        };

        f.button("install_btn")->click();

        QCOMPARE(f.commands, QList<Command>({
                                 cmd({u"install"_s, u"-r"_s, path}, 120),
                                 cmd(korvantis::listing_args(), 10),
                                 apk_files_command(1),
                                 cmd({u"shell"_s, u"dumpsys"_s, u"package"_s, u"com.new"_s}, 5),
                             }));
        // The status while the install command runs.
        QCOMPARE(status.texts.at(0), u"正在安装APK..."_s);
        // Two boxes when the question came first, otherwise one.
        QCOMPARE(f.dialogs().shown.size(), question ? 2 : 1);
        if (question)
            check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s,
                      u"文件扩展名不是 .apk，是否仍要尝试安装？"_s);
        check_box(f.dialogs().shown.last(), BoxKind::Information, u"成功"_s, u"APK安装成功！"_s);
        QCOMPARE(commands_at_box, 1);
        QCOMPARE(f.app().status_var, u"安装完成"_s);
        QCOMPARE(AppFixture::rows(f.app().uninstall_listbox), QStringList{u"New (com.new)"_s});
        // The field is not rewritten with the trimmed path.
        QCOMPARE(f.app().apk_path_entry->text(), typed);
    }

    void install_other_extension_answered_no()
    {
        AppFixture f;
        // The name ends in .zip, not .apk, so the question comes up; answering no stops everything
        // before any command runs.
        f.app().apk_path_entry->setText(make_file(u"tv.apk.zip"_s));
        f.dialogs().answers = {false};
        f.app().set_status(u"before"_s);

        f.button("install_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Question, u"确认"_s, u"文件扩展名不是 .apk，是否仍要尝试安装？"_s);
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    void install_success_then_failed_reload()
    {
        AppFixture f;
        // A list is filled first, so it can be seen that a failed reload empties it.
        ops::fill_lists(f, {u"com.a"_s});
        f.app().apk_path_entry->setText(make_file(u"ok.apk"_s));
        f.adb().on({u"install"_s, u"**"_s}).out(u"Success\n"_s);
        f.adb().on(korvantis::listing_args()).err(u"error: closed\n"_s);

        f.button("install_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 2);
        check_box(f.dialogs().shown.at(0), BoxKind::Information, u"成功"_s, u"APK安装成功！"_s);
        // The reload failure quotes adb's error output as it was, line end included; the install's
        // success box and its status both stay.
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"失败"_s, u"获取应用列表失败：error: closed\n"_s);
        QCOMPARE(f.app().status_var, u"安装完成"_s);
        QVERIFY(!f.app().disconnect_btn->isEnabled());
        QCOMPARE(f.app().uninstall_listbox->count(), 0);
    }

    void install_failure_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("shown"); // after "安装失败："; "<start failure>" for the platform's text
        // When both outputs have text, the box quotes the error output and drops standard output.
        QTest::newRow("error output as written")
            << Ending::Answers
            << u"Performing Push Install\nadb: error: failed to get feature set: no devices/emulators found\n"_s
            << u"error: no devices/emulators found\n"_s << u"error: no devices/emulators found\n"_s;
        // With only standard output, the box quotes that.
        QTest::newRow("standard output as written")
            << Ending::Answers << u"adb: failed to install x.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"_s
            << QString() << u"adb: failed to install x.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"_s;
        // Success is matched with its letter case, so "success" is a failure.
        QTest::newRow("lower-case success") << Ending::Answers << u"success\n"_s << QString() << u"success\n"_s;
        // "Success" on error output alone does not count.
        QTest::newRow("success only in error output")
            << Ending::Answers << QString() << u"Success\n"_s << u"Success\n"_s;
        // With nothing from adb at all, a fixed text stands in.
        QTest::newRow("both empty") << Ending::Answers << QString() << QString() << u"未知错误"_s;
        // The hang from script_ending ends in the time-out text, not in the hidden "Success".
        QTest::newRow("time-out") << Ending::TimesOut << QString() << QString() << u"命令执行超时"_s;
        QTest::newRow("no adb") << Ending::NoAdb << QString() << QString() << u"<start failure>"_s;
    }
    void install_failure()
    {
        QFETCH(Ending, ending);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, shown);
        AppFixture f;
        const QString path = make_file(u"x.apk"_s);
        f.app().apk_path_entry->setText(path);
        auto &rule = f.adb().on({u"install"_s, u"-r"_s, path}).out(out).err(err);
        script_ending(f, rule, ending);
        // Worked out after script_ending, because only then does adb_path name the missing
        // program.
        if (ending == Ending::NoAdb)
            shown = ops::start_failure_message(f.app().adb_path);

        f.button("install_btn")->click();
        // Checked for every ending, the hung run included, before the box is looked at.
        QVERIFY(f.children_gone());

        // A failed install runs no list reload.
        QCOMPARE(f.commands, QList<Command>({cmd({u"install"_s, u"-r"_s, path}, 120)}));
        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Error, u"安装失败"_s, u"安装失败："_s + shown);
        QCOMPARE(f.app().status_var, u"安装失败"_s);
    }

    // Installing an app made of several APK files --------------------------------------------------

    void install_apk_set_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("source"); // a fuzz seed written by another ZIP writer, else the backup's
        QTest::addColumn<QStringList>("names");
        QTest::newRow("the backup's set") << u"com.s.apks"_s << QString()
                                          << QStringList{u"base.apk"_s, u"split_config.xhdpi.apk"_s};
        // An upper-case .APKS is still treated as a set, and no question is shown.
        QTest::newRow("upper-case extension") << u"COM.S.APKS"_s << QString()
                                              << QStringList{u"base.apk"_s, u"split_config.xhdpi.apk"_s};
        // Deflated parts and an icon beside them; the name alone would bring up the question.
        QTest::newRow("another tool's zip") << u"app.zip"_s << u"deflated-set.apks"_s
                                            << QStringList{u"base.apk"_s, u"split_config.zh.apk"_s};
    }
    void install_apk_set()
    {
        QFETCH(QString, name);
        QFETCH(QString, source);
        QFETCH(QStringList, names);
        const QString path = files_.filePath(name);
        // QFile::copy does not overwrite, and a file left by an earlier run or row would make it
        // fail.
        QFile::remove(path);
        if (source.isEmpty()) {
            write_set(path, kParts);
        } else {
            // QFINDTESTDATA finds the seed file next to the test's sources.
            QVERIFY(QFile::copy(QFINDTESTDATA(u"../fuzz/corpus/apk_set/"_s + source), path));
        }
        AppFixture f;
        // A leading blank, which is trimmed before the set is opened.
        f.app().apk_path_entry->setText(u" "_s + path);
        // The ** lets the rule take whatever part paths come after -r.
        f.adb().on({u"install-multiple"_s, u"-r"_s, u"**"_s}).out(u"Success\n"_s);
        f.adb().on(korvantis::listing_args()).out(u"package:com.s\n"_s);
        // The parts as adb finds them when it runs.
        QList<std::pair<QString, QByteArray>> at_run;
        QStringList part_paths;
        // Keeps the fixture's observer and calls it first, so f.commands is still recorded.
        auto record = f.app().command_observer;
        f.app().command_observer = [&](const QStringList &args, int timeout) {
            record(args, timeout);
            if (args.value(0) != u"install-multiple"_s)
                return;
            // Everything after "install-multiple -r" is a part path.
            part_paths = args.mid(2);
            // The parts are read while the command runs, because they are deleted after it.
            for (const QString &part : std::as_const(part_paths))
                at_run.append({QFileInfo(part).fileName(), ops::contents(part)});
        };

        f.button("install_btn")->click();

        // The first command is the set install, with the same 120 s limit as a single APK.
        QCOMPARE(f.commands.at(0).timeout, 120);
        QCOMPARE(f.commands.at(0).args.mid(0, 2), QStringList({u"install-multiple"_s, u"-r"_s}));
        QCOMPARE(part_paths.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            QCOMPARE(at_run.at(i).first, names.at(i));
            // Every unpacked part starts with the ZIP magic, including the deflated parts from the
            // seed, so they were written out in full.
            QVERIFY(at_run.at(i).second.startsWith("PK\x03\x04"));
            // Each part file is gone once the install is over.
            QVERIFY2(!QFileInfo::exists(part_paths.at(i)), qPrintable(part_paths.at(i)));
        }
        if (source.isEmpty())
            QCOMPARE(at_run, kParts);
        // The folder the parts were unpacked into is gone too.
        QVERIFY(!QFileInfo::exists(QFileInfo(part_paths.at(0)).absolutePath()));
        QCOMPARE(f.dialogs().shown.size(), 1); // no question about the extension
        check_box(f.dialogs().shown.at(0), BoxKind::Information, u"成功"_s, u"APK安装成功！"_s);
        QCOMPARE(f.app().status_var, u"安装完成"_s);
    }

    void install_apk_set_refused_by_the_screen()
    {
        AppFixture f;
        const QString path = files_.filePath(u"refused.apks"_s);
        write_set(path, kParts);
        f.app().apk_path_entry->setText(path);
        // Exit status 1 with the refusal on error output, the text that the clients print for a
        // set without a base part.
        f.adb().on({u"install-multiple"_s, u"-r"_s, u"**"_s}).err(kMultipleRefused).exit(1);
        QString unpacked_into;
        auto record = f.app().command_observer;
        f.app().command_observer = [&](const QStringList &args, int timeout) {
            record(args, timeout);
            // The folder of the last part is the folder the set was unpacked into.
            unpacked_into = QFileInfo(args.last()).absolutePath();
        };

        f.button("install_btn")->click();

        // The failure stops before any list reload.
        QCOMPARE(f.commands.size(), 1);
        QCOMPARE(f.dialogs().shown.size(), 1);
        check_box(f.dialogs().shown.at(0), BoxKind::Error, u"安装失败"_s, u"安装失败："_s + kMultipleRefused);
        QCOMPARE(f.app().status_var, u"安装失败"_s);
        // The unpack folder is removed on failure too.
        QVERIFY(!unpacked_into.isEmpty() && !QFileInfo::exists(unpacked_into));
    }

    // A ZIP that is no set of APKs runs nothing: the failure box says why.
    void install_refuses_broken_sets_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason_part");
        // A good set is built in memory, so that damaged copies of it can be made for the rows.
        QBuffer good;
        good.open(QIODevice::ReadWrite);
        {
            korvantis::ApkSetWriter writer(good);
            for (const auto &[part_name, data] : kParts) {
                QBuffer part;
                part.setData(data);
                part.open(QIODevice::ReadOnly);
                writer.add(part_name, part);
            }
            writer.finish();
        }
        const QByteArray set = good.data();
        QByteArray bad_crc = set;
        // Flipping one bit of stored data makes it disagree with the CRC recorded for it, so the
        // reason names the CRC.
        bad_crc[44] = char(bad_crc[44] ^ 1); // inside the first part's data, after its "PK"
        // zip_of is used here because these names and contents are ones the set writer would not
        // produce.
        QTest::newRow("no APK inside") << u"a.apks"_s << zip_of({{"readme.txt", "hello"}}) << u"没有APK"_s;
        // The reason quotes the climbing name itself.
        QTest::newRow("a climbing entry") << u"b.apks"_s << zip_of({{"../base.apk", "PK\x03\x04"}}) << u"../base.apk"_s;
        QTest::newRow("an absolute entry") << u"c.apks"_s << zip_of({{"/data/base.apk", "PK\x03\x04"}})
                                           << u"不安全"_s;
        // The part's contents lack the ZIP magic, so it is refused as no APK.
        QTest::newRow("a part that is no zip") << u"d.apks"_s << zip_of({{"base.apk", "text"}}) << u"不是APK"_s;
        // Cutting 30 bytes off the tail damages the directory, and the reason names it.
        QTest::newRow("cut short") << u"e.apks"_s << set.left(set.size() - 30) << u"目录"_s;
        QTest::newRow("a part changed") << u"f.apks"_s << bad_crc << u"CRC"_s;
        // Five bytes of text are not a ZIP at all.
        QTest::newRow("not a zip at all") << u"g.apks"_s << QByteArray("hello") << u"不是APK集合"_s;
        // Under another name a ZIP that shows a path outside its folder is refused as well, unasked.
        QTest::newRow("a climbing entry in a .zip") << u"h.zip"_s << zip_of({{"../base.apk", "PK\x03\x04"}})
                                                    << u"不安全"_s;
    }
    void install_refuses_broken_sets()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason_part);
        const QString path = files_.filePath(name);
        // Overwrites the file each row, so names can be reused.
        ops::write_file(path, bytes);
        AppFixture f;
        f.app().apk_path_entry->setText(path);
        f.app().set_status(u"before"_s);

        f.button("install_btn")->click();

        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.dialogs().shown.size(), 1);
        const auto &box = f.dialogs().shown.at(0);
        QCOMPARE(box.kind, BoxKind::Error);
        QCOMPARE(box.title, u"安装失败"_s);
        // Only part of the reason is fixed; the text must start with the failure prefix.
        QVERIFY2(box.text.startsWith(u"安装失败："_s) && box.text.contains(reason_part), qPrintable(box.text));
        QCOMPARE(f.app().status_var, u"安装失败"_s);
    }

    // Pushing ------------------------------------------------------------------------------------

    void push_chooser_cancelled()
    {
        AppFixture f;
        // An empty answer cancels the chooser.
        f.dialogs().files = {QString()};
        f.app().set_status(u"before"_s);

        f.button("push_btn")->click();

        QCOMPARE(f.dialogs().shown.size(), 1);
        // The push chooser has no filter, so its text is empty.
        check_box(f.dialogs().shown.at(0), BoxKind::OpenFile, u"选择要推送的文件"_s, QString());
        QVERIFY(f.commands.isEmpty());
        QCOMPARE(f.app().status_var, u"before"_s);
    }

    // The summary stands on standard output up to 34.0.5, on standard error from 35.0.2 on and in
    // Google's adb.exe (with CR LF); the exit status tells a copy from a refusal.
    void push_success_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("on_error_output");
        QTest::addColumn<QString>("line_end");
        // entry is what the field holds, and remote is what adb must get: empty or blank entries
        // fall back to /sdcard/.
        QTest::newRow("default entry") << u"/sdcard/"_s << u"/sdcard/"_s << false << u"\n"_s;
        QTest::newRow("empty entry") << QString() << u"/sdcard/"_s << false << u"\n"_s;
        QTest::newRow("blanks only") << u"   "_s << u"/sdcard/"_s << false << u"\n"_s;
        // Trimming also removes the ideographic space; the inner space stays.
        QTest::newRow("trimmed path") << u"\u3000 /sdcard/My Movies/ "_s << u"/sdcard/My Movies/"_s << false << u"\n"_s;
        QTest::newRow("35: summary on error output") << u"/sdcard/"_s << u"/sdcard/"_s << true << u"\n"_s;
        QTest::newRow("adb.exe: summary on error output, CR LF") << u"/sdcard/"_s << u"/sdcard/"_s << true
                                                                 << u"\r\n"_s;
    }
    void push_success()
    {
        QFETCH(QString, entry);
        QFETCH(QString, remote);
        QFETCH(bool, on_error_output);
        QFETCH(QString, line_end);
        AppFixture f;
        // The name has CJK characters and a space, and it must still reach adb as one argument.
        const QString local = make_file(u"节目 单.txt"_s);
        f.app().remote_path_entry->setText(entry);
        f.dialogs().files = {local};
        // The summary starts with the local path, as adb prints it.
        const QString summary = local + u": 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)"_s + line_end;
        auto &rule = f.adb().on({u"push"_s, local, remote});
        // Either the summary alone is on error output, or it is on standard output while daemon
        // start-up lines sit on error output; neither case should read as a failure.
        if (on_error_output)
            rule.err(summary);
        else
            rule.out(summary).err(u"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"_s);
        ops::StatusAtCommands status(f);

        f.button("push_btn")->click();

        QCOMPARE(f.commands, QList<Command>({cmd({u"push"_s, local, remote}, 120)}));
        // What the scripted adb received matches word for word, so the space in the name did not
        // split the argument.
        QCOMPARE(f.adb().calls(), QList<QStringList>({{u"push"_s, local, remote}}));
        QCOMPARE(status.texts, QStringList{u"正在推送文件..."_s});
        // The first box is the file chooser, and the second is the result.
        QCOMPARE(f.dialogs().shown.size(), 2);
        check_box(f.dialogs().shown.at(1), BoxKind::Information, u"成功"_s, u"文件已推送到："_s + remote);
        QCOMPARE(f.app().status_var, u"推送完成"_s);
        // The remote field keeps what was typed, blanks included.
        QCOMPARE(f.app().remote_path_entry->text(), entry);
    }

    // A refused push as each client reports it (exit status 1): the box quotes adb's own text, the
    // error output when there is one.
    void push_failure_data()
    {
        QTest::addColumn<Ending>("ending");
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("shown"); // after "推送失败："
        const QString refused = u"adb: error: failed to copy 'a.txt' to '/sdcard/a.txt': remote couldn't create file: "
                                "Read-only file system\n"_s;
        const QString pushed = u"a.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\n"_s;
        const QString none = u"a.txt: 0 files pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\n"_s;
        const QString refused_win = u"adb.exe: error: failed to copy 'a.txt' to '/sdcard/a.txt': remote couldn't "
                                    "create file: Read-only file system\r\n"_s;
        const QString pushed_win = u"a.txt: 1 file pushed, 0 skipped. 0.0 MB/s (6 bytes in 0.001s)\r\n"_s;
        // An exit of 1 makes it a failure, and the "0 files pushed" line is quoted with it.
        QTest::newRow("29: refused") << Ending::Answers << 1 << refused + none << QString() << refused + none;
        // "1 file pushed" is in the output, yet exit status 1 still makes it a failure.
        QTest::newRow("34: refused, yet 1 file pushed")
            << Ending::Answers << 1 << pushed + refused << QString() << pushed + refused;
        // Standard output is empty, so the error output alone is quoted.
        QTest::newRow("35: refused, on error output")
            << Ending::Answers << 1 << QString() << refused + pushed << refused + pushed;
        // Line ends are read as LF (text capture), so the box shows them so.
        QString shown_win = refused_win + pushed_win;
        shown_win.replace(u"\r\n"_s, u"\n"_s);
        QTest::newRow("adb.exe: refused, on error output, CR LF")
            << Ending::Answers << 1 << QString() << refused_win + pushed_win << shown_win;
        QTest::newRow("no device")
            << Ending::Answers << 1 << u"adb: error: failed to get feature set: no devices/emulators found\n"_s
            << QString() << u"adb: error: failed to get feature set: no devices/emulators found\n"_s;
        // Exit status 0 is not enough: without the summary in the letter case adb prints, the push
        // counts as failed.
        QTest::newRow("other letter case") << Ending::Answers << 0 << u"1 File Pushed"_s << QString()
                                           << u"1 File Pushed"_s;
        // The fallback text here differs from install's and points at the device connection.
        QTest::newRow("both empty") << Ending::Answers << 0 << QString() << QString()
                                    << u"未知错误，请检查设备连接状态"_s;
        QTest::newRow("time-out") << Ending::TimesOut << 0 << QString() << QString() << u"命令执行超时"_s;
        QTest::newRow("no adb") << Ending::NoAdb << 0 << QString() << QString() << u"<start failure>"_s;
    }
    void push_failure()
    {
        QFETCH(Ending, ending);
        QFETCH(int, exit);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(QString, shown);
        AppFixture f;
        const QString local = make_file(u"a.txt"_s);
        f.dialogs().files = {local};
        // Each row's exit status is applied, and script_ending can then override the ending.
        auto &rule = f.adb().on({u"push"_s, local, u"/sdcard/"_s}).out(out).err(err).exit(exit);
        script_ending(f, rule, ending);
        if (ending == Ending::NoAdb)
            shown = ops::start_failure_message(f.app().adb_path);

        f.button("push_btn")->click();
        QVERIFY(f.children_gone());

        // Push runs with a 120 s limit, and to /sdcard/ when the field is left as it starts.
        QCOMPARE(f.commands, QList<Command>({cmd({u"push"_s, local, u"/sdcard/"_s}, 120)}));
        // Index 0 is the chooser, and index 1 is the failure box.
        QCOMPARE(f.dialogs().shown.size(), 2);
        check_box(f.dialogs().shown.at(1), BoxKind::Error, u"推送失败"_s, u"推送失败："_s + shown);
        QCOMPARE(f.app().status_var, u"推送失败"_s);
    }
};

// QTEST_MAIN supplies main(), and the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestTransferOps)
#include "tst_transfer_ops.moc"
