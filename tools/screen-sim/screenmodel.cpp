// ScreenModel: the screen as built from its configuration, the banner, paths and apps, and the faults.

#include "screenmodel_p.h"

#include "apkfile.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

ScreenModel::ScreenModel(ScreenConfig config) : m_screen(std::move(config))
{
    // takeCut removes one entry per cut, so each listed kind cuts one transfer and a kind listed
    // twice cuts two.
    m_cutsLeft = m_screen.faults.cutDuring;
    m_features = adbdFeatures(m_screen.featureSet);
    // An unknown feature set name falls back to the features of the default ScreenConfig's set.
    if (m_features.isEmpty())
        m_features = adbdFeatures(ScreenConfig().featureSet);
    for (const AppConfig &c : std::as_const(m_screen.apps)) {
        App a;
        a.config = c;
        // Each app's install time is the built-in time plus an offset under one day taken from its
        // package name's hash.
        a.installTime = kBuiltinTime + std::uint32_t(pathHash(c.package) % 86400);
        a.factoryLabel = c.label;
        m_apps.append(a);
    }
    // findApp and appOfDir go through m_index and m_factoryIndex, so reindex must follow the
    // filling of m_apps.
    reindex();
    for (const QString &d : {u"/"_s, u"/system"_s, u"/system/app"_s, u"/system/framework"_s, u"/system/priv-app"_s, u"/system/bin"_s,
                             u"/system/etc"_s, u"/vendor"_s, u"/vendor/app"_s, u"/product"_s, u"/product/app"_s,
                             u"/system_ext"_s, u"/system_ext/app"_s, u"/data"_s, u"/data/app"_s,
                             u"/data/data"_s, u"/data/local"_s, u"/data/local/tmp"_s, u"/data/user"_s, u"/mnt"_s,
                             u"/storage"_s, u"/storage/emulated"_s, u"/storage/self"_s, kStorageRoot,
                             kStorageRoot + u"/Android"_s, kStorageRoot + u"/DCIM"_s,
                             kStorageRoot + u"/Download"_s, kStorageRoot + u"/Movies"_s,
                             kStorageRoot + u"/Music"_s, kStorageRoot + u"/Pictures"_s})
        m_dirs.insert(d);
}

QByteArray ScreenModel::banner() const
{
    return u"device::ro.product.name=%1;ro.product.model=%2;ro.product.device=%3;features=%4"_s
        .arg(m_screen.productName, m_screen.productModel, m_screen.productDevice, m_features.join(u','))
        .toUtf8();
}

// --- paths -------------------------------------------------------------------------------------------------

QString ScreenModel::canonicalPath(const QString &path)
{
    // Relative paths are taken from "/"; a cleaned path that still starts with "/.." is pinned to
    // the root.
    QString p = path.startsWith(u'/') ? path : u'/' + path;
    p = QDir::cleanPath(p);
    if (p.startsWith(u"/.."))
        p = u"/"_s;
    // /sdcard and friends are links to the primary storage on a real screen.
    for (const QString &alias : {u"/sdcard"_s, u"/storage/self/primary"_s, u"/mnt/sdcard"_s}) {
        // The first matching alias is replaced by the storage root and the rest kept, e.g.
        // /sdcard/Download/a.txt becomes kStorageRoot + "/Download/a.txt".
        if (p == alias || isUnder(p, alias)) {
            p = kStorageRoot + p.mid(alias.size());
            break;
        }
    }
    return p;
}

QString ScreenModel::codeDir(const App &app) const
{
    const QString &package = app.config.package;
    if (package == u"android")
        return u"/system/framework"_s;
    // A preinstalled app stays in its factory folder until an update is installed over it.
    if (!app.config.partition.isEmpty() && !updated(app))
        return factoryDir(app);
    // Every other case is /data/app/{package}-1, e.g. /data/app/com.example.news-1; only android11
    // user apps take the random form.
    if (m_screen.featureSet != u"android11" || app.config.system)
        return u"/data/app/%1-1"_s.arg(package);
    // Android 11 puts each install of a user app in a folder of two random parts, both ending in "==".
    auto random = [&](std::uint64_t salt) {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        QString out;
        std::uint64_t x = pathHash(package) ^ (salt * 0x9e3779b97f4a7c15ull) ^ std::uint64_t(app.installCount);
        for (int i = 0; i < 22; ++i) {
            x = apkSplitmix64(x);
            out += QLatin1Char(kDigits[x % 64]);
        }
        return out + u"=="_s;
    };
    return u"/data/app/~~%1/%2-%3"_s.arg(random(1), package, random(2));
}

QString ScreenModel::factoryName(const App &app)
{
    // com.android.tv.settings -> TvSettings, com.example.news -> News
    QStringList parts = app.config.package.split(u'.');
    // Three or more parts drop the first two, two parts drop the first, one part is kept:
    // com.android.tv.settings gives tv, settings, then TvSettings.
    if (parts.size() > 2)
        parts = parts.mid(2);
    else if (parts.size() == 2)
        parts = parts.mid(1);
    QString name;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            name += part.left(1).toUpper() + part.mid(1);
    }
    return name;
}

