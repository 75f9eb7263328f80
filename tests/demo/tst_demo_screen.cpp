// The demo television that scripts/run.sh starts: README names the names its window shows, and they are
// the ones read from the APKs the simulated screen serves, as the tool reads them (zh-CN first), each
// with a default name beside it in the app's table; no app borrows a test's APK.

#include "apk/app_label.h"
#include "apk/resource_table.h"
#include "apk/zip_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject json_file(const QString &path)
{
    return QJsonDocument::fromJson(contents(path)).object();
}

// One entry of an APK, whole; nothing when the file or the entry is not there.
std::optional<QByteArray> apk_entry(const QByteArray &apk, QByteArrayView name)
{
    const auto end = korvantis::find_zip_end(apk, apk.size());
    if (!end)
        return std::nullopt;
    const auto entries = korvantis::read_zip_directory(QByteArrayView(apk).sliced(end->cd_offset, end->cd_size), *end,
                                                       apk.size());
    if (!entries)
        return std::nullopt;
    const korvantis::ZipEntry *entry = korvantis::find_zip_entry(*entries, name);
    if (!entry)
        return std::nullopt;
    const auto at = korvantis::zip_data_offset(QByteArrayView(apk).sliced(entry->local_offset), *entry);
    if (!at || *at + entry->compressed_size > end->cd_offset)
        return std::nullopt;
    return korvantis::zip_entry_data(QByteArrayView(apk).sliced(*at, entry->compressed_size), *entry, 64 << 20);
}

// The strings of a table's global pool.
QStringList pool_strings(const korvantis::ResourceTable &table)
{
    QStringList out;
    for (std::uint32_t i = 0; auto s = table.pool_string(i); ++i)
        out.append(*s);
    return out;
}

// The names in README's quick start: the quoted ones in the brackets that end in "…".
QStringList readme_names()
{
    const QString readme = QString::fromUtf8(contents(QStringLiteral(KORVANTIS_README)));
    const qsizetype start = readme.indexOf(u"## Quick start"_s);
    const qsizetype end = readme.indexOf(u"\n## "_s, start + 1);
    const QString section = readme.mid(start, end - start);
    static const QRegularExpression list(u"\\((\"[^\"]*\"(?:,\\s+\"[^\"]*\")*),\\s+…\\)"_s);
    const QRegularExpressionMatch match = list.match(section);
    QStringList names;
    static const QRegularExpression quoted(u"\"([^\"]+)\""_s);
    for (auto it = quoted.globalMatch(match.captured(1)); it.hasNext();)
        names.append(it.next().captured(1));
    return names;
}

bool has_chinese(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff)
            return true;
    }
    return false;
}

} // namespace

class TestDemoScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        screen_ = json_file(QStringLiteral(KORVANTIS_DEMO_SCREEN));
        QVERIFY2(!screen_.isEmpty(), KORVANTIS_DEMO_SCREEN);
        for (const QJsonValue app : json_file(QStringLiteral(KORVANTIS_DEMO_SOURCE)).value(u"apps"_s).toArray())
            source_.insert(app[u"package"_s].toString(), app.toObject());
        QVERIFY(!source_.isEmpty());
    }

    // README's example names are rows of the demo window: names of its apps, not of any test APK.
    void readme_names_are_the_demos()
    {
        const QStringList names = readme_names();
        QVERIFY2(names.size() >= 3, qPrintable(names.join(u", "_s)));
        QStringList labels;
        for (const QJsonValue app : screen_.value(u"apps"_s).toArray())
            labels.append(app[u"label"_s].toString());
        for (const QString &name : names)
            QVERIFY2(labels.contains(name), qPrintable(name + u" is in README but not in the demo"_s));
    }

    // Every app the demo serves has a Chinese name, the one the tool reads from its files when aapt built
    // them, beside a default one in its own table.
    void every_app_shows_its_chinese_name_data()
    {
        QTest::addColumn<QJsonObject>("app");
        for (const QJsonValue app : screen_.value(u"apps"_s).toArray())
            QTest::newRow(qPrintable(app[u"package"_s].toString())) << app.toObject();
    }
    void every_app_shows_its_chinese_name()
    {
        QFETCH(QJsonObject, app);
        const QString package = app[u"package"_s].toString();
        const QString label = app[u"label"_s].toString();
        QVERIFY2(has_chinese(label), qPrintable(label));
        QCOMPARE(label, source_.value(package)[u"label"_s].toString());
        if (!screen_.value(u"aosp_dumps"_s).toBool())
            QSKIP("built without aapt: the names come from the dumps");
        if (package == u"android"_s) {
            // The framework's own name, from Debian's framework-res.apk.
            const QByteArray framework = contents(screen_.value(u"framework_file"_s).toString());
            const auto manifest = apk_entry(framework, "AndroidManifest.xml");
            const auto table = apk_entry(framework, "resources.arsc");
            QVERIFY(manifest && table);
            const korvantis::AppLabelResult result = korvantis::app_label(*manifest, {*table}, nullptr);
            QCOMPARE(result.label, label);
            return;
        }
        const QDir folder = QFileInfo(QStringLiteral(KORVANTIS_DEMO_SCREEN)).dir();
        const QString apk_file = app[u"apk_file"_s].toString();
        QVERIFY2(!apk_file.isEmpty(), "every app is served as an APK that aapt built for it");
        QVERIFY2(!apk_file.contains(u"fixtures"_s), qPrintable(apk_file));
        QList<QString> files{folder.filePath(apk_file)};
        for (const QJsonValue split : app[u"split_files"_s].toObject())
            files.append(folder.filePath(split.toString()));
        if (app.contains(u"update_file"_s))
            files = {folder.filePath(app[u"update_file"_s].toString())}; // what pm path names
        const QByteArray base = contents(files.first());
        const auto manifest = apk_entry(base, "AndroidManifest.xml");
        QVERIFY2(manifest, qPrintable(files.first()));
        QList<QByteArray> tables;
        QStringList strings;
        for (const QString &file : files) {
            const auto table = apk_entry(contents(file), "resources.arsc");
            QVERIFY2(table, qPrintable(file));
            tables.append(*table);
            const auto parsed = korvantis::ResourceTable::parse(*table);
            QVERIFY(parsed);
            strings += pool_strings(*parsed);
        }
        const korvantis::AppLabelResult result = korvantis::app_label(*manifest, tables, nullptr);
        QCOMPARE(int(result.kind), int(korvantis::AppLabelResult::Kind::Named));
        QCOMPARE(result.label, label);
        const QString default_label = source_.value(package)[u"default_label"_s].toString();
        QVERIFY(!default_label.isEmpty() && default_label != label);
        QVERIFY2(strings.contains(default_label), qPrintable(strings.join(u", "_s)));
    }

private:
    QJsonObject screen_;
    QHash<QString, QJsonObject> source_;
};

QTEST_GUILESS_MAIN(TestDemoScreen)
#include "tst_demo_screen.moc"
