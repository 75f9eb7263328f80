// The reading of names from APK files on a screen: the scripts run by a real mksh over a folder that
// stands in for the screen's files, their answers parsed, the rounds of ApkNameReader, and what a
// hostile or changing screen makes of them.

#include "apps/apk_names.h"
#include "apk/zip_reader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "../support/zip_bytes.h"

using namespace Qt::Literals::StringLiterals;
using korvantis::AppLabelResult;

namespace {

QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString shared_fixture(const QString &name) { return QStringLiteral(KORVANTIS_APK_FIXTURES) + u'/' + name; }
QString built_fixture(const QString &name) { return QStringLiteral(KORVANTIS_BUILT_APK_FIXTURES) + u'/' + name; }
const QString kFrameworkApk = u"/usr/share/android-framework-res/framework-res.apk"_s;
QString sized_apk(const QString &name) { return QStringLiteral(KORVANTIS_SIZED_APKS) + u'/' + name + u".apk"_s; }

// A folder laid out as a screen's APK folders, a stand-in `pm` that lists them, and the screen's shell
// (mksh) to run the scripts.
class FolderScreen
{
public:
    struct App {
        QString package;
        QString apk;                          // copied as base.apk; empty: listed, but no file
        QList<std::pair<QString, QString>> splits; // split name ("config.zh"), file
        QString folder;                       // under the root; default: the package with "-1"
    };

