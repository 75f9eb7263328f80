// A scripted stand-in for adb, for tests. It reads the scenario named by FAKE_ADB_SCENARIO:
//
//   {"rules": [ {"args": ["shell", "pm", "list", "packages"],   // "*" matches one argument,
//                                                                // a final "**" any rest
//                "stdout": "package:a\n", "stdout_hex": "...",  // text (UTF-8) or raw bytes in hex
//                "stderr": "...", "stderr_hex": "...",
//                "exit": 0, "delay_ms": 0,
//                "output_before_delay": false,                  // write the streams, then wait
//                "hangs": false,                                // in place of the delay: wait ten
//                                                                // minutes, after one line with the
//                                                                // pid in "<log>.hanging"
//                "times": 1,                                    // used this many times, then skipped
//                "write_arg": 2, "write_content": "...",        // write a file at that argument's path
//                "write_hex": "...", "write_before_delay": true,
//                "start_report": "/path",                       // append one line on how it was
//                                                                // started (see how_started)
//                "stdin_to": "/path" } ],                       // read standard input to its end
//                                                                // and append it there
//    "default": { ... same fields, for calls no rule matches ... } }
//
// Every call is appended to FAKE_ADB_LOG as one JSON line {"pid": N, "args": [...]} before anything
// else happens, so a test sees even calls that were killed. Use counts live in "<log>.uses".
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#endif

namespace {

QByteArray read_all(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool matches(const QJsonArray &pattern, const QStringList &args)
{
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QString want = pattern.at(i).toString();
        if (want == QLatin1String("**") && i == pattern.size() - 1)
            return true;
        if (i >= args.size())
            return false;
        if (want != QLatin1String("*") && want != args.at(i))
            return false;
    }
    return pattern.size() == args.size();
}

QByteArray bytes_of(const QJsonObject &rule, const char *text_key, const char *hex_key)
{
    if (rule.contains(QLatin1String(hex_key)))
        return QByteArray::fromHex(rule.value(QLatin1String(hex_key)).toString().toLatin1());
    return rule.value(QLatin1String(text_key)).toString().toUtf8();
}

void write_stream(FILE *stream, const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// The descriptors this process was started with, before Qt opens any of its own (POSIX only: a Windows
// child inherits handles, not descriptors, and reports none).
std::vector<int> inherited_descriptors()
{
#if defined(Q_OS_WIN)
    return {};
#else
    std::vector<int> fds;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir))
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
#endif
}


// One line on how this process was started. POSIX: the descriptors it inherited ("0 1 2"). Windows:
// the start-up window settings and whether it was given a console ("SW_HIDE no-console").
QByteArray how_started(const std::vector<int> &start_fds)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(start_fds);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    GetStartupInfoW(&info);
    QByteArray line;
    if (info.dwFlags & STARTF_USESHOWWINDOW)
        line = info.wShowWindow == SW_HIDE ? "SW_HIDE" : "SW_" + QByteArray::number(info.wShowWindow);
    else
        line = "default-show";
    line += GetConsoleWindow() ? " console" : " no-console";
    return line;
#else
    QStringList fds;
    for (int fd : start_fds)
        fds.append(QString::number(fd));
    return fds.join(QLatin1Char(' ')).toUtf8();
#endif
}

int run(const QStringList &args, const std::vector<int> &start_fds)
{
    const QString log_path = qEnvironmentVariable("FAKE_ADB_LOG");
    if (!log_path.isEmpty()) {
        QFile log(log_path);
        if (log.open(QIODevice::Append)) {
            QJsonObject entry{{QStringLiteral("pid"), QCoreApplication::applicationPid()},
                              {QStringLiteral("args"), QJsonArray::fromStringList(args)}};
            log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        }
    }

    const QJsonObject scenario = QJsonDocument::fromJson(read_all(qEnvironmentVariable("FAKE_ADB_SCENARIO"))).object();
    const QJsonArray rules = scenario.value(QStringLiteral("rules")).toArray();

    const QString uses_path = log_path + QStringLiteral(".uses");
    QJsonObject uses = QJsonDocument::fromJson(read_all(uses_path)).object();

    QJsonObject rule = scenario.value(QStringLiteral("default")).toObject();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const QJsonObject candidate = rules.at(i).toObject();
        if (!matches(candidate.value(QStringLiteral("args")).toArray(), args))
            continue;
        const QString key = QString::number(i);
        const int used = uses.value(key).toInt();
        if (candidate.contains(QStringLiteral("times")) && used >= candidate.value(QStringLiteral("times")).toInt())
            continue;
        uses.insert(key, used + 1);
        QFile file(uses_path);
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(uses).toJson(QJsonDocument::Compact));
        rule = candidate;
        break;
    }

    const QString start_report = rule.value(QStringLiteral("start_report")).toString();
    if (!start_report.isEmpty()) {
        QFile report(start_report);
        if (report.open(QIODevice::Append))
            report.write(how_started(start_fds) + '\n');
    }

    const QString stdin_to = rule.value(QStringLiteral("stdin_to")).toString();
    if (!stdin_to.isEmpty()) {
        QFile in;
        QFile copy(stdin_to);
        if (in.open(0, QIODevice::ReadOnly) && copy.open(QIODevice::Append))
            copy.write(in.readAll());
    }

    const int delay_ms = rule.value(QStringLiteral("delay_ms")).toInt();
    const bool output_first = rule.value(QStringLiteral("output_before_delay")).toBool();
    const bool write_first = rule.value(QStringLiteral("write_before_delay")).toBool(true);

    auto write_file = [&] {
        if (!rule.contains(QStringLiteral("write_arg")))
            return;
        const int index = rule.value(QStringLiteral("write_arg")).toInt();
        if (index < 0 || index >= args.size())
            return;
        QFile out(args.at(index));
        if (out.open(QIODevice::WriteOnly))
            out.write(bytes_of(rule, "write_content", "write_hex"));
    };
    auto write_output = [&] {
        write_stream(stdout, bytes_of(rule, "stdout", "stdout_hex"));
        write_stream(stderr, bytes_of(rule, "stderr", "stderr_hex"));
    };

    if (write_first)
        write_file();
    if (output_first)
        write_output();
    if (rule.value(QStringLiteral("hangs")).toBool()) {
        // Far past any limit a test leaves to a run, which learns from this line that the child waits.
        QFile hanging(log_path + QStringLiteral(".hanging"));
        if (hanging.open(QIODevice::Append))
            hanging.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
        hanging.close();
        QThread::sleep(600);
    } else if (delay_ms > 0) {
        QThread::msleep(static_cast<unsigned long>(delay_ms));
    }
    if (!write_first)
        write_file();
    if (!output_first)
        write_output();
    return rule.value(QStringLiteral("exit")).toInt();
}

} // namespace

#if defined(Q_OS_WIN)
// The arguments as the C run-time splits the command line (adb.exe is a C run-time program too), not
// as Qt would. The streams are binary: the scripted bytes go out unchanged, LF without a CR.
int wmain(int argc, wchar_t *argv[])
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromWCharArray(argv[i]));
    int qt_argc = 1;
    char name[] = "adb";
    char *qt_argv[] = {name, nullptr};
    QCoreApplication app(qt_argc, qt_argv);
    return run(args, {});
}
#else
int main(int argc, char *argv[])
{
    const std::vector<int> start_fds = inherited_descriptors();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    return run(args, start_fds);
}
#endif
