/*
 * Reads and writes the JSON list that carries wanted app states from one screen to another, and
 * makes the save dialog's default name for it. write_app_list lays out the root with the format,
 * the version, the screen's facts and one object per app, whose state word comes from
 * wanted_state_key. read_app_list walks the same layout and stops at the first problem, returning
 * that problem's Chinese text instead of a list. Problems in an entry get at_entry's prefix, and
 * text copied from the file into a message passes through shown first. The words written by
 * wanted_state_key and accepted by wanted_state_from_key must stay the same, or a written list
 * will not read back.
 */
#include "apps/app_list_file.h"

#include "apps/inventory.h" // is_android_package_name

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace korvantis
{
namespace
{

// How much of a refused text the message shows: enough to recognise it, never a screenful.
constexpr qsizetype kShownChars = 60;

// A text from the file made fit for a message: cut, and with control, format (bidi overrides) and
// unassigned characters shown as "�" so that it cannot reorder or break the message around it.
QString shown(const QString &text)
{
    QString out;
    qsizetype count = 0;
    // Code points, not UTF-16 units, are counted and copied, so a character outside the basic
    // plane counts once and is never cut in half at the limit.
    for (const char32_t c : text.toUcs4()) {
        // The limit is checked before a character is added, so "…" appears only when more follows:
        // 60 characters come back whole, and 61 come back as the first 60 and "…".
        if (count == kShownChars) {
            out += u'…';
            break;
        }
        // Line and paragraph separators are replaced too, since they would start a new line inside
        // the message.
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            out += u'\uFFFD';
            break;
        default:
            out += QChar::fromUcs4(c);
        }
        ++count;
    }
    return out;
}

QString at_entry(qsizetype index, const QString &problem)
{
    // The loop's index counts from 0 and the message counts from 1, so the entry at index 2 reads
    // "第 3 项：…".
    return u"第 %1 项：%2"_s.arg(QString::number(index + 1), problem);
}

// A member that may be absent (empty) but, when there, is text.
std::optional<QString> optional_text(const QJsonObject &o, const QString &member)
{
    const QJsonValue value = o.value(member);
    // Only an absent member counts as empty; an explicit JSON null fails isString and is refused
    // like a number.
    if (value.isUndefined())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<WantedState> wanted_state_from_key(const QString &key)
{
    // The match is exact and case-sensitive: "Removed" gives nothing, and the reader refuses the
    // entry.
    if (key == u"removed")
        return WantedState::Removed;
    if (key == u"disabled")
        return WantedState::Disabled;
    return std::nullopt;
}

} // namespace

QString wanted_state_key(WantedState state)
{
    switch (state) {
    case WantedState::Removed:
        return u"removed"_s;
    case WantedState::Disabled:
        return u"disabled"_s;
    }
    // Reached only for a value the switch does not name; the empty word would be refused on
    // reading as an unknown state.
    return {};
}

QByteArray write_app_list(const AppListFile &list)
{
    QJsonArray apps;
    for (const ListedApp &app : list.apps)
        apps.append(
            QJsonObject{{u"package"_s, app.package}, {u"name"_s, app.name}, {u"state"_s, wanted_state_key(app.state)}});
    // The version is written as a number and the reader compares it as a double, so the 1 written
    // here reads back equal.
    const QJsonObject root{{u"format"_s, QString::fromLatin1(kAppListFormat)},
                           {u"version"_s, kAppListVersion},
                           {u"maker"_s, list.maker},
                           {u"model"_s, list.model},
                           {u"android"_s, list.android},
                           {u"time"_s, list.time},
                           {u"apps"_s, apps}};
    QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    // QJsonDocument's indented text gets a final line end when it lacks one, as the header
    // promises.
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    return bytes;
}

std::variant<AppListFile, QString> read_app_list(const QByteArray &bytes)
{
    // The size is checked before any parsing, so an oversized file is never parsed; the message
    // gives the limit in MiB (1 << 20, shifted right by 20, is 1).
    if (bytes.size() > kMaxAppListBytes)
        return u"文件超过 %1 MiB"_s.arg(kMaxAppListBytes >> 20);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return u"文件不是有效的 JSON（第 %1 个字节附近）"_s.arg(error.offset + 1);
    const QJsonObject root = doc.object();
    // doc.object() is empty for an array or a bare value, so the isObject test is what refuses
    // those; an absent format reads as empty text and is refused the same way.
    if (!doc.isObject() || root.value(u"format"_s).toString() != QLatin1StringView(kAppListFormat))
        return u"不是本工具的清单文件"_s;
    const QJsonValue version = root.value(u"version"_s);
    if (!version.isDouble())
        return u"清单缺少版本号"_s;
    // A version of 1.0 passes; 2 or 1.5 is refused, and the message shows the number the file
    // gave.
    if (version.toDouble() != kAppListVersion)
        return u"清单版本 %1 不受支持"_s.arg(version.toDouble());

    AppListFile list;
    // The four top-level text members and the fields they fill, so that one loop applies
    // optional_text's rule to all of them and names the first one that is not text.
    const struct {
        const char16_t *member;
        QString *field;
    } texts[] = {{u"maker", &list.maker}, {u"model", &list.model}, {u"android", &list.android}, {u"time", &list.time}};
    for (const auto &text : texts) {
        const QString member = QString::fromUtf16(text.member);
        const std::optional<QString> value = optional_text(root, member);
        if (!value)
            return u"清单的“%1”不是文本"_s.arg(member);
        *text.field = *value;
    }

    const QJsonValue apps = root.value(u"apps"_s);
    if (apps.isUndefined())
        return u"清单缺少应用列表（“apps”）"_s;
    if (!apps.isArray())
        return u"清单的“apps”不是列表"_s;
    const QJsonArray entries = apps.toArray();
    // The entry count is checked before any entry is looked at.
    if (entries.size() > kMaxAppListEntries)
        return u"清单超过 %1 项"_s.arg(kMaxAppListEntries);

    QSet<QString> seen;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QJsonValue entry = entries.at(i);
        if (!entry.isObject())
            return at_entry(i, u"不是一个应用的记录"_s);
        const QJsonObject o = entry.toObject();

        const QJsonValue package = o.value(u"package"_s);
        if (package.isUndefined())
            return at_entry(i, u"缺少包名"_s);
        if (!package.isString())
            return at_entry(i, u"包名不是文本"_s);
        ListedApp app;
        app.package = package.toString();
        if (app.package.isEmpty())
            return at_entry(i, u"包名为空"_s);
        // The name goes into a command line on the screen: only Android's own form may pass.
        if (!is_android_package_name(app.package))
            return at_entry(i, u"包名“%1”不是有效的安卓包名"_s.arg(shown(app.package)));

        const std::optional<QString> name = optional_text(o, u"name"_s);
        if (!name)
            return at_entry(i, u"名称不是文本"_s);
        app.name = *name;

        const QJsonValue state = o.value(u"state"_s);
        if (state.isUndefined())
            return at_entry(i, u"缺少状态"_s);
        if (!state.isString())
            return at_entry(i, u"状态不是文本"_s);
        const std::optional<WantedState> wanted = wanted_state_from_key(state.toString());
        if (!wanted)
            return at_entry(i, u"状态“%1”无法识别"_s.arg(shown(state.toString())));
        app.state = *wanted;

        // The duplicate test comes after every check, so a repeated package that is malformed
        // still refuses the whole file. A well-formed repeat is dropped even when its state
        // differs, so "removed" then "disabled" for one package keeps "removed".
        if (seen.contains(app.package))
            continue;
        seen.insert(app.package);
        list.apps.append(app);
    }
    return list;
}

QString default_app_list_file_name(const QString &model, const QDate &date)
{
    // Trimmed first, so blanks at the ends are dropped rather than turned into "_".
    QString name = model.trimmed();
    // Each UTF-16 unit is tested and replaced in place, so the length never changes: "TV 55:X"
    // becomes "TV_55_X", and the name is empty only when the trimmed model was.
    for (QChar &c : name) {
        // What a Windows file name cannot hold, and blanks, which make the name awkward to type.
        if (c.unicode() < 0x20 || c.isSpace() || QStringView(u"\\/:*?\"<>|").contains(c))
            c = u'_';
    }
    if (name.isEmpty())
        name = u"智慧屏"_s;
    return u"%1-%2.json"_s.arg(name, date.toString(u"yyyyMMdd"_s));
}

} // namespace korvantis
