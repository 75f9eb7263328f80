#pragma once
// Shared by the tests that drive the real adb client against the simulator.

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>

namespace screensim::testing {

// One adb run: its two streams and exit code.
struct Run {
    QByteArray out;
    QByteArray err;
    int rc = -1;
};

// A loopback port on which nothing listens, outside the adb server's emulator range (5555-5585).
inline quint16 freePort()
{
    for (;;) {
        QTcpServer s;
        if (!s.listen(QHostAddress::LocalHost, 0))
            return 0;
        const quint16 p = s.serverPort();
        if (p < 5555 || p > 5585)
            return p;
    }
}

// The environment of a test's own adb server: its home (for the key pair), its port, no emulator probes.
inline QProcessEnvironment adbEnvironment(const QString &home, quint16 serverPort)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("ADB_EMU"), QStringLiteral("0"));
    env.insert(QStringLiteral("ANDROID_ADB_SERVER_PORT"), QString::number(serverPort));
    return env;
}

// One run of the adb client `adb` with `env`; rc -1 when it did not start, crashed or timed out.
inline Run runAdb(const QString &adb, const QProcessEnvironment &env, const QStringList &args, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProgram(adb);
    p.setArguments(args);
    p.start();
    Run r;
    if (!p.waitForStarted(5000))
        return r;
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        r.err = "<timed out>";
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Ends a simulator: asked first, then killed.
inline void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

} // namespace screensim::testing
