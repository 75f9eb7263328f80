#include "screenmodel.h"

#include "apkbytes.h"
#include "apkfile.h"
#include "shellwords.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

namespace {

constexpr std::uint32_t kIfDir = 0040000;
constexpr std::uint32_t kIfReg = 0100000;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kBuiltinTime = 1699956750; // 2023-11-14, when the built-in apps were "installed"
const QString kStorageRoot = u"/storage/emulated/0"_s;

std::uint64_t pathHash(const QString &text)
{
    const QByteArray u = text.toUtf8();
    return apkSeed({u.constData(), std::size_t(u.size())}, "");
}

QString hex7(std::uint64_t v)
{
    return QString::number(v & 0xfffffff, 16);
}

QString parentOf(const QString &canonical)
{
    const qsizetype slash = canonical.lastIndexOf(u'/');
    return slash <= 0 ? u"/"_s : canonical.left(slash);
}

QString baseName(const QString &canonical)
{
    return canonical.mid(canonical.lastIndexOf(u'/') + 1);
}

bool isUnder(const QString &canonical, const QString &dir)
{
    return canonical.startsWith(dir + u'/');
}

QByteArray line(const QString &text)
{
    return (text + u'\n').toUtf8();
}

ShellResult failure(const QString &err, int status = 1)
{
    return {QByteArray(), line(err), status};
}

QString formatTime(std::uint32_t secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC).toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

} // namespace

