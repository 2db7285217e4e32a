#pragma once

#include "foundation/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace korvel {

class CancelToken;

// The common run of a codec program: its output streams go to a fresh log file
// in the temporary folder that is removed unread afterwards; the caller blocks
// until the child has ended. An optional watchdog asks a child that runs too
// long to terminate and kills it if it is still there a little later.
namespace CodecProcess {

// How a watchdog waits. The real one waits on the steady clock; tests hand in
// one that they move themselves, so no test depends on how fast a child starts.
class WatchdogClock
{
public:
    virtual ~WatchdogClock() = default;
    // Called with `lock` held; `wake` is notified (under the lock) when the
    // child has ended. Returns true as soon as ended() is true, false when
    // `duration` has passed on this clock first.
    virtual bool waitFor(std::unique_lock<std::mutex> &lock, std::condition_variable &wake,
                         std::chrono::milliseconds duration, const std::function<bool()> &ended) = 0;
};

struct Watchdog
{
    std::chrono::milliseconds terminateAfter{120'000};
    std::chrono::milliseconds killAfter{5'000};
    // nullptr: real time. Must outlive the run.
    WatchdogClock *clock = nullptr;
};

enum class Outcome { succeeded, failed, notStarted };

// Throws FileSystemError when the log cannot be created (nothing starts then).
// A cancellation of `cancel` kills the child at once and ends the run with
// CancelledError; the caller removes what the child may have left.
Outcome run(const QString &program, const QStringList &arguments, std::optional<Watchdog> watchdog = std::nullopt,
            CancelToken *cancel = nullptr);

} // namespace CodecProcess

} // namespace korvel
