// ScreenModel: the screen as built from its configuration, the banner, paths and apps, and the faults.

#include "screenmodel_p.h"

#include <QDir>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

ScreenModel::ScreenModel(ScreenConfig config) : m_screen(std::move(config))
{
    m_cutsLeft = m_screen.faults.cutDuring;
    m_features = adbdFeatures(m_screen.featureSet);
    if (m_features.isEmpty())
        m_features = adbdFeatures(ScreenConfig().featureSet);
    for (const AppConfig &c : std::as_const(m_screen.apps)) {
        App a;
        a.config = c;
        a.installTime = kBuiltinTime + std::uint32_t(pathHash(c.package) % 86400);
        m_apps.append(a);
    }
    for (const QString &d : {u"/"_s, u"/system"_s, u"/system/app"_s, u"/system/priv-app"_s, u"/system/bin"_s,
                             u"/system/etc"_s, u"/vendor"_s, u"/product"_s, u"/data"_s, u"/data/app"_s,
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
    QString p = path.startsWith(u'/') ? path : u'/' + path;
    p = QDir::cleanPath(p);
    if (p.startsWith(u"/.."))
        p = u"/"_s;
    // /sdcard and friends are links to the primary storage on a real screen.
    for (const QString &alias : {u"/sdcard"_s, u"/storage/self/primary"_s, u"/mnt/sdcard"_s}) {
        if (p == alias || isUnder(p, alias)) {
            p = kStorageRoot + p.mid(alias.size());
            break;
        }
    }
    return p;
}

QString ScreenModel::codeDir(const QString &package)
{
    return u"/data/app/%1-1"_s.arg(package);
}

QStringList ScreenModel::apkFileNames(const App &app) const
{
    QStringList names = {u"base.apk"_s};
    for (const QString &s : app.config.splits)
        names.append(u"split_%1.apk"_s.arg(s));
    return names;
}

QByteArray ScreenModel::installedBytes(const App &app, const QString &fileName)
{
    if (fileName == u"base.apk")
        return app.installedApk.value_or(QByteArray());
    return app.installedSplits.value(fileName.mid(6).chopped(4)); // split_{name}.apk
}

ScreenModel::App *ScreenModel::findApp(const QString &package)
{
    for (App &a : m_apps)
        if (a.config.package == package)
            return &a;
    return nullptr;
}

const ScreenModel::App *ScreenModel::findApp(const QString &package) const
{
    for (const App &a : m_apps)
        if (a.config.package == package)
            return &a;
    return nullptr;
}

std::optional<std::pair<const ScreenModel::App *, QString>> ScreenModel::apkAt(const QString &canonical) const
{
    if (!isUnder(canonical, u"/data/app"_s))
        return std::nullopt;
    const QString dir = parentOf(canonical);
    if (!dir.endsWith(u"-1") || parentOf(dir) != u"/data/app")
        return std::nullopt;
    const App *app = findApp(baseName(dir).chopped(2));
    if (!app || !apkFileNames(*app).contains(baseName(canonical)))
        return std::nullopt;
    return std::pair{app, baseName(canonical)};
}

int ScreenModel::screenDelay(const QString &key) const
{
    return m_screen.delays.value(key, 0);
}

int ScreenModel::appDelay(const QString &package, const QString &key) const
{
    const App *app = findApp(package);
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
    return readFile(codeDir(package) + u"/base.apk"_s, error);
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
    if (m_switchedOff || m_screen.faults.neverAnswer)
        return false;
    ++m_commands;
    if (m_screen.faults.stopAfter >= 0 && m_commands > m_screen.faults.stopAfter) {
        m_switchedOff = true;
        return false;
    }
    return true;
}

bool ScreenModel::takeCut(const QString &kind)
{
    return m_cutsLeft.removeOne(kind);
}

} // namespace screensim
