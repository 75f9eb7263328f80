#pragma once

// The state of the simulated screen, shared by every connection: installed apps, an in-memory file
// system, and the shell commands that read and change them. No protocol code here: the streams in
// device.cpp turn requests into calls of this class and its answers into packets.

#include "screenconfig.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace screensim {

struct ShellResult {
    QByteArray out;
    QByteArray err;
    int status = 0;
};

// A point in a run's output: by `ms` milliseconds into the run, `out` had been written up to outEnd and `err`
// up to errEnd.
struct OutputMark {
    qsizetype outEnd = 0;
    qsizetype errEnd = 0;
    int ms = 0;
};

// How a stream runs one command: an answer after a delay, or first read `stdinBytes` raw bytes
// (streamed install `cmd package install -S N`, or one file of an install session,
// `cmd package install-write -S N SESSION NAME -`) and then hand them to ScreenModel::streamed.
struct ShellPlan {
    ShellResult result;
    int delayMs = 0;
    qint64 stdinBytes = -1;
    int writeSession = -1; // with stdinBytes: the bytes are file `writeName` of this install session
    QString writeName;
    bool exitShell = false; // the `exit` builtin of an interactive session
    bool readStdin = false; // the command took all of its standard input (cat, tail, dd without a file)
    // When the output was made, in ascending time: a stream sends each part at its mark and what follows the
    // last mark, with the exit status, at delayMs. Empty: all of it at delayMs.
    QList<OutputMark> marks;
    int programs = 0; // programs the run started: each member of a pipeline, those inside $(...)
    int services = 0; // of those, the calls into the system server (pm, cmd, dumpsys, settings, am)
};

// How much one command line may do before the shell is killed (status 137): steps are commands, loop turns,
// entries a glob looks at and each KiB a program prints; bytes are what is written anywhere (also to
// /dev/null) or expanded into words.
struct ShellLimits {
    // The tool's walk over the framework's resource table (one `od` per chunk, 2,200 chunks) takes more
    // than a million; a real screen has no bound but its watchdog's time.
    qint64 steps = 16'000'000;
    qint64 bytes = 256LL * 1024 * 1024;
};

struct FileStat {
    bool exists = false;
    bool isDir = false;
    std::uint32_t mode = 0; // st_mode with the file type bits
    std::uint64_t size = 0;
    std::uint32_t mtime = 0;
    std::uint64_t inode = 0;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

struct DirEntry {
    QString name;
    FileStat stat;
};

class ScreenModel {
public:
    explicit ScreenModel(ScreenConfig config);

    // "device::ro.product.name=...;features=..." as sent in the CNXN answer (no trailing NUL).
    QByteArray banner() const;
    // Whether the banner offers this adbd feature ("ls_v2", "abb_exec", "sendrecv_v2", ...).
    bool hasFeature(const QString &feature) const { return m_features.contains(feature); }

    // Shell. `words` is one simple command after quote removal (see shellwords.h); `stdinData` is what
    // the command may read as its standard input.
    ShellPlan plan(const QStringList &words, const QByteArray &stdinData = {});
    // The same for a command that no shell starts (abb's words): one program, with what its start costs.
    ShellPlan planWords(const QStringList &words);
    // Whether `name` is one of the screen's programs (a command the shell does not know as a built-in and
    // finds on its PATH); the shell starts no process for a name that is not.
    static bool isProgram(const QString &name);
    // pm, cmd, dumpsys, settings and am: programs that call into the system server.
    static bool isServiceCall(const QString &program);
    // What starting `program` adds to a run's time, in milliseconds: the process, and for a service call the
    // call on top; nothing for a name that is no program.
    int startCostMs(const QString &program) const;
    // A whole command line as the screen's sh (mksh) runs it: lists, pipelines, loops, `if`, variables,
    // expansions and globbing over the screen's files (see README.md, "The shell"). A streamed install is
    // planned only as the one command of a stream that may carry its bytes (`mayStream`); anywhere else
    // it is an error. With `mergeStderr` (a raw stream: exec: and shell: without v2, which adbd runs on a raw
    // pty with stderr on the same descriptor) standard error goes into `out` where it was written, and `err`
    // is empty.
    // Always returns: work and output are capped, and past a cap the script ends with status 137.
    ShellPlan planLine(const QString &commandLine, bool mayStream = true, bool mergeStderr = false);
    // The bytes that a plan with stdinBytes >= 0 read: an APK to install or a file of an install session.
    ShellResult streamed(const ShellPlan &plan, const QByteArray &bytes);
    ShellResult installStreamed(const QByteArray &apk);
    int installDelay() const { return screenDelay(QStringLiteral("install")); }

