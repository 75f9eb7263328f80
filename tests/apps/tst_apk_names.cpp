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

// A whole reading, as the tool does it: the list of files, then rounds until the reader is done.
Outcome read_names(FolderScreen &screen, const QStringList &packages, int script_limit = 30000)
{
    const QList<korvantis::RemotePackage> remote = korvantis::parse_apk_files(screen.run(korvantis::apk_files_script()));
    QList<korvantis::RemotePackage> wanted;
    const korvantis::RemotePackage *framework = nullptr;
    for (const korvantis::RemotePackage &p : remote) {
        if (p.package == u"android"_s)
            framework = &p;
        if (packages.contains(p.package))
            wanted.append(p);
    }
    korvantis::ApkNameReader reader(wanted, framework);
    for (int round = 0; round < 10; ++round) {
        const QList<korvantis::ReadToken> tokens = reader.next_reads();
        if (tokens.isEmpty())
            break;
        for (const auto &batch : korvantis::batch_read_tokens(tokens, reader.sizes(), script_limit, 1 << 30)) {
            const QString marker = korvantis::new_read_marker();
            const QString script = korvantis::apk_read_script(marker, batch);
            if (script.size() > script_limit)
                qWarning("script of %lld characters", qlonglong(script.size()));
            const QByteArray out = screen.run(script);
            const auto pieces = korvantis::split_read_output(out, marker);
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

    // The real names through the real shell, with the run count of a load that reads everything.
    void names_through_the_screens_shell()
    {
        if (!have_mksh())
            QSKIP("no mksh");
        if (!QFile::exists(shared_fixture(u"kotlin-mixed.apk"_s)) || !QFile::exists(kFrameworkApk))
            QSKIP("fixtures absent");
        QList<FolderScreen::App> apps = {
            {u"org.example.kotlin.mixed"_s, shared_fixture(u"kotlin-mixed.apk"_s), {}, {}},
            {u"io.appium.settings"_s, shared_fixture(u"io.appium.settings-8.0.10.apk"_s), {}, {}},
            {u"com.android.sparse"_s, shared_fixture(u"sparse.apk"_s), {}, {}},
            {u"com.ibotpeaches.issue3366"_s, shared_fixture(u"offset16.apk"_s), {}, u"~~ab==/iss-Q==/"_s},
            {u"com.ibotpeaches.compactentries"_s, shared_fixture(u"compact-entries.apk"_s), {}, {}},
            {u"android"_s, kFrameworkApk, {}, u"framework"_s},
            {u"com.kv.fixture.split"_s, built_fixture(u"label-split.apk"_s),
             {{u"config.zh"_s, built_fixture(u"label-split.config.zh.apk"_s)},
              {u"config.xhdpi"_s, built_fixture(u"label-zh.apk"_s)}}, {}},
            {u"com.kv.fixture.framework"_s, built_fixture(u"label-framework.apk"_s), {}, {}},
            {u"com.kv.gone"_s, {}, {}, {}},
            {u"com.kv.notzip"_s, kFrameworkApk + u".missing"_s, {}, {}},
        };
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
        const Outcome outcome = read_names(screen, packages);

        auto named = [&](const QString &package) {
            const AppLabelResult r = outcome.results.value(package);
            return r.kind == AppLabelResult::Kind::Named ? r.label : u"<%1>"_s.arg(int(r.kind));
        };
        QCOMPARE(named(u"org.example.kotlin.mixed"_s), u"JavaActivity"_s);
        QCOMPARE(named(u"io.appium.settings"_s), u"Appium Settings"_s);
        QCOMPARE(outcome.results.value(u"com.android.sparse"_s).kind, AppLabelResult::Kind::NoLabel);
        QCOMPARE(named(u"com.ibotpeaches.issue3366"_s), u"Issue3366"_s);
        QCOMPARE(named(u"com.ibotpeaches.compactentries"_s), u"CompactEntries"_s);
        QCOMPARE(named(u"android"_s), u"Android 系统"_s);
        if (QFile::exists(built_fixture(u"label-split.apk"_s))) {
            QCOMPARE(named(u"com.kv.fixture.split"_s), u"时钟"_s);
            QCOMPARE(outcome.results.value(u"com.kv.fixture.framework"_s).kind, AppLabelResult::Kind::Named);
        }
        QCOMPARE(outcome.results.value(u"com.kv.gone"_s).kind, AppLabelResult::Kind::Unreadable);
        QCOMPARE(outcome.results.value(u"com.kv.notzip"_s).kind, AppLabelResult::Kind::Unreadable);
        // The list of files, the ends of the files, the directories that did not fit in them, the
        // manifests and tables.
        QVERIFY2(outcome.runs <= 5, qPrintable(QString::number(outcome.runs)));
    }

    // A label that needs the framework's table when the framework itself was not to be read: one
    // round more, reading only its table.
    void framework_table_on_demand()
    {
        if (!have_mksh())
            QSKIP("no mksh");
        if (!QFile::exists(built_fixture(u"label-framework.apk"_s)) || !QFile::exists(kFrameworkApk))
            QSKIP("fixtures absent");
        FolderScreen screen({{u"android"_s, kFrameworkApk, {}, u"framework"_s},
                             {u"com.kv.fixture.framework"_s, built_fixture(u"label-framework.apk"_s), {}, {}},
                             {u"com.kv.fixture.zh"_s, built_fixture(u"label-zh.apk"_s), {}, {}}});
        const Outcome outcome = read_names(screen, {u"com.kv.fixture.framework"_s, u"com.kv.fixture.zh"_s});
        QCOMPARE(outcome.results.value(u"com.kv.fixture.zh"_s).label, u"影视"_s);
        const AppLabelResult framework = outcome.results.value(u"com.kv.fixture.framework"_s);
        QCOMPARE(framework.kind, AppLabelResult::Kind::Named);
        QVERIFY(framework.uses_framework);
        QVERIFY2(outcome.runs <= 6, qPrintable(QString::number(outcome.runs)));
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
                const std::int64_t from = t.tail ? std::max<std::int64_t>(0, bytes.size() - korvantis::kTailBytes)
                                                 : t.block * korvantis::kBlockBytes;
                const std::int64_t to = t.tail ? bytes.size() : std::min<std::int64_t>(bytes.size(), (t.block + t.blocks) * korvantis::kBlockBytes);
                piece.bytes = bytes.mid(from, to - from);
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
