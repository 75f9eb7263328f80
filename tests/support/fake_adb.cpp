/*
 * Keeps the scripted rules as JSON objects and writes them to scenario.json in a temporary folder,
 * where the fake adb binary, linked or copied into that folder's bin and put first on PATH, finds
 * them through FAKE_ADB_SCENARIO. Each Rule setter and each new rule rewrites the file through
 * commit(), so the scenario is always current before the next call. The fake appends one JSON line
 * per call to calls.log, which calls() and pids() read back, and one line per hanging child to
 * calls.log.hanging, which hang_reports() counts. The destructor restores PATH and unsets both
 * variables.
 */
#include "fake_adb.h"
#include "test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Children are started with the process's own environment block. On Windows the C run-time keeps a
// copy of its own, which qputenv changes (and Wine's run-time only that), so both are set.
void set_environment(const char *name, const QByteArray &value, bool unset = false)
{
    if (unset)
        qunsetenv(name);
    else
        qputenv(name, value);
#if defined(Q_OS_WIN)
    // The bytes are turned into a wide string for the Windows call; when unsetting, the null value
    // passed below deletes the variable.
    const QString wide_value = QString::fromLocal8Bit(value);
    SetEnvironmentVariableW(reinterpret_cast<const wchar_t *>(QString::fromLatin1(name).utf16()),
                            unset ? nullptr : reinterpret_cast<const wchar_t *>(wide_value.utf16()));
#endif
}

} // namespace

void fake_adb_set_environment(const char *name, const QByteArray &value)
{
    set_environment(name, value);
}

FakeAdb::Rule &FakeAdb::Rule::touched()
{
    // A Rule without an owner only changes its own JSON and writes nothing.
    if (owner)
        owner->commit();
    return *this;
}

FakeAdb::Rule &FakeAdb::Rule::out(const QString &text) { json.insert(u"stdout"_s, text); return touched(); }
FakeAdb::Rule &FakeAdb::Rule::out_bytes(const QByteArray &bytes)
{
    // Hex keeps arbitrary bytes intact inside JSON; the fake prefers the hex key over the text key
    // when both are set.
    json.insert(u"stdout_hex"_s, QString::fromLatin1(bytes.toHex()));
    return touched();
}
FakeAdb::Rule &FakeAdb::Rule::err(const QString &text) { json.insert(u"stderr"_s, text); return touched(); }
FakeAdb::Rule &FakeAdb::Rule::err_bytes(const QByteArray &bytes)
{
    json.insert(u"stderr_hex"_s, QString::fromLatin1(bytes.toHex()));
    return touched();
}
FakeAdb::Rule &FakeAdb::Rule::exit(int code) { json.insert(u"exit"_s, code); return touched(); }
FakeAdb::Rule &FakeAdb::Rule::delay(int ms, bool output_first)
{
    json.insert(u"delay_ms"_s, ms);
    // With output_first false the streams are written only after the wait.
    json.insert(u"output_before_delay"_s, output_first);
    return touched();
}
FakeAdb::Rule &FakeAdb::Rule::hangs(bool output_first)
{
    json.insert(u"hangs"_s, true);
    json.insert(u"output_before_delay"_s, output_first);
    return touched();
}
FakeAdb::Rule &FakeAdb::Rule::times(int n) { json.insert(u"times"_s, n); return touched(); }
FakeAdb::Rule &FakeAdb::Rule::writes(int index, const QByteArray &content, bool before_delay)
{
    json.insert(u"write_arg"_s, index);
    json.insert(u"write_hex"_s, QString::fromLatin1(content.toHex()));
    json.insert(u"write_before_delay"_s, before_delay);
    return touched();
}

FakeAdb::Rule &FakeAdb::Rule::report_start(const QString &path)
{
    json.insert(u"start_report"_s, path);
    return touched();
}

FakeAdb::Rule &FakeAdb::Rule::stdin_to(const QString &path)
{
    json.insert(u"stdin_to"_s, path);
    return touched();
}

