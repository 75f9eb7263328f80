// korvantis-screen-sim: a simulated smart screen that the real adb client can connect to over TCP.
// See README.md for the command line, the apps file and what the screen answers.

#include "apkfile.h"
#include "device.h"
#include "screenconfig.h"
#include "screenmodel.h"
#include "simauth.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// The default lies outside 5555-5585, so it passes the emulator-port check made later in main.
constexpr quint16 kDefaultPort = 5701;

// Appends the newline and converts to the local 8-bit encoding before writing to stderr, so every
// caller passes bare text.
void printErr(const QString &text)
{
    std::fputs((text + u'\n').toLocal8Bit().constData(), stderr);
}

// Printed to stdout for --help and to stderr after an unknown argument, in each case before main
// returns.
const char kUsage[] =
    "usage: korvantis-screen-sim [--listen ADDRESS:PORT] [--apps FILE.json] [--plain-labels] [--aosp-dumps]\n"
    "                            [--features SET] [--trace-services] [--link-rate KIB_PER_S] [--auth MODE]\n"
    "                            [--forget-keys] [--process-cost MS] [--service-cost MS] [FAULT...]\n"
    "       korvantis-screen-sim [--apps FILE.json] --dump-apk PACKAGE OUT.apk\n"
    "       korvantis-screen-sim --make-apk PACKAGE OUT.apk [--label LABEL] [--padding BYTES] [--split NAME]\n"
    "       korvantis-screen-sim --print-default-apps\n"
    "Serves the device side of ADB on ADDRESS:PORT (default 127.0.0.1:5701; port 0 picks a free port).\n"
    "Prints \"listening on ADDRESS:PORT\" once it accepts connections; SIGINT or SIGTERM ends it.\n"
    "--plain-labels: dumps print the label alone at the end of its line instead of Android's line of fields.\n"
    "--aosp-dumps: dumps follow AOSP's per-package layout, which has no label line at all.\n"
    "--features SET: the adbd whose features the banner offers: android9 (default), android10, android11.\n"
    "--trace-services: print each stream the client opens on stderr (\"service: NAME\"), and after each shell\n"
    "  run the programs it started (\"programs: N services: M\").\n"
    "--process-cost MS: each program the screen's shell starts adds MS milliseconds to the run.\n"
    "--service-cost MS: pm, cmd, dumpsys, settings and am add MS milliseconds more (calls into the system server).\n"
    "--split NAME: --make-apk makes the split APK NAME of PACKAGE.\n"
    "--extra-apps N: N more generated user apps.\n"
    "--link-rate KIB_PER_S: send at most that many KiB per second on each connection, as over Wi-Fi.\n"
    "--auth MODE: clients must prove their RSA key; an unknown key shows the prompt, which MODE answers:\n"
    "  off (default: no authentication), accept-after:MS, deny-after:MS, refuse-after:MS (a deny that\n"
    "  closes the connection), silent (never answered).\n"
    "--forget-keys: the keys allowed at a prompt are forgotten whenever a connection closes.\n"
    "Faults (also the \"faults\" object of the apps file):\n"
    "  --never-answer      greet the client, then answer no command\n"
    "  --delay-all MS      answer every command MS milliseconds late\n"
    "  --stop-after K      after K commands answer nothing more, as if switched off\n"
    "  --cut-during KIND   drop the connection halfway through the first pull, push or install\n";

#ifdef Q_OS_UNIX
// Despite the name, this is a socketpair: the signal handler writes to end 1 and the notifier in
// the event loop reads end 0. Both stay -1 until installSignalHandlers succeeds.
int g_signalPipe[2] = {-1, -1};

// Only calls write(), which may be used inside a signal handler; quitting the event loop is left
// to the notifier's slot, which runs on the event loop's thread.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(g_signalPipe[1], &byte, 1);
}

