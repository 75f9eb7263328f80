// The apps' real names, read from their APK files through the real adb client and the simulated screen
// (AOSP dumps: no label line at all), in a number of runs that does not grow with the apps; an app
// reinstalled with another name; a second start of the tool that takes the names it remembered.

#include "e2e_fixture.h"

#include "app_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace {

QString shared_fixture(const QString &name) { return QStringLiteral(KORVANTIS_APK_FIXTURES) + u'/' + name; }
QString built_fixture(const QString &name) { return QStringLiteral(KORVANTIS_BUILT_APK_FIXTURES) + u'/' + name; }
const QString kFrameworkApk = QStringLiteral(KORVANTIS_FRAMEWORK_RES);

bool fixtures_present()
{
    return QFile::exists(shared_fixture(u"kotlin-mixed.apk"_s)) && QFile::exists(built_fixture(u"label-zh.apk"_s))
        && QFile::exists(kFrameworkApk);
}

QJsonObject app(const QString &package, const QString &apk, bool system = false)
{
    QJsonObject o{{u"package"_s, package}, {u"apk_file"_s, apk}};
    if (system)
        o.insert(u"system"_s, true);
    return o;
}

// A screen of real apps, as its launcher names them: Chinese names from the tables, a launcher
// activity's own name, a framework string, a language split, an app with no name, the framework itself.
QByteArray screen_of_real_apps(int bulk = 0)
{
    QJsonObject split = app(u"com.kv.fixture.split"_s, built_fixture(u"label-split.apk"_s));
    split.insert(u"split_files"_s, QJsonObject{{u"config.zh"_s, built_fixture(u"label-split.config.zh.apk"_s)}});
    QJsonArray apps = {
        app(u"android"_s, kFrameworkApk, true),
        app(u"com.kv.fixture.zh"_s, built_fixture(u"label-zh.apk"_s)),
        app(u"com.kv.fixture.activity"_s, built_fixture(u"label-activity.apk"_s)),
        app(u"com.kv.fixture.framework"_s, built_fixture(u"label-framework.apk"_s)),
        app(u"com.kv.fixture.none"_s, built_fixture(u"label-none.apk"_s)),
        app(u"com.kv.fixture.relabel"_s, built_fixture(u"label-relabel-a.apk"_s)),
        split,
        app(u"org.example.kotlin.mixed"_s, shared_fixture(u"kotlin-mixed.apk"_s)),
        app(u"io.appium.settings"_s, shared_fixture(u"io.appium.settings-8.0.10.apk"_s)),
        app(u"com.ibotpeaches.compactentries"_s, shared_fixture(u"compact-entries.apk"_s)),
        // No APK of its own that the tool can read: the dump (which has no label line) and the fallback.
        QJsonObject{{u"package"_s, u"com.kv.generated"_s}, {u"label"_s, u"Generated"_s}},
    };
    const QStringList rotation = {built_fixture(u"label-zh-only.apk"_s), built_fixture(u"label-default.apk"_s),
                                  shared_fixture(u"offset16.apk"_s), built_fixture(u"label-leanback.apk"_s)};
    for (int i = 0; i < bulk; ++i)
        apps.append(app(u"com.kv.bulk.app%1"_s.arg(i, 5, 10, QChar(u'0')), rotation.at(i % rotation.size())));
    return QJsonDocument(QJsonObject{{u"aosp_dumps"_s, true}, {u"apps"_s, apps}}).toJson();
}

const QStringList kRealRows = {
    u"Android 系统 [系统] (android)"_s,
    u"Appium Settings (io.appium.settings)"_s,
    u"CompactEntries (com.ibotpeaches.compactentries)"_s,
    u"Generated (com.kv.generated)"_s,
    u"JavaActivity (org.example.kotlin.mixed)"_s,
    u"None (com.kv.fixture.none)"_s,
    u"Old Name (com.kv.fixture.relabel)"_s,
    u"启动器 (com.kv.fixture.activity)"_s,
    u"影视 (com.kv.fixture.zh)"_s,
    u"时钟 (com.kv.fixture.split)"_s,
    u"确定 (com.kv.fixture.framework)"_s,
};

QPushButton *button(EndToEnd &e, const char *name)
{
    return e.app().root->findChild<QPushButton *>(QLatin1StringView(name));
}

bool connect_screen(EndToEnd &e)
{
    e.app().ip_entry->setText(e.address());
    QTest::mouseClick(button(e, "connect_btn"), Qt::LeftButton);
    return !e.dialogs().shown.isEmpty() && e.dialogs().shown.last().kind == BoxKind::Information;
}

// The device streams a load opened, from the simulator's trace.
QStringList services_since(EndToEnd &e, qsizetype *seen)
{
    const QByteArray trace = e.sim_errors();
    QStringList services;
    for (const QByteArray &line : trace.mid(*seen).split('\n')) {
        if (line.startsWith("service: ") && !line.startsWith("service: host"))
            services.append(QString::fromUtf8(line.mid(9, 60)));
    }
    *seen = trace.size();
    return services;
}

} // namespace

#define START(e, ...)                                                                                                  \
    if (!fixtures_present())                                                                                           \
        QSKIP("APK fixtures absent");                                                                                  \
    EndToEnd e(__VA_ARGS__);                                                                                           \
    QVERIFY2(e.ready(), qPrintable(e.error()))

