// bench_startup PROBE KORVEL BARE [LINKED NOWEB]
//
// What a person waits for at start: process start to the first painted frame
// of the main window, and the resident memory once the window has shown and
// the program has been idle for a while. KORVEL is the real program, starting
// as the guest with a 1,000-task library; BARE is a Qt program that only shows
// a window with one line of Chinese text. PROBE, preloaded into each, reports
// the first frame. Both platforms are measured in one run, the programs
// alternately after a warm-up: under a private Xvfb server and offscreen. The
// library file is put back before every run (launch rewrites it). Optional:
// LINKED, the bare window loading all of Korvel's libraries, and NOWEB, the
// same without QtWebEngine, split the difference into library loading and the
// application's own work. KORVEL_BENCH_SHOW_OUTPUT=1 keeps the programs' messages.

#include "library/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace korvel;

namespace {

// Each platform gets kWarmUp + kRuns = 13 timed rounds, and the first 2 are dropped. With 11 kept
// samples, median picks index 5, the sixth smallest. Memory is measured in its own 3 rounds, and
// each of those stays idle kIdleMs past the first frame.
constexpr int kTasks = 1000;
constexpr int kWarmUp = 2;
constexpr int kRuns = 11;
constexpr int kMemoryRuns = 3;
constexpr int kIdleMs = 2000;

// Writes kTasks tasks. Status cycles by i % 5 and origin alternates by i % 2, and only online
// tasks get a server ID. For example, i = 7 gives failed, online, task_100007, and not in home
// because 7 % 3 is 1. The saved file is what restoreLibrary later copies back.
void fill(Library &library)
{
    QList<ImageTask> &tasks = library.tasks();
    const TaskStatus states[] = {TaskStatus::ready, TaskStatus::complete, TaskStatus::failed, TaskStatus::cancelled,
                                 TaskStatus::interrupted};
    for (int i = 0; i < kTasks; ++i) {
        ImageTask task(QStringLiteral("IMG_%1 假期照片.jpg").arg(i),
                       QUrl::fromLocalFile(QStringLiteral("/home/user/Pictures/IMG_%1.jpg").arg(i)), 4032, 3024,
                       2'500'000 + i, Timestamp{756'000'000.0 + i * 13.37});
        task.status = states[i % 5];
        task.origin = i % 2 ? TaskOrigin::online : TaskOrigin::local;
        if (task.origin == TaskOrigin::online)
            task.serverID = QStringLiteral("task_%1").arg(100000 + i);
        task.inHome = i % 3 == 0;
        tasks.append(task);
    }
    library.preferences().language = QStringLiteral("zh");
    library.save();
}

pid_t xvfb = 0; // our X server, ended on every way out

// Every error path ends here, so the Xvfb child is terminated and reaped before exit instead of
// outliving the benchmark on its display.
[[noreturn]] void fail()
{
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    std::exit(1);
}

// CLOCK_MONOTONIC is system-wide and the probe reads the same clock, so the child's frame time can
// be subtracted from the start time taken here.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

struct Sample
{
    double ms = 0;       // start to first frame
    double rssMiB = 0;   // after the idle wait, when asked for
};

// Runs `program` to its first frame (and `idleMs` beyond it).
Sample runOnce(const std::string &program, std::vector<std::string> environment, const std::string &out, int idleMs)
{
    // Removing the old report means a run that writes nothing fails, instead of reading the
    // previous run's numbers.
    std::remove(out.c_str());
    // environment is taken by value, so these entries never leak into platform.environment for
    // later runs.
    environment.push_back("KORVEL_PROBE_OUT=" + out);
    if (idleMs > 0)
        environment.push_back("KORVEL_PROBE_IDLE_MS=" + std::to_string(idleMs));
    // The pointers point into the strings of environment, which live until the function returns.
    // The array is built before fork, so the child only calls execve.
    std::vector<char *> env;
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    // Taken before fork, so the figure includes fork, exec, library loading and the whole program
    // start.
    const long long start = monotonicNs();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only stderr is silenced; stdout is left as it is.
        if (!std::getenv("KORVEL_BENCH_SHOW_OUTPUT")) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
        }
        // execve passes only the listed environment, so nothing from the benchmark's own
        // environment reaches the program. If exec fails, the child exits with 127 and the check
        // below reports it.
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    long long frame = 0, rss = 0;
    FILE *file = std::fopen(out.c_str(), "r");
    // A non-zero or abnormal exit, a missing file or fewer than two numbers stops the whole
    // benchmark. frame is an absolute monotonic time in ns; rss is in KiB, or -1 without an idle
    // wait.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !file || std::fscanf(file, "%lld %lld", &frame, &rss) != 2) {
        std::fprintf(stderr, "%s did not report its first frame (status %d)\n", program.c_str(), status);
        fail();
    }
    std::fclose(file);
    // For example, start 5,000,000,000 and frame 5,350,000,000 give 350.0 ms, and rss 153,600 KiB
    // gives 150.0 MiB.
    return {double(frame - start) / 1e6, double(rss) / 1024.0};
}

