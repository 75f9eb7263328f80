// The screen's package manager and its front ends: `pm`, the services of `cmd`, and `dumpsys package`.

#include "screenmodel_p.h"

#include "apkfile.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

// Dispatches on the first word only: "package" hands the rest to pm() together with the same plan,
// so pm can set the delay and request stdin bytes. A missing or unknown service exits with status
// 20, and "-l" prints a fixed list of services.
ShellResult ScreenModel::cmdService(const QStringList &args, ShellPlan *plan)
{
    if (args.isEmpty())
        return failure(u"cmd: No service specified; use -l to list all services"_s, 20);
    if (args.first() == u"package")
        return pm(args.mid(1), plan);
    if (args.first() == u"-l")
        return {"Currently running services:\n  activity\n  package\n  settings\n  window\n", {}, 0};
    if (args.first() == u"settings")
        return settings(args.mid(1));
    return failure(u"cmd: Can't find service: %1"_s.arg(args.first()), 20);
}

// Picks a branch from the subcommand in args[0], and only that branch runs. A branch may set
// plan->delayMs. The install variants may instead set plan->stdinBytes and return an empty result,
// so the caller reads that many bytes from stdin before anything is installed.
ShellResult ScreenModel::pm(const QStringList &args, ShellPlan *plan)
{
    const QString sub = args.value(0);
    // Options that take a value, so the value is not mistaken for the package or path.
    static const QStringList valued = {u"--user"_s,   u"-S"_s,     u"-i"_s,     u"--install-location"_s,
                                       u"--originating-uri"_s, u"--referrer"_s, u"--abi"_s, u"-p"_s,
                                       u"--pkg"_s,    u"--install-reason"_s, u"--force-uuid"_s,
                                       u"--versionCode"_s, u"--uid"_s};
    // Splits a word list into operands and options. A word that starts with '-' and is longer than
    // one character is an option; any other word, including a lone "-", is an operand. A valued
    // option takes the next word as its value, unless it is the last word, in which case it is
    // stored with an empty value. Example: ["-S","100","7","base.apk"] gives options {-S: "100"}
    // and operands ["7","base.apk"].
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
    // Accepts "packages" or "package". listPackages parses the flags after it itself, not through
    // operands().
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
        // The delay is chosen per package, so one slow app can be simulated without slowing every
        // command.
        plan->delayMs = appDelay(rest.first(), u"path"_s);
        return packagePath(rest.first());
    }
    if (sub == u"uninstall") {
        // Options come first, as getNextOption() reads them; -k keeps the data, which a simulated app
        // does not have.
        QStringList rest = args.mid(1);
        // A user of -1 means every user and "current" means user 0. Any other text goes through
        // toInt(), so a word that is not a number also becomes 0.
        int user = -1;
        // The option loop stops at the first word that is not an option. That word is the package,
        // and any words after it are ignored.
        while (!rest.isEmpty() && rest.first().startsWith(u'-') && rest.first().size() > 1) {
            const QString opt = rest.takeFirst();
            // The value of --versionCode is consumed so it is not read as the package, and then it
            // is dropped.
            if (opt == u"--user" || opt == u"--versionCode") {
                const QString value = rest.isEmpty() ? QString() : rest.takeFirst();
                if (opt == u"--user")
                    user = value == u"all" ? -1 : (value == u"current" ? 0 : value.toInt());
            } else if (opt != u"-k") {
                return {line(u"Error: Unknown option: "_s + opt), {}, 1};
            }
        }
        if (rest.isEmpty())
            return {line(u"Error: package name not specified"_s), {}, 1};
        plan->delayMs = appDelay(rest.first(), u"uninstall"_s);
        return uninstall(rest.first(), user);
    }
    if (sub == u"install-existing")
        return installExisting(args.mid(1));
    // The number stored in enabledState for each verb. setEnabled later uses it to index
    // enabledStateNames(), and listedEnabled reads it.
    static const QHash<QString, int> states = {{u"default-state"_s, 0}, {u"enable"_s, 1}, {u"disable"_s, 2},
                                               {u"disable-user"_s, 3}, {u"disable-until-used"_s, 4}};
    if (states.contains(sub))
        return setEnabled(states.value(sub), args.mid(1));
    if (sub == u"resolve-activity")
        return resolveActivity(args.mid(1));
    if (sub == u"install") {
        const QStringList rest = operands(args.mid(1), &options);
        // With -S nothing is installed yet: the empty result and plan->stdinBytes tell the caller
        // to stream that many bytes. The size must parse and lie in 0..kStorageBytes, so "-1" or
        // "abc" fails.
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
        // readFile returns an empty optional when the path cannot be read, and that gives the
        // "Can't open file" failure.
        const auto bytes = readFile(rest.first(), &error);
        if (!bytes)
            return failure(u"Error: Can't open file: %1"_s.arg(rest.first()));
        return installApk(*bytes);
    }
    if (sub == u"install-create" || sub == u"install-write" || sub == u"install-commit"
        || sub == u"install-abandon") {
        // The session verbs share the operand parsing, so install-write receives -S in options and
        // SESSION NAME PATH in rest.
        const QStringList rest = operands(args.mid(1), &options);
        return installSession(sub, rest, options, plan);
    }
    return failure(u"Unknown command: %1"_s.arg(sub));
}

