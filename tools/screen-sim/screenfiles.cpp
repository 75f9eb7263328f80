// ScreenModel's in-memory file system: what sync, redirections and the file commands see (stat, list, read,
// push, write).

#include "screenmodel_p.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

FileStat ScreenModel::stat(const QString &path) const
{
    // An empty path is rejected before canonicalPath, which would turn it into "/" and report the
    // root.
    if (path.isEmpty()) // as lstat(""): nothing there, not the root
        return {};
    const QString c = canonicalPath(path);
    FileStat st;
    // The inode depends only on the canonical path through pathHash, offset by 1000, so one path
    // always gives the same number.
    st.inode = pathHash(c) % 1000000 + 1000;
    bool appDir = appOfDir(c) != nullptr;
    // appOfDir recognises only the inner {package}-{random}== folder, so the outer ~~ folder
    // counts as a directory when some app's code folder sits directly inside it.
    if (!appDir && parentOf(c) == u"/data/app" && baseName(c).startsWith(u"~~")) {
        // The outer random folder of an android11 user app.
        for (const App &a : m_apps)
            if (parentOf(codeDir(a)) == c)
                appDir = true;
    }
    // Storage folders report 0771 with group 1015, folders under /data uid and gid 1000, and all
    // other folders root.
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
        // A pushed mode without file type bits gets the regular-file bit added, e.g. 0644 becomes
        // kIfReg | 0644.
        st.mode = (it->mode & kTypeMask) ? it->mode : (it->mode | kIfReg);
        st.size = std::uint64_t(it->data.size());
        st.mtime = it->mtime;
        st.uid = 2000;
        st.gid = isUnder(c, kStorageRoot) ? 1015 : 2000;
        return st;
    }
    // APK files are never stored: apkAt recognises a known file name inside an app's code or
    // factory folder, and apkFileSize gives the size without building the bytes.
    if (auto apk = apkAt(c)) {
        const App &app = *apk->app;
        st.exists = true;
        st.mode = kIfReg | 0644;
        st.size = std::uint64_t(apkFileSize(app, apk->file, apk->factory));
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
    // App and random folders are missing from m_dirs, so the directory test goes through stat; a
    // path that is no directory yields nothing rather than an empty list.
    if (!stat(c).isDir)
        return std::nullopt;
    // Names come from created folders, pushed files, APKs, factory folders and /data/app code
    // folders; one name can come from more than one source, and std::unique drops only adjacent
    // repeats, hence the sort first.
    QStringList names;
    for (const QString &d : m_dirs)
        if (d != c && parentOf(d) == c)
            names.append(baseName(d));
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it)
        if (parentOf(it.key()) == c)
            names.append(baseName(it.key()));
    bool factory = false;
    if (const App *a = appOfDir(c, &factory))
        names.append(apkFileNames(*a, factory));
    // The partitions' app folders hold one folder per preinstalled app.
    for (const App &a : m_apps) {
        if (!a.config.partition.isEmpty() && parentOf(factoryDir(a)) == c)
            names.append(baseName(factoryDir(a)));
    }
    // On android11 a user app's folder is two levels down: listing /data/app shows the ~~ folder,
    // listing that folder shows {package}-{random}==.
    if (c == u"/data/app" || (parentOf(c) == u"/data/app" && baseName(c).startsWith(u"~~"))) {
        for (const App &a : m_apps) {
            const QString dir = codeDir(a);
            if (parentOf(dir) == c)
                names.append(baseName(dir));
            else if (parentOf(parentOf(dir)) == c)
                names.append(baseName(parentOf(dir)));
        }
    }
    // canonicalPath maps /sdcard to the storage root, so this entry's stat describes the storage
    // root.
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
    if (path.isEmpty()) {
        *error = u"No such file or directory"_s;
        return std::nullopt;
    }
    const QString c = canonicalPath(path);
    // Pushed files are looked up before APKs; a path that is neither gives "Is a directory" when
    // it is a folder.
    if (auto it = m_files.constFind(c); it != m_files.cend())
        return it->data;
    if (auto apk = apkAt(c))
        return apkFileBytes(*apk->app, apk->file, apk->factory);
    *error = stat(c).isDir ? u"Is a directory"_s : u"No such file or directory"_s;
    return std::nullopt;
}

QString ScreenModel::pushError(const QString &path) const
{
    const QString c = canonicalPath(path);
    // Only primary storage and /data/local/tmp accept pushes; elsewhere the reason is "Permission
    // denied" under /data and /storage and "Read-only file system" otherwise, with "secure_mkdirs
    // failed" when the parent folder is missing.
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
    // The trailing slash is tested on the raw path because cleanPath drops it.
    if (path.endsWith(u'/') || stat(c).isDir)
        return u"couldn't create file: Is a directory"_s;
    // Any ancestor that is a pushed file blocks the folders the push would create, e.g. pushing
    // /sdcard/a/b when /sdcard/a is a file.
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
    // A replaced file's old size is released first: overwriting 10 MiB with 12 MiB needs only 2
    // MiB free of kStorageBytes.
    const qint64 old = m_files.contains(c) ? m_files.value(c).data.size() : 0;
    if (m_storedBytes - old + bytes.size() > kStorageBytes)
        return u"write failed: No space left on device"_s;
    // Missing parent folders are created only after the space check, so a failed write leaves no
    // new folders behind.
    for (QString d = parentOf(c); d != u"/" && !m_dirs.contains(d); d = parentOf(d))
        m_dirs.insert(d);
    m_storedBytes += bytes.size() - old;
    m_files.insert(c, StoredFile{bytes, mode, mtime});
    return {};
}

int ScreenModel::pullDelay(const QString &path) const
{
    // A pull of an APK uses its app's own "pull" delay when that app sets one; any other path uses
    // the screen-wide delay.
    if (auto apk = apkAt(canonicalPath(path)))
        return appDelay(apk->app->config.package, u"pull"_s);
    return screenDelay(u"pull"_s);
}

} // namespace screensim