QString ScreenModel::factoryDir(const App &app)
{
    if (app.config.partition.isEmpty())
        return {};
    // "system/priv" maps to /system/priv-app and any other partition P to /P/app, e.g. vendor
    // gives /vendor/app/{Name}.
    const QString root = app.config.partition == u"system/priv" ? u"/system/priv-app"_s
                                                                 : u'/' + app.config.partition + u"/app"_s;
    return root + u'/' + factoryName(app);
}

bool ScreenModel::updated(const App &app)
{
    return !app.config.partition.isEmpty() && (app.config.updated || app.installedApk.has_value());
}

QString ScreenModel::baseFileName(const App &app, bool factory)
{
    if (app.config.package == u"android")
        return u"framework-res.apk"_s;
    // The factory copy, or a preinstalled app not updated, is {Name}.apk; an update in /data/app
    // and every user app are base.apk.
    if (!app.config.partition.isEmpty() && (factory || !updated(app)))
        return factoryName(app) + u".apk"_s;
    return u"base.apk"_s;
}

QStringList ScreenModel::apkFileNames(const App &app, bool factory) const
{
    QStringList names = {baseFileName(app, factory)};
    for (const QString &s : app.config.splits)
        names.append(u"split_%1.apk"_s.arg(s));
    return names;
}

QByteArray ScreenModel::apkFileBytes(const App &app, const QString &fileName, bool factory) const
{
    const bool base = fileName == baseFileName(app, factory);
    // Any name other than the base is read as split_{name}.apk: mid(6) drops "split_" and
    // chopped(4) drops ".apk"; callers pass names from apkFileNames, which apkAt checks.
    const QString split = base ? QString() : fileName.mid(6).chopped(4); // split_{name}.apk
    const bool update = !factory && updated(app);
    // Order of sources: simulator-installed bytes, then update bytes for an updated base, then the
    // apps file's files, then the framework file for `android`, then generated bytes; apkFileSize
    // keeps this order, since stat reports its size for the file readFile returns.
    if (app.installedApk && !factory)
        return base ? *app.installedApk : app.installedSplits.value(split);
    const AppConfig &c = app.config;
    // A base APK without a file of its own: built with the app's manifest when the apps file names one.
    auto generated = [&](const QString &seedFile) {
        // Without manifest facts a split is generated at effectiveSplitSize, e.g. apkSize 65536
        // gives 6553, above the 4096 floor.
        if (base && c.hasManifestFacts())
            return builtApkBytes(c.package, c.label, c.servedManifest(), c.apkSize, seedFile);
        return apkBytes(c.package, seedFile, base ? c.apkSize : c.effectiveSplitSize());
    };
    // An update without bytes of its own is generated from the seed name "update/" + fileName, not
    // the factory copy's plain fileName.
    if (update && base)
        return app.config.updateData.isEmpty() ? generated(u"update/"_s + fileName) : app.config.updateData;
    if (base && !app.config.apkFile.isEmpty())
        return app.config.apkData;
    if (base && app.config.package == u"android" && !m_screen.frameworkFile.isEmpty())
        return m_screen.frameworkData;
    if (!base && app.config.splitFiles.contains(split))
        return app.config.splitData.value(split);
    return generated(fileName);
}

qint64 ScreenModel::apkFileSize(const App &app, const QString &fileName, bool factory) const
{
    const bool base = fileName == baseFileName(app, factory);
    const QString split = base ? QString() : fileName.mid(6).chopped(4);
    const bool update = !factory && updated(app);
    if (app.installedApk && !factory)
        return base ? app.installedApk->size() : app.installedSplits.value(split).size();
    const AppConfig &c = app.config;
    qint64 generated = c.apkSize;
    if (!base)
        generated = c.effectiveSplitSize();
    else if (c.hasManifestFacts())
        generated = builtApkSize(c.package, c.label, c.servedManifest(), c.apkSize);
    if (update && base)
        return app.config.updateData.isEmpty() ? generated : app.config.updateData.size();
    if (base && !app.config.apkFile.isEmpty())
        return app.config.apkData.size();
    if (base && app.config.package == u"android" && !m_screen.frameworkFile.isEmpty())
        return m_screen.frameworkData.size();
    if (!base && app.config.splitFiles.contains(split))
        return app.config.splitData.value(split).size();
    return generated;
}

void ScreenModel::reindex()
{
    // Both indexes hold positions in m_apps and are rebuilt whole; for a package listed twice the
    // later position wins, as insert replaces.
    m_index.clear();
    m_factoryIndex.clear();
    for (qsizetype i = 0; i < m_apps.size(); ++i) {
        m_index.insert(m_apps[i].config.package, i);
        if (!m_apps[i].config.partition.isEmpty())
            m_factoryIndex.insert(factoryDir(m_apps[i]), i);
    }
}