    explicit FolderScreen(const QList<App> &apps)
    {
        QString listing;
        for (const App &app : apps) {
            const QString folder = dir_.path() + u'/' + (app.folder.isEmpty() ? app.package + u"-1"_s : app.folder);
            QDir().mkpath(folder);
            if (!app.apk.isEmpty())
                QFile::copy(app.apk, folder + u"/base.apk"_s);
            for (const auto &[name, file] : app.splits)
                QFile::copy(file, folder + u"/split_"_s + name + u".apk"_s);
            listing += u"package:"_s + folder + u"/base.apk="_s + app.package + u'\n';
        }
        QDir().mkpath(dir_.path() + u"/bin"_s);
        QFile list(dir_.path() + u"/listing"_s);
        list.open(QIODevice::WriteOnly);
        list.write(listing.toUtf8());
        list.close();
        QFile pm(dir_.path() + u"/bin/pm"_s);
        pm.open(QIODevice::WriteOnly);
        pm.write("#!/bin/sh\ncat '" + dir_.path().toUtf8() + "/listing'\n");
        pm.close();
        pm.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString root() const { return dir_.path(); }

    // One run of a script, as `adb exec-out` gives it.
    QByteArray run(const QString &script)
    {
        ++runs;
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PATH"_s, dir_.path() + u"/bin:"_s + env.value(u"PATH"_s));
        shell.setProcessEnvironment(env);
        shell.start(u"mksh"_s, {u"-c"_s, script});
        shell.waitForFinished(60'000);
        return shell.readAllStandardOutput();
    }

    int runs = 0;

private:
    QTemporaryDir dir_;
};

struct Outcome {
    QHash<QString, AppLabelResult> results;
    int runs = 0;
};

// What the reading script prints for these tokens, made here from the files' bytes, the walk as
// walk_chunks() does it: the rounds' logic without a shell (whose walk over the framework's 2,200 chunks
// takes minutes of process starts on a busy machine).
QByteArray answer_without_shell(const QString &marker, const QList<korvantis::ReadToken> &tokens,
                                const QHash<int, QString> &paths)
{
    QByteArray out;
    for (const korvantis::ReadToken &t : tokens) {
        const QByteArray bytes = read_file(paths.value(t.index));
        out += (marker + u' ' + t.text().replace(u':', u' ') + u' ' + paths.value(t.index) + u'\n').toUtf8();
        const auto line = [&](qint64 at, const QByteArray &b) {
            QByteArray l = "@" + QByteArray::number(at);
            for (const char c : b)
                l += ' ' + QByteArray::number(quint8(c));
            out += l + '\n';
        };
        if (t.last > 0) {
            out += bytes.right(t.last);
        } else if (t.first > 0) {
            out += bytes.left(t.first);
        } else if (t.need && t.need->kind == korvantis::TableNeed::Kind::Walk) {
            const auto read = [&](qint64 at, qint64 n) { return bytes.mid(at, n); };
            for (const auto &[at, b] : korvantis::walk_chunks(read, *t.need, t.entries))
                line(at, b);
        } else if (t.need) {
            line(t.need->offset, bytes.mid(t.need->offset, t.need->length));
        } else {
            out += bytes.mid(t.block * korvantis::kBlockBytes, t.blocks * korvantis::kBlockBytes);
        }
    }
    return out;
}

// A whole reading, as the tool does it: the list of files, then rounds until the reader is done; through
// the screen's shell, or with `shell` false through answer_without_shell() (which answers every token
// on its own, as the script does a file's last or first bytes that no other file shares).
Outcome read_names(FolderScreen &screen, const QStringList &packages, int script_limit = 30000, bool shell = true,
                   QHash<QString, int> *walks = nullptr)
{
    const QList<korvantis::RemotePackage> remote = korvantis::parse_apk_files(screen.run(korvantis::apk_files_script()));
    QHash<int, QString> paths;
    for (const korvantis::RemotePackage &p : remote) {
        for (const korvantis::RemoteFile &f : p.files)
            paths.insert(f.index, f.path);
    }
    QList<korvantis::RemotePackage> wanted;
    const korvantis::RemotePackage *framework = nullptr;
    for (const korvantis::RemotePackage &p : remote) {
        if (p.package == u"android"_s)
            framework = &p;
        if (packages.contains(p.package))
            wanted.append(p);
    }
    korvantis::ApkNameReader reader(wanted, framework);
    for (int round = 0; round < 30; ++round) {
        const QList<korvantis::ReadToken> tokens = reader.next_reads();
        if (tokens.isEmpty())
            break;
        for (const auto &batch : korvantis::batch_read_tokens(tokens, reader.sizes(), script_limit, 1 << 30)) {
            const QString marker = korvantis::new_read_marker();
            const QString script = korvantis::apk_read_script(marker, batch);
            if (script.size() > script_limit)
                qWarning("script of %lld characters", qlonglong(script.size()));
            for (const korvantis::ReadToken &t : batch)
                if (walks && t.need && t.need->kind == korvantis::TableNeed::Kind::Walk)
                    ++(*walks)[paths.value(t.index)];
            QByteArray out;
            if (shell) {
                out = screen.run(script);
            } else {
                ++screen.runs;
                out = answer_without_shell(marker, batch, paths);
            }
            const auto pieces = korvantis::split_read_output(out, marker, reader.files());
            reader.feed(pieces);
        }
    }
    Outcome outcome;
    for (const QString &package : packages)
        outcome.results.insert(package, reader.result(package));
    outcome.runs = screen.runs;
    return outcome;
}

bool have_mksh() { return !QStandardPaths::findExecutable(u"mksh"_s).isEmpty(); }

} // namespace

class TestApkNames : public QObject
{
    Q_OBJECT

private slots:
    void listing_of_files_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QStringList>("expected"); // "package base index:size:mtime:path ..."
        QTest::newRow("base and a split") << "package:/data/app/com.a-1/base.apk=com.a\n"
                                             "100 5 /data/app/com.a-1/base.apk\n"
                                             "20 6 /data/app/com.a-1/split_config.zh.apk\n"_ba
                                          << QStringList{u"com.a /data/app/com.a-1/base.apk 1:100:5 2:20:6"_s};
        // Android 11: the path holds "=", the name is after the last one.
        QTest::newRow("= in the path") << "package:/data/app/~~x8_Q==/com.b-Yz==/base.apk=com.b\n"
                                          "7 1 /data/app/~~x8_Q==/com.b-Yz==/base.apk\n"_ba
                                       << QStringList{u"com.b /data/app/~~x8_Q==/com.b-Yz==/base.apk 1:7:1"_s};
        // A package whose file the shell could not see still has its entry; indexes go on counting
        // every stat line, as the screen counted the files.
        QTest::newRow("missing file, CR and junk") << "package:/system/app/X/X.apk=com.x\n"
                                                      "garbage line\n"
                                                      "package:/system/app/Y/Y.apk=com.y\r\n"
                                                      "9 9 /system/app/Y/Y.apk\n"
                                                      "x9 9 /system/app/Y/other\n"_ba
                                                   << QStringList{u"com.x /system/app/X/X.apk"_s,
                                                                  u"com.y /system/app/Y/Y.apk 1:9:9"_s};
        QTest::newRow("nothing") << QByteArray() << QStringList{};
        QTest::newRow("no name") << "package:/system/app/Z.apk=\nstat line\n"_ba << QStringList{};
    }
    void listing_of_files()
    {
        QFETCH(QByteArray, out);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const korvantis::RemotePackage &p : korvantis::parse_apk_files(out)) {
            QString line = p.package + u' ' + p.base_path;
            for (const korvantis::RemoteFile &f : p.files)
                line += u" %1:%2:%3"_s.arg(f.index).arg(f.size).arg(f.mtime);
            got.append(line);
        }
        QCOMPARE(got, expected);
    }

