/*
 * Builds the adb shell scripts that list the screen's packages, identity, current launcher and
 * input method, and parses their combined output back into parts. listing_args joins one script
 * whose sections are separated by echoed header lines; split_listing_answer walks the output line
 * by line, collects each section and keeps everything before the first header as the plain
 * listing. The parsed states mark apps as system or disabled, and removed_packages finds those
 * present only in the listing that includes uninstalled packages. After a change command,
 * judge_change_answer classifies its output, and answer_words, failure_line and
 * change_outcome_text turn it into the report the user sees.
 */
#include "apps/package_states.h"

#include "apps/inventory.h"
#include "bridge/process_runner.h"

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// Literals, not QStrings: the listing's arguments may be asked for during static initialisation.
constexpr QStringView kSystemHeader = u"@@system@@";
constexpr QStringView kDisabledHeader = u"@@disabled@@";
constexpr QStringView kAllHeader = u"@@all@@";
constexpr QStringView kImeHeader = u"@@ime@@";
constexpr QStringView kScreenHeader = u"@@screen@@";
constexpr QStringView kHomeHeader = u"@@home@@";

// "com.example/.Main" -> "com.example", when the part before "/" has Android's form.
std::optional<QString> component_package(const QString &line)
{
    // A line with no slash, or with the slash first, names no component; "/x" gives nullopt.
    const qsizetype slash = line.indexOf(u'/');
    if (slash <= 0)
        return std::nullopt;
    const QString package = line.left(slash);
    if (!is_android_package_name(package))
        return std::nullopt;
    return package;
}

QString after_colon(const QString &line)
{
    // Text after the first ": ", or the whole line. Example: "Error: Unknown package: x" gives
    // "Unknown package: x"; answer_words uses this to compare messages without their prefix.
    const qsizetype colon = line.indexOf(u": "_s);
    return colon < 0 ? line : line.mid(colon + 2);
}

} // namespace

// The screen's current launcher and input method.
QString keepers_script()
{
    // The launcher line comes first, then the input-method header, then the setting; errors go to
    // /dev/null, so a missing command leaves only empty lines in its part.
    return u"cmd package resolve-activity --brief -a android.intent.action.MAIN -c android.intent.category.HOME "
           u"2>/dev/null; echo %1; settings get secure default_input_method 2>/dev/null"_s.arg(kImeHeader);
}

// The lines come in the listing script's order: serial, maker, model, Android release, then
// android_id only when the serial was unusable. Fewer than four lines gives an empty identity.
ScreenIdentity parse_screen_identity(const QStringList &lines)
{
    // One value per line, in the script's order; a property the screen lacks prints an empty line.
    // Values are kept short and printable: they name the screen in the records and in list files.
    const auto value = [&](qsizetype i) {
        // Example: "  ABC\r" becomes "ABC"; longer values are cut to 100 characters before the
        // unprintable ones are removed.
        QString text = lines.value(i).trimmed().left(100);
        text.removeIf([](QChar c) { return !c.isPrint(); });
        return text;
    };
    ScreenIdentity screen;
    if (lines.size() < 4)
        return screen;
    if (is_real_serial(value(0)))
        screen.serial = value(0);
    screen.maker = value(1);
    screen.model = value(2);
    screen.android = value(3);
    const QString android_id = value(4);
    // android_id is kept only when no serial was kept, and when it is neither the literal "null"
    // nor rejected by is_real_serial.
    if (screen.serial.isEmpty() && android_id != u"null"_s && is_real_serial(android_id))
        screen.android_id = android_id;
    return screen;
}

QStringList listing_args()
{
    // Sections in order: the plain listing, preinstalled packages including uninstalled ones,
    // disabled ones, all packages including uninstalled, the identity lines, and finally the
    // keepers script under the home header.
    return {u"shell"_s,
            u"pm list packages; echo %1; pm list packages -s -u 2>/dev/null; echo %2; pm list packages -d 2>/dev/null; "
            u"echo %3; pm list packages -u 2>/dev/null; echo %4; s=$(getprop ro.serialno); echo \"$s\"; "
            u"getprop ro.product.manufacturer; getprop ro.product.model; getprop ro.build.version.release; "
            // The android_id is a call into the system server: asked only where the serial names nothing.
            u"if [ -z \"$s\" ] || [ \"$s\" = unknown ] || [ \"$s\" = 0123456789ABCDEF ]; then "
            u"settings get secure android_id 2>/dev/null; fi; echo %5; "_s
                .arg(kSystemHeader, kDisabledHeader, kAllHeader, kScreenHeader, kHomeHeader)
            + keepers_script()};
}