ScreenModel::ScreenModel(ScreenConfig config) : m_screen(std::move(config))
{
    m_cutsLeft = m_screen.faults.cutDuring;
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
    return u"device::ro.product.name=%1;ro.product.model=%2;ro.product.device=%3;"
           u"features=shell_v2,cmd,stat_v2,fixed_push_mkdir,fixed_push_symlink_timestamp"_s
        .arg(m_screen.productName, m_screen.productModel, m_screen.productDevice)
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
            st.size = std::uint64_t(app.installedApk->size());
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
            return *app.installedApk;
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

// --- shell -------------------------------------------------------------------------------------------------

ShellPlan ScreenModel::planLine(const QString &commandLine, bool mayStream)
{
    ShellPlan total;
    QByteArray lastOut; // held back until it is clear that no pipe takes it
    // Deep nesting ends as a real shell's would, with an error rather than an exhausted stack.
    constexpr int kMaxNesting = 64;
    auto substitute = [&](const QString &inner) {
        if (m_nesting >= kMaxNesting) {
            total.result.err += "/system/bin/sh: too deeply nested\n";
            return QString();
        }
        ++m_nesting;
        const ShellPlan p = planLine(inner, false);
        --m_nesting;
        total.result.err += p.result.err;
        total.delayMs += p.delayMs;
        return QString::fromUtf8(p.result.out);
    };
    const QList<ShellListItem> items = splitShellList(commandLine);
    for (const ShellListItem &item : items) {
        const int last = total.result.status;
        if ((item.join == ShellListItem::Join::IfSuccess && last != 0)
            || (item.join == ShellListItem::Join::IfFailure && last == 0))
            continue;
        if (item.join != ShellListItem::Join::Pipe)
            total.result.out += std::exchange(lastOut, {});
        lastOut.clear();
        const QStringList words = splitShellWords(item.text, substitute);
        if (words.isEmpty())
            continue;
        ShellPlan p = plan(words);
        if (p.stdinBytes >= 0 && mayStream && items.size() == 1)
            return p; // a streamed install reads the rest of its stream
        if (p.stdinBytes >= 0)
            p.result = {{}, "Error: a streamed install needs a stream of its own\n", 1};
        lastOut = p.result.out;
        total.result.err += p.result.err;
        total.result.status = p.result.status;
        total.delayMs += p.delayMs;
        if (p.exitShell) {
            total.exitShell = true;
            break;
        }
    }
    total.result.out += lastOut;
    return total;
}

ShellPlan ScreenModel::plan(const QStringList &words)
{
    ShellPlan p;
    if (words.isEmpty())
        return p;
    const QString cmd = words.first();
    const QStringList args = words.mid(1);
    if (cmd == u"pm") {
        p.result = pm(args, &p);
    } else if (cmd == u"cmd") {
        if (args.isEmpty())
            p.result = failure(u"cmd: No service specified; use -l to list all services"_s, 20);
        else if (args.first() == u"package")
            p.result = pm(args.mid(1), &p);
        else if (args.first() == u"-l")
            p.result.out = "Currently running services:\n  activity\n  package\n  window\n";
        else
            p.result = failure(u"cmd: Can't find service: %1"_s.arg(args.first()), 20);
    } else if (cmd == u"dumpsys") {
        p.result = dumpsys(args, &p);
    } else if (cmd == u"echo") {
        const bool noNewline = !args.isEmpty() && args.first() == u"-n";
        p.result.out = (noNewline ? args.mid(1) : args).join(u' ').toUtf8();
        if (!noNewline)
            p.result.out += '\n';
    } else if (cmd == u"true") {
        p.result.status = 0;
    } else if (cmd == u"false") {
        p.result.status = 1;
    } else if (cmd == u"exit") {
        p.exitShell = true;
        p.result.status = args.isEmpty() ? 0 : (args.first().toInt() & 0xff);
    } else if (cmd == u"sleep") {
        bool ok = false;
        const double secs = args.value(0).toDouble(&ok);
        if (!ok || secs < 0)
            p.result = failure(u"sleep: invalid number '%1'"_s.arg(args.value(0)));
        else
            p.delayMs = int(qMin(secs, 600.0) * 1000);
    } else if (cmd == u"ls") {
        p.result = ls(args);
    } else if (cmd == u"cat") {
        p.result = cat(args);
    } else if (cmd == u"rm") {
        p.result = rm(args);
    } else if (cmd == u"touch") {
        p.result = touch(args);
    } else if (cmd == u"getprop") {
        p.result = getprop(args);
    } else if (cmd == u"id") {
        p.result.out = "uid=2000(shell) gid=2000(shell) groups=2000(shell),1004(input),1007(log),1011(adb),"
                       "1015(sdcard_rw),1028(sdcard_r),3001(net_bt_admin),3002(net_bt),3003(inet) "
                       "context=u:r:shell:s0\n";
    } else if (cmd == u"whoami") {
        p.result.out = "shell\n";
    } else {
        p.result = failure(u"/system/bin/sh: %1: not found"_s.arg(cmd), 127);
    }
    return p;
}

ShellResult ScreenModel::pm(const QStringList &args, ShellPlan *plan)
{
    const QString sub = args.value(0);
    // Options that take a value, so the value is not mistaken for the package or path.
    static const QStringList valued = {u"--user"_s,   u"-S"_s,     u"-i"_s,     u"--install-location"_s,
                                       u"--originating-uri"_s, u"--referrer"_s, u"--abi"_s, u"-p"_s,
                                       u"--pkg"_s,    u"--install-reason"_s, u"--force-uuid"_s,
                                       u"--versionCode"_s, u"--uid"_s};
    auto operands = [&](const QStringList &list, QHash<QString, QString> *options) {
        QStringList rest;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list[i].startsWith(u'-') && list[i].size() > 1) {
                if (valued.contains(list[i]) && i + 1 < list.size()) {
                    options->insert(list[i], list[i + 1]);
                    ++i;
                } else {
                    options->insert(list[i], QString());
                }
            } else {
                rest.append(list[i]);
            }
        }
        return rest;
    };
    QHash<QString, QString> options;

    if (sub.isEmpty() || sub == u"help" || sub == u"-h") {
        return {"Package manager (package) commands:\n"
                "  list packages [-f] [-s] [-3] [FILTER]\n"
                "  path PACKAGE\n"
                "  install [-r] [-S BYTES] [PATH]\n"
                "  uninstall [-k] PACKAGE\n",
                {}, 0};
    }
    if (sub == u"list") {
        const QString what = args.value(1);
        if (what != u"packages" && what != u"package")
            return failure(u"Error: unknown list type '%1'"_s.arg(what));
        plan->delayMs = screenDelay(u"list"_s);
        return listPackages(args.mid(2));
    }
    if (sub == u"path") {
        const QStringList rest = operands(args.mid(1), &options);
        if (rest.isEmpty())
            return failure(u"Error: package name not specified"_s);
        plan->delayMs = appDelay(rest.first(), u"path"_s);
        return packagePath(rest.first());
    }
    if (sub == u"uninstall") {
        const QStringList rest = operands(args.mid(1), &options);
        if (rest.isEmpty())
            return failure(u"Error: package name not specified"_s);
        plan->delayMs = appDelay(rest.first(), u"uninstall"_s);
        return uninstall(rest.first());
    }
    if (sub == u"install") {
        const QStringList rest = operands(args.mid(1), &options);
        if (options.contains(u"-S"_s)) {
            bool ok = false;
            const qint64 size = options.value(u"-S"_s).toLongLong(&ok);
            if (!ok || size < 0 || size > kStorageBytes)
                return failure(u"Error: invalid size: %1"_s.arg(options.value(u"-S"_s)));
            plan->stdinBytes = size;
            return {};
        }
        if (rest.isEmpty())
            return failure(u"Error: must either specify a package size or an APK file"_s);
        plan->delayMs = screenDelay(u"install"_s);
        QString error;
        const auto bytes = readFile(rest.first(), &error);
        if (!bytes)
            return failure(u"Error: Can't open file: %1"_s.arg(rest.first()));
        return installApk(*bytes);
    }
    return failure(u"Unknown command: %1"_s.arg(sub));
}