// Turns SIGINT/SIGTERM into a quit of the event loop, so the program ends normally with status 0.
bool installSignalHandlers(QCoreApplication *app)
{
    // SOCK_CLOEXEC keeps both descriptors from being inherited across an exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return false;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [notifier] {
        // After the first signal the notifier is switched off, because one quit ends the loop;
        // bytes from later signals stay unread.
        notifier->setEnabled(false);
        char byte;
        [[maybe_unused]] const auto ignored = ::read(g_signalPipe[0], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART restarts system calls the signal interrupts, instead of letting them fail with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a socket the client has already closed returns an error
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    return true;
}
#endif

// Splits at the last colon so IPv6 hosts keep their own colons. For example, "[::1]:5701" gives
// host "[::1]", then "::1" once the brackets are stripped, and port 5701. A colon at index 0 or
// none at all is rejected. An empty or non-numeric port fails toUInt, while port 0 is accepted.
bool parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || !address->setAddress(host))
        return false;
    *port = quint16(p);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, so only the options remain.
    const QStringList args = QCoreApplication::arguments().mid(1);

    QString listen = u"127.0.0.1:%1"_s.arg(kDefaultPort);
    QString appsFile, label;
    QStringList dumpApk, makeApk;
    std::optional<QString> labelOpt;
    qint64 padding = 0;
    bool printDefault = false;
    bool plainLabels = false;
    bool aospDumps = false;
    QString featureSet, split;
    screensim::FaultConfig faults;
    int extraApps = 0;
    // Here and for the two costs, -1 means "not given": the merge below copies a value into the
    // config only when it is 0 or more.
    int linkRate = -1;
    int processCost = -1, serviceCost = -1;
    std::optional<screensim::AuthConfig> authMode;
    bool forgetKeys = false;
    // Rejects text that is not a number, negative values and anything above max. It exits with
    // status 2 itself, since a lambda cannot return from main. For example, --link-rate 20000000
    // fails because the limit is 10*1024*1024 = 10485760.
    auto number = [](const QString &option, const QString &text, int max) {
        bool ok = false;
        const int n = text.toInt(&ok);
        if (!ok || n < 0 || n > max) {
            printErr(u"korvantis-screen-sim: %1 needs a whole number 0..%2"_s.arg(option).arg(max));
            std::exit(2);
        }
        return n;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the next count arguments and moves i past them. Example: ["--dump-apk", "pkg"]
        // with i = 0 and count 2 gives 0+2 >= 2, so it exits because the output path is missing.
        auto value = [&](int count) -> QStringList {
            if (i + count >= args.size()) {
                printErr(u"korvantis-screen-sim: %1 needs %2 value(s)"_s.arg(a).arg(count));
                std::exit(2);
            }
            const QStringList v = args.mid(i + 1, count);
            i += count;
            return v;
        };
        if (a == u"--listen") {
            listen = value(1).first();
        } else if (a == u"--apps") {
            appsFile = value(1).first();
        } else if (a == u"--dump-apk") {
            // Holds two values, the package and the output path. They are used only after the apps
            // file has been loaded, since the APK comes from the model.
            dumpApk = value(2);
        } else if (a == u"--make-apk") {
            makeApk = value(2);
        } else if (a == u"--label") {
            labelOpt = value(1).first();
        } else if (a == u"--padding") {
            bool ok = false;
            padding = value(1).first().toLongLong(&ok);
            // The upper bound is 512 MiB, which is 536870912 bytes.
            if (!ok || padding < 0 || padding > 512LL * 1024 * 1024) {
                printErr(u"korvantis-screen-sim: --padding needs a size in bytes"_s);
                return 2;
            }
        } else if (a == u"--plain-labels") {
            plainLabels = true;
        } else if (a == u"--aosp-dumps") {
            aospDumps = true;
        } else if (a == u"--trace-services") {
            // Takes effect at once and for the whole process; there is no config field for it.
            screensim::setServiceTrace(true);
        } else if (a == u"--features") {
            featureSet = value(1).first();
            if (!screensim::adbdFeatureSets().contains(featureSet)) {
                printErr(u"korvantis-screen-sim: --features takes one of %1"_s.arg(screensim::adbdFeatureSets().join(u", ")));
                return 2;
            }
        } else if (a == u"--split") {
            split = value(1).first();
            if (!screensim::isValidPackageName(split)) {
                printErr(u"korvantis-screen-sim: not a split name: %1"_s.arg(split));
                return 2;
            }
        } else if (a == u"--link-rate") {
            linkRate = number(a, value(1).first(), 10 * 1024 * 1024);
        } else if (a == u"--process-cost") {
            processCost = number(a, value(1).first(), 600'000);
        } else if (a == u"--service-cost") {
            serviceCost = number(a, value(1).first(), 600'000);
        } else if (a == u"--auth") {
            QString error;
            // The optional is filled before parsing so that parseAuthMode has an object to write
            // into; on failure main returns before the value is used.
            authMode.emplace();
            if (!screensim::parseAuthMode(value(1).first(), &*authMode, &error)) {
                printErr(u"korvantis-screen-sim: --auth: "_s + error);
                return 2;
            }
        } else if (a == u"--forget-keys") {
            forgetKeys = true;
        } else if (a == u"--extra-apps") {
            extraApps = number(a, value(1).first(), 100'000);
        } else if (a == u"--never-answer") {
            faults.neverAnswer = true;
        } else if (a == u"--delay-all") {
            faults.delayAllMs = number(a, value(1).first(), 600'000);
        } else if (a == u"--stop-after") {
            faults.stopAfter = number(a, value(1).first(), 1'000'000);
        } else if (a == u"--cut-during") {
            const QString kind = value(1).first();
            if (!screensim::cutKinds().contains(kind)) {
                printErr(u"korvantis-screen-sim: --cut-during takes one of %1"_s.arg(screensim::cutKinds().join(u", ")));
                return 2;
            }
            // The option can be repeated; each kind is appended, and duplicates are kept.
            faults.cutDuring.append(kind);
        } else if (a == u"--print-default-apps") {
            printDefault = true;
        } else if (a == u"--help" || a == u"-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            printErr(u"korvantis-screen-sim: unknown argument %1"_s.arg(a));
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // The modes are checked in a fixed order: print the defaults, make an APK, dump an APK, then
    // serve. The first two never read the apps file.
    if (printDefault) {
        std::fputs(screensim::screenConfigToJson(screensim::defaultScreenConfig()).constData(), stdout);
        return 0;
    }
    if (!makeApk.isEmpty()) {
        if (!screensim::isValidPackageName(makeApk[0])) {
            printErr(u"korvantis-screen-sim: not a package name: %1"_s.arg(makeApk[0]));
            return 2;
        }
        // The output path comes second on the command line but is passed first here. An empty
        // error string means success.
        const QString error = screensim::writeMinimalApk(makeApk[1], makeApk[0], labelOpt, padding, split);
        if (!error.isEmpty()) {
            printErr(u"korvantis-screen-sim: "_s + error);
            return 1;
        }
        return 0;
    }

    screensim::ScreenConfig config = screensim::defaultScreenConfig();
    if (!appsFile.isEmpty()) {
        QFile f(appsFile);
        if (!f.open(QIODevice::ReadOnly)) {
            printErr(u"korvantis-screen-sim: cannot read %1: %2"_s.arg(appsFile, f.errorString()));
            return 2;
        }
        QString error;
        auto parsed = screensim::parseScreenConfig(f.readAll(), &error, QFileInfo(appsFile).absolutePath());
        if (!parsed) {
            printErr(u"korvantis-screen-sim: %1: %2"_s.arg(appsFile, error));
            return 2;
        }
        config = *parsed;
    }
    // Unlike the other settings, this one is assigned unconditionally, so without --plain-labels
    // any value from the apps file is replaced by false.
    config.plainLabels = plainLabels;
    if (aospDumps)
        config.aospDumps = true;
    if (!featureSet.isEmpty())
        config.featureSet = featureSet;
    // Generated apps are added after the apps file or the defaults have been loaded.
    screensim::appendBulkApps(&config, extraApps);
    // The command-line faults override the file's faults only where they were given, while the cut
    // kinds from both sources are concatenated.
    if (faults.neverAnswer)
        config.faults.neverAnswer = true;
    if (faults.delayAllMs > 0)
        config.faults.delayAllMs = faults.delayAllMs;
    if (faults.stopAfter >= 0)
        config.faults.stopAfter = faults.stopAfter;
    config.faults.cutDuring += faults.cutDuring;
    if (linkRate >= 0)
        config.linkRateKiB = linkRate;
    if (processCost >= 0)
        config.processCostMs = processCost;
    if (serviceCost >= 0)
        config.serviceCostMs = serviceCost;
    // Only the mode and the answer time come from --auth; the file's forgetKeys stays unless
    // --forget-keys sets it.
    if (authMode) {
        config.auth.mode = authMode->mode;
        config.auth.answerMs = authMode->answerMs;
    }
    if (forgetKeys)
        config.auth.forgetKeys = true;
    // The model is built only after every override has been applied, so --dump-apk sees both the
    // apps file and the extra apps.
    screensim::ScreenModel model(config);

    if (!dumpApk.isEmpty()) {
        QString error;
        const auto bytes = model.apkOf(dumpApk[0], &error);
        if (!bytes) {
            printErr(u"korvantis-screen-sim: "_s + error);
            return 1;
        }
        QSaveFile out(dumpApk[1]);
        // QSaveFile replaces the target only on commit, so a failed or short write leaves no
        // partial APK behind.
        if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.commit()) {
            printErr(u"korvantis-screen-sim: cannot write %1: %2"_s.arg(dumpApk[1], out.errorString()));
            return 1;
        }
        return 0;
    }

    QHostAddress address;
    quint16 port = 0;
    if (!parseListen(listen, &address, &port)) {
        printErr(u"korvantis-screen-sim: --listen needs ADDRESS:PORT, e.g. 127.0.0.1:%1"_s.arg(kDefaultPort));
        return 2;
    }
    // The adb server probes these ports for emulators and would adopt the simulator as one.
    if (port >= 5555 && port <= 5585) {
        printErr(u"korvantis-screen-sim: port %1 is in 5555-5585, which the adb server probes for emulators; "
                 u"choose another"_s.arg(port));
        return 2;
    }
#ifdef Q_OS_UNIX
    // Installed after all the checks and before listening, so a SIGINT or SIGTERM while serving
    // makes exec return normally.
    if (!installSignalHandlers(&app)) {
        printErr(u"korvantis-screen-sim: cannot set up signal handling"_s);
        return 1;
    }
#endif
    // setScreenAuth keeps a pointer to this local. Because auth is declared before server, it is
    // destroyed after server, and it lives through the whole of app.exec().
    screensim::ScreenAuth auth(config.auth);
    screensim::setScreenAuth(&auth);
    screensim::DeviceServer server(model);
    QString error;
    if (!server.listen(address, port, &error)) {
        printErr(u"korvantis-screen-sim: cannot listen on %1: %2"_s.arg(listen, error));
        return 1;
    }
    // IPv6 addresses are printed in brackets so the printed line can be passed back to --listen as
    // it is.
    const QString shown = address.protocol() == QAbstractSocket::IPv6Protocol ? u"[%1]"_s.arg(address.toString())
                                                                                : address.toString();
    // Uses server.port() rather than port, so with port 0 the line shows the port that was
    // actually bound. The flush sends the line at once even when stdout is a fully buffered pipe.
    std::fputs(u"listening on %1:%2\n"_s.arg(shown).arg(server.port()).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    // Returns 0 once the signal notifier has called QCoreApplication::quit().
    return app.exec();
}