// Turns a session id into its staging directory; id 42 gives /data/app/vmdl42.tmp. The directory
// name is used only in failure messages.
QString ScreenModel::stagedDir(int session)
{
    return u"/data/app/vmdl%1.tmp"_s.arg(session);
}

// Keeps install sessions in m_sessions, keyed by id. install-create must come first; each
// install-write appends one named file; install-commit or install-abandon then removes the
// session. Every failure here exits with status 255.
ShellResult ScreenModel::installSession(const QString &sub, const QStringList &rest,
                                        const QHash<QString, QString> &options, ShellPlan *plan)
{
    if (sub == u"install-create") {
        // Ids grow by 7 per step of m_sessionCounter: the first session gets the base plus 7, the
        // next the base plus 14. installApk advances the same counter.
        const int id = 1873529461 + 7 * ++m_sessionCounter;
        m_sessions.insert(id, Session{});
        return {line(u"Success: created install session [%1]"_s.arg(id)), {}, 0};
    }
    bool ok = false;
    // An id that does not parse, or that no open session has, fails here. This includes ids
    // already committed or abandoned.
    const int id = rest.value(0).toInt(&ok);
    if (!ok || !m_sessions.contains(id))
        return failure(u"Error: invalid session id: %1"_s.arg(rest.value(0)), 255);
    if (sub == u"install-abandon") {
        m_sessions.remove(id);
        return {"Success\n", {}, 0};
    }
    if (sub == u"install-commit") {
        plan->delayMs = screenDelay(u"install"_s);
        return commitSession(id);
    }
    // install-write [-S BYTES] SESSION NAME [PATH|-]
    const QString name = rest.value(1);
    // The name is later joined to the staging directory as DIR/NAME in commit errors, so an empty
    // name or one containing a slash is refused.
    if (name.isEmpty() || name.contains(u'/'))
        return failure(u"Error: invalid name: %1"_s.arg(name), 255);
    // With no path, or with "-", the bytes come from stdin. The plan then carries the size, the
    // session and the name, and streamed() appends them once they have been read.
    const QString path = rest.value(2, u"-"_s);
    if (path == u"-") {
        bool sizeOk = false;
        const qint64 size = options.value(u"-S"_s).toLongLong(&sizeOk);
        if (!sizeOk || size < 0 || size > kStorageBytes)
            return failure(u"Error: must specify a APK size"_s, 255);
        plan->stdinBytes = size;
        plan->writeSession = id;
        plan->writeName = name;
        return {};
    }
    QString error;
    const auto bytes = readFile(path, &error);
    if (!bytes)
        return failure(u"Error: Can't open file: %1"_s.arg(path), 255);
    // Files are appended even when a name repeats. Commit checks split names from the manifests,
    // not file names.
    m_sessions[id].files.append({name, *bytes});
    return {line(u"Success: streamed %1 bytes"_s.arg(bytes->size())), {}, 0};
}

