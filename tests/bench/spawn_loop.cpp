// The lower bound the benchmarks compare the tool with: the same adb command sequences as the tool's
// operations, each command started with posix_spawnp and waited for, both output pipes read to their
// end, and nothing else. Plain C++ on purpose: no Qt, no event loop, no window.
//
//   bench-spawn-loop inventory [SERIAL]        listing, then one label query per listed package (with a
//                                              serial, every command names it with -s, as the tool does)
//   bench-spawn-loop backup DIR PACKAGE...     path query, then a pull into a staged file per package
//   bench-spawn-loop install APK               install -r, then the listing and label queries of a reload
//   bench-spawn-loop spawn COUNT PROGRAM [ARG...]   COUNT runs of one command
//
// Prints one line of elapsed nanoseconds per measured unit: one for inventory (then a line with the
// number of adb runs it made) and backup, two for install (the install alone, then the whole sequence),
// COUNT for spawn. Status 1 when a command the
// sequence depends on did not answer as expected, so a broken setting is never timed as a fast one.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Output
{
    std::string out;
    std::string err;
    bool started = false;
};

// One run: the program (looked up on PATH, as the tool's bare "adb" is), stdin from /dev/null, both
// output streams read to their end, then waited for.
Output run(const std::vector<std::string> &argv)
{
    Output result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc == 0) {
        result.started = true;
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string *sinks[2] = {&result.out, &result.err};
        int open_streams = 2;
        char buffer[65536];
        while (open_streams > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open_streams;
                }
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
}

// "-s SERIAL" when the commands name their device; counted runs of adb().
std::vector<std::string> device_args;
long long adb_runs = 0;

std::vector<std::string> adb(std::initializer_list<std::string> args)
{
    std::vector<std::string> argv = {"adb"};
    argv.insert(argv.end(), device_args.begin(), device_args.end());
    argv.insert(argv.end(), args);
    ++adb_runs;
    return argv;
}

bool starts_with(const std::string &s, const std::string &prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string trimmed(const std::string &s)
{
    const char *blanks = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string without(std::string s, const std::string &word)
{
    for (size_t at; (at = s.find(word)) != std::string::npos;)
        s.erase(at, word.size());
    return s;
}

// The listing and one label query per package; false when the listing failed.
bool inventory()
{
    const Output listing = run(adb({"shell", "pm", "list", "packages"}));
    if (!listing.started || !listing.err.empty())
        return false;
    std::vector<std::string> packages;
    size_t begin = 0;
    while (begin < listing.out.size()) {
        size_t end = listing.out.find('\n', begin);
        if (end == std::string::npos)
            end = listing.out.size();
        const std::string line = listing.out.substr(begin, end - begin);
        if (starts_with(line, "package:"))
            packages.push_back(trimmed(without(line, "package:")));
        begin = end + 1;
    }
    for (const std::string &package : packages)
        (void)run(adb({"shell", "dumpsys", "package", package}));
    return true;
}

// What one package's backup does: the path query, a fresh staged file beside the target, the pull into
// it, the check that it holds data, the rename over the target.
bool backup_one(const std::string &dir, const std::string &package)
{
    const Output answer = run(adb({"shell", "pm", "path", package}));
    if (answer.out.find("package:") == std::string::npos)
        return false;
    const std::string device_path = without(trimmed(answer.out), "package:");
    if (device_path.size() < 4 || device_path.compare(device_path.size() - 4, 4, ".apk") != 0)
        return false;
    const std::string target = dir + "/" + package + ".apk";
    std::string temp;
    for (int attempt = 0; attempt < 16 && temp.empty(); ++attempt) {
        std::string candidate = target + ".part-";
        for (int i = 0; i < 6; ++i)
            candidate += "abcdefghijklmnopqrstuvwxyz0123456789"[std::rand() % 36];
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            temp = candidate;
        }
    }
    if (temp.empty())
        return false;
    const Output copy = run(adb({"pull", device_path, temp}));
    struct stat info {};
    const bool ok = !copy.out.empty() && (copy.out.find("1 file pulled") != std::string::npos || copy.err.empty())
                    && stat(temp.c_str(), &info) == 0 && info.st_size > 0 && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

long long since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

int usage()
{
    std::fprintf(stderr, "usage: bench-spawn-loop inventory [SERIAL] | backup DIR PACKAGE... | install APK | spawn COUNT PROGRAM [ARG...]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return usage();
    const std::string mode = argv[1];
    const auto start = std::chrono::steady_clock::now();
    if (mode == "inventory" && (argc == 2 || argc == 3)) {
        if (argc == 3)
            device_args = {"-s", argv[2]};
        if (!inventory())
            return 1;
        std::printf("%lld\n%lld\n", since(start), adb_runs);
    } else if (mode == "backup" && argc >= 4) {
        int succeeded = 0;
        for (int i = 3; i < argc; ++i)
            succeeded += backup_one(argv[2], argv[i]) ? 1 : 0;
        if (succeeded != argc - 3)
            return 1;
        std::printf("%lld\n", since(start));
    } else if (mode == "install" && argc == 3) {
        const Output result = run(adb({"install", "-r", argv[2]}));
        const long long install_ns = since(start);
        if (result.out.find("Success") == std::string::npos || !inventory())
            return 1;
        std::printf("%lld\n%lld\n", install_ns, since(start));
    } else if (mode == "spawn" && argc >= 4) {
        const int count = std::atoi(argv[2]);
        const std::vector<std::string> command(argv + 3, argv + argc);
        std::vector<long long> times;
        for (int i = 0; i < count; ++i) {
            const auto one = std::chrono::steady_clock::now();
            if (!run(command).started)
                return 1;
            times.push_back(since(one));
        }
        for (long long t : times)
            std::printf("%lld\n", t);
    } else {
        return usage();
    }
    return 0;
}
