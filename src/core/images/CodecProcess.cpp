/*
 * Starts a codec program through ChildProcess with its output streams sent to a temporary log,
 * blocks until it ends, and maps the exit to an Outcome. An optional timer thread shares a mutex,
 * a condition variable and a done flag with the waiting thread, so it can terminate and then kill
 * a child that runs too long. A CancelToken callback kills the child from the cancelling thread.
 */
#include "CodecProcess.h"

#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"

#include <QDir>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel::CodecProcess {

namespace {
class SteadyClock final : public WatchdogClock
{
public:
    bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &wake, std::chrono::milliseconds duration,
                 const std::function<bool()> &ended) override
    {
        return wake.wait_for(lock, duration, ended);
    }
};

WatchdogClock &realTime()
{
    static SteadyClock clock;
    return clock;
}
} // namespace

Outcome run(const QString &program, const QStringList &arguments, std::optional<Watchdog> watchdog,
            CancelToken *cancel)
{
    // A run cancelled before it starts never creates the log or the child.
    if (cancel)
        cancel->throwIfCancelled();
    const QString log = QDir(QDir::tempPath()).filePath(newUuidText());
    ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    options.logPath = log;

    // Opening the log is the constructor's first step; only a failure to start
    // the program itself is told apart from that.
    // Shared with the cancellation callback, which may still run on the
    // cancelling thread after this run has ended.
    std::shared_ptr<ChildProcess> child;
    try {
        child = std::make_shared<ChildProcess>(options);
    } catch (const FileSystemError &) {
        // A log file on disk means the constructor got past opening it, so what failed was
        // starting the program.
        const bool logMade = files::exists(log);
        files::removeQuietly(log);
        if (!logMade)
            throw;
        return Outcome::notStarted;
    }

    const int onCancel = cancel ? cancel->onCancel([child] { child->kill(); }) : 0;

    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread timer;
    if (watchdog) {
        // The watchdog is copied into the thread; with the default timings, a child still running
        // after 120 s is terminated, and killed 5 s after that.
        timer = std::thread([&, timing = *watchdog] {
            WatchdogClock &clock = timing.clock ? *timing.clock : realTime();
            const std::function<bool()> hasEnded = [&] { return done; };
            std::unique_lock lock(mutex);
            if (clock.waitFor(lock, ended, timing.terminateAfter, hasEnded))
                return;
            child->terminate();
            if (clock.waitFor(lock, ended, timing.killAfter, hasEnded))
                return;
            child->kill();
        });
    }
    const ChildProcess::Exit exit = child->wait();
    if (timer.joinable()) {
        {
            const std::lock_guard lock(mutex);
            // Set under the lock before the notify, so the timer either sees done before it waits
            // or is woken by the notify.
            done = true;
        }
        ended.notify_all();
        timer.join();
    }
    files::removeQuietly(log);
    if (cancel) {
        cancel->removeCallback(onCancel);
        // The callback is removed before the final check, so a cancellation that arrives during
        // the wait ends the run with CancelledError, after the log is gone.
        cancel->throwIfCancelled();
    }
    return exit.succeeded() ? Outcome::succeeded : Outcome::failed;
}

} // namespace korvel::CodecProcess