ShellResult ScreenModel::commitSession(int id)
{
    // take() removes the session before any check, so the id is gone after a commit whether it
    // succeeds or fails.
    const Session session = m_sessions.take(id);
    const QString dir = stagedDir(id);
    auto invalid = [](const QString &why) {
        return ShellResult{line(u"Failure [INSTALL_FAILED_INVALID_APK: %1]"_s.arg(why)), {}, 1};
    };
    if (session.files.isEmpty())
        return invalid(u"No packages staged in "_s + dir);
    // A single file that is not a parsed split goes through installApk: a base APK, or a zip
    // without a readable manifest. A lone split falls through to the set checks and fails for
    // lacking a base.
    if (session.files.size() == 1) {
        const ApkInspection only = inspectApk(session.files.first().second);
        if (only.kind != ApkInspection::Kind::Manifest || only.manifest.split.isEmpty())
            return installApk(session.files.first().second); // one APK: as a plain install
    }
    // As the package installer checks a set: every part parses, all name one package, each split once,
    // and a base is among them.
    QString package;
    // These are optionals so that "no base seen yet" differs from a base with empty bytes or no
    // label.
    std::optional<QByteArray> base;
    std::optional<QString> label;
    // A QMap keeps the splits sorted by name, which the keys() call below relies on.
    QMap<QString, QByteArray> splits;
    for (const auto &[name, bytes] : session.files) {
        const QString file = dir + u'/' + name;
        const ApkInspection inspection = inspectApk(bytes);
        // Each file must parse to a manifest with a valid package name, or the whole commit fails
        // and names the staged path of that file.
        if (inspection.kind != ApkInspection::Kind::Manifest || !isValidPackageName(inspection.manifest.package))
            return {line(u"Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse %1: Failed to load asset path %1]"_s
                             .arg(file)),
                    {}, 1};
        const ManifestInfo &m = inspection.manifest;
        if (package.isEmpty())
            package = m.package;
        else if (m.package != package)
            return invalid(u"Inconsistent package %1 in %2; expected %3"_s.arg(m.package, file, package));
        // A second file with an empty split name duplicates the base, and is reported as split
        // "null". A repeated split name duplicates that split. Example: base.apk, then a.apk with
        // split "config.x", then b.apk with split "config.x" fails on b.apk.
        if (m.split.isEmpty() ? base.has_value() : splits.contains(m.split))
            return invalid(u"Split %1 was defined multiple times"_s.arg(m.split.isEmpty() ? u"null"_s : m.split));
        if (m.split.isEmpty()) {
            base = bytes;
            label = m.label;
        } else {
            splits.insert(m.split, bytes);
        }
    }
    if (!base)
        return invalid(u"Full install must include a base package"_s);

    // An existing app is updated in place, and a new package gets a new entry.
    App *app = findOrAddApp(package);
    app->config.label = label;
    app->config.splits = splits.keys(); // sorted by name, as the screen lists them
    // The recorded size counts only the base APK; the split bytes are kept apart in
    // installedSplits.
    app->config.apkSize = base->size();
    app->installedApk = *base;
    // Splits from any earlier install are cleared before the committed set is copied in.
    app->installedSplits.clear();
    for (auto it = splits.cbegin(); it != splits.cend(); ++it)
        app->installedSplits.insert(it.key(), it.value());
    app->config.userInstalled = true; // an install is for this user too
    touchInstalled(app);
    return {"Success\n", {}, 0};
}