ShellResult ScreenModel::listPackages(const QStringList &args)
{
    bool withPath = false, onlySystem = false, onlyThirdParty = false;
    QString filter;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == u"-f")
            withPath = true;
        else if (a == u"-s")
            onlySystem = true;
        else if (a == u"-3")
            onlyThirdParty = true;
        else if (a == u"--user" || a == u"--uid")
            ++i;
        else if (!a.startsWith(u'-'))
            filter = a;
    }
    ShellResult r;
    for (const App &a : std::as_const(m_apps)) {
        if ((onlySystem && !a.config.system) || (onlyThirdParty && a.config.system))
            continue;
        if (!filter.isEmpty() && !a.config.package.contains(filter))
            continue;
        if (withPath)
            r.out += line(u"package:%1/base.apk=%2"_s.arg(codeDir(a.config.package), a.config.package));
        else
            r.out += line(u"package:"_s + a.config.package);
    }
    return r;
}

ShellResult ScreenModel::packagePath(const QString &package) const
{
    const App *app = findApp(package);
    if (!app)
        return {{}, {}, 1};
    ShellResult r;
    for (const QString &file : apkFileNames(*app))
        r.out += line(u"package:%1/%2"_s.arg(codeDir(package), file));
    return r;
}

ShellResult ScreenModel::uninstall(const QString &package)
{
    // A real screen gives the same answer for a protected system app and for a package it does not have.
    const auto it = std::find_if(m_apps.begin(), m_apps.end(),
                                 [&](const App &a) { return a.config.package == package; });
    if (it == m_apps.end() || it->config.system)
        return {"Failure [DELETE_FAILED_INTERNAL_ERROR]\n", {}, 1};
    m_apps.erase(it);
    return {"Success\n", {}, 0};
}

ShellResult ScreenModel::installApk(const QByteArray &apk)
{
    const QString staged = u"/data/app/vmdl%1.tmp/base.apk"_s.arg(1873529461 + 7 * ++m_sessionCounter);
    const ApkInspection inspection = inspectApk(apk);
    if (inspection.kind == ApkInspection::Kind::NotZip || inspection.kind == ApkInspection::Kind::BadZip) {
        return {line(u"Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse %1: Failed to load asset path %1]"_s
                         .arg(staged)),
                {}, 1};
    }
    QString package = inspection.manifest.package;
    if (inspection.kind != ApkInspection::Kind::Manifest || !isValidPackageName(package))
        package = u"com.sim.installed%1"_s.arg(++m_installCounter);

    App *app = findApp(package);
    if (!app) {
        App fresh;
        fresh.config.package = package;
        m_apps.append(fresh);
        app = &m_apps.last();
    }
    // -r is the default on current screens: an existing package is replaced, keeping its place in the listing.
    app->config.label = inspection.manifest.label;
    app->config.splits.clear();
    app->config.apkSize = apk.size();
    app->installedApk = apk;
    app->installTime = std::uint32_t(QDateTime::currentSecsSinceEpoch());
    ++app->installCount;
    return {"Success\n", {}, 0};
}

