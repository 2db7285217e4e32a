#pragma once

#include "Timestamp.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <list>
#include <memory>

namespace korvel {

// A single-shot timer of a Clock: emits timeout() once, `duration` after the
// last start(), unless stopped first. Lives on the thread that made it.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    virtual void start(std::chrono::milliseconds duration) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();
};

// The one source of time. Everything that waits or measures goes through a
// Clock so that tests can move time by hand instead of sleeping.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time.
    virtual Timestamp now() const = 0;
    // Time since boot; never jumps, used for intervals and preferences that expire.
    virtual std::chrono::milliseconds uptime() const = 0;
    // Suspends the calling coroutine; it resumes on the thread that awaited.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration) = 0;
    // A timer running on this clock's time (a QTimer on the real clock).
    virtual std::unique_ptr<ClockTimer> createTimer() const = 0;

    // The real clock, shared by the whole program.
    static Clock &system();
};

// A clock that moves only when the test says so. Sleepers resume, in deadline
// order, from inside advance().
class ManualClock : public Clock
{
public:
    explicit ManualClock(Timestamp start = Timestamp{800000000.0});
    ~ManualClock() override;

    Timestamp now() const override { return m_now; }
    std::chrono::milliseconds uptime() const override { return m_uptime; }
    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override;
    // Its timers fire from inside advance(), in deadline order with the sleepers.
    // The clock must outlive them.
    std::unique_ptr<ClockTimer> createTimer() const override;

    void setNow(Timestamp now) { m_now = now; }
    void setUptime(std::chrono::milliseconds uptime) { m_uptime = uptime; }
    // Moves both clocks forward and resumes every sleeper, and fires every
    // timer, that has come due.
    void advance(std::chrono::milliseconds duration);
    int sleepers() const { return static_cast<int>(m_sleepers.size()); }
    int activeTimers() const;

private:
    struct Sleeper
    {
        std::chrono::milliseconds deadline;
        std::coroutine_handle<> handle;
    };
    class SleepAwaiter;
    class Timer;

    void moveTo(std::chrono::milliseconds uptime);

    Timestamp m_now;
    std::chrono::milliseconds m_uptime{1000000};
    std::list<Sleeper> m_sleepers;
    mutable std::list<Timer *> m_timers;
};

} // namespace korvel
