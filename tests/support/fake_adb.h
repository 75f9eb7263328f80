#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <list>

// Sets an environment variable for this process and the children it starts, on every platform.
void fake_adb_set_environment(const char *name, const QByteArray &value);

// Puts the scripted fake adb first on PATH (as "adb") for the lifetime of the object, and gives tests
// a way to script its answers and read back every argument list it was called with, in order.
class FakeAdb
{
public:
    // One scripted answer. Build it with the chainable setters, then add it with FakeAdb::on().
    struct Rule
    {
        QJsonObject json;
        FakeAdb *owner = nullptr;
        Rule &out(const QString &text);
        Rule &out_bytes(const QByteArray &bytes);
        Rule &err(const QString &text);
        Rule &err_bytes(const QByteArray &bytes);
        Rule &exit(int code);
        Rule &delay(int ms, bool output_first = false);
        // In place of a delay: the child never ends by itself (it waits ten minutes), and says so once
        // it waits (hang_reports()), so that a test's deadline can stop the run then.
        Rule &hangs(bool output_first = false);
        Rule &times(int n);
        // Writes content to the path given as argument `index` (before the delay unless told otherwise).
        Rule &writes(int index, const QByteArray &content, bool before_delay = true);
        // Appends one line on how the fake was started to `path`: the descriptors it inherited on
        // POSIX ("0 1 2"), the window settings and console on Windows ("SW_HIDE no-console").
        Rule &report_start(const QString &path);
        // Reads its standard input to the end and appends what came to `path` (empty when it had none).
        Rule &stdin_to(const QString &path);

    private:
        Rule &touched();
    };

    FakeAdb();
    ~FakeAdb();

    // Adds a rule for this argument list ("*" matches one argument, a final "**" the rest).
    // Rules are tried in the order added; the scenario file is rewritten at once.
    Rule &on(const QStringList &args);
    // The answer for calls no rule matches (by default: nothing, exit 0).
    Rule &otherwise();
    // Writes the scenario file (every setter of a Rule does this itself).
    void commit();
    void clear_rules();

    // Every argument list adb was started with, oldest first.
    QList<QStringList> calls() const;
    QList<qint64> pids() const;
    // How many children have begun to hang (Rule::hangs), all runs together.
    int hang_reports() const;
    void clear_calls();

    // The folder that holds the fake "adb"; also a handy scratch folder for tests.
    QString dir() const { return dir_.path(); }
    bool valid() const { return valid_; }

private:
    QTemporaryDir dir_;
    std::list<Rule> rules_; // a Rule& stays valid while more rules are added
    Rule default_;
    QByteArray old_path_;
    bool valid_ = false;
};
