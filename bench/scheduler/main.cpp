// Measures the scheduler against the fake service on loopback. Time moves
// through the injected clock, so the 5-second polling interval costs no wall
// time; CPU is the process's own (user + system, every thread), which also
// holds the fake service's side of each exchange: the direct run of the same
// requests is the baseline it is compared with.

#include "Await.h"
#include "ImageFixtures.h"
#include "LibrarySaveCounter.h"
#include "SchedulerDoubles.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every wait for the disk the program asks for is counted here, and those the
// main thread makes apart: these take the place of the C library's own for
// the whole program.
namespace {
std::atomic<int> diskSyncs{0};
std::atomic<int> mainThreadSyncs{0};
pid_t mainThread = 0;

void countSync()
{
    ++diskSyncs;
    if (::gettid() == mainThread)
        ++mainThreadSyncs;
}
}
extern "C" {
int fsync(int fd)
{
    countSync();
    return int(::syscall(SYS_fsync, fd));
}
int fdatasync(int fd)
{
    countSync();
    return int(::syscall(SYS_fdatasync, fd));
}
}

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

struct Cost
{
    double wall = 0; // seconds
    double cpu = 0;  // seconds
    int saves = 0;   // library files written
    int queueSaves = 0; // of which until the queue was drained
    int syncs = 0;      // waits for the disk (fsync, fdatasync)
    int queueSyncs = 0; // of which until the queue was drained
    int mainSyncs = 0;  // of which on the main thread
};

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <typename Work>
Cost measure(Work &&work)
{
    const double cpu = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpuSeconds() - cpu};
}

// Runs the event loop until `done` holds, sleeping while nothing happens (a
// busy loop here would be counted as the scheduler's CPU).
bool waitUntil(const std::function<bool()> &done)
{
    QTimer heartbeat; // a bound on how long a missed wake-up could stall
    heartbeat.start(100);
    QDeadlineTimer deadline(600000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Keeps the polling loop going: after each pass its 5 seconds pass at once.
void runClock(PollingLoop &loop, ManualClock &clock)
{
    QObject::connect(&loop, &PollingLoop::passEnded, &loop,
                     [&clock] { QTimer::singleShot(0, [&clock] { clock.advance(5s); }); });
}

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "bench_scheduler: %s\n", what);
        std::exit(1);
    }
}

QString resultAddress(const QString &serverID)
{
    return QStringLiteral("https://storage.korvel.test/out/") + serverID + QStringLiteral(".png");
}

Cost throughScheduler(FakeService &fake, int count)
{
    ManualClock clock;
    API api(API::primary(), clock);
    ServiceScript service(fake);
    SchedulerRig rig(api, clock);
    QTemporaryDir saves;
    rig.autosaveInto(saves.path());
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << rig.addTask(QStringLiteral("image-%1.png").arg(i), 16, 12);

    LibrarySaveCounter written(rig.library().directory());
    QTimer drainCounter; // the kernel keeps a bounded queue of events
    QObject::connect(&drainCounter, &QTimer::timeout, [&written] { written.count(); });
    drainCounter.start(50);
    int queueSaves = 0;
    int queueSyncs = 0;
    const int syncsBefore = diskSyncs;
    const int mainSyncsBefore = mainThreadSyncs;
    Cost cost = measure([&] {
        rig.scheduler->enqueue(ids, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
        require(waitUntil([&] { return !rig.scheduler->running(); }), "drain did not end");
        queueSaves = written.count();
        queueSyncs = diskSyncs - syncsBefore;
        for (const QString &serverID : service.createdIDs()) {
            service.setState(serverID, QStringLiteral("success"), resultAddress(serverID));
            service.offerResult(serverID + QStringLiteral(".png"), images::minimalPng());
        }
        runClock(rig.scheduler->polling(), clock);
        rig.scheduler->startPolling();
        // One walk over the library per look: looking each id up would cost
        // the benchmark itself tasks² string comparisons after every event,
        // counted as the scheduler's CPU.
        // The pass that saves them has ended too: its write of the library
        // is part of the work.
        require(waitUntil([&] {
                    for (const ImageTask &task : rig.library().tasks())
                        if (!task.savedURL)
                            return false;
                    return !rig.scheduler->pollBusy();
                }),
                "tasks were not saved");
        rig.scheduler->shutdown();
    });
    cost.saves = written.count();
    cost.queueSaves = queueSaves;
    cost.syncs = diskSyncs - syncsBefore;
    cost.queueSyncs = queueSyncs;
    cost.mainSyncs = mainThreadSyncs - mainSyncsBefore;
    return cost;
}

QCoro::Task<void> directRequests(API &api, QList<ImageTask> tasks, QString downloads)
{
    QStringList serverIDs;
    for (const ImageTask &task : tasks) {
        const UploadSignature signature = co_await api.signUpload(task, std::nullopt);
        co_await api.upload(task.source, signature);
        serverIDs << co_await api.createTask(task, signature.input, signature.storage);
    }
    co_await api.poll(serverIDs);
    int n = 0;
    for (const QString &serverID : serverIDs)
        co_await api.download(QUrl(resultAddress(serverID)),
                              QUrl::fromLocalFile(downloads + QStringLiteral("/") + QString::number(n++) + QStringLiteral(".png")));
}

Cost directly(FakeService &fake, int count)
{
    ManualClock clock;
    API api(API::primary(), clock);
    ServiceScript service(fake);
    SchedulerRig rig(api, clock);
    QList<ImageTask> tasks;
    for (int i = 0; i < count; ++i)
        tasks << rig.task(rig.addTask(QStringLiteral("image-%1.png").arg(i), 16, 12));
    for (int i = 1; i <= count; ++i)
        service.offerResult(QStringLiteral("srv-%1.png").arg(i), images::minimalPng());
    QTemporaryDir downloads;
    return measure([&] { await(directRequests(api, tasks, downloads.path())); });
}

// CPU of polling `count` unchanged tasks, per pass, and of the same request made directly.
std::pair<Cost, Cost> idlePolling(FakeService &fake, int count, int passes)
{
    ManualClock clock;
    API api(API::primary(), clock);
    ServiceScript service(fake);
    SchedulerRig rig(api, clock);
    QStringList serverIDs;
    for (int i = 0; i < count; ++i) {
        const QString serverID = QStringLiteral("idle-%1").arg(i);
        const QString id = rig.addTask(QStringLiteral("idle-%1.png").arg(i), 16, 12);
        rig.library().update(id, [serverID](ImageTask &t) {
            t.status = TaskStatus::processing;
            t.origin = TaskOrigin::online;
            t.serverID = serverID;
        });
        service.setState(serverID, QStringLiteral("process"));
        serverIDs << serverID;
    }
    rig.scheduler->startPolling();
    require(waitUntil([&] { return service.polls() == 1 && !rig.scheduler->pollBusy(); }), "first pass");
    const Cost loop = measure([&] {
        for (int i = 2; i <= passes + 1; ++i) {
            clock.advance(5s);
            require(waitUntil([&] { return service.polls() == i && !rig.scheduler->pollBusy(); }), "idle pass");
        }
    });
    rig.scheduler->shutdown();
    const Cost raw = measure([&] {
        for (int i = 0; i < passes; ++i)
            await(api.poll(serverIDs));
    });
    return {loop, raw};
}

// One change saved to a library of `count` tasks, as every step of a task does.
Cost librarySave(int count, int saves)
{
    QTemporaryDir root;
    Library library(root.filePath(QStringLiteral("library")));
    for (int i = 0; i < count; ++i)
        library.tasks().append(ImageTask(QStringLiteral("image-%1.png").arg(i),
                                         QUrl::fromLocalFile(root.filePath(QStringLiteral("image-%1.png").arg(i))), 16, 12, 100));
    library.save();
    const QString id = library.tasks().first().id;
    Cost cost = measure([&] {
        for (int i = 0; i < saves; ++i)
            library.update(id, [i](ImageTask &t) { t.bytes = 100 + i; });
    });
    cost.wall /= saves;
    cost.cpu /= saves;
    return cost;
}

} // namespace