class TestEndToEndNames : public QObject
{
    Q_OBJECT

private slots:
    // What the window shows for a screen whose dumps name no app, and what it took.
    void real_names_and_a_second_start()
    {
        START(e, screen_of_real_apps(), {u"--trace-services"_s});
        QVERIFY(connect_screen(e));
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRealRows);
        QCOMPARE(AppFixture::rows_without_levels(e.app().backup_listbox), kRealRows);
        QCOMPARE(e.app().status_var, u"已连接"_s);
        qsizetype seen = 0;
        const QStringList first = services_since(e, &seen);
        // The listing, the list of files, the reading runs (ends, directories, manifests and tables'
        // heads, the tables' walks, the framework's walk, strings' offsets, strings), and the one dump
        // of the app without a readable APK.
        QVERIFY2(first.size() <= 11 + 1, qPrintable(first.join(u'\n')));
        QCOMPARE(first.filter(u"dumpsys package"_s).size(), 1);
        QVERIFY(QFile::exists(e.app().name_cache_path));

        // The tool started again: the names come from what it remembered, with the listing and the
        // list of files; the app whose file could not be read is not tried again, only dumped.
        e.restart_app();
        QVERIFY(connect_screen(e));
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox), kRealRows);
        const QStringList second = services_since(e, &seen);
        QCOMPARE(second.filter(u"exec:"_s).size(), 1);
        QCOMPARE(second.filter(u"dumpsys package"_s).size(), 1);
        QCOMPARE(e.app().name_bytes_read, 0);
    }

    // An app reinstalled with another name shows the new one at the reload after the install.
    void reinstall_with_another_name()
    {
        START(e, screen_of_real_apps());
        QVERIFY(connect_screen(e));
        QVERIFY(AppFixture::rows_without_levels(e.app().uninstall_listbox).contains(u"Old Name (com.kv.fixture.relabel)"_s));
        e.app().apk_path_entry->setText(built_fixture(u"label-relabel-b.apk"_s));
        QTest::mouseClick(button(e, "install_btn"), Qt::LeftButton);
        QCOMPARE(e.dialogs().shown.last().text, u"APK安装成功！"_s);
        const QStringList rows = AppFixture::rows_without_levels(e.app().uninstall_listbox);
        QVERIFY2(rows.contains(u"New Name (com.kv.fixture.relabel)"_s), qPrintable(rows.join(u'\n')));
        QVERIFY(!rows.contains(u"Old Name (com.kv.fixture.relabel)"_s));
    }

    // A table whose package header states no size, beside a good app: on a television's costs the walk
    // over the broken table ends at once, and the good app is named in the same rounds.
    void a_broken_table_costs_another_app_nothing()
    {
        const QString good = QStringLiteral(KORVANTIS_SIZED_APKS) + u"/medium0.apk"_s;
        if (!QFile::exists(good))
            QSKIP("sized APKs absent");
        QFile zh(built_fixture(u"label-zh.apk"_s));
        QVERIFY(zh.open(QIODevice::ReadOnly));
        QByteArray broken = zh.readAll();
        const qsizetype package = broken.indexOf(QByteArray("\x00\x02\x20\x01", 4));
        QVERIFY(package > 0);
        broken[package + 2] = 0;
        broken[package + 3] = 0;
        QTemporaryDir dir;
        const QString hostile = dir.filePath(u"broken.apk"_s);
        QFile out(hostile);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(broken);
        out.close();
        const QJsonArray apps = {app(u"com.kv.broken"_s, hostile), app(u"com.real.medium0"_s, good)};
        START(e, QJsonDocument(QJsonObject{{u"aosp_dumps"_s, true}, {u"apps"_s, apps}}).toJson(),
              {u"--trace-services"_s, u"--process-cost"_s, u"4"_s, u"--service-cost"_s, u"150"_s});
        QVERIFY(connect_screen(e));
        QCOMPARE(AppFixture::rows_without_levels(e.app().uninstall_listbox),
                 (QStringList{u"Broken (com.kv.broken)"_s, u"中型应用0 (com.real.medium0)"_s}));
        const QList<int> runs = EndToEnd::programs_per_run(e.sim_errors());
        const int programs = std::accumulate(runs.begin(), runs.end(), 0);
        // The good app's walk and strings, a few programs for each round; not the 65,536 steps of the
        // screen's bound.
        QVERIFY2(programs < 200, qPrintable(QString::number(programs)));
    }

    // A screen of 300 packages: as few runs as for ten.
    void three_hundred_packages_in_few_runs()
    {
        START(e, screen_of_real_apps(289), {u"--trace-services"_s});
        QVERIFY(connect_screen(e));
        QCOMPARE(e.app().installed_apps_info.size(), 300);
        qsizetype seen = 0;
        const QStringList services = services_since(e, &seen);
        QVERIFY2(services.size() - services.filter(u"dumpsys package"_s).size() <= 12, qPrintable(services.join(u'\n')));
        QCOMPARE(services.filter(u"dumpsys package"_s).size(), 1);
        const QStringList rows = AppFixture::rows_without_levels(e.app().uninstall_listbox);
        QVERIFY(rows.contains(u"音乐 (com.kv.bulk.app00000)"_s));
        QVERIFY(rows.contains(u"Weather (com.kv.bulk.app00001)"_s));
        QVERIFY(rows.contains(u"Issue3366 (com.kv.bulk.app00002)"_s));
        QVERIFY(rows.contains(u"大屏应用 (com.kv.bulk.app00003)"_s));
    }
};

QTEST_MAIN(TestEndToEndNames)
#include "tst_e2e_names.moc"