ListingAnswer split_listing_answer(const QString &stdout_text)
{
    ListingAnswer answer;
    // The plain listing is everything before the first header line, line ends and all, so that its
    // parser sees it exactly as the screen printed it.
    qsizetype first_header = -1;
    QString section;
    QStringList system, disabled, all, screen, home;
    bool seen_home = false;
    bool seen_system = false, seen_disabled = false, seen_all = false;
    // current stays null until the first header, so earlier lines go only into the plain listing.
    QStringList *current = nullptr;
    qsizetype pos = 0;
    const qsizetype n = stdout_text.size();
    while (pos < n) {
        // The last line may lack a newline and then runs to the end of the text.
        qsizetype end = stdout_text.indexOf(u'\n', pos);
        if (end < 0)
            end = n;
        QString line = stdout_text.mid(pos, end - pos);
        // With CRLF output the \r would stop the header comparisons from matching.
        if (line.endsWith(u'\r'))
            line.chop(1);
        const bool header = line == kSystemHeader || line == kDisabledHeader || line == kAllHeader || line == kScreenHeader
                            || line == kHomeHeader;
        // first_header is an offset into stdout_text, so left() below keeps the listing verbatim,
        // newlines included.
        if (header && first_header < 0)
            first_header = pos;
        if (line == kSystemHeader) {
            current = &system;
            seen_system = true;
        } else if (line == kDisabledHeader) {
            current = &disabled;
            seen_disabled = true;
        } else if (line == kAllHeader) {
            current = &all;
            seen_all = true;
        } else if (line == kScreenHeader) {
            current = &screen;
        } else if (line == kHomeHeader) {
            current = &home;
            seen_home = true;
        } else if (current) {
            current->append(line);
        }
        pos = end + 1;
    }
    // With no header at all, the whole output is taken as the plain listing.
    answer.listing = first_header < 0 ? stdout_text : stdout_text.left(first_header);
    answer.screen = parse_screen_identity(screen);
    // The home section also holds the input-method header and its value, which parse_keepers
    // splits out itself; without a home header the keepers keep their defaults, with the launcher
    // unknown.
    if (seen_home)
        answer.keepers = parse_keepers(home.join(u'\n'));
    // States count as known only when all three state headers appeared; otherwise the sets stay
    // empty, and mark_apps given them would set every app's flags to false.
    if (!(seen_system && seen_disabled && seen_all))
        return answer;
    PackageStates &states = answer.states;
    states.known = true;
    for (const QString &name : parse_package_listing(system.join(u'\n')))
        states.system.insert(name);
    for (const QString &name : parse_package_listing(disabled.join(u'\n')))
        states.disabled.insert(name);
    states.with_removed = parse_package_listing(all.join(u'\n'));
    return answer;
}

// Both flags are overwritten for every app, so flags from an earlier listing do not survive.
void mark_apps(InstalledApps &apps, const PackageStates &states)
{
    for (InstalledApp &app : apps) {
        app.system = states.system.contains(app.package);
        app.disabled = states.disabled.contains(app.package);
    }
}

// Packages in with_removed but not listed, in with_removed's order, each only once, and malformed
// names dropped. Example: with_removed [a, b, a, c] and listed [b] give [a, c].
QStringList removed_packages(const PackageStates &states, const QStringList &listed)
{
    QSet<QString> skip(listed.begin(), listed.end());
    QStringList removed;
    for (const QString &package : states.with_removed) {
        if (skip.contains(package) || !is_android_package_name(package))
            continue;
        skip.insert(package);
        removed.append(package);
    }
    return removed;
}

QStringList keepers_args()
{
    return {u"shell"_s, keepers_script()};
}