FakeAdb::FakeAdb()
{
    const QString binary = qEnvironmentVariable("KORVANTIS_FAKE_ADB");
    // Without a usable folder or a binary named by KORVANTIS_FAKE_ADB, valid_ stays false and no
    // environment is changed here.
    if (!dir_.isValid() || binary.isEmpty())
        return;
    const QString bin = dir_.filePath(u"bin"_s);
    QDir().mkpath(bin);
#if defined(Q_OS_WIN)
    // A Windows link is a shortcut file, which no program search runs: put a copy there instead.
    valid_ = QFile::copy(binary, bin + u"/adb.exe"_s);
#else
    valid_ = QFile::link(binary, bin + u"/adb"_s);
#endif
    old_path_ = qgetenv("PATH");
    // Putting bin ahead of the old PATH makes a search for "adb" find the fake first.
    set_environment("PATH", QFile::encodeName(QDir::toNativeSeparators(bin)) + QDir::listSeparator().toLatin1() + old_path_);
    set_environment("FAKE_ADB_SCENARIO", QFile::encodeName(dir_.filePath(u"scenario.json"_s)));
    set_environment("FAKE_ADB_LOG", QFile::encodeName(dir_.filePath(u"calls.log"_s)));
    // An empty scenario is written at once, so a call made before any rule gets the default
    // answer: no output, exit 0.
    commit();
}

FakeAdb::~FakeAdb()
{
    set_environment("PATH", old_path_);
    set_environment("FAKE_ADB_SCENARIO", {}, true);
    set_environment("FAKE_ADB_LOG", {}, true);
    testfiles::remove_folder(dir_.path());
}

FakeAdb::Rule &FakeAdb::on(const QStringList &args)
{
    Rule rule;
    rule.owner = this;
    rule.json.insert(u"args"_s, QJsonArray::fromStringList(args));
    rules_.push_back(rule);
    commit();
    return rules_.back();
}

FakeAdb::Rule &FakeAdb::otherwise()
{
    // Only the owner is set here; nothing is written until one of the rule's setters runs.
    default_.owner = this;
    return default_;
}

void FakeAdb::commit()
{
    QJsonArray rules;
    for (const Rule &rule : rules_)
        rules.append(rule.json);
    QFile file(dir_.filePath(u"scenario.json"_s));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{u"rules"_s, rules}, {u"default"_s, default_.json}}).toJson());
    // Use counts are keyed by rule index, so deleting them resets every "times" limit: a rule with
    // times(1) that has been used once matches again after any change.
    QFile::remove(dir_.filePath(u"calls.log.uses"_s));
}

void FakeAdb::clear_rules()
{
    rules_.clear();
    // This also clears the owner, which otherwise() sets again.
    default_ = {};
    commit();
}

namespace {
QList<QJsonObject> log_entries(const QString &path)
{
    QList<QJsonObject> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // A line that is not valid JSON gives an empty object, so calls() then yields an empty list
    // and pids() a 0.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}
} // namespace

QList<QStringList> FakeAdb::calls() const
{
    QList<QStringList> result;
    for (const QJsonObject &entry : log_entries(dir_.filePath(u"calls.log"_s))) {
        QStringList args;
        for (const QJsonValue &arg : entry.value(u"args"_s).toArray())
            args.append(arg.toString());
        result.append(args);
    }
    return result;
}

QList<qint64> FakeAdb::pids() const
{
    QList<qint64> result;
    for (const QJsonObject &entry : log_entries(dir_.filePath(u"calls.log"_s)))
        result.append(entry.value(u"pid"_s).toInteger());
    return result;
}

int FakeAdb::hang_reports() const
{
    QFile file(dir_.filePath(u"calls.log.hanging"_s));
    // A missing file means no child has begun to hang yet, so the count is 0.
    return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
}

void FakeAdb::clear_calls()
{
    // calls.log.hanging is left in place, so hang_reports() keeps counting across this.
    QFile::remove(dir_.filePath(u"calls.log"_s));
}
