// ScreenModel's in-memory file system: what sync sees (stat, list, read, push) and the file commands
// of the shell (ls, cat, rm, touch).

#include "screenmodel_p.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

// --- files -------------------------------------------------------------------------------------------------

FileStat ScreenModel::stat(const QString &path) const
{
    const QString c = canonicalPath(path);
    FileStat st;
    st.inode = pathHash(c) % 1000000 + 1000;
    const bool appDir = parentOf(c) == u"/data/app" && c.endsWith(u"-1") && findApp(baseName(c).chopped(2));
    if (m_dirs.contains(c) || appDir) {
        st.exists = true;
        st.isDir = true;
        const bool storage = c == kStorageRoot || isUnder(c, kStorageRoot);
        st.mode = kIfDir | (storage ? 0771 : 0755);
        st.uid = storage ? 0 : (c.startsWith(u"/data") ? 1000 : 0);
        st.gid = storage ? 1015 : st.uid;
        st.size = 4096;
        st.mtime = kBuiltinTime;
        return st;
    }
    if (auto it = m_files.constFind(c); it != m_files.cend()) {
        st.exists = true;
        st.mode = (it->mode & kTypeMask) ? it->mode : (it->mode | kIfReg);
        st.size = std::uint64_t(it->data.size());
        st.mtime = it->mtime;
        st.uid = 2000;
        st.gid = isUnder(c, kStorageRoot) ? 1015 : 2000;
        return st;
    }
    if (auto apk = apkAt(c)) {
        const App &app = *apk->first;
        st.exists = true;
        st.mode = kIfReg | 0644;
        if (app.installedApk)
            st.size = std::uint64_t(installedBytes(app, apk->second).size());
        else
            st.size = std::uint64_t(apk->second == u"base.apk" ? app.config.apkSize : app.config.effectiveSplitSize());
        st.mtime = app.installTime;
        st.uid = 1000;
        st.gid = 1000;
        return st;
    }
    return FileStat{};
}

std::optional<QList<DirEntry>> ScreenModel::list(const QString &path) const
{
    const QString c = canonicalPath(path);
    if (!stat(c).isDir)
        return std::nullopt;
    QStringList names;
    for (const QString &d : m_dirs)
        if (d != c && parentOf(d) == c)
            names.append(baseName(d));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (parentOf(it.key()) == c)
            names.append(baseName(it.key()));
    if (c == u"/data/app") {
        for (const App &a : m_apps)
            names.append(baseName(codeDir(a.config.package)));
    } else if (parentOf(c) == u"/data/app" && c.endsWith(u"-1")) {
        if (const App *a = findApp(baseName(c).chopped(2)))
            names.append(apkFileNames(*a));
    }
    if (c == u"/")
        names.append(u"sdcard"_s);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    QList<DirEntry> entries;
    for (const QString &n : std::as_const(names))
        entries.append({n, stat(c == u"/" ? u'/' + n : c + u'/' + n)});
    return entries;
}

std::optional<QByteArray> ScreenModel::readFile(const QString &path, QString *error) const
{
    const QString c = canonicalPath(path);
    if (auto it = m_files.constFind(c); it != m_files.cend())
        return it->data;
    if (auto apk = apkAt(c)) {
        const App &app = *apk->first;
        if (app.installedApk)
            return installedBytes(app, apk->second);
        const qint64 size = apk->second == u"base.apk" ? app.config.apkSize : app.config.effectiveSplitSize();
        return apkBytes(app.config.package, apk->second, size);
    }
    *error = stat(c).isDir ? u"Is a directory"_s : u"No such file or directory"_s;
    return std::nullopt;
}

QString ScreenModel::pushError(const QString &path) const
{
    const QString c = canonicalPath(path);
    const bool writable = isUnder(c, kStorageRoot) || isUnder(c, u"/data/local/tmp"_s);
    QString parent = parentOf(c);
    const bool parentExists = stat(parent).isDir;
    if (!writable) {
        const QString reason = (c == u"/data" || isUnder(c, u"/data"_s) || isUnder(c, u"/storage"_s))
                                   ? u"Permission denied"_s
                                   : u"Read-only file system"_s;
        if (stat(c).isDir)
            return u"couldn't create file: Is a directory"_s;
        return (parentExists ? u"couldn't create file: "_s : u"secure_mkdirs failed: "_s) + reason;
    }
    if (path.endsWith(u'/') || stat(c).isDir)
        return u"couldn't create file: Is a directory"_s;
    for (; parent != u"/"; parent = parentOf(parent)) {
        if (m_files.contains(parent))
            return u"secure_mkdirs failed: Not a directory"_s;
    }
    return {};
}