ScreenKeepers parse_keepers(const QString &stdout_text)
{
    ScreenKeepers keepers;
    bool in_ime = false;
    // Lines before the input-method header describe the launcher. After it, the first line that is
    // not "null" is tried as a component; if it yields no package, a later line may still set it.
    for (QString line : stdout_text.split(u'\n')) {
        line = line.trimmed();
        if (line == kImeHeader) {
            in_ime = true;
            continue;
        }
        if (line.isEmpty())
            continue;
        if (in_ime) {
            if (keepers.input_method.isEmpty() && line != u"null"_s)
                keepers.input_method = component_package(line).value_or(QString());
            continue;
        }
        // "No activity found" is an answer too: the launcher is known and there is none. A later
        // matching line overwrites an earlier one.
        if (line == u"No activity found"_s) {
            keepers.launcher_known = true;
            keepers.launcher.clear();
        } else if (const std::optional<QString> package = component_package(line)) {
            // With several launchers and none chosen, the framework's chooser answers: none is current.
            keepers.launcher_known = true;
            keepers.launcher = *package == u"android"_s ? QString() : *package;
        }
    }
    return keepers;
}

// Checks run in order: the fixed list, the current launcher, the current input method, then an
// unknown launcher for a preinstalled app. The returned text is what refuse_keepers shows beside
// the app.
std::optional<QString> keeper_reason(const QString &package, bool preinstalled, const ScreenKeepers &keepers)
{
    static const QHash<QString, QString> fixed = {
        {u"android"_s, u"系统框架"_s},
        {u"com.android.systemui"_s, u"系统界面"_s},
        {u"com.android.providers.settings"_s, u"系统设置存储"_s},
        {u"com.android.settings"_s, u"设置"_s},
        {u"com.android.tv.settings"_s, u"设置"_s},
        {u"com.android.packageinstaller"_s, u"软件包安装程序"_s},
        {u"com.google.android.packageinstaller"_s, u"软件包安装程序"_s},
        {u"com.android.permissioncontroller"_s, u"权限控制器"_s},
        {u"com.google.android.permissioncontroller"_s, u"权限控制器"_s},
    };
    // The fixed packages are refused whether or not they are marked preinstalled.
    if (const auto it = fixed.constFind(package); it != fixed.constEnd())
        return *it;
    if (!keepers.launcher.isEmpty() && package == keepers.launcher)
        return u"当前桌面"_s;
    if (!keepers.input_method.isEmpty() && package == keepers.input_method)
        return u"当前输入法"_s;
    // A screen that did not say which launcher it runs may be running any of its own.
    if (!keepers.launcher_known && preinstalled)
        return u"无法确认它不是当前桌面"_s;
    return std::nullopt;
}

// The error markers are searched in both streams before any success phrase, so output that holds
// both counts as the error. Success is only the kind's phrase in stdout. Example: a disable
// printing "... new state: disabled" gives None; empty stdout without a marker gives NoAnswer.
ChangeFailure judge_change_answer(ChangeKind kind, const AdbResult &answer)
{
    const QString &out = answer.stdout_text;
    const QString all = out + u'\n' + answer.stderr_text;
    if (all.contains(u"DELETE_FAILED_DEVICE_POLICY_MANAGER"_s) || all.contains(u"DELETE_FAILED_OWNER_BLOCKED"_s))
        return ChangeFailure::Admin;
    if (all.contains(u"DELETE_FAILED_USER_RESTRICTED"_s))
        return ChangeFailure::Restricted;
    if (all.contains(u"Cannot disable a protected package"_s) || all.contains(u"DELETE_FAILED_INTERNAL_ERROR"_s))
        return ChangeFailure::Protected;
    if (all.contains(u"Shell cannot change component state"_s))
        return ChangeFailure::ShellRefused;
    if (all.contains(u"not installed for "_s) || all.contains(u"Unknown package: "_s)
        || all.contains(u"NameNotFoundException"_s))
        return ChangeFailure::NotFound;
    bool worked = false;
    switch (kind) {
    case ChangeKind::Uninstall:
    case ChangeKind::RemoveForUser:
        worked = out.contains(u"Success"_s);
        break;
    case ChangeKind::Disable:
        worked = out.contains(u" new state: disabled"_s);
        break;
    case ChangeKind::Enable:
        worked = out.contains(u" new state: enabled"_s) || out.contains(u" new state: default"_s);
        break;
    case ChangeKind::InstallExisting:
        worked = out.contains(u" installed for user: "_s);
        break;
    }
    if (worked)
        return ChangeFailure::None;
    // Nothing from the screen's package manager: a time-out, an adb that did not start, adb's own
    // complaint about the device.
    if (out.trimmed().isEmpty())
        return ChangeFailure::NoAnswer;
    // stdout that has text but neither a marker nor the success phrase is taken as a refusal.
    return ChangeFailure::Refused;
}