    void pieces_are_cut_at_this_runs_headers()
    {
        const QString marker = u"KV00112233445566778899"_s;
        // A file that holds another run's header (or a line that looks like one) stays one piece.
        const QByteArray out = "noise" + marker.toLatin1() + " 3 T /a b/base.apk\nPK\x05\x06" "KV0000 4 T /x\n\n"
            + marker.toLatin1() + " 4 0,2 /c.apk\n" + marker.toLatin1() + " 4 9,1 /c.apk\n";
        const QList<korvantis::ReadPiece> pieces = korvantis::split_read_output(out, marker);
        QCOMPARE(pieces.size(), 3);
        QCOMPARE(pieces.at(0).index, 3);
        QCOMPARE(pieces.at(0).path, u"/a b/base.apk"_s);
        QCOMPARE(pieces.at(0).bytes, "PK\x05\x06" "KV0000 4 T /x\n\n"_ba);
        QCOMPARE(pieces.at(1).token, u"0,2"_s);
        QCOMPARE(pieces.at(1).bytes, QByteArray());
        QCOMPARE(pieces.at(2).token, u"9,1"_s);
    }

    void batches_keep_within_the_limits()
    {
        QList<korvantis::ReadToken> tokens;
        QHash<int, std::int64_t> sizes;
        for (int i = 1; i <= 2000; ++i) {
            korvantis::ReadToken t;
            t.index = i;
            t.block = 123456;
            t.blocks = 70;
            tokens.append(t);
            t.block = 7;
            t.blocks = 1;
            tokens.append(t);
            // And ends and starts that share programs, of many lengths: each shared program adds its own
            // part to the script.
            korvantis::ReadToken shared;
            shared.index = i;
            shared.last = 64 * (i % 97 + 1);
            tokens.append(shared);
            shared.last = 0;
            shared.first = 1024 * (i % 13 + 1);
            tokens.append(shared);
            sizes.insert(i, std::int64_t(600) << 20);
        }
        for (const int limit : {3800, 30000}) {
            const auto batches = korvantis::batch_read_tokens(tokens, sizes, limit, std::int64_t(64) << 20);
            QList<korvantis::ReadToken> joined;
            QSet<int> earlier;
            for (const auto &batch : batches) {
                QVERIFY(!batch.isEmpty());
                QVERIFY(korvantis::apk_read_script(korvantis::new_read_marker(), batch).size() <= limit);
                joined += batch;
                // Both tokens of one file are read in one walk.
                for (const korvantis::ReadToken &t : batch)
                    QVERIFY(!earlier.contains(t.index));
                for (const korvantis::ReadToken &t : batch)
                    earlier.insert(t.index);
            }
            QCOMPARE(joined, tokens);
            QVERIFY(batches.size() > 1);
        }
    }