QString ScreenModel::writeFile(const QString &path, const QByteArray &bytes, std::uint32_t mode, std::uint32_t mtime)
{
    if (QString e = pushError(path); !e.isEmpty())
        return e;
    const QString c = canonicalPath(path);
    const qint64 old = m_files.contains(c) ? m_files.value(c).data.size() : 0;
    if (m_storedBytes - old + bytes.size() > kStorageBytes)
        return u"write failed: No space left on device"_s;
    for (QString d = parentOf(c); d != u"/" && !m_dirs.contains(d); d = parentOf(d))
        m_dirs.insert(d);
    m_storedBytes += bytes.size() - old;
    m_files.insert(c, StoredFile{bytes, mode, mtime});
    return {};
}

int ScreenModel::pullDelay(const QString &path) const
{
    if (auto apk = apkAt(canonicalPath(path)))
        return appDelay(apk->first->config.package, u"pull"_s);
    return screenDelay(u"pull"_s);
}

// --- shell commands on files ---------------------------------------------------------------------------

ShellResult ScreenModel::ls(const QStringList &args) const
{
    QStringList paths;
    for (const QString &a : args)
        if (!a.startsWith(u'-'))
            paths.append(a);
    if (paths.isEmpty())
        paths.append(u"/"_s);
    ShellResult r;
    for (const QString &p : std::as_const(paths)) {
        const FileStat st = stat(p);
        if (!st.exists) {
            r.err += line(u"ls: %1: No such file or directory"_s.arg(p));
            r.status = 1;
        } else if (!st.isDir) {
            r.out += line(p);
        } else {
            if (paths.size() > 1)
                r.out += line(p + u':');
            const QList<DirEntry> entries = list(p).value_or(QList<DirEntry>{});
            for (const DirEntry &e : entries)
                r.out += line(e.name);
        }
    }
    return r;
}

ShellResult ScreenModel::cat(const QStringList &args) const
{
    ShellResult r;
    for (const QString &p : args) {
        QString error;
        if (auto bytes = readFile(p, &error)) {
            r.out += *bytes;
        } else {
            r.err += line(u"cat: %1: %2"_s.arg(p, error));
            r.status = 1;
        }
    }
    return r;
}

ShellResult ScreenModel::rm(const QStringList &args)
{
    bool force = false, recursive = false;
    QStringList paths;
    for (const QString &a : args) {
        if (a.startsWith(u'-') && a.size() > 1) {
            force = force || a.contains(u'f');
            recursive = recursive || a.contains(u'r') || a.contains(u'R');
        } else {
            paths.append(a);
        }
    }
    ShellResult r;
    for (const QString &p : std::as_const(paths)) {
        const QString c = canonicalPath(p);
        const FileStat st = stat(c);
        QString error;
        if (!st.exists) {
            if (!force)
                error = u"No such file or directory"_s;
        } else if (!(isUnder(c, kStorageRoot) || isUnder(c, u"/data/local/tmp"_s))) {
            error = (c.startsWith(u"/data") || c.startsWith(u"/storage")) ? u"Permission denied"_s
                                                                           : u"Read-only file system"_s;
        } else if (st.isDir && !recursive) {
            error = u"Is a directory"_s;
        } else if (st.isDir) {
            for (auto it = m_files.begin(); it != m_files.end();) {
                if (isUnder(it.key(), c)) {
                    m_storedBytes -= it->data.size();
                    it = m_files.erase(it);
                } else {
                    ++it;
                }
            }
            m_dirs.removeIf([&](const QString &d) { return d == c || isUnder(d, c); });
        } else {
            m_storedBytes -= m_files.value(c).data.size();
            m_files.remove(c);
        }
        if (!error.isEmpty()) {
            r.err += line(u"rm: %1: %2"_s.arg(p, error));
            r.status = 1;
        }
    }
    return r;
}

ShellResult ScreenModel::touch(const QStringList &args)
{
    ShellResult r;
    for (const QString &p : args) {
        if (p.startsWith(u'-') || stat(p).exists)
            continue;
        const QString error = writeFile(p, {}, 0100644, std::uint32_t(QDateTime::currentSecsSinceEpoch()));
        if (!error.isEmpty()) {
            r.err += line(u"touch: '%1': %2"_s.arg(p, error.mid(error.lastIndexOf(u": ") + 2)));
            r.status = 1;
        }
    }
    return r;
}

} // namespace screensim