ScreenModel::App *ScreenModel::findApp(const QString &package)
{
    const auto it = m_index.constFind(package);
    return it == m_index.cend() ? nullptr : &m_apps[*it];
}

ScreenModel::App *ScreenModel::findOrAddApp(const QString &package)
{
    if (App *app = findApp(package))
        return app;
    App fresh;
    fresh.config.package = package;
    // Appending can move the elements of m_apps, so App pointers taken earlier must not be used
    // after this.
    m_apps.append(fresh);
    reindex();
    return &m_apps.last();
}

const ScreenModel::App *ScreenModel::findApp(const QString &package) const
{
    const auto it = m_index.constFind(package);
    return it == m_index.cend() ? nullptr : &m_apps[*it];
}

const ScreenModel::App *ScreenModel::appOfDir(const QString &canonicalDir, bool *factory) const
{
    if (factory)
        *factory = false;
    // A factory folder matches exactly; otherwise the package is read from the folder name and
    // confirmed against codeDir, which rejects an android11 folder of an earlier install or
    // /data/app/{package}-1 of a preinstalled app not updated.
    if (const auto it = m_factoryIndex.constFind(canonicalDir); it != m_factoryIndex.cend()) {
        if (factory)
            *factory = true;
        return &m_apps[*it];
    }
    // The package is in the folder's name: {package}-1, {package}-{random}==, or framework for `android`.
    QString package;
    const QString name = baseName(canonicalDir);
    const QString parent = parentOf(canonicalDir);
    if (canonicalDir == u"/system/framework")
        package = u"android"_s;
    else if (parent == u"/data/app" && name.endsWith(u"-1"))
        package = name.chopped(2);
    else if (parentOf(parent) == u"/data/app" && baseName(parent).startsWith(u"~~") && name.size() > 25
             && name[name.size() - 25] == u'-')
        package = name.chopped(25); // "-" and 22 random characters (which may hold '-') and "==".
    const App *app = package.isEmpty() ? nullptr : findApp(package);
    return app && codeDir(*app) == canonicalDir ? app : nullptr;
}

std::optional<ScreenModel::ApkLocation> ScreenModel::apkAt(const QString &canonical) const
{
    bool factory = false;
    const App *app = appOfDir(parentOf(canonical), &factory);
    // The file must be one of that folder's names: /system/app/News/News.apk exists,
    // /system/app/News/base.apk does not.
    if (!app || !apkFileNames(*app, factory).contains(baseName(canonical)))
        return std::nullopt;
    return ApkLocation{app, baseName(canonical), factory};
}

void ScreenModel::touchInstalled(App *app)
{
    // Each install has its own time, later than the one before even within one second.
    app->installTime = std::max(std::uint32_t(QDateTime::currentSecsSinceEpoch()), app->installTime + 1);
    // Raising installCount gives an android11 user app a new code folder.
    ++app->installCount;
}

int ScreenModel::screenDelay(const QString &key) const
{
    return m_screen.delays.value(key, 0);
}

int ScreenModel::appDelay(const QString &package, const QString &key) const
{
    const App *app = findApp(package);
    // An app's delay wins whenever its key is present, even at 0 over a non-zero screen delay.
    if (app && app->config.delays.contains(key))
        return app->config.delays.value(key);
    return screenDelay(key);
}
std::optional<QByteArray> ScreenModel::apkOf(const QString &package, QString *error) const
{
    if (!findApp(package)) {
        *error = u"no such package: %1"_s.arg(package);
        return std::nullopt;
    }
    const App *app = findApp(package);
    // Going through readFile returns exactly what a pull of the base APK from its code folder
    // returns.
    return readFile(codeDir(*app) + u'/' + baseFileName(*app), error);
}

QStringList ScreenModel::apkPaths(const QString &package) const
{
    const App *app = findApp(package);
    if (!app)
        return {};
    QStringList paths;
    for (const QString &file : apkFileNames(*app))
        paths.append(codeDir(*app) + u'/' + file);
    return paths;
}

QStringList ScreenModel::packages() const
{
    QStringList names;
    for (const App &a : m_apps)
        names.append(a.config.package);
    return names;
}

// --- faults ------------------------------------------------------------------------------------------------

bool ScreenModel::admitCommand()
{
    // Commands refused here are not counted.
    if (m_switchedOff || m_screen.faults.neverAnswer)
        return false;
    ++m_commands;
    // With stopAfter N, commands 1 to N are answered and the next switches the screen off for
    // good; 0 answers none, a negative value never stops.
    if (m_screen.faults.stopAfter >= 0 && m_commands > m_screen.faults.stopAfter) {
        m_switchedOff = true;
        return false;
    }
    return true;
}

bool ScreenModel::takeCut(const QString &kind)
{
    // removeOne takes out the first matching entry and says whether there was one.
    return m_cutsLeft.removeOne(kind);
}

} // namespace screensim