    // The real names through the real shell, with the run count of a load that reads everything; and the
    // same with the framework, whose walk is answered without the shell (see answer_without_shell).
    void names_through_the_screens_shell_data()
    {
        QTest::addColumn<bool>("shell");
        QTest::newRow("the screen's shell") << true;
        QTest::newRow("with the framework, answered here") << false;
    }
    void names_through_the_screens_shell()
    {
        QFETCH(bool, shell);
        if (shell && !have_mksh())
            QSKIP("no mksh");
#if defined(Q_OS_WIN)
        // The folder that stands in for the screen here answers from Linux paths; under Wine its
        // answers come out unreadable. Windows' own reading is covered through the real adb.exe by
        // the package's end-to-end run.
        if (!shell)
            QSKIP("the folder screen answers from Linux paths");
#endif
        if (!QFile::exists(shared_fixture(u"kotlin-mixed.apk"_s)) || !QFile::exists(kFrameworkApk))
            QSKIP("fixtures absent");
        QList<FolderScreen::App> apps = {
            {u"org.example.kotlin.mixed"_s, shared_fixture(u"kotlin-mixed.apk"_s), {}, {}},
            {u"io.appium.settings"_s, shared_fixture(u"io.appium.settings-8.0.10.apk"_s), {}, {}},
            {u"com.android.sparse"_s, shared_fixture(u"sparse.apk"_s), {}, {}},
            {u"com.ibotpeaches.issue3366"_s, shared_fixture(u"offset16.apk"_s), {}, u"~~ab==/iss-Q==/"_s},
            {u"com.ibotpeaches.compactentries"_s, shared_fixture(u"compact-entries.apk"_s), {}, {}},
            {u"com.kv.fixture.split"_s, built_fixture(u"label-split.apk"_s),
             {{u"config.zh"_s, built_fixture(u"label-split.config.zh.apk"_s)},
              {u"config.xhdpi"_s, built_fixture(u"label-zh.apk"_s)}}, {}},
            {u"com.kv.gone"_s, {}, {}, {}},
            {u"com.kv.notzip"_s, kFrameworkApk + u".missing"_s, {}, {}},
        };
        const bool sized = QFile::exists(sized_apk(u"medium0"_s));
        if (sized)
            apps.append({u"com.real.medium0"_s, sized_apk(u"medium0"_s), {}, {}});
        if (!shell) {
            apps.append({u"android"_s, kFrameworkApk, {}, u"framework"_s});
            apps.append({u"com.kv.fixture.framework"_s, built_fixture(u"label-framework.apk"_s), {}, {}});
        }
        FolderScreen screen(apps);
        // A file that is no ZIP at all.
        {
            QDir().mkpath(screen.root() + u"/junk"_s);
            QFile junk(screen.root() + u"/com.kv.notzip-1/base.apk"_s);
            junk.open(QIODevice::WriteOnly);
            junk.write(QByteArray(50000, 'x'));
        }
        QStringList packages;
        for (const auto &app : apps)
            packages.append(app.package);
        QHash<QString, int> walks;
        const Outcome outcome = read_names(screen, packages, 30000, shell, &walks);

        auto named = [&](const QString &package) {
            const AppLabelResult r = outcome.results.value(package);
            return r.kind == AppLabelResult::Kind::Named ? r.label : u"<%1>"_s.arg(int(r.kind));
        };
        QCOMPARE(named(u"org.example.kotlin.mixed"_s), u"JavaActivity"_s);
        QCOMPARE(named(u"io.appium.settings"_s), u"Appium Settings"_s);
        QCOMPARE(outcome.results.value(u"com.android.sparse"_s).kind, AppLabelResult::Kind::NoLabel);
        QCOMPARE(named(u"com.ibotpeaches.issue3366"_s), u"Issue3366"_s);
        QCOMPARE(named(u"com.ibotpeaches.compactentries"_s), u"CompactEntries"_s);
        if (sized)
            QCOMPARE(named(u"com.real.medium0"_s), u"中型应用0"_s);
        if (QFile::exists(built_fixture(u"label-split.apk"_s)))
            QCOMPARE(named(u"com.kv.fixture.split"_s), u"时钟"_s);
        if (!shell) {
            QCOMPARE(named(u"android"_s), u"Android 系统"_s);
            QCOMPARE(named(u"com.kv.fixture.framework"_s), u"确定"_s);
            // One walk over the framework's chunks serves both labels.
            QCOMPARE(walks.value(screen.root() + u"/framework/base.apk"_s), 1);
        }
        QCOMPARE(outcome.results.value(u"com.kv.gone"_s).kind, AppLabelResult::Kind::Unreadable);
        QCOMPARE(outcome.results.value(u"com.kv.notzip"_s).kind, AppLabelResult::Kind::Unreadable);
        // The list of files, the ends of the files, the directories that did not fit in them, the
        // manifests and the tables' heads, the walks, the strings' offsets and the strings; the
        // framework's walk waits for the labels that may point into it.
        QVERIFY2(outcome.runs <= (shell ? 8 : 10), qPrintable(QString::number(outcome.runs)));
    }

