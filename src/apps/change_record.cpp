#include "apps/change_record.h"

#include "apps/inventory.h" // is_android_package_name

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace korvantis
{
namespace
{

const QString kFormat = u"korvantis-changes"_s;
constexpr int kVersion = 1;
// Longer texts are no outcome or name anyone reads in a row; adb's words are cut to this on the way in,
// and a file holding a longer one was not written by this tool.
constexpr qsizetype kMaxText = 1000;
// Times are stored as JSON numbers (doubles): beyond 2^53 milliseconds they would not come back exact.
constexpr qint64 kMaxTimeMs = qint64(1) << 53;

struct WhatNames {
    ChangeWhat what;
    const char16_t *key;
    const char16_t *word;
};
constexpr WhatNames kWhatNames[] = {
    {ChangeWhat::Uninstall, u"uninstall", u"卸载"}, {ChangeWhat::Remove, u"remove", u"移除"},
    {ChangeWhat::Disable, u"disable", u"停用"},     {ChangeWhat::Restore, u"restore", u"恢复"},
    {ChangeWhat::Enable, u"enable", u"启用"},
};

const WhatNames *names_of(ChangeWhat what)
{
    for (const WhatNames &names : kWhatNames) {
        if (names.what == what)
            return &names;
    }
    return nullptr;
}

// Cuts to kMaxText without splitting a surrogate pair.
QString capped(const QString &text)
{
    if (text.size() <= kMaxText)
        return text;
    qsizetype end = kMaxText;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// What from_json accepts of a screen's identity; append() holds to the same, so that a saved file
// always reads back whole.
bool identity_fits(const ScreenIdentity &screen)
{
    if (!screen.known())
        return false;
    for (const QString *field :
         {&screen.serial, &screen.android_id, &screen.maker, &screen.model, &screen.android, &screen.address}) {
        if (field->size() > kMaxText)
            return false;
    }
    return true;
}

bool entry_fits(const ChangeEntry &entry)
{
    return entry.time_ms >= 0 && entry.time_ms <= kMaxTimeMs && is_android_package_name(entry.package) &&
           names_of(entry.what) && entry.name.size() <= kMaxText && entry.outcome.size() <= kMaxText;
}

void drop_beyond_bound(QList<ChangeEntry> &entries)
{
    if (entries.size() > ChangeRecords::kMaxEntriesPerScreen)
        entries.remove(0, entries.size() - ChangeRecords::kMaxEntriesPerScreen);
}

QJsonObject entry_json(const ChangeEntry &entry)
{
    return QJsonObject{{u"time"_s, double(entry.time_ms)},
                       {u"package"_s, entry.package},
                       {u"name"_s, entry.name},
                       {u"what"_s, change_what_key(entry.what)},
                       {u"outcome"_s, entry.outcome}};
}

// A member that must be text; absent gives empty, anything else but text does not add up.
bool text_member(const QJsonObject &o, const QString &name, QString &out)
{
    const QJsonValue value = o.value(name);
    if (value.isUndefined()) {
        out.clear();
        return true;
    }
    if (!value.isString())
        return false;
    out = value.toString();
    return out.size() <= kMaxText;
}

std::optional<ChangeEntry> entry_from_json(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue time = o.value(u"time"_s);
    if (!time.isDouble())
        return std::nullopt;
    const double ms = time.toDouble();
    if (!(ms >= 0 && ms <= double(kMaxTimeMs)) || std::floor(ms) != ms)
        return std::nullopt;
    const QJsonValue package = o.value(u"package"_s);
    const std::optional<ChangeWhat> what = change_what_from_key(o.value(u"what"_s).toString());
    if (!package.isString() || !what)
        return std::nullopt;
    ChangeEntry entry;
    entry.time_ms = qint64(ms);
    entry.package = package.toString();
    entry.what = *what;
    if (!text_member(o, u"name"_s, entry.name) || !text_member(o, u"outcome"_s, entry.outcome) || !entry_fits(entry))
        return std::nullopt;
    return entry;
}

// Parts of the key: each value percent-encoded, so that no value can pass for a marker or a separator.
QString key_part(const char16_t *mark, const QString &value)
{
    return QString::fromUtf16(mark) + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// A free name beside the file for the set-aside copy: "{name}.corrupt-{stamp}", then "-2", "-3"...
QString set_aside_name(const QString &path)
{
    const QString base = path + u".corrupt-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    QString candidate = base;
    for (int n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + u'-' + QString::number(n);
    return candidate;
}

// Flushes the file's bytes through to the disk, so that the rename never makes a file whose contents
// are still only in memory when the power goes.
bool sync_to_disk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Puts `from` in place of `to` in one step: a reader sees the old file or the new one, never a part.
bool replace_file(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const QString native_from = QDir::toNativeSeparators(from);
    const QString native_to = QDir::toNativeSeparators(to);
    return MoveFileExW(reinterpret_cast<LPCWSTR>(native_from.utf16()), reinterpret_cast<LPCWSTR>(native_to.utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return false;
    // The rename itself lives in the folder: sync it too, or a crash may bring back the old name. A
    // folder that cannot be opened for this leaves the rename done all the same.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
#endif
}

} // namespace

QString change_what_word(ChangeWhat what)
{
    const WhatNames *names = names_of(what);
    return names ? QString::fromUtf16(names->word) : QString();
}

QString change_what_key(ChangeWhat what)
{
    const WhatNames *names = names_of(what);
    return names ? QString::fromUtf16(names->key) : QString();
}

std::optional<ChangeWhat> change_what_from_key(const QString &key)
{
    for (const WhatNames &names : kWhatNames) {
        if (key == QStringView(names.key))
            return names.what;
    }
    return std::nullopt;
}

bool ScreenIdentity::known() const
{
    return !serial.isEmpty() || !android_id.isEmpty();
}

QString ScreenIdentity::key() const
{
    if (!known())
        return {};
    const QString id = serial.isEmpty() ? key_part(u"android_id", android_id) : key_part(u"serial", serial);
    return key_part(u"maker", maker) + u';' + key_part(u"model", model) + u';' + id;
}

bool is_real_serial(const QString &serial)
{
    if (serial.isEmpty() || serial.size() > 64)
        return false;
    if (serial.compare(u"unknown"_s, Qt::CaseInsensitive) == 0 ||
        serial.compare(u"0123456789ABCDEF"_s, Qt::CaseInsensitive) == 0)
        return false;
    if (std::all_of(serial.begin(), serial.end(), [&](QChar c) { return c == serial.front(); }))
        return false;
    return std::all_of(serial.begin(), serial.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QString change_row(const ChangeEntry &entry)
{
    const QString time = QDateTime::fromMSecsSinceEpoch(entry.time_ms).toString(u"yyyy-MM-dd HH:mm"_s);
    const QString what = change_what_word(entry.what);
    if (entry.name.isEmpty() || entry.name == entry.package)
        return u"%1 %2 %3"_s.arg(time, what, entry.package);
    return u"%1 %2 %3 (%4)"_s.arg(time, what, entry.name, entry.package);
}

QHash<QString, WantedState> wanted_states(const ScreenRecord &record)
{
    QHash<QString, WantedState> wanted;
    for (const ChangeEntry &entry : record.entries) {
        switch (entry.what) {
        case ChangeWhat::Remove:
            wanted.insert(entry.package, WantedState::Removed);
            break;
        case ChangeWhat::Disable:
            wanted.insert(entry.package, WantedState::Disabled);
            break;
        case ChangeWhat::Uninstall:
        case ChangeWhat::Restore:
        case ChangeWhat::Enable:
            wanted.remove(entry.package);
            break;
        }
    }
    return wanted;
}

QString record_state(const ScreenRecord &record)
{
    // A digest of every entry, with their count: the bound dropping the oldest changes both.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const ChangeEntry &entry : record.entries) {
        hash.addData(QJsonDocument(entry_json(entry)).toJson(QJsonDocument::Compact));
        hash.addData(QByteArrayView("\n"));
    }
    return QString::number(record.entries.size()) + u'-' + QString::fromLatin1(hash.result().toHex());
}

const ScreenRecord *ChangeRecords::find(const QString &key) const
{
    if (key.isEmpty())
        return nullptr;
    for (const ScreenRecord &record : screens_) {
        if (record.screen.key() == key)
            return &record;
    }
    return nullptr;
}

void ChangeRecords::append(const ScreenIdentity &screen, const QList<ChangeEntry> &entries)
{
    if (!identity_fits(screen))
        return;
    const QString key = screen.key();
    auto it =
        std::find_if(screens_.begin(), screens_.end(), [&](const ScreenRecord &r) { return r.screen.key() == key; });
    if (it == screens_.end()) {
        screens_.append(ScreenRecord{screen, {}, {}});
        it = screens_.end() - 1;
    }
    it->screen = screen;
    for (ChangeEntry entry : entries) {
        entry.name = capped(entry.name);
        entry.outcome = capped(entry.outcome);
        // What the file could not hold is not taken in: it would make the whole file look corrupt.
        if (entry_fits(entry))
            it->entries.append(entry);
    }
    drop_beyond_bound(it->entries);
}

void ChangeRecords::set_declined(const QString &key, const QString &state)
{
    for (ScreenRecord &record : screens_) {
        if (record.screen.key() == key)
            record.declined = capped(state);
    }
}

QByteArray ChangeRecords::to_json() const
{
    QJsonArray screens;
    for (const ScreenRecord &record : screens_) {
        QJsonArray entries;
        for (const ChangeEntry &entry : record.entries)
            entries.append(entry_json(entry));
        const ScreenIdentity &s = record.screen;
        screens.append(QJsonObject{{u"serial"_s, s.serial},
                                   {u"android_id"_s, s.android_id},
                                   {u"maker"_s, s.maker},
                                   {u"model"_s, s.model},
                                   {u"android"_s, s.android},
                                   {u"address"_s, s.address},
                                   {u"declined"_s, record.declined},
                                   {u"entries"_s, entries}});
    }
    const QJsonObject root{{u"format"_s, kFormat}, {u"version"_s, kVersion}, {u"screens"_s, screens}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool ChangeRecords::from_json(const QByteArray &json)
{
    screens_.clear();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const QJsonValue version = root.value(u"version"_s);
    if (root.value(u"format"_s).toString() != kFormat || !version.isDouble() || version.toDouble() != kVersion ||
        !root.value(u"screens"_s).isArray())
        return false;
    bool whole = true;
    for (const QJsonValue &value : root.value(u"screens"_s).toArray()) {
        const QJsonObject o = value.toObject();
        ScreenRecord record;
        ScreenIdentity &s = record.screen;
        const QJsonValue entries = o.value(u"entries"_s);
        if (!value.isObject() || !text_member(o, u"serial"_s, s.serial) ||
            !text_member(o, u"android_id"_s, s.android_id) || !text_member(o, u"maker"_s, s.maker) ||
            !text_member(o, u"model"_s, s.model) || !text_member(o, u"android"_s, s.android) ||
            !text_member(o, u"address"_s, s.address) || !text_member(o, u"declined"_s, record.declined) ||
            !identity_fits(s) || !entries.isArray()) {
            whole = false;
            continue;
        }
        for (const QJsonValue &e : entries.toArray()) {
            if (const std::optional<ChangeEntry> entry = entry_from_json(e))
                record.entries.append(*entry);
            else
                whole = false;
        }
        if (record.entries.size() > kMaxEntriesPerScreen) {
            whole = false;
            drop_beyond_bound(record.entries);
        }
        // The same screen twice is none of this tool's writing; both halves are kept, in file order.
        const QString key = s.key();
        auto it = std::find_if(screens_.begin(), screens_.end(),
                               [&](const ScreenRecord &r) { return r.screen.key() == key; });
        if (it == screens_.end()) {
            screens_.append(record);
        } else {
            whole = false;
            it->entries.append(record.entries);
            drop_beyond_bound(it->entries);
        }
    }
    return whole;
}

ChangeRecords::LoadResult ChangeRecords::load(const QString &path)
{
    screens_.clear();
    LoadResult result;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return result;

    enum class Fault { None, Unreadable, TooLarge, Corrupt } fault = Fault::None;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        fault = Fault::Unreadable;
    } else if (file.size() > kMaxFileBytes) {
        fault = Fault::TooLarge;
    } else {
        const QByteArray json = file.read(kMaxFileBytes + 1);
        if (json.size() > kMaxFileBytes)
            fault = Fault::TooLarge; // grew while being read
        else if (file.error() != QFileDevice::NoError)
            fault = Fault::Unreadable;
        else if (!from_json(json))
            fault = Fault::Corrupt;
    }
    file.close();
    if (fault == Fault::None)
        return result;

    result.ok = false;
    // Moved, never overwritten: what the user had stays on the disk for them. QDir::rename does not
    // replace an existing name, and moves a folder as well as a file.
    const QString aside = set_aside_name(info.absoluteFilePath());
    if (QDir().rename(info.absoluteFilePath(), aside))
        result.set_aside_path = aside;
    const QString shown = QDir::toNativeSeparators(result.set_aside_path.isEmpty() ? info.absoluteFilePath() : aside);
    if (result.set_aside_path.isEmpty()) {
        // Left in place; a later save cannot replace it either, as the folder refused the move.
        result.notice = u"无法读取变更记录文件，也无法将其另存：%1\n请检查该文件夹的权限。"_s.arg(shown);
        return result;
    }
    switch (fault) {
    case Fault::Unreadable:
        result.notice = u"无法读取变更记录文件，已另存为：%1\n变更记录从空白开始。"_s.arg(shown);
        break;
    case Fault::TooLarge:
        result.notice = u"变更记录文件超过 %1 MiB，未读取，已另存为：%2\n变更记录从空白开始。"_s.arg(
            QString::number(kMaxFileBytes >> 20), shown);
        break;
    case Fault::Corrupt:
        result.notice = screens_.isEmpty() ? u"变更记录文件已损坏，已另存为：%1\n其中没有能读出的记录。"_s.arg(shown)
                                           : u"变更记录文件已损坏，已另存为：%1\n其中能读出的记录已保留。"_s.arg(shown);
        break;
    case Fault::None:
        break;
    }
    return result;
}

bool ChangeRecords::save(const QString &path, const std::function<bool()> &before_rename)
{
    const QByteArray json = to_json();
    // A file that load() would refuse is not written: the old one is worth more than one set aside.
    if (path.isEmpty() || json.size() > kMaxFileBytes || !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QString temporary = path + u".new"_s;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = file.write(json) == json.size() && sync_to_disk(file);
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        QFile::remove(temporary);
        return false;
    }
    if (before_rename && !before_rename())
        return false;
    if (!replace_file(temporary, path)) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString default_change_records_path()
{
    QString folder;
#ifdef Q_OS_WIN
    // The roaming profile's folder, as other per-user data on Windows. Without APPDATA (a stripped
    // environment) Qt's own idea of the user's settings folder still gives a place.
    folder = qEnvironmentVariable("APPDATA");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
#else
    // The XDG rule: a relative XDG_DATA_HOME is ignored.
    folder = qEnvironmentVariable("XDG_DATA_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder)) {
        const QString home = qEnvironmentVariable("HOME");
        folder = home.isEmpty() ? QString() : home + u"/.local/share"_s;
    }
#endif
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder + u"/korvantis/changes.json"_s);
}

} // namespace korvantis