// None maps to an empty text; success lines never show a reason.
QString change_failure_text(ChangeFailure failure)
{
    switch (failure) {
    case ChangeFailure::None:
        return {};
    case ChangeFailure::Protected:
        return u"受厂商保护"_s;
    case ChangeFailure::Admin:
        return u"是设备管理器应用"_s;
    case ChangeFailure::Restricted:
        return u"智慧屏的限制不允许此操作"_s;
    case ChangeFailure::ShellRefused:
        return u"智慧屏不允许通过调试命令更改它"_s;
    case ChangeFailure::NotFound:
        return u"智慧屏上没有这个应用"_s;
    case ChangeFailure::NoAnswer:
        return u"智慧屏没有应答"_s;
    case ChangeFailure::Refused:
        return u"智慧屏拒绝了此操作"_s;
    case ChangeFailure::Unchanged:
        return u"智慧屏回答成功，但应用的状态没有改变"_s;
    case ChangeFailure::Unverified:
        return u"无法读回智慧屏上的状态"_s;
    }
    return {};
}

// Keeps at most two lines from stdout, then stderr, that are distinct by their text after the
// first ": ". Example: "Failure [X]" and then "Error: Failure [X]" both reduce to "Failure [X]",
// so only the first is kept.
QString answer_words(const AdbResult &answer)
{
    QStringList kept;
    QStringList messages;
    for (const QString &text : {answer.stdout_text, answer.stderr_text}) {
        for (const QString &raw : text.split(u'\n')) {
            const QString line = raw.trimmed();
            // Stack frames and the shell command's own framing say nothing of the cause.
            // The runner's own time-out text is no word of adb's.
            if (line.isEmpty() || line.startsWith(u"at "_s) || line.startsWith(u"..."_s)
                || line.startsWith(u"Exception occurred while "_s) || line == QStringView(kTimeoutText))
                continue;
            const QString message = after_colon(line);
            if (messages.contains(message))
                continue;
            messages.append(message);
            kept.append(line);
            if (kept.size() == 2)
                break;
        }
        if (kept.size() == 2)
            break;
    }
    QString words = kept.join(u' ');
    // Cut to 199 characters plus an ellipsis, 200 in all.
    if (words.size() > 200)
        words = words.left(199) + u'…';
    return words;
}

QString failure_line(const QString &row, ChangeFailure failure, const QString &words)
{
    // Row, full-width colon, reason, then adb's own words when there are any.
    QString line = row + u"："_s + change_failure_text(failure);
    if (!words.isEmpty())
        line += u"。adb："_s + words;
    return line;
}

// The wording changes only when nothing succeeded out of a non-empty batch: a text ending in 完成
// keeps its stem with 失败 instead, the list-applied text has its own failure wording, and any other
// text stays. Example: 卸载完成 becomes 卸载失败.
QString change_outcome_heading(const QString &done, int succeeded, int total)
{
    if (succeeded > 0 || total <= 0)
        return done;
    if (done == u"清单已应用"_s)
        return u"清单应用失败"_s;
    return done.endsWith(u"完成"_s) ? done.chopped(2) + u"失败"_s : done;
}

QString change_outcome_text(const QString &done, int succeeded, int total, const QStringList &failure_lines)
{
    // Heading, then succeeded and total counts; failure lines follow only when there are any.
    QString text = u"%1，成功 %2/%3 个"_s.arg(change_outcome_heading(done, succeeded, total)).arg(succeeded).arg(total);
    if (!failure_lines.isEmpty())
        text += u"\n\n未成功的应用：\n"_s + failure_lines.join(u'\n');
    return text;
}

} // namespace korvantis