    // Files. Paths are device paths as the client sends them; relative ones are taken from "/".
    FileStat stat(const QString &path) const;
    std::optional<QList<DirEntry>> list(const QString &path) const;
    // The file's bytes, or nothing and *error set to an errno text such as "No such file or directory".
    std::optional<QByteArray> readFile(const QString &path, QString *error) const;
    // Empty if `path` may be created or replaced by a push; otherwise the sync FAIL message.
    QString pushError(const QString &path) const;
    // Stores a pushed file. Returns the sync FAIL message, empty on success.
    QString writeFile(const QString &path, const QByteArray &bytes, std::uint32_t mode, std::uint32_t mtime);
    qint64 freeSpace() const { return kStorageBytes - m_storedBytes; }
    int pullDelay(const QString &path) const;

    // Faults (see FaultConfig). admitCommand counts a command and says whether it is answered at all.
    const FaultConfig &faults() const { return m_screen.faults; }
    bool admitCommand();
    bool switchedOff() const { return m_switchedOff; }
    bool takeCut(const QString &kind); // true once per configured kind

    // For --dump-apk and tests.
    std::optional<QByteArray> apkOf(const QString &package, QString *error) const;
    QStringList packages() const;
    // The paths of a package's APK files (what `pm path` lists), base first; empty for an unknown package.
    QStringList apkPaths(const QString &package) const;

    const ShellLimits &shellLimits() const { return m_shellLimits; }
    void setShellLimits(const ShellLimits &limits) { m_shellLimits = limits; }

    // The most the screen sends per second on a connection, in KiB; 0: as fast as it can.
    int linkRateKiB() const { return m_screen.linkRateKiB; }

    static constexpr qint64 kStorageBytes = 1024LL * 1024 * 1024;

private:
    struct App {
        AppConfig config;
        std::optional<QByteArray> installedApk; // set once installed through the simulator
        QHash<QString, QByteArray> installedSplits; // split name -> bytes, for a set installed through it
        std::uint32_t installTime = 0;
        int installCount = 0;
        std::optional<QString> factoryLabel; // the label of the copy the apps file gave, for after an update goes
    };
    struct StoredFile {
        QByteArray data;
        std::uint32_t mode = 0100644;
        std::uint32_t mtime = 0;
    };

    static QString canonicalPath(const QString &path);
    // The folder of an app's APK files: /data/app/{package}-1; on android11 a user app's is
    // /data/app/~~{random}==/{package}-{random}== (new on each install); `android` has /system/framework;
    // a preinstalled app that was not updated its factory folder.
    QString codeDir(const App &app) const;
    // A preinstalled app's folder on its partition, /{partition}/app/{Name} (/system/priv-app/{Name});
    // empty for the others. Its files stay there when an update is installed over them.
    static QString factoryDir(const App &app);
    static QString factoryName(const App &app); // {Name}: the package's last parts, capitalised
    static bool updated(const App &app);         // a preinstalled app with an update in /data/app
    // base.apk; framework-res.apk for `android`; {Name}.apk for a factory copy.
    static QString baseFileName(const App &app, bool factory = false);
    QStringList apkFileNames(const App &app, bool factory = false) const;
    // The bytes and size of one of the app's APK files: installed through the simulator, else from the
    // apps file's files, else generated (apkbytes.h). `factory`: the copy on the partition.
    QByteArray apkFileBytes(const App &app, const QString &fileName, bool factory = false) const;
    qint64 apkFileSize(const App &app, const QString &fileName, bool factory = false) const;
    App *findApp(const QString &package);
    const App *findApp(const QString &package) const;
    // The app of that package, a new empty one at the end of the listing if there is none (an install).
    App *findOrAddApp(const QString &package);
    void reindex();
    // The app whose code folder (or factory folder, `*factory` set) is `canonicalDir`, if any.
    const App *appOfDir(const QString &canonicalDir, bool *factory = nullptr) const;
    struct ApkLocation {
        const App *app;
        QString file;
        bool factory;
    };
    // The app and file name behind {codeDir}/{file} or {factoryDir}/{file}, if it exists.
    std::optional<ApkLocation> apkAt(const QString &canonical) const;
    void touchInstalled(App *app); // a new install time (and on android11 a new folder)
    int appDelay(const QString &package, const QString &key) const;
    int screenDelay(const QString &key) const;