ShellResult ScreenModel::installStreamed(const QByteArray &apk)
{
    return installApk(apk);
}

ShellResult ScreenModel::dumpsys(const QStringList &args, ShellPlan *plan) const
{
    if (args.isEmpty())
        return {"Currently running services:\n  activity\n  package\n  window\n", {}, 0};
    if (args.first() != u"package")
        return failure(u"Can't find service: %1"_s.arg(args.first()), 0);
    QString package;
    for (const QString &a : args.mid(1))
        if (!a.startsWith(u'-'))
            package = a;
    ShellResult r;
    if (package.isEmpty()) {
        plan->delayMs = screenDelay(u"dumpsys"_s);
        r.out = "Packages:\n";
        for (const App &a : m_apps)
            r.out += packageDump(a);
        return r;
    }
    plan->delayMs = appDelay(package, u"dumpsys"_s);
    const App *app = findApp(package);
    if (!app) {
        r.out = line(u"Unable to find package: "_s + package);
        return r;
    }
    const QString h = hex7(pathHash(package));
    QString text;
    text += u"Activity Resolver Table:\n  Non-Data Actions:\n      android.intent.action.MAIN:\n"_s;
    text += u"        %1 %2/.MainActivity filter %3\n"_s.arg(h, package, hex7(pathHash(package + u"f"_s)));
    text += u"          Action: \"android.intent.action.MAIN\"\n"
            u"          Category: \"android.intent.category.LEANBACK_LAUNCHER\"\n\n"_s;
    if (app->config.dumpsysPadding > 0) {
        // A big dump: many resolver entries before the package's own lines.
        QString pad;
        pad.reserve(app->config.dumpsysPadding + 80);
        for (int n = 0; pad.size() < app->config.dumpsysPadding; ++n)
            pad += u"        %1 %2/.Extra%3 filter %4\n"_s.arg(h, package).arg(n).arg(hex7(pathHash(package) + n));
        text += pad;
    }
    if (app->config.emptyLabelLineFirst) {
        // An activity without a literal label of its own, listed before the application.
        if (m_screen.plainLabels)
            text += u"Activities:\n  Activity %1 %2/.MainActivity:\n    labelRes=0x0 nonLocalizedLabel=\n"
                    u"    icon=0x0 theme=0x7f0f0012\n\n"_s.arg(h, package);
        else
            text += u"Activities:\n  Activity %1 %2/.MainActivity:\n    labelRes=0x7f0b0001 nonLocalizedLabel=null"
                    u" icon=0x0 banner=0x0\n    theme=0x7f0f0012\n\n"_s.arg(h, package);
    }
    text += u"Key Set Manager:\n  [%1]\n      Signing KeySets: %2\n\n"_s.arg(package).arg(pathHash(package) % 90 + 10);
    r.out = text.toUtf8() + "Packages:\n" + packageDump(*app);
    return r;
}