    // The last or first bytes of several files from one program of the screen's shell: each file's piece
    // is its own bytes, a file that is gone is passed over, and files of their own tokens beside them.
    void shared_programs_answer_each_file()
    {
        if (!have_mksh())
            QSKIP("no mksh");
        QTemporaryDir dir;
        QList<FolderScreen::App> apps;
        QList<QByteArray> contents;
        for (int i = 0; i < 4; ++i) {
            QByteArray bytes;
            for (int k = 0; k < 300 + 700 * i; ++k)
                bytes += char('a' + (k * 7 + i) % 26);
            if (i == 1)
                bytes.insert(50, "\n==> /fake <==\n");
            contents.append(bytes);
            const QString path = dir.path() + u"/f%1.apk"_s.arg(i);
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(bytes);
            out.close();
            apps.append({u"com.x%1"_s.arg(i), path, {}, {}});
        }
        FolderScreen screen(apps);
        const QList<korvantis::RemotePackage> remote =
            korvantis::parse_apk_files(screen.run(korvantis::apk_files_script()));
        QCOMPARE(remote.size(), 4);
        QHash<int, korvantis::RemoteFile> files;
        for (const korvantis::RemotePackage &p : remote)
            files.insert(p.files.first().index, p.files.first());
        // Gone after the list was made: the shared program prints nothing for it.
        QVERIFY(QFile::remove(remote.at(2).files.first().path));
        QList<korvantis::ReadToken> tokens;
        for (int index = 1; index <= 4; ++index) {
            korvantis::ReadToken t;
            t.index = index;
            t.last = 1000;
            tokens.append(t);
            if (index <= 2) {
                korvantis::ReadToken h;
                h.index = index;
                h.first = 64;
                tokens.append(h);
            }
        }
        korvantis::ReadToken own; // no other file asks for the same
        own.index = 4;
        own.first = 77;
        tokens.append(own);
        const QString marker = korvantis::new_read_marker();
        const QString script = korvantis::apk_read_script(marker, tokens);
        const QList<korvantis::ReadPiece> pieces = korvantis::split_read_output(screen.run(script), marker, files);
        QStringList got;
        for (const korvantis::ReadPiece &piece : pieces) {
            const QByteArray &bytes = contents.at(piece.index - 1);
            const QByteArray expected = piece.token.startsWith(u'T') ? bytes.right(piece.token.mid(1).toInt())
                                                                     : bytes.left(piece.token.mid(1).toInt());
            QCOMPARE(piece.bytes, expected);
            QCOMPARE(piece.path, files.value(piece.index).path);
            got.append(u"%1:%2"_s.arg(piece.index).arg(piece.token));
        }
        got.sort();
        // The screen's walk counts the files it finds, so the last file is the third there: its piece of
        // its own is not answered, but the shared program's header names it.
        QCOMPARE(got, (QStringList{u"1:H64"_s, u"1:T1000"_s, u"2:H64"_s, u"2:T1000"_s, u"4:T1000"_s}));
        // Three programs for the four files' five kinds of piece, and pm.
        QCOMPARE(korvantis::read_script_programs(tokens), 4);
    }

