// bench_childstart [MiB ...]
//
// What starting a child costs while this process holds much memory (pages
// written, so they are resident; 0 and 1024 MiB unless sizes are given). Three
// ways of starting /bin/true with standard input from /dev/null and its output
// to /dev/null, each timed from the request to the child's exit, run in
// turns so that drift in the machine's state affects all alike:
//   - fork: how ChildProcess started children before (fork, then in the child
//     the parent-death signal, the descriptors and exec, a pipe reporting a
//     failed exec); kept here as it was, for comparison;
//   - posix_spawn: the C library's own start, without a parent-death signal;
//   - ChildProcess: the start the application uses.
// Then 600 starts of each way from six threads at once while four others keep
// faulting in fresh pages: how long the starts take (a fork holds the address
// space's lock while it copies the page tables; the other starts and the
// faults wait).

#include "foundation/ChildProcess.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kProgram = "/bin/true";

// ChildProcess's previous start, as it was: fork with every signal blocked;
// the child resets the handlers, asks for the parent-death signal, points its
// streams and execs; a close-on-exec pipe reports a failed exec.
[[noreturn]] void forkedChild(int logFd, int reportFd, pid_t parent, char *const *argv)
{
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(127);
    const int input = ::open("/dev/null", O_RDONLY);
    if (input != STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }
    ::dup2(logFd, STDOUT_FILENO);
    ::dup2(logFd, STDERR_FILENO);
    ::syscall(SYS_close_range, 3u, unsigned(reportFd - 1), 0u);
    ::syscall(SYS_close_range, unsigned(reportFd + 1), ~0u, 0u);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(kProgram, argv, environ);
    int error = errno;
    (void)!::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

bool startByFork()
{
    char *argv[] = {const_cast<char *>(kProgram), nullptr};
    const int logFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2];
    if (logFd < 0 || ::pipe2(report, O_CLOEXEC) != 0)
        return false;
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        forkedChild(logFd, report[1], parent, argv);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    ::close(logFd);
    int error = 0;
    const bool failed = ::read(report[0], &error, sizeof error) == ssize_t(sizeof error);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return !failed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool startByPosixSpawn()
{
    char *argv[] = {const_cast<char *>(kProgram), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, kProgram, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool startByChildProcess()
{
    ChildProcess::Options options;
    options.program = QString::fromLatin1(kProgram);
    ChildProcess child(options);
    return child.wait().succeeded();
}

struct Way
{
    const char *name;
    std::function<bool()> start;
};

const std::vector<Way> &ways()
{
    static const std::vector<Way> all = {
        {"fork (previous)", startByFork},
        {"posix_spawn", startByPosixSpawn},
        {"ChildProcess", startByChildProcess},
    };
    return all;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.size() >= 3 ? (fields[0] + ' ' + fields[1] + ' ' + fields[2]).toStdString() : "?";
}

// Memory written page by page, so that every page is resident.
struct Resident
{
    void *area = nullptr;
    size_t size = 0;
    explicit Resident(size_t mebibytes) : size(mebibytes << 20)
    {
        if (size == 0)
            return;
        area = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) {
            std::perror("mmap");
            std::exit(1);
        }
        std::memset(area, 0x5a, size);
    }
    ~Resident()
    {
        if (area)
            ::munmap(area, size);
    }
};

// Starts children from this thread, in turns, `rounds` times each; the median
// milliseconds per start and exit of each way.
std::vector<double> measure(int rounds)
{
    std::vector<std::vector<double>> samples(ways().size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t way = 0; way < ways().size(); ++way) {
            const auto start = Clock::now();
            if (!ways()[way].start()) {
                std::fprintf(stderr, "%s: the child did not run\n", ways()[way].name);
                std::exit(1);
            }
            samples[way].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::vector<double> medians;
    for (const auto &s : samples)
        medians.push_back(median(s));
    return medians;
}

// Six threads start `starts` children one way between them while four others
// fault in fresh pages (64 MiB mapped, written, unmapped, over and over): how
// many seconds the starts take.
double crowdedStarts(const Way &way, int starts)
{
    constexpr size_t kChunk = 64u << 20;
    constexpr int kStarters = 6;
    std::atomic<bool> stop{false};
    std::vector<std::thread> faulting;
    for (int i = 0; i < 4; ++i) {
        faulting.emplace_back([&] {
            const long page = ::sysconf(_SC_PAGESIZE);
            while (!stop.load(std::memory_order_relaxed)) {
                auto *area = static_cast<char *>(
                    ::mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
                if (area == MAP_FAILED)
                    return;
                for (size_t offset = 0; offset < kChunk && !stop.load(std::memory_order_relaxed);
                     offset += size_t(page))
                    area[offset] = 1;
                ::munmap(area, kChunk);
            }
        });
    }
    const auto start = Clock::now();
    std::vector<std::thread> starters;
    for (int i = 0; i < kStarters; ++i) {
        starters.emplace_back([&way, share = starts / kStarters] {
            for (int n = 0; n < share; ++n)
                way.start();
        });
    }
    for (std::thread &thread : starters)
        thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (std::thread &thread : faulting)
        thread.join();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(size_t(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty())
        sizes = {0, 1024};

    std::printf("machine: %ld processors online, load %s; %s started, to its exit\n\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), loadAverage().c_str(), kProgram);
    std::printf("%-10s %-18s %12s %14s %12s\n", "resident", "start", "ms (median)", "x posix_spawn", "crowded: s");
    for (const size_t mebibytes : sizes) {
        const Resident resident(mebibytes);
        const int rounds = mebibytes >= 512 ? 31 : 201;
        const int crowdedStartCount = 600;
        const std::string loadBefore = loadAverage();
        const std::vector<double> medians = measure(rounds);
        std::vector<double> crowded;
        for (const Way &way : ways())
            crowded.push_back(crowdedStarts(way, crowdedStartCount));
        for (size_t way = 0; way < ways().size(); ++way) {
            std::printf("%-10s %-18s %12.3f %14.2f %12.2f\n", (std::to_string(mebibytes) + " MiB").c_str(),
                        ways()[way].name, medians[way], medians[way] / medians[1], crowded[way]);
        }
        std::printf("           (%d rounds in turns; crowded: %d starts from 6 threads while 4 threads fault in "
                    "pages; load %s -> %s)\n\n",
                    rounds, crowdedStartCount, loadBefore.c_str(), loadAverage().c_str());
    }
    return 0;
}
