// The programs on the screen's PATH: which command word runs what, and the small ones (sleep, id, getprop, ...).

#include "screenmodel_p.h"

#include <QMap>
#include <QSet>

using namespace Qt::Literals::StringLiterals;

namespace screensim {

using namespace detail;

// Fixed set of command words. Any other word gets "not found" with status 127 in plan() and no
// start cost.
bool ScreenModel::isProgram(const QString &name)
{
    static const QSet<QString> programs = {u"pm"_s,     u"cmd"_s,   u"settings"_s, u"dumpsys"_s, u"am"_s,    u"echo"_s,
                                           u"true"_s,   u"false"_s, u"exit"_s,     u"sleep"_s,   u"ls"_s,    u"cat"_s,
                                           u"md5sum"_s, u"stat"_s,  u"tail"_s,     u"head"_s,    u"dd"_s,    u"od"_s,
                                           u"rm"_s,     u"touch"_s, u"getprop"_s,  u"id"_s,      u"whoami"_s};
    return programs.contains(name);
}

bool ScreenModel::isServiceCall(const QString &program)
{
    // These calls reach a system service and pay serviceCostMs on top of the process cost.
    return program == u"pm" || program == u"cmd" || program == u"dumpsys" || program == u"settings" || program == u"am";
}

int ScreenModel::startCostMs(const QString &program) const
{
    if (!isProgram(program))
        return 0;
    return m_screen.processCostMs + (isServiceCall(program) ? m_screen.serviceCostMs : 0);
}

// Adds the start cost to the delay the command itself set. The sum is done in 64 bits and capped
// at 600000 ms, so a long sleep cannot overflow the int. Example: a 1000 ms delay plus a 50 ms
// cost gives 1050.
ShellPlan ScreenModel::planWords(const QStringList &words)
{
    ShellPlan p = plan(words);
    const QString program = words.value(0);
    if (isProgram(program)) {
        p.programs = 1;
        p.services = isServiceCall(program) ? 1 : 0;
        p.delayMs = int(qMin<qint64>(qint64(p.delayMs) + startCostMs(program), 600'000));
    }
    return p;
}

// Runs one command. Commands that read stdin get stdinData and set readStdin; the rest leave the
// default result with status 0.
ShellPlan ScreenModel::plan(const QStringList &words, const QByteArray &stdinData)
{
    ShellPlan p;
    if (words.isEmpty())
        return p;
    const QString cmd = words.first();
    const QStringList args = words.mid(1);
    if (!isProgram(cmd)) {
        p.result = failure(u"/system/bin/sh: %1: not found"_s.arg(cmd), 127);
    } else if (cmd == u"pm") {
        p.result = pm(args, &p);
    } else if (cmd == u"cmd") {
        p.result = cmdService(args, &p);
    } else if (cmd == u"settings") {
        p.result = settings(args);
    } else if (cmd == u"dumpsys") {
        p.result = dumpsys(args, &p);
    } else if (cmd == u"am") {
        p.result = activityManager();
    } else if (cmd == u"echo") {
        // -n is recognised only as the first argument.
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
        // Only the low 8 bits are kept: "exit 256" gives 0 and "exit -1" gives 255.
        p.result.status = args.isEmpty() ? 0 : (args.first().toInt() & 0xff);
    } else if (cmd == u"sleep") {
        bool ok = false;
        // Fractions are kept and the time is capped at 600 s: "0.25" gives 250 ms, and "900" gives
        // 600000 ms.
        const double secs = args.value(0).toDouble(&ok);
        if (!ok || secs < 0)
            p.result = failure(u"sleep: invalid number '%1'"_s.arg(args.value(0)));
        else
            p.delayMs = int(qMin(secs, 600.0) * 1000);
    } else if (cmd == u"ls") {
        p.result = ls(args);
    } else if (cmd == u"cat") {
        p.result = cat(args, stdinData, &p.readStdin);
    } else if (cmd == u"md5sum") {
        p.result = md5sum(args, stdinData, &p.readStdin);
    } else if (cmd == u"stat") {
        p.result = statCommand(args);
    } else if (cmd == u"tail") {
        p.result = tail(args, stdinData, &p.readStdin);
    } else if (cmd == u"head") {
        p.result = head(args, stdinData, &p.readStdin);
    } else if (cmd == u"dd") {
        p.result = dd(args, stdinData, &p.readStdin);
    } else if (cmd == u"od") {
        p.result = od(args, stdinData, &p.readStdin);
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
    }
    return p;
}

ShellResult ScreenModel::settings(const QStringList &args) const
{
    // `--user N` may stand before or after the verb; the screen has one user, so it changes nothing.
    QStringList words;
    // --user skips the word after it wherever it stands, including a verb that follows it.
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--user")
            ++i;
        else
            words.append(args[i]);
    }
    const QString verb = words.value(0);
    // The screen's one setting is its android_id. Newer clients ask for others before an install
    // (enable_adb_incremental_install_default) and take "null" as "not set", as for an empty android_id.
    if (verb == u"get" && words.size() >= 2) {
        // Only "get secure android_id" with a non-empty id answers with a value; every other key
        // prints "null".
        if (words.size() >= 3 && words[1] == u"secure" && words[2] == u"android_id" && !m_screen.androidId.isEmpty())
            return {line(m_screen.androidId), {}, 0};
        return {"null\n", {}, 0};
    }
    if (verb == u"list") {
        // Only the secure namespace lists anything, and only when the id is set; other namespaces
        // print nothing with status 0.
        if (words.value(1) == u"secure" && !m_screen.androidId.isEmpty())
            return {line(u"android_id="_s + m_screen.androidId), {}, 0};
        return {};
    }
    // Any other verb, including none at all, fails with status 255.
    return failure(u"Invalid command: %1"_s.arg(verb), 255);
}

// The screen has no activities to start or stop: `am` is here for what its start costs, and answers every
// request with its usage.
ShellResult ScreenModel::activityManager()
{
    return failure(u"usage: am [subcommand] [options]"_s);
}

// Builds a fixed property map plus the screen's product fields. QMap sorts the full listing by
// key.
ShellResult ScreenModel::getprop(const QStringList &args) const
{
    QMap<QString, QString> props = {
        {u"ro.product.name"_s, m_screen.productName},
        {u"ro.product.model"_s, m_screen.productModel},
        {u"ro.product.device"_s, m_screen.productDevice},
        {u"ro.product.manufacturer"_s, m_screen.productManufacturer},
        {u"ro.product.cpu.abi"_s, u"armeabi-v7a"_s},
        {u"ro.build.version.release"_s, u"9"_s},
        {u"ro.build.version.sdk"_s, u"28"_s},
        {u"ro.build.type"_s, u"user"_s},
        {u"persist.sys.locale"_s, u"zh-CN"_s},
        {u"service.adb.tcp.port"_s, u"5555"_s},
    };
    // A board without a serial has these unset: the listing leaves them out and a lookup prints the default.
    if (!m_screen.serial.isEmpty()) {
        props.insert(u"ro.serialno"_s, m_screen.serial);
        props.insert(u"ro.boot.serialno"_s, m_screen.serial);
    }
    ShellResult r;
    if (args.isEmpty()) {
        for (auto it = props.cbegin(); it != props.cend(); ++it)
            r.out += line(u"[%1]: [%2]"_s.arg(it.key(), it.value()));
    } else {
        // The second argument is the default for a missing key; with neither a key nor a default,
        // an empty line is printed.
        r.out = line(props.value(args.first(), args.value(1)));
    }
    return r;
}

} // namespace screensim
