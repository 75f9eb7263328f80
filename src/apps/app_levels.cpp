/*
 * Grades a preinstalled Android package as keep, careful or removable, using its manifest facts,
 * the packages the screen depends on, and a table of curated notes, and then turns the grade into
 * readable text. assess_app gathers keep reasons and careful reasons in separate lists. Any keep
 * reason decides the level; otherwise any careful reason does; otherwise the app is removable. A
 * note for the package can then change that level. AppNotes::parse checks a JSON document and
 * builds a map keyed by package, builtin parses the bundled resource once, and app_explanation
 * joins the name, level word, reasons and note into one line.
 */
#include "apps/app_levels.h"

#include "apps/inventory.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace korvantis {
namespace {

// Providers that the system itself reads: TV programmes and channels, settings, media, downloads.
const QSet<QString> &system_authorities()
{
    // Built once on the first call and shared afterwards; lookups compare against each authority
    // after it is trimmed.
    static const QSet<QString> authorities = {u"android.media.tv"_s, u"settings"_s,  u"media"_s,
                                              u"downloads"_s,        u"telephony"_s, u"com.android.externalstorage.documents"_s};
    return authorities;
}

// What a bound service does for the screen, and how serious its loss is.
struct ServiceRole {
    // Matched as a string view against the names held in facts->bound_services.
    const char16_t *permission;
    AppLevel level;
    const char16_t *reason;
};

// The order of the rows sets the order in which their reasons appear within the keep and careful
// lists.
constexpr ServiceRole kServiceRoles[] = {
    {u"BIND_TV_INPUT", AppLevel::Keep, u"电视信号源（TV 输入服务）：移除后 HDMI 或电视频道可能无法使用"},
    {u"BIND_INPUT_METHOD", AppLevel::Careful, u"输入法"},
    {u"BIND_ACCESSIBILITY_SERVICE", AppLevel::Careful, u"无障碍服务"},
    {u"BIND_VOICE_INTERACTION", AppLevel::Careful, u"语音助手服务"},
    {u"BIND_DREAM_SERVICE", AppLevel::Careful, u"屏保服务"},
    {u"BIND_WALLPAPER", AppLevel::Careful, u"动态壁纸"},
    {u"BIND_NOTIFICATION_LISTENER_SERVICE", AppLevel::Careful, u"读取通知的服务"},
    {u"BIND_TV_INTERACTIVE_APP", AppLevel::Careful, u"电视互动应用服务"},
};

const QString kNoLauncher = u"没有桌面图标：在后台为系统或其他应用工作"_s;

// Matching is exact and case-sensitive, so an empty, missing or differently cased "level" gives
// nullopt and parse rejects that entry.
std::optional<AppLevel> level_from_key(const QString &key)
{
    if (key == u"keep")
        return AppLevel::Keep;
    if (key == u"careful")
        return AppLevel::Careful;
    if (key == u"removable")
        return AppLevel::Removable;
    return std::nullopt;
}

} // namespace

QString level_word(AppLevel level)
{
    switch (level) {
    case AppLevel::Keep: return u"勿动"_s;
    case AppLevel::Careful: return u"谨慎"_s;
    case AppLevel::Removable: return u"可移除"_s;
    case AppLevel::None: break;
    }
    // Reached for None, so the caller gets an empty word.
    return {};
}

QString level_mark(AppLevel level)
{
    const QString word = level_word(level);
    // An empty word gives no mark at all; Careful, for example, gives " [谨慎]".
    return word.isEmpty() ? QString() : u" ["_s + word + u']';
}

std::variant<AppNotes, QString> AppNotes::parse(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Input that is not valid JSON gives a null document, so the message carries the parser's
    // error text.
    if (!doc.isObject())
        return u"not a JSON object: %1"_s.arg(error.errorString());
    const QJsonObject root = doc.object();
    if (root.value(u"format"_s).toString() != u"korvantis-app-notes" || root.value(u"version"_s).toInt() != 1)
        return u"not version 1 of korvantis-app-notes"_s;
    if (!root.value(u"apps"_s).isArray())
        return u"\"apps\" is not an array"_s;
    AppNotes notes;
    int number = 0;
    // The count starts at 1 to match the entry's position in error messages. An element that is
    // not an object reads as an empty object and fails the package check.
    for (const QJsonValue &value : root.value(u"apps"_s).toArray()) {
        ++number;
        const QJsonObject app = value.toObject();
        const QString package = app.value(u"package"_s).toString();
        const std::optional<AppLevel> level = level_from_key(app.value(u"level"_s).toString());
        const QString note = app.value(u"note"_s).toString().trimmed();
        const QString source = app.value(u"source"_s).toString().trimmed();
        if (!is_android_package_name(package))
            return u"entry %1: package \"%2\" is not of Android's form"_s.arg(number).arg(package.left(80));
        if (!level)
            return u"entry %1 (%2): level is not keep, careful or removable"_s.arg(number).arg(package);
        if (note.isEmpty() || source.isEmpty())
            return u"entry %1 (%2): note and source are required"_s.arg(number).arg(package);
        // The first bad or repeated entry fails the whole parse, so no partial set of notes is
        // ever returned.
        if (notes.notes_.contains(package))
            return u"entry %1: %2 comes twice"_s.arg(number).arg(package);
        notes.notes_.insert(package, {*level, note, source});
    }
    return notes;
}