bool ScreenModel::listedEnabled(const App &app)
{
    // ApplicationInfo.enabled as `pm list packages` reads it: a disabled-until-used app counts as off.
    return app.config.enabledState == 0 || app.config.enabledState == 1;
}

// Walks m_apps in order and prints each app that passes every filter, so the filters combine as
// AND.
ShellResult ScreenModel::listPackages(const QStringList &args)
{
    bool withPath = false, onlySystem = false, onlyThirdParty = false, onlyDisabled = false, onlyEnabled = false;
    bool withUninstalled = false;
    QString filter;
    // Unknown options are ignored, and the last non-option word becomes the filter. --user and
    // --uid skip the word after them.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == u"-f")
            withPath = true;
        else if (a == u"-s")
            onlySystem = true;
        else if (a == u"-3")
            onlyThirdParty = true;
        else if (a == u"-d")
            onlyDisabled = true;
        else if (a == u"-e")
            onlyEnabled = true;
        else if (a == u"-u")
            withUninstalled = true;
        else if (a == u"--user" || a == u"--uid")
            ++i;
        else if (!a.startsWith(u'-'))
            filter = a;
    }
    ShellResult r;
    for (const App &a : std::as_const(m_apps)) {
        // Passing -s and -3 together lists nothing, as do -d and -e together.
        if ((onlySystem && !a.config.system) || (onlyThirdParty && a.config.system))
            continue;
        if ((onlyDisabled && listedEnabled(a)) || (onlyEnabled && !listedEnabled(a)))
            continue;
        // Removed for the user: only MATCH_UNINSTALLED_PACKAGES (-u) lists it.
        if (!a.config.userInstalled && !withUninstalled)
            continue;
        // The filter is a plain substring match: "tv" matches "org.sample.tvplayer".
        if (!filter.isEmpty() && !a.config.package.contains(filter))
            continue;
        // With -f each line reads package:CODEDIR/BASEFILE=PACKAGE.
        if (withPath)
            r.out += line(u"package:%1/%2=%3"_s.arg(codeDir(a), baseFileName(a), a.config.package));
        else
            r.out += line(u"package:"_s + a.config.package);
    }
    return r;
}

// Prints one "package:" line for each path apkPaths() returns. An app removed for the user gets
// empty output with status 1, the same as an unknown package.
ShellResult ScreenModel::packagePath(const QString &package) const
{
    const App *app = findApp(package);
    // No package info for this user: nothing at all, status 1.
    if (!app || !app->config.userInstalled)
        return {{}, {}, 1};
    ShellResult r;
    for (const QString &path : apkPaths(package))
        r.out += line(u"package:"_s + path);
    return r;
}

ShellResult ScreenModel::uninstall(const QString &package, int user)
{
    // An iterator is kept rather than a pointer, because the non-system branch erases through it.
    const auto it = std::find_if(m_apps.begin(), m_apps.end(),
                                 [&](const App &a) { return a.config.package == package; });
    const bool forUser = user >= 0;
    // With --user, the shell asks for the package's info for that user first.
    if (forUser && (it == m_apps.end() || user != 0 || !it->config.userInstalled))
        return {line(u"Failure [not installed for %1]"_s.arg(user)), {}, 1};
    auto failed = [](const char *code) { return ShellResult{"Failure [" + QByteArray(code) + "]\n", {}, 1}; };
    // A real screen gives the same answer for a protected app and for a package it does not have.
    if (it == m_apps.end())
        return failed("DELETE_FAILED_INTERNAL_ERROR");
    // Checked in this order. Only "restricted" and "admin" get their own failure codes;
    // "protected" looks like a missing package.
    const QString &protection = it->config.protection;
    if (protection == u"restricted")
        return failed("DELETE_FAILED_USER_RESTRICTED");
    if (protection == u"admin")
        return failed("DELETE_FAILED_DEVICE_POLICY_MANAGER");
    if (protection == u"protected")
        return failed("DELETE_FAILED_INTERNAL_ERROR");
    // A system app is never erased. With --user it is only hidden for that user; without --user
    // only an update can be removed.
    if (it->config.system) {
        if (forUser) {
            // DELETE_SYSTEM_APP for one user: marked uninstalled for it, the APK stays.
            it->config.userInstalled = false;
            return {"Success\n", {}, 0};
        }
        if (!updated(*it))
            return failed("DELETE_FAILED_INTERNAL_ERROR");
        // For every user: only the update goes, and the factory copy is the app again.
        it->installedApk.reset();
        it->installedSplits.clear();
        it->config.updated = false;
        // If the factory config names an apkFile, the size becomes that of apkData. Otherwise the
        // current apkSize is kept.
        it->config.apkSize = it->config.apkFile.isEmpty() ? it->config.apkSize : it->config.apkData.size();
        it->config.label = it->factoryLabel;
        touchInstalled(&*it);
        return {"Success\n", {}, 0};
    }
    // The user's own app on a screen with one user: gone, --user or not.
    m_apps.erase(it);
    reindex();
    return {"Success\n", {}, 0};
}