    // A shared program's answer that does not add up gives the files before the fault and nothing after.
    void shared_answers_that_lie_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("pieces");
        const QByteArray one = "==> /a/base.apk <==\nAAAA";
        QTest::newRow("as printed") << one + "\n==> /b/base.apk <==\nBB" << QStringList{u"1:AAAA"_s, u"2:BB"_s};
        QTest::newRow("the first gone") << "==> /b/base.apk <==\nBB"_ba << QStringList{u"2:BB"_s};
        QTest::newRow("bytes short") << one + "\n==> /b/base.apk <==\nB" << QStringList{u"1:AAAA"_s};
        QTest::newRow("another path") << one + "\n==> /c/base.apk <==\nBB" << QStringList{u"1:AAAA"_s};
        QTest::newRow("no header") << "AAAA\nBB"_ba << QStringList{};
        QTest::newRow("a file longer than listed") << "==> /a/base.apk <==\nAAAAA\n==> /b/base.apk <==\nBB"_ba
                                                   << QStringList{u"1:AAAA"_s};
    }
    void shared_answers_that_lie()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, pieces);
        const QHash<int, korvantis::RemoteFile> files = {{1, {u"/a/base.apk"_s, 4, 1, 1}}, {2, {u"/b/base.apk"_s, 2, 1, 2}}};
        const QByteArray out = "KVx 0 T100 1,2\n" + answer + "KVx 3 T5 /c/base.apk\nCCCCC";
        QStringList got;
        for (const korvantis::ReadPiece &piece : korvantis::split_read_output(out, u"KVx"_s, files)) {
            if (piece.index != 3)
                got.append(u"%1:%2"_s.arg(piece.index).arg(QString::fromLatin1(piece.bytes)));
        }
        QCOMPARE(got, pieces);
    }

    // The reading script's walk on the screen's shell gives the ranges that walk_chunks() gives.
    void the_shells_walk_is_walk_chunks_data()
    {
        QTest::addColumn<QString>("apk");
        QTest::addColumn<int>("entries");
        QTest::newRow("aapt, zh-CN among others") << built_fixture(u"label-zh.apk"_s) << 1;
        QTest::newRow("Gradle build, two entries") << shared_fixture(u"io.appium.settings-8.0.10.apk"_s) << 2;
        QTest::newRow("16-bit offsets") << shared_fixture(u"offset16.apk"_s) << 1;
        QTest::newRow("compact entries") << shared_fixture(u"compact-entries.apk"_s) << 1;
        QTest::newRow("20 locales") << sized_apk(u"medium0"_s) << 3;
    }
    void the_shells_walk_is_walk_chunks()
    {
        QFETCH(QString, apk);
        QFETCH(int, entries);
        if (!have_mksh())
            QSKIP("no mksh");
        if (!QFile::exists(apk))
            QSKIP("fixture absent");
        FolderScreen screen({{u"com.x"_s, apk, {}, {}}});
        const QByteArray bytes = read_file(apk);
        const auto end = korvantis::find_zip_end(QByteArrayView(bytes).last(std::min<qsizetype>(bytes.size(), 65557)), bytes.size());
        QVERIFY(end);
        const auto list = korvantis::read_zip_directory(QByteArrayView(bytes).sliced(end->cd_offset, end->cd_size), *end, bytes.size());
        QVERIFY(list);
        const korvantis::ZipEntry *table = korvantis::find_zip_entry(*list, "resources.arsc");
        QVERIFY(table && table->method == 0);
        const qint64 base = *korvantis::zip_data_offset(QByteArrayView(bytes).sliced(table->local_offset), *table);
        korvantis::ReadToken t;
        t.index = 1;
        // From the table's top, for the string type (2 in aapt's and aapt2's tables of these apps, 4 in
        // some), entries 0.. as asked.
        for (const int type : {2, 3, 4}) {
            t.need = korvantis::TableNeed{korvantis::TableNeed::Kind::Walk, base + 12, 0, base + table->size,
                                          std::uint8_t(type), 0};
            t.entries.clear();
            for (int e = 0; e < entries; ++e)
                t.entries.append(std::uint16_t(e));
            const QString marker = korvantis::new_read_marker();
            const auto pieces = korvantis::split_read_output(screen.run(korvantis::apk_read_script(marker, {t})), marker);
            QCOMPARE(pieces.size(), 1);
            const auto read = [&](qint64 at, qint64 n) { return bytes.mid(at, n); };
            QCOMPARE(korvantis::parse_range_lines(pieces.first().bytes), korvantis::walk_chunks(read, *t.need, t.entries));
        }
    }

    // A broken or hostile table costs the walk a step or two, on the screen as in walk_chunks(): a package
    // header of no size, a chunk past its parent; and the walk ends at the configurations of mobile
    // networks, which come after all the others.
    void the_shells_walk_stops_where_walk_chunks_stops_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("headers"); // chunk headers the walk yields
        QTest::newRow("a package header of no size") << 0 << 1;
        QTest::newRow("a chunk past its parent") << 1 << 1;
        QTest::newRow("a mobile network's configuration") << 2 << 4;
    }
    void the_shells_walk_stops_where_walk_chunks_stops()
    {
        QFETCH(int, kind);
        QFETCH(int, headers);
        if (!have_mksh())
            QSKIP("no mksh");
        using testzip::put16;
        using testzip::put32;
        // A type chunk of type 2 with one entry: its configuration's mcc and language.
        const auto type_chunk = [](quint32 mcc, const char *language) {
            QByteArray c;
            put16(c, 0x0201);
            put16(c, 84);
            put32(c, 84 + 4 + 16);
            c.append(char(2)).append(char(0)).append(2, '\0');
            put32(c, 1);      // entries
            put32(c, 84 + 4); // where they start
            put32(c, 64);     // the configuration's size
            put16(c, mcc);
            put16(c, 0);
            c.append(language, 2);
            c.append(84 - c.size(), '\0');
            put32(c, 0); // the entry's offset
            put16(c, 8);
            put16(c, 0);
            put32(c, 0);
            put16(c, 8);
            c.append(char(0)).append(char(3));
            put32(c, 0);
            return c;
        };
        QByteArray body;
        put16(body, 0x0202); // the type spec of type 2
        put16(body, 16);
        put32(body, kind == 1 ? 1'000'000 : 20);
        body.append(char(2)).append(3, '\0');
        put32(body, 1);
        put32(body, 0);
        body += type_chunk(0, "\0\0") + type_chunk(460, "zh") + type_chunk(0, "zh");
        QByteArray package;
        put16(package, 0x0200);
        put16(package, kind == 0 ? 0 : 288);
        put32(package, 288 + quint32(body.size()));
        package.append(288 - package.size(), '\0');
        package += body;
        QByteArray table;
        put16(table, 0x0002);
        put16(table, 12);
        put32(table, 12 + quint32(package.size()));
        put32(table, 1);
        table += package;
        testzip::Zip zip;
        zip.add("AndroidManifest.xml", "m").add("resources.arsc", table);
        QTemporaryDir dir;
        const QString apk = dir.path() + u"/hostile.apk"_s;
        QFile out(apk);
        QVERIFY(out.open(QIODevice::WriteOnly));
        const QByteArray bytes = zip.build();
        out.write(bytes);
        out.close();
        const qint64 base = bytes.indexOf(table);
        QVERIFY(base > 0);
        FolderScreen screen({{u"com.x"_s, apk, {}, {}}});
        korvantis::ReadToken t;
        t.index = 1;
        t.need = korvantis::TableNeed{korvantis::TableNeed::Kind::Walk, base + 12, 0, base + table.size(), 2, 0};
        const QString marker = korvantis::new_read_marker();
        const auto pieces = korvantis::split_read_output(screen.run(korvantis::apk_read_script(marker, {t})), marker);
        QCOMPARE(pieces.size(), 1);
        const auto read = [&](qint64 at, qint64 n) { return bytes.mid(at, n); };
        const auto walked = korvantis::walk_chunks(read, *t.need);
        QCOMPARE(korvantis::parse_range_lines(pieces.first().bytes), walked);
        QCOMPARE(std::count_if(walked.begin(), walked.end(), [](const auto &p) { return p.second.size() == 12; }),
                 qsizetype(headers));
    }

    // Answers that do not add up leave the package to the other way of asking, never a wrong name.
    void hostile_answers_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("a file of another path at that place") << 0;
        QTest::newRow("bytes cut short") << 1;
        QTest::newRow("bytes of the wrong file") << 2;
        QTest::newRow("no answer") << 3;
        QTest::newRow("a run that failed") << 4;
    }
    void hostile_answers()
    {
        QFETCH(int, fault);
        const QString apk = shared_fixture(u"offset16.apk"_s);
        if (!QFile::exists(apk))
            QSKIP("fixtures absent");
        const QByteArray bytes = read_file(apk);
        korvantis::RemotePackage package;
        package.package = u"com.ibotpeaches.issue3366"_s;
        package.base_path = u"/data/app/x/base.apk"_s;
        package.files.append({package.base_path, bytes.size(), 1, 1});
        korvantis::ApkNameReader reader({package}, nullptr);
        for (int round = 0; round < 8; ++round) {
            const QList<korvantis::ReadToken> tokens = reader.next_reads();
            if (tokens.isEmpty())
                break;
            QList<korvantis::ReadPiece> pieces;
            for (const korvantis::ReadToken &t : tokens) {
                korvantis::ReadPiece piece{t.index, t.text().mid(t.text().indexOf(u':') + 1), package.base_path, {}};
                piece.bytes = t.last > 0 ? bytes.right(t.last)
                    : t.first > 0        ? bytes.left(t.first)
                                         : bytes.mid(t.block * korvantis::kBlockBytes, t.blocks * korvantis::kBlockBytes);
                if (round == 1 || fault == 0 || fault == 3 || fault == 4) {
                    // the fault strikes at the reading of the entries (or at once)
                    if (fault == 0)
                        piece.path = u"/data/app/y/base.apk"_s;
                    else if (fault == 1)
                        piece.bytes.chop(1);
                    else if (fault == 2)
                        piece.bytes.fill('\0');
                }
                pieces.append(piece);
            }
            if (fault == 4)
                reader.fail({1});
            else if (fault != 3)
                reader.feed(pieces);
        }
        QVERIFY(reader.next_reads().isEmpty());
        const AppLabelResult result = reader.result(package.package);
        QCOMPARE(result.kind, AppLabelResult::Kind::Unreadable);
    }
};

QTEST_GUILESS_MAIN(TestApkNames)
#include "tst_apk_names.moc"