int main(int argc, char **argv)
{
    mainThread = ::gettid();
    QCoreApplication app(argc, argv);
    FakeService::configureEnvironment();
    FakeService fake;
    fake.install();

    const int count = 500;
    std::printf("scheduler benchmark (load average %.1f)\n", loadAverage());
    const Cost scheduler = throughScheduler(fake, count);
    fake.reset();
    const Cost raw = directly(fake, count);
    fake.reset();
    std::printf("%d online tasks through sign, upload, create, poll, download and save\n", count);
    std::printf("  scheduler: %.2f s wall, %.1f tasks/s, CPU %.2f ms per task\n", scheduler.wall, count / scheduler.wall,
                scheduler.cpu * 1000 / count);
    std::printf("  same requests made directly: %.2f s wall, CPU %.2f ms per task\n", raw.wall, raw.cpu * 1000 / count);
    std::printf("  scheduler's own CPU (difference): %.2f ms per task\n", (scheduler.cpu - raw.cpu) * 1000 / count);
    std::printf("  CPU against the direct requests: %.2f x (goal <= 2 x)\n", scheduler.cpu / raw.cpu);
    std::printf("  library rewrites: %d, %.2f per task; waits for the disk: %d, %.2f per task\n", scheduler.saves,
                double(scheduler.saves) / count, scheduler.syncs, double(scheduler.syncs) / count);
    std::printf("    queueing and creation (state before the request, server id): %.2f rewrites, %.2f syncs per task\n",
                double(scheduler.queueSaves) / count, double(scheduler.queueSyncs) / count);
    std::printf("    polling and saving (completion, result, saved file): %.2f rewrites, %.2f syncs per task\n",
                double(scheduler.saves - scheduler.queueSaves) / count,
                double(scheduler.syncs - scheduler.queueSyncs) / count);
    std::printf("    on the main thread: %d syncs, %.2f per task (the atomic writes of the library and the settings file)\n",
                scheduler.mainSyncs, double(scheduler.mainSyncs) / count);

    const Cost save = librarySave(count, 200);
    std::printf("  one library save at %d tasks (written and synced): %.2f ms wall, %.2f ms CPU\n", count,
                save.wall * 1000, save.cpu * 1000);

    const int passes = 40;
    const auto [loop, poll] = idlePolling(fake, 100, passes);
    const double perPass = loop.cpu / passes;
    std::printf("idle polling of 100 unchanged tasks, %d passes\n", passes);
    std::printf("  CPU per pass %.2f ms (direct poll request %.2f ms; both include the fake service's side)\n",
                perPass * 1000, poll.cpu * 1000 / passes);
    std::printf("  share of one core at one pass per 5 s: %.3f %% (goal < 1 %%)\n", perPass / 5.0 * 100);
    std::printf("load average after the run: %.1f\n", loadAverage());
    return 0;
}