// Marks an existing package installed for the user again. The --user value only appears in the
// message, so any user number succeeds.
ShellResult ScreenModel::installExisting(const QStringList &args)
{
    QStringList rest = args;
    int user = 0;
    while (!rest.isEmpty() && rest.first().startsWith(u'-') && rest.first().size() > 1) {
        const QString opt = rest.takeFirst();
        if (opt == u"--user")
            user = rest.isEmpty() ? 0 : rest.takeFirst().toInt();
        else if (opt != u"--wait" && opt != u"--full" && opt != u"--instant" && opt != u"--ephemeral"
                 && opt != u"--restrict-permissions" && opt != u"--wait")
            return {line(u"Error: Unknown option: "_s + opt), {}, 1};
    }
    if (rest.isEmpty())
        return {line(u"Error: package name not specified"_s), {}, 1};
    // findApp also finds apps removed for the user, which is how a system app hidden by uninstall
    // --user comes back.
    App *app = findApp(rest.first());
    if (!app)
        return {line(u"android.content.pm.PackageManager$NameNotFoundException: Package %1 doesn't exist"_s.arg(rest.first())),
                {}, 1};
    // The same line whether or not the app was removed for the user.
    app->config.userInstalled = true;
    return {line(u"Package %1 installed for user: %2"_s.arg(rest.first()).arg(user)), {}, 0};
}

// Builds the stderr text and exit status 255 of a server-side exception, with stdout empty. The
// security flag picks the security header; otherwise featureSet "android9" picks the "dumping"
// wording.
ShellResult ScreenModel::exceptionResult(const QString &exceptionClass, const QString &message, bool security) const
{
    // ShellCommand.exec(): a SecurityException gets its own header on Android 9 to 11; any other
    // exception the generic one, whose wording changed with Android 10. The stack is cut to its top.
    const QString thrown = exceptionClass + u": "_s + message;
    QString err;
    if (security)
        err = u"Security exception: %1\n\n"_s.arg(message);
    else
        err = m_screen.featureSet == u"android9" ? u"\nException occurred while dumping:\n"_s
                                                 : u"\nException occurred while executing:\n"_s;
    // The fixed frames name the enable-setting path, which is how setEnabled reports its refusals.
    err += thrown + u"\n"_s
        + u"\tat com.android.server.pm.PackageManagerService.setEnabledSetting(PackageManagerService.java)\n"
          u"\tat com.android.server.pm.PackageManagerService.setApplicationEnabledSetting(PackageManagerService.java)\n"
          u"\tat com.android.server.pm.PackageManagerShellCommand.runSetEnabledSetting(PackageManagerShellCommand.java)\n"_s;
    return {{}, err.toUtf8(), 255};
}

