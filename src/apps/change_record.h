#pragma once

// What the tool changed on each screen: every change that the state read back confirmed, kept per
// screen in one JSON file in the user's data folder, so that a change can be undone, done again after a
// factory reset, or carried to another television. Plain values and files: no process is run here.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace korvantis {

// What was done to one app.
enum class ChangeWhat {
    Uninstall, // a user's own app uninstalled (`adb uninstall`)
    Remove,    // a preinstalled app removed for this user (`pm uninstall -k --user 0`)
    Disable,   // switched off (`pm disable-user`)
    Restore,   // a removed app brought back (`cmd package install-existing`)
    Enable,    // a switched-off app switched on again (`pm enable`)
};

// The Chinese word shown in the rows: "卸载", "移除", "停用", "恢复", "启用".
QString change_what_word(ChangeWhat what);
// The word stored in the file: "uninstall", "remove", "disable", "restore", "enable".
QString change_what_key(ChangeWhat what);
std::optional<ChangeWhat> change_what_from_key(const QString &key);

// What a screen is known by, whatever its address: its serial number where it has a real one, else
// its android_id, together with maker and model. The address is a hint for the user only.
struct ScreenIdentity {
    QString serial;     // ro.serialno, only when is_real_serial()
    QString android_id; // settings get secure android_id, only when there is no real serial
    QString maker;      // ro.product.manufacturer
    QString model;      // ro.product.model
    QString android;    // ro.build.version.release
    QString address;    // the address it was last reached at

    // A serial or an android_id is there.
    bool known() const;
    // The record's key: maker, model and the serial (or the android_id), each part marked; empty
    // when not known().
    QString key() const;
    friend bool operator==(const ScreenIdentity &, const ScreenIdentity &) = default;
};

// A serial number that names one screen: not empty, not "unknown", not one character repeated, not
// "0123456789ABCDEF" (what many boards ship with), printable ASCII without blanks, at most 64 characters.
bool is_real_serial(const QString &serial);

// One confirmed change.
struct ChangeEntry {
    qint64 time_ms = 0; // UTC milliseconds since the Unix epoch
    QString package;
    QString name;       // the name shown in the rows when it was made
    ChangeWhat what = ChangeWhat::Remove;
    QString outcome;    // the words of the outcome ("成功", or adb's words)
    friend bool operator==(const ChangeEntry &, const ChangeEntry &) = default;
};

// The row of the window "变更记录": "{time} {what} {name} ({package})", the time in local time as
// "yyyy-MM-dd HH:mm"; a name that is empty or the package itself gives "{package}" alone after the word.
QString change_row(const ChangeEntry &entry);

struct ScreenRecord {
    ScreenIdentity screen;
    QList<ChangeEntry> entries; // oldest first
    // The record_state() at which the user said "否" to doing the changes again; empty when never.
    QString declined;
};

// The state each app should have by the record: the last entry of each package decides. A removal
// wants it removed, a switch-off wants it switched off; an uninstall (a user's own app, which a factory
// reset takes away anyway), a bringing-back and a switching-on want nothing.
enum class WantedState { Removed, Disabled };
QHash<QString, WantedState> wanted_states(const ScreenRecord &record);

// A text that changes whenever the record's entries change (also when the bound drops old ones).
QString record_state(const ScreenRecord &record);

class ChangeRecords
{
public:
    // The newest entries kept per screen.
    static constexpr int kMaxEntriesPerScreen = 10'000;
    // A records file larger than this is not read (it is set aside).
    static constexpr qint64 kMaxFileBytes = 64LL << 20;

    // What load() found.
    struct LoadResult {
        bool ok = true;          // read, or no file yet
        QString set_aside_path;  // where a corrupt or unreadable file was moved; empty when none was
        QString notice;          // the Chinese notice for the user; empty when all is well
    };

    // Reads the file at `path` in place of what is held. A missing file gives an empty record and ok.
    // A file that cannot be read, is larger than kMaxFileBytes, is not JSON, is of another format or
    // version, or holds a screen or an entry that does not add up is set aside under another name (the
    // same folder, "{name}.corrupt-{yyyyMMdd-HHmmss}" with a number added when that exists), and what
    // could be read of it is kept: every well-formed screen with its well-formed entries. Such a file
    // is never overwritten in place. A file left behind by a write that did not finish
    // ("{name}.new") is ignored.
    LoadResult load(const QString &path);

    // Writes the whole file atomically: the bytes go to "{path}.new", are flushed to the disk, and
    // replace the file in one rename (on Windows a replacing move). The folder is made when missing.
    // `before_rename`, for tests, is called between the two; when it returns false the write stops
    // there as a crash would, leaving the old file and the ".new" file as they are, and save() fails.
    bool save(const QString &path, const std::function<bool()> &before_rename = {});

    // The record of the screen with this key; nothing when it has none.
    const ScreenRecord *find(const QString &key) const;
    // Appends entries (oldest first) to the screen's record, making it when new and updating its
    // identity (the address, the Android version) to the one given; drops the oldest beyond
    // kMaxEntriesPerScreen. Nothing when the identity is not known().
    void append(const ScreenIdentity &screen, const QList<ChangeEntry> &entries);
    void set_declined(const QString &key, const QString &state);
    QList<ScreenRecord> screens() const { return screens_; }

    QByteArray to_json() const;
    // Reads the file's contents; false when any of it did not add up (what did is kept).
    bool from_json(const QByteArray &json);

private:
    QList<ScreenRecord> screens_;
};

// The records file: "changes.json" in the user's data folder: %APPDATA%\korvantis on Windows,
// $XDG_DATA_HOME/korvantis (else ~/.local/share/korvantis) elsewhere. Empty when neither is known.
QString default_change_records_path();

} // namespace korvantis