QByteArray ScreenModel::packageDump(const App &app) const
{
    const AppConfig &c = app.config;
    const std::uint64_t h = pathHash(c.package);
    const QString dir = codeDir(c.package);
    const QString when = formatTime(app.installTime);
    const int versionCode = int(h % 400) + 100 + app.installCount;
    QString splits = u"base"_s;
    for (const QString &s : c.splits)
        splits += u", "_s + s;
    const QString flags = (c.system ? u"SYSTEM "_s : QString()) + u"HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP"_s;

    QString t;
    t += u"  Package [%1] (%2):\n"_s.arg(c.package, hex7(h >> 8));
    t += u"    userId=%1\n"_s.arg(c.system ? 1000 + int(h % 50) : 10040 + int(h % 200));
    t += u"    pkg=Package{%1 %2}\n"_s.arg(hex7(h >> 16), c.package);
    t += u"    codePath=%1\n    resourcePath=%1\n    legacyNativeLibraryDir=%1/lib\n"_s.arg(dir);
    t += u"    primaryCpuAbi=armeabi-v7a\n    secondaryCpuAbi=null\n"_s;
    t += u"    versionCode=%1 minSdk=21 targetSdk=28\n"_s.arg(versionCode);
    t += u"    versionName=%1.%2.%3\n"_s.arg(versionCode / 100).arg(versionCode / 10 % 10).arg(versionCode % 10);
    t += u"    splits=[%1]\n"_s.arg(splits);
    t += u"    apkSigningVersion=2\n"_s;
    t += u"    applicationInfo=ApplicationInfo{%1 %2}\n"_s.arg(hex7(h >> 16), c.package);
    const QString labelRes = u"0x7f0b%1"_s.arg(int(h % 0x1000), 4, 16, QChar(u'0'));
    if (m_screen.plainLabels) {
        if (c.label)
            t += u"      labelRes=%1 nonLocalizedLabel=%2\n"_s.arg(labelRes, *c.label);
    } else {
        // As Android prints an ApplicationInfo: a literal label has no label resource, an app named
        // by its resources has "null" as its literal label.
        const QString icon = u"icon=0x7f03%1 banner=0x0"_s.arg(int(h >> 12 & 0xfff), 4, 16, QChar(u'0'));
        if (c.label)
            t += u"      labelRes=0x0 nonLocalizedLabel=%1 %2\n"_s.arg(*c.label, icon);
        else
            t += u"      labelRes=%1 nonLocalizedLabel=null %2\n"_s.arg(labelRes, icon);
    }
    t += u"    flags=[ %1 ]\n"_s.arg(flags);
    t += u"    privateFlags=[ PRIVATE_FLAG_ACTIVITIES_RESIZEABLE_VIA_SDK_VERSION ]\n"_s;
    t += u"    dataDir=/data/user/0/%1\n"_s.arg(c.package);
    t += u"    supportsScreens=[small, medium, large, xlarge, resizeable, anyDensity]\n"_s;
    t += u"    timeStamp=%1\n    firstInstallTime=%1\n    lastUpdateTime=%1\n"_s.arg(when);
    t += u"    signatures=PackageSignatures{%1 version:2, signatures:[%2], past signatures:[]}\n"_s
             .arg(hex7(h >> 24), hex7(h >> 32));
    t += u"    installPermissionsFixed=true\n    pkgFlags=[ %1 ]\n"_s.arg(flags);
    t += u"    install permissions:\n      android.permission.INTERNET: granted=true\n"
         u"      android.permission.ACCESS_NETWORK_STATE: granted=true\n"_s;
    t += u"    User 0: ceDataInode=%1 installed=true hidden=false suspended=false stopped=false notLaunched=false "
         u"enabled=0 instant=false virtual=false\n"_s.arg(h % 900000 + 100000);
    return t.toUtf8();
}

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

ShellResult ScreenModel::getprop(const QStringList &args) const
{
    const QMap<QString, QString> props = {
        {u"ro.product.name"_s, m_screen.productName},
        {u"ro.product.model"_s, m_screen.productModel},
        {u"ro.product.device"_s, m_screen.productDevice},
        {u"ro.product.manufacturer"_s, u"Sim"_s},
        {u"ro.product.cpu.abi"_s, u"armeabi-v7a"_s},
        {u"ro.build.version.release"_s, u"9"_s},
        {u"ro.build.version.sdk"_s, u"28"_s},
        {u"ro.build.type"_s, u"user"_s},
        {u"persist.sys.locale"_s, u"zh-CN"_s},
        {u"service.adb.tcp.port"_s, u"5555"_s},
    };
    ShellResult r;
    if (args.isEmpty()) {
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            r.out += line(u"[%1]: [%2]"_s.arg(it.key(), it.value()));
    } else {
        r.out = line(props.value(args.first(), args.value(1)));
    }
    return r;
}

} // namespace screensim