// Changes enabledState for a whole package after the same checks the shell user meets. Every
// refusal goes through exceptionResult with status 255.
ShellResult ScreenModel::setEnabled(int state, const QStringList &args)
{
    QStringList rest = args;
    int user = 0;
    // Only one option, --user, before the package.
    if (!rest.isEmpty() && rest.first() == u"--user") {
        rest.takeFirst();
        user = rest.isEmpty() ? 0 : rest.takeFirst().toInt();
    }
    if (rest.isEmpty())
        return failure(u"Error: no package or component specified"_s);
    const QString package = rest.first();
    App *app = findApp(package);
    // An unknown package and any user other than 0 are both reported as an unknown package.
    if (!app || user != 0)
        return exceptionResult(u"java.lang.IllegalArgumentException"_s, u"Unknown package: "_s + package, false);
    // Only "protected" and "admin" block the change here; a "restricted" app can still be
    // disabled.
    if (app->config.protection == u"protected" || app->config.protection == u"admin") {
        const QString message = u"Cannot disable a protected package: "_s + package;
        return exceptionResult(u"java.lang.SecurityException"_s, message, true);
    }
    // The shell may only move a whole package between default, enabled and disabled-user.
    auto shellMay = [](int s) { return s == 0 || s == 1 || s == 3; };
    if (!shellMay(app->config.enabledState) || !shellMay(state)) {
        const QString message = u"Shell cannot change component state for %1/null to %2"_s.arg(package).arg(state);
        return exceptionResult(u"java.lang.SecurityException"_s, message, true);
    }
    app->config.enabledState = state;
    // state comes from the states map, so it is always 0..4 when used as the index.
    return {line(u"Package %1 new state: %2"_s.arg(package, enabledStateNames().at(state))), {}, 0};
}

// Answers only a home query, which needs both the MAIN and HOME words among the arguments. The
// first matching app in m_apps order wins.
ShellResult ScreenModel::resolveActivity(const QStringList &args) const
{
    // Only the launcher is known: the app marked "home", while it is installed for the user and on.
    const bool home = args.contains(u"android.intent.category.HOME"_s) && args.contains(u"android.intent.action.MAIN"_s);
    const App *launcher = nullptr;
    for (const App &a : m_apps) {
        if (home && a.config.home && a.config.userInstalled && listedEnabled(a)) {
            launcher = &a;
            break;
        }
    }
    if (!launcher)
        return {"No activity found\n", {}, 0};
    QByteArray out;
    // --brief puts a fixed match line before the component.
    if (args.contains(u"--brief"_s))
        out = "priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n";
    out += line(launcher->config.package + u"/.MainActivity"_s);
    return {out, {}, 0};
}

ShellResult ScreenModel::installApk(const QByteArray &apk)
{
    // Uses the same counter as install-create, so a plain install also moves the next session id
    // on. The path appears only in the failure message.
    const QString staged = u"/data/app/vmdl%1.tmp/base.apk"_s.arg(1873529461 + 7 * ++m_sessionCounter);
    const ApkInspection inspection = inspectApk(apk);
    // Only a file that is not a zip, or a broken zip, is refused. A zip without a usable manifest
    // still installs under a made-up name.
    if (inspection.kind == ApkInspection::Kind::NotZip || inspection.kind == ApkInspection::Kind::BadZip) {
        return {line(u"Failure [INSTALL_PARSE_FAILED_NOT_APK: Failed to parse %1: Failed to load asset path %1]"_s
                         .arg(staged)),
                {}, 1};
    }
    QString package = inspection.manifest.package;
    if (inspection.kind != ApkInspection::Kind::Manifest || !isValidPackageName(package))
        package = u"com.sim.installed%1"_s.arg(++m_installCounter);

    App *app = findOrAddApp(package);
    // -r is the default on current screens: an existing package is replaced, keeping its place in the listing.
    app->config.label = inspection.manifest.label;
    // A plain install drops any splits left from an earlier session install of the same package.
    app->config.splits.clear();
    app->config.apkSize = apk.size();
    app->installedApk = apk;
    app->installedSplits.clear();
    app->config.userInstalled = true; // an install is for this user too
    touchInstalled(app);
    return {"Success\n", {}, 0};
}