// values is taken by value, so the caller's order is kept. For an even count this returns the
// upper middle value, e.g. index 2 of 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// True only when something is listening on the Unix socket at that path; startXvfb uses this as
// the sign that the server is ready.
bool accepts(const std::string &socketPath)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most size - 1 bytes leaves the final byte of the zero-initialised address as the
    // terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const bool accepted = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// A private X server on a free display; 0 when Xvfb cannot start.
pid_t startXvfb(std::string &display)
{
    // Tries displays :90 to :139 and skips any number whose socket or lock file already exists.
    for (int number = 90; number < 140; ++number) {
        const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
        if (access(socketPath.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) == 0)
            continue;
        display = ":" + std::to_string(number);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            // -nolisten tcp leaves only the Unix socket that accepts polls. The 1600x1200 screen
            // is larger than the 1060x768 window.
            execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        // Polls up to 100 times, 50 ms apart, about 5 s in all. If the child exits or the wait
        // runs out, it is stopped and the next display number is tried.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break; // the display was taken after all
            if (accepts(socketPath)) {
                usleep(200'000);
                return pid;
            }
            usleep(50'000);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return 0;
}

// Returns -1 when getloadavg fails. It is printed before and after the runs, so a busy machine
// shows next to the figures.
double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // PROBE, KORVEL and BARE, optionally followed by LINKED and NOWEB.
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: bench_startup PROBE KORVEL BARE [LINKED NOWEB]\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString data = scratch.filePath(QStringLiteral("data"));
    const QString root = data + QStringLiteral("/Korvel");
    {
        Library library(Library::accountDirectory(root, std::nullopt));
        fill(library);
    }
    // Must be the same guest directory that fill wrote to, hence the same accountDirectory call
    // with nullopt.
    const QString libraryFile = Library::accountDirectory(root, std::nullopt) + QStringLiteral("/library.json");
    QFile original(libraryFile);
    if (!original.open(QIODevice::ReadOnly))
        return 1;
    // These bytes are the copy restored before every Korvel run.
    const QByteArray libraryBytes = original.readAll();
    original.close();

    // Each program gets HOME and XDG folders inside scratch, so no user settings or caches are
    // read. XDG_DATA_HOME points at data, the folder the filled library was written under.
    for (const char *folder : {"home", "runtime", "config", "cache"})
        QDir().mkpath(scratch.filePath(QString::fromLatin1(folder)));
    // Qt expects XDG_RUNTIME_DIR to be owner-only (0700) and warns otherwise.
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto at = [&](const char *name, const char *folder) {
        return std::string(name) + "=" + scratch.filePath(QString::fromLatin1(folder)).toStdString();
    };
    const std::string probe = argv[1];
    // Every program gets the probe through LD_PRELOAD, a fixed UTF-8 locale, and PATH from the
    // benchmark or else /usr/bin.
    const std::vector<std::string> common{
        "LD_PRELOAD=" + probe, at("HOME", "home"), at("XDG_DATA_HOME", "data"), at("XDG_RUNTIME_DIR", "runtime"),
        at("XDG_CONFIG_HOME", "config"), at("XDG_CACHE_HOME", "cache"), "LANG=C.UTF-8",
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    const std::string out = scratch.filePath(QStringLiteral("probe.out")).toStdString();

    struct Program
    {
        const char *label;
        std::string path;
        bool restoresLibrary;
    };
    // Index 0 must be Korvel and index 1 the bare window: the ratios below divide by times[1] and
    // memory[1] and compare against times[0]. Only Korvel needs its library restored.
    std::vector<Program> programs{{"Korvel, 1,000-task library", argv[2], true}, {"bare window, one line of Chinese", argv[3], false}};
    if (argc == 6) {
        programs.push_back({"bare window + all of Korvel's libraries", argv[4], false});
        programs.push_back({"bare window + Korvel's libraries but QtWebEngine", argv[5], false});
    }
    // A failed open or a short write stops the benchmark, because a partial file would change what
    // Korvel loads.
    const auto restoreLibrary = [&] {
        QFile file(libraryFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(libraryBytes) != libraryBytes.size())
            fail();
    };

    std::string display;
    // Kept in the global xvfb, so fail can stop it on any error.
    xvfb = startXvfb(display);
    struct Platform
    {
        const char *name;
        std::vector<std::string> environment;
    };
    std::vector<Platform> platforms;
    // Xvfb is measured only when the server started; offscreen is always measured.
    if (xvfb) {
        std::vector<std::string> x = common;
        x.push_back("QT_QPA_PLATFORM=xcb");
        x.push_back("DISPLAY=" + display);
        platforms.push_back({"Xvfb", x});
    } else {
        std::printf("Xvfb could not start: the X figures are missing\n");
    }
    std::vector<std::string> offscreen = common;
    offscreen.push_back("QT_QPA_PLATFORM=offscreen");
    platforms.push_back({"offscreen", offscreen});

    std::printf("start-up: process start to the first painted frame, median of %d runs; resident memory after %d ms "
                "idle, median of %d runs (load average %.1f)\n",
                kRuns, kIdleMs, kMemoryRuns, loadAverage());
    // Inside each round the programs run one after another, so a drift in machine load spreads
    // over all of them rather than landing on one.
    for (const Platform &platform : platforms) {
        std::vector<std::vector<double>> times(programs.size()), memory(programs.size());
        for (int i = 0; i < kWarmUp + kRuns; ++i) {
            for (size_t p = 0; p < programs.size(); ++p) {
                if (programs[p].restoresLibrary)
                    restoreLibrary();
                // idleMs 0 makes the probe report at the first frame with rss -1; warm-up samples
                // are run but not kept.
                const Sample sample = runOnce(programs[p].path, platform.environment, out, 0);
                if (i >= kWarmUp)
                    times[p].push_back(sample.ms);
            }
        }
        for (int i = 0; i < kMemoryRuns; ++i) {
            for (size_t p = 0; p < programs.size(); ++p) {
                if (programs[p].restoresLibrary)
                    restoreLibrary();
                // Separate launches wait idle kIdleMs; their times are dropped and only the
                // resident memory is kept.
                memory[p].push_back(runOnce(programs[p].path, platform.environment, out, kIdleMs).rssMiB);
            }
        }
        // For example, Korvel at 420 ms against a bare 300 ms prints 1.40 x, within the 1.5 x
        // goal.
        const double bareMs = median(times[1]);
        const double bareMiB = median(memory[1]);
        std::printf("  %s\n", platform.name);
        for (size_t p = 0; p < programs.size(); ++p) {
            const double ms = median(times[p]);
            const double mib = median(memory[p]);
            std::printf("    %-50s %7.1f ms (%.2f x)  %7.1f MiB (%.2f x)\n", programs[p].label, ms, ms / bareMs, mib,
                        mib / bareMiB);
        }
        std::printf("    Korvel against the bare window: first frame %.2f x (goal <= 1.5 x), idle memory %.2f x "
                    "(goal <= 2 x)\n",
                    median(times[0]) / bareMs, median(memory[0]) / bareMiB);
    }
    // On a normal exit the server is stopped here; every error exit goes through fail instead.
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    std::printf("load average after the run: %.1f\n", loadAverage());
    return 0;
}