const AppNotes &AppNotes::builtin()
{
    // The lambda runs only once per process. A missing resource or a parse error leaves an empty
    // set, and find then returns nullptr for every package.
    static const AppNotes notes = [] {
        QFile file(u":/korvantis/app-notes.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return AppNotes();
        std::variant<AppNotes, QString> parsed = parse(file.readAll());
        return std::holds_alternative<AppNotes>(parsed) ? std::get<AppNotes>(std::move(parsed)) : AppNotes();
    }();
    return notes;
}

const LevelNote *AppNotes::find(const QString &package) const
{
    const auto it = notes_.constFind(package);
    // The pointer stays valid only while this AppNotes exists; builtin's copy lasts for the whole
    // program.
    return it == notes_.constEnd() ? nullptr : &*it;
}

AppAssessment assess_app(const QString &package, bool preinstalled, const std::optional<ManifestFacts> &facts,
                         bool has_launcher, const ScreenKeepers &keepers, const AppNotes &notes)
{
    AppAssessment result;
    // User-installed apps get a default result with no reasons and no note.
    if (!preinstalled)
        return result;
    QStringList keep, careful;
    // What the screen runs now, and the packages no screen does without.
    // (Whether the screen named its launcher or not: a screen that did not is asked again at the change.)
    if (const std::optional<QString> why = keeper_reason(package, false, keepers))
        keep.append(*why);
    if (facts) {
        if (facts->shared_user_id.startsWith(u"android.uid."_s))
            keep.append(u"以系统共享身份 %1 运行"_s.arg(facts->shared_user_id));
        if (facts->persistent)
            keep.append(u"常驻进程：系统让它一直运行"_s);
        if (facts->core_app)
            keep.append(u"系统核心应用（coreApp）"_s);
        if (facts->setup_wizard)
            keep.append(u"开机设置向导：恢复出厂设置或系统更新后需要它完成设置"_s);
        for (const ServiceRole &role : kServiceRoles) {
            if (!facts->bound_services.contains(QStringView(role.permission)))
                continue;
            // The input method in use is the screen's keeper; any other one is only one of several.
            (role.level == AppLevel::Keep ? keep : careful).append(QString::fromUtf16(role.reason));
        }
        QStringList read_by_system, others;
        for (const QString &authorities : facts->authorities) {
            // One manifest entry can name several authorities separated by ';'. Each one is
            // trimmed and sorted into the system-read list or the other list.
            for (const QString &authority : authorities.split(u';', Qt::SkipEmptyParts))
                (system_authorities().contains(authority.trimmed()) ? read_by_system : others).append(authority.trimmed());
        }
        if (!read_by_system.isEmpty())
            keep.append(u"系统读取它提供的数据（%1）"_s.arg(read_by_system.join(u"、"_s)));
        // A HOME activity counts only when it is not the launcher the screen reported.
        if (facts->home && (keepers.launcher.isEmpty() || keepers.launcher != package))
            careful.append(u"另一个桌面（HOME）"_s);
        // At most the first three other authorities are named, to keep the reason short.
        if (!others.isEmpty())
            careful.append(u"向其他应用提供数据（%1）"_s.arg(others.mid(0, 3).join(u"、"_s)));
        if (facts->device_admin)
            careful.append(u"可以成为设备管理器"_s);
        if (!has_launcher)
            careful.append(kNoLauncher);
    } else {
        careful.append(u"未能读取它的应用清单"_s);
    }
    result.reasons = keep + careful;
    // Keep reasons come first in reasons. For example, a persistent app with no launcher icon has
    // one keep reason and one careful reason, so it is graded Keep.
    result.level = !keep.isEmpty() ? AppLevel::Keep : !careful.isEmpty() ? AppLevel::Careful : AppLevel::Removable;
    if (result.level == AppLevel::Removable)
        result.reasons.append(u"有桌面图标，清单中没有系统依赖它的迹象"_s);
    if (const LevelNote *note = notes.find(package)) {
        result.note = *note;
        // True when the missing icon is the only concern. A note that says Removable may then
        // lower the level to Removable.
        const bool only_background = careful == QStringList{kNoLauncher} && keep.isEmpty();
        // Otherwise the note replaces the level only when its level compares greater under
        // AppLevel's ordering.
        if (note->level > result.level || (note->level == AppLevel::Removable && only_background))
            result.level = note->level;
    }
    return result;
}

QString app_explanation(const InstalledApp &app, const AppAssessment &assessment)
{
    // An empty label falls back to a name derived from the package.
    const QString name = app.label.isEmpty() ? fallback_label(app.package) : app.label;
    if (assessment.level == AppLevel::None)
        return u"%1（%2）：用户自己安装的应用"_s.arg(name, app.package);
    QString text = u"%1（%2）：%3。%4"_s.arg(name, app.package, level_word(assessment.level),
                                                assessment.reasons.join(u"；"_s));
    if (assessment.note)
        text += u"。说明：%1（来源：%2）"_s.arg(assessment.note->note, assessment.note->source);
    return text;
}

} // namespace korvantis