ShellResult ScreenModel::installStreamed(const QByteArray &apk)
{
    return installApk(apk);
}

// Receives the stdin bytes that a plan asked for. A negative writeSession means a whole-APK
// install; otherwise the bytes are appended to the session. That session may have been abandoned
// in the meantime, which gives status 255.
ShellResult ScreenModel::streamed(const ShellPlan &plan, const QByteArray &bytes)
{
    if (plan.writeSession < 0)
        return installApk(bytes);
    const auto it = m_sessions.find(plan.writeSession);
    if (it == m_sessions.end())
        return failure(u"Error: invalid session id: %1"_s.arg(plan.writeSession), 255);
    it->files.append({plan.writeName, bytes});
    return {line(u"Success: streamed %1 bytes"_s.arg(bytes.size())), {}, 0};
}

ShellResult ScreenModel::dumpsys(const QStringList &args, ShellPlan *plan) const
{
    if (args.isEmpty())
        return {"Currently running services:\n  activity\n  package\n  window\n", {}, 0};
    // An unknown service prints the error with status 0.
    if (args.first() != u"package")
        return failure(u"Can't find service: %1"_s.arg(args.first()), 0);
    QString package;
    // The last word that is not an option is taken as the package.
    for (const QString &a : args.mid(1))
        if (!a.startsWith(u'-'))
            package = a;
    ShellResult r;
    // With no package, every app is dumped, including apps removed for the user.
    if (package.isEmpty()) {
        plan->delayMs = screenDelay(u"dumpsys"_s);
        r.out = "Packages:\n";
        for (const App &a : m_apps)
            r.out += packageDump(a);
        return r;
    }
    plan->delayMs = appDelay(package, u"dumpsys"_s);
    const App *app = findApp(package);
    // An unknown package prints its message on stdout with status 0.
    if (!app) {
        r.out = line(u"Unable to find package: "_s + package);
        return r;
    }
    const QString h = hex7(pathHash(package));
    QString text;
    // The launcher entry its manifest has: leanback unless the apps file says otherwise.
    const LauncherEntry launcher = *app->config.servedManifest().launcher;
    if (launcher != LauncherEntry::None) {
        text += u"Activity Resolver Table:\n  Non-Data Actions:\n      android.intent.action.MAIN:\n"_s;
        text += u"        %1 %2/.MainActivity filter %3\n"_s.arg(h, package, hex7(pathHash(package + u"f"_s)));
        text += u"          Action: \"android.intent.action.MAIN\"\n          Category: \"%1\"\n\n"_s.arg(
            launcher == LauncherEntry::Leanback ? u"android.intent.category.LEANBACK_LAUNCHER"_s
                                                : u"android.intent.category.LAUNCHER"_s);
    }
    if (app->config.dumpsysPadding > 0) {
        // A big dump: many resolver entries before the package's own lines.
        QString pad;
        pad.reserve(app->config.dumpsysPadding + 80);
        // Lines are added until the text reaches dumpsysPadding characters. The last line can
        // overshoot, hence the 80 extra characters reserved.
        for (int n = 0; pad.size() < app->config.dumpsysPadding; ++n)
            pad += u"        %1 %2/.Extra%3 filter %4\n"_s.arg(h, package).arg(n).arg(hex7(pathHash(package) + n));
        text += pad;
    }
    // The unlabelled activity block has two layouts, chosen by plainLabels, and AOSP-style dumps
    // leave it out.
    if (app->config.emptyLabelLineFirst && !m_screen.aospDumps) {
        // An activity without a literal label of its own, listed before the application.
        if (m_screen.plainLabels)
            text += u"Activities:\n  Activity %1 %2/.MainActivity:\n    labelRes=0x0 nonLocalizedLabel=\n"
                    u"    icon=0x0 theme=0x7f0f0012\n\n"_s.arg(h, package);
        else
            text += u"Activities:\n  Activity %1 %2/.MainActivity:\n    labelRes=0x7f0b0001 nonLocalizedLabel=null"
                    u" icon=0x0 banner=0x0\n    theme=0x7f0f0012\n\n"_s.arg(h, package);
    }
    // pathHash % 90 + 10 keeps the keyset number in 10..99.
    text += u"Key Set Manager:\n  [%1]\n      Signing KeySets: %2\n\n"_s.arg(package).arg(pathHash(package) % 90 + 10);
    // Output order: resolver table, padding, activities and key sets, then the package section.
    r.out = text.toUtf8() + "Packages:\n" + packageDump(*app);
    return r;
}

