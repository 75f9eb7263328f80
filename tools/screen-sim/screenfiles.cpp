// ScreenModel's in-memory file system: what sync, redirections and the file commands see (stat, list, read,
// push, write).

#include "screenmodel_p.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

FileStat ScreenModel::stat(const QString &path) const
{
    const QString c = canonicalPath(path);
    FileStat st;
    st.inode = pathHash(c) % 1000000 + 1000;
    bool appDir = appOfDir(c) != nullptr;
    if (!appDir && parentOf(c) == u"/data/app" && baseName(c).startsWith(u"~~")) {
        // The outer random folder of an android11 user app.
        for (const App &a : m_apps)
            if (parentOf(codeDir(a)) == c)
                appDir = true;
    }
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
        st.size = std::uint64_t(apkFileSize(app, apk->second));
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
    if (const App *a = appOfDir(c))
        names.append(apkFileNames(*a));
    if (c == u"/data/app" || (parentOf(c) == u"/data/app" && baseName(c).startsWith(u"~~"))) {
        for (const App &a : m_apps) {
            const QString dir = codeDir(a);
            if (parentOf(dir) == c)
                names.append(baseName(dir));
            else if (parentOf(parentOf(dir)) == c)
                names.append(baseName(parentOf(dir)));
        }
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
    if (auto apk = apkAt(c))
        return apkFileBytes(*apk->first, apk->second);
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

} // namespace screensim

namespace screensim {

ShellResult ScreenModel::od(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const
{
    // toybox od: -A doxn, -t [duox][1248] (several), -j skip, -N count, -v, -w width; files or standard
    // input. As toybox prints: an address column, each value right-aligned in the widest field any of
    // the types needs per byte, one line per type, repeated lines as "*" unless -v, the end's address.
    struct Type {
        char kind = 'o';
        int size = 2;
    };
    QList<Type> types;
    QChar address = u'o';
    qint64 skip = 0, limit = -1, width = 16;
    bool all = false;
    QStringList files;
    auto bad = [](const QString &what) { return failure(u"od: %1"_s.arg(what)); };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a.size() < 2 || !a.startsWith(u'-')) {
            files.append(a);
            continue;
        }
        const QChar opt = a[1];
        if (opt == u'v') {
            all = true;
            continue;
        }
        QString value = a.mid(2);
        if (value.isEmpty() && QStringView(u"AtjNw").contains(opt)) {
            if (i + 1 >= args.size())
                return bad(u"Missing argument to -%1"_s.arg(opt));
            value = args[++i];
        }
        if (opt == u'A') {
            if (!QStringView(u"ndox").contains(value.left(1)) || value.isEmpty())
                return bad(u"bad -A '%1'"_s.arg(value.left(1)));
            address = value[0];
        } else if (opt == u't') {
            for (qsizetype k = 0; k < value.size();) {
                Type t;
                t.kind = char(value[k++].toLatin1());
                if (!QByteArrayView("duox").contains(t.kind))
                    return bad(u"bad -t %1"_s.arg(value));
                t.size = 4;
                if (k < value.size() && value[k].isDigit()) {
                    t.size = value[k++].digitValue();
                    if (t.size != 1 && t.size != 2 && t.size != 4 && t.size != 8)
                        return bad(u"bad -t %1"_s.arg(value));
                } else if (k < value.size() && QStringView(u"CSIL").contains(value[k])) {
                    t.size = 1 << QStringView(u"CSIL").indexOf(value[k++]);
                }
                types.append(t);
            }
        } else if (opt == u'j' || opt == u'N' || opt == u'w') {
            const auto n = sizeArgument(value);
            if (!n)
                return bad(u"not integer: %1"_s.arg(value));
            (opt == u'j' ? skip : opt == u'N' ? limit : width) = *n;
            if (opt == u'w' && width < 1)
                return bad(u"-w < 1"_s);
        } else {
            return bad(u"Unknown option '%1'"_s.arg(a.mid(1)));
        }
    }
    if (types.isEmpty())
        types.append(Type{});
    QByteArray data;
    ShellResult r;
    if (files.isEmpty()) {
        data = stdinData;
        *readStdin = true;
    } else {
        for (const QString &f : files) {
            QString error;
            const auto read = readFile(f, &error);
            if (!read)
                r.err += line(u"od: %1: %2"_s.arg(f, error));
            else
                data += *read;
        }
    }
    const qint64 from = qMin<qint64>(skip, data.size());
    const qint64 n = limit < 0 ? data.size() - from : qMin<qint64>(limit, data.size() - from);
    const QByteArray bytes = data.mid(from, n);
    // Each type's field: its widest value, one more for a sign, one blank; per byte, rounded up.
    auto field = [](const Type &t) {
        const quint64 max = t.size == 8 ? (t.kind == 'd' ? quint64(INT64_MAX) : UINT64_MAX)
                                        : (quint64(1) << (8 * t.size)) - 1;
        const int base = t.kind == 'o' ? 8 : t.kind == 'x' ? 16 : 10;
        int digits = int(QString::number(max, base).size()) + (t.kind == 'd' ? 1 : 0);
        return std::pair{digits, (digits + 1 + t.size - 1) / t.size};
    };
    int pad = 0;
    for (const Type &t : types)
        pad = qMax(pad, field(t).second);
    auto addressText = [&](qint64 at) {
        switch (address.unicode()) {
        case u'n': return QString();
        case u'd': return u"%1"_s.arg(at, 7, 10, QChar(u'0'));
        case u'x': return u"%1"_s.arg(at, 6, 16, QChar(u'0'));
        default: return u"%1"_s.arg(at, 7, 8, QChar(u'0'));
        }
    };
    QString out;
    QByteArray previous;
    bool star = false;
    for (qint64 at = 0; at < bytes.size(); at += width) {
        const QByteArray chunk = bytes.mid(at, width);
        if (!all && at > 0 && chunk.size() == width && chunk == previous) {
            if (!star)
                out += u"*\n"_s;
            star = true;
            continue;
        }
        star = false;
        previous = chunk;
        out += addressText(from + at);
        QByteArray padded = chunk;
        padded.append(QByteArray(qMax<qint64>(0, width - chunk.size()), '\0'));
        for (qsizetype ti = 0; ti < types.size(); ++ti) {
            const Type &t = types[ti];
            const int digits = field(t).first;
            for (qsizetype j = 0; j < chunk.size(); j += t.size) {
                quint64 v = 0;
                for (int k = 0; k < t.size; ++k)
                    v |= quint64(quint8(padded[j + k])) << (8 * k);
                QString text;
                if (t.kind == 'd') {
                    qint64 sv = t.size == 8 ? qint64(v) : qint64(v << (64 - 8 * t.size)) >> (64 - 8 * t.size);
                    text = QString::number(sv).rightJustified(digits);
                } else if (t.kind == 'u') {
                    text = QString::number(v).rightJustified(digits);
                } else {
                    text = QString::number(v, t.kind == 'o' ? 8 : 16).rightJustified(digits, u'0');
                }
                const int consumed = int(qMin<qsizetype>(t.size, chunk.size() - j));
                const int indent = (ti > 0 && j == 0) ? 7 : 0;
                out += text.rightJustified(pad * qMax(consumed, t.size) + indent);
            }
            out += u'\n';
        }
    }
    // The end's address, on a line of its own (nothing with -A n).
    const QString end = addressText(from + bytes.size());
    if (!end.isEmpty())
        out += end + u'\n';
    r.out = out.toLatin1();
    return r;
}

} // namespace screensim