    // The package manager and its front ends (package_manager_cmd.cpp).
    ShellResult cmdService(const QStringList &args, ShellPlan *plan); // `cmd SERVICE ...`
    ShellResult pm(const QStringList &args, ShellPlan *plan);
    ShellResult listPackages(const QStringList &args);
    ShellResult packagePath(const QString &package) const;
    // `pm uninstall [-k] [--user N] PACKAGE`; `user` < 0 for every user (no --user).
    ShellResult uninstall(const QString &package, int user = -1);
    ShellResult installExisting(const QStringList &args);
    // `pm enable`, `disable`, `disable-user`, `disable-until-used`, `default-state`: the new state's number.
    ShellResult setEnabled(int state, const QStringList &args);
    ShellResult resolveActivity(const QStringList &args) const;
    // What ShellCommand prints on stderr for an exception that a command threw (status 255).
    ShellResult exceptionResult(const QString &exceptionClass, const QString &message, bool security) const;
    static bool listedEnabled(const App &app);
    ShellResult installApk(const QByteArray &apk);
    ShellResult installSession(const QString &sub, const QStringList &rest, const QHash<QString, QString> &options,
                               ShellPlan *plan);
    ShellResult commitSession(int id);
    static QString stagedDir(int session);
    ShellResult dumpsys(const QStringList &args, ShellPlan *plan) const;
    QByteArray packageDump(const App &app) const;
    // The file commands as toybox answers them (toybox_files.cpp).
    ShellResult ls(const QStringList &args) const;
    ShellResult cat(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    ShellResult md5sum(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    // The FILE operands of cat and md5sum (standard input without any), each read and handed to `take`;
    // a missing one is reported as TOOL: FILE: why.
    void eachInput(const QString &tool, const QStringList &args, const QByteArray &stdinData, bool *readStdin,
                   ShellResult &r, const std::function<void(const QString &, const QByteArray &)> &take) const;
    ShellResult statCommand(const QStringList &args) const;
    ShellResult tail(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    ShellResult head(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    // Each FILE operand of tail and head in order (standard input for none or "-"), with the header
    // "==> NAME <==" when `headers`, a line feed before every header but the first printed; a file that
    // cannot be opened is reported as TOOL: NAME: why and skipped. `cut` makes a file's part of the output.
    void eachFileWithHeaders(const QString &tool, const QStringList &files, bool headers, const QByteArray &stdinData,
                             bool *readStdin, ShellResult &r,
                             const std::function<QByteArray(const QByteArray &)> &cut) const;
    ShellResult dd(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    ShellResult od(const QStringList &args, const QByteArray &stdinData, bool *readStdin) const;
    ShellResult rm(const QStringList &args);
    ShellResult touch(const QStringList &args);
    // Small programs (screen_programs.cpp).
    ShellResult getprop(const QStringList &args) const;
    ShellResult settings(const QStringList &args) const;
    static ShellResult activityManager();

    ScreenConfig m_screen;
    QList<App> m_apps;
    QHash<QString, qsizetype> m_index; // package -> position in m_apps
    QHash<QString, qsizetype> m_factoryIndex; // factory folder -> position in m_apps
    QSet<QString> m_dirs;                  // canonical directory paths
    QMap<QString, StoredFile> m_files;     // canonical path -> pushed file
    qint64 m_storedBytes = 0;
    int m_installCounter = 0;              // for com.sim.installed<N>
    int m_sessionCounter = 0;              // for session ids and their vmdl<N>.tmp folders
    struct Session {
        QList<std::pair<QString, QByteArray>> files; // in the order written
    };
    QMap<int, Session> m_sessions;
    QStringList m_features;
    int m_commands = 0;
    ShellLimits m_shellLimits;
    bool m_switchedOff = false;
    QStringList m_cutsLeft;
};

} // namespace screensim