// Every number in the dump comes from pathHash of the package name plus installCount, so a dump
// changes only when the package is installed again.
QByteArray ScreenModel::packageDump(const App &app) const
{
    const AppConfig &c = app.config;
    const std::uint64_t h = pathHash(c.package);
    const QString dir = codeDir(app);
    const QString when = formatTime(app.installTime);
    // h % 400 + 100 gives 100..499 before installs are added. Example: h % 400 = 123 with
    // installCount 2 gives 225, printed as versionName 2.2.5.
    const int versionCode = int(h % 400) + 100 + app.installCount;
    QString splits = u"base"_s;
    for (const QString &s : c.splits)
        splits += u", "_s + s;
    const QString flags = (c.system ? u"SYSTEM "_s : QString()) + u"HAS_CODE ALLOW_CLEAR_USER_DATA ALLOW_BACKUP"_s
        + (updated(app) ? u" UPDATED_SYSTEM_APP"_s : QString());

    QString t;
    t += u"  Package [%1] (%2):\n"_s.arg(c.package, hex7(h >> 8));
    // System apps get uids 1000..1049, other apps 10040..10239.
    t += u"    userId=%1\n"_s.arg(c.system ? 1000 + int(h % 50) : 10040 + int(h % 200));
    t += u"    pkg=Package{%1 %2}\n"_s.arg(hex7(h >> 16), c.package);
    t += u"    codePath=%1\n    resourcePath=%1\n    legacyNativeLibraryDir=%1/lib\n"_s.arg(dir);
    t += u"    primaryCpuAbi=armeabi-v7a\n    secondaryCpuAbi=null\n"_s;
    t += u"    versionCode=%1 minSdk=21 targetSdk=28\n"_s.arg(versionCode);
    t += u"    versionName=%1.%2.%3\n"_s.arg(versionCode / 100).arg(versionCode / 10 % 10).arg(versionCode % 10);
    t += u"    splits=[%1]\n"_s.arg(splits);
    t += u"    apkSigningVersion=2\n"_s;
    t += u"    applicationInfo=ApplicationInfo{%1 %2}\n"_s.arg(hex7(h >> 16), c.package);
    // Four hex digits, zero-padded: h % 0x1000 = 0xab gives 0x7f0b00ab.
    const QString labelRes = u"0x7f0b%1"_s.arg(int(h % 0x1000), 4, 16, QChar(u'0'));
    // Three label styles, chosen by the screen: none, plain, or Android's ApplicationInfo form.
    if (m_screen.aospDumps) {
        // AOSP prints no label in a package's dump, literal or not.
    } else if (m_screen.plainLabels) {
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
    // installed follows userInstalled and enabled prints the raw state number. ceDataInode stays
    // in 100000..999999.
    t += u"    User 0: ceDataInode=%1 installed=%2 hidden=false suspended=false stopped=false notLaunched=false "
         u"enabled=%3 instant=false virtual=false\n"_s.arg(h % 900000 + 100000)
             .arg(c.userInstalled ? u"true"_s : u"false"_s)
             .arg(c.enabledState);
    return t.toUtf8();
}

} // namespace screensim
