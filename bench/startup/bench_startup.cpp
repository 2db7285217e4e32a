// bench_startup KORVEL BARE [BARE_LINKED]
//
// Times process start to the first painted frame: KORVEL is the application
// entry built with the first-frame probe, starting as the guest with a
// 1,000-task library; BARE is a Qt program that only shows a window. Both run
// on the offscreen platform in a private environment, alternately, after a
// warm-up; the library file is put back before every run (launch rewrites
// it). Prints the median wall time of each and their ratio. BARE_LINKED, the
// bare window loading all of Korvel's libraries, splits the difference into
// library loading and the application's own work.

#include "library/Library.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace korvel;

namespace {

constexpr int kTasks = 1000;
constexpr int kWarmUp = 2;
constexpr int kRuns = 15;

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

double runOnce(const std::string &program, const std::vector<std::string> &environment)
{
    std::vector<char *> env;
    for (const std::string &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execve(argv[0], argv, env.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s did not end cleanly (status %d)\n", program.c_str(), status);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_startup KORVEL BARE [BARE_LINKED]\n");
        return 2;
    }
    QTemporaryDir scratch;
    const QString data = scratch.filePath(QStringLiteral("data"));
    const QString root = data + QStringLiteral("/Korvel");
    {
        Library library(Library::accountDirectory(root, std::nullopt));
        fill(library);
    }
    const QString libraryFile = Library::accountDirectory(root, std::nullopt) + QStringLiteral("/library.json");
    QFile original(libraryFile);
    if (!original.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray libraryBytes = original.readAll();
    original.close();

    for (const char *folder : {"home", "runtime", "config", "cache"})
        QDir().mkpath(scratch.filePath(QString::fromLatin1(folder)));
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto at = [&](const char *name, const char *folder) {
        return std::string(name) + "=" + scratch.filePath(QString::fromLatin1(folder)).toStdString();
    };
    const std::vector<std::string> environment{
        "QT_QPA_PLATFORM=offscreen", at("HOME", "home"), at("XDG_DATA_HOME", "data"), at("XDG_RUNTIME_DIR", "runtime"),
        at("XDG_CONFIG_HOME", "config"), at("XDG_CACHE_HOME", "cache"), "LANG=C.UTF-8",
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};

    const std::string korvel = argv[1];
    const std::string bare = argv[2];
    const auto restoreLibrary = [&] {
        QFile file(libraryFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(libraryBytes) != libraryBytes.size())
            std::exit(1);
    };
    const std::string linked = argc == 4 ? argv[3] : std::string();
    std::vector<double> korvelTimes, bareTimes, linkedTimes;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        restoreLibrary();
        const double k = runOnce(korvel, environment);
        const double b = runOnce(bare, environment);
        const double l = linked.empty() ? 0 : runOnce(linked, environment);
        if (i >= kWarmUp) {
            korvelTimes.push_back(k);
            bareTimes.push_back(b);
            linkedTimes.push_back(l);
        }
    }
    const double k = median(korvelTimes);
    const double b = median(bareTimes);
    std::printf("start to first frame, median of %d runs (offscreen)\n", kRuns);
    std::printf("  Korvel, %d-task library: %7.1f ms\n", kTasks, k);
    std::printf("  bare Qt window:           %7.1f ms\n", b);
    std::printf("  ratio:                    %7.2f x (goal <= 1.5 x)\n", k / b);
    if (!linked.empty()) {
        const double l = median(linkedTimes);
        std::printf("  bare window, Korvel's libraries loaded: %7.1f ms (%.2f x)\n", l, l / b);
    }
    return 0;
}
