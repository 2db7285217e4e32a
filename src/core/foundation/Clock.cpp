/*
 * Supplies the program's real clock and the hand-driven test clock. The real clock reads UTC wall
 * time and CLOCK_BOOTTIME. It sleeps by parking a coroutine behind a single-shot QTimer listed
 * with the clock under a mutex, and wakeSystemSleepers resumes every sleeper parked on the calling
 * thread at once. The manual clock keeps a deadline-sorted list of suspended coroutines and a list
 * of its timers, and advance walks both, moving time to each due deadline before resuming or
 * firing it. In both clocks a sleep's registration lives in the sleeping coroutine's frame, so a
 * destroyed coroutine removes itself and is not resumed.
 */
#include "Clock.h"
#include "SystemSleepers.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <list>
#include <memory>

#include <time.h>

namespace korvel {

namespace {
class SystemClock final : public Clock
{
public:
    Timestamp now() const override { return Timestamp::fromDateTime(QDateTime::currentDateTimeUtc()); }

    std::chrono::milliseconds uptime() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        // Truncates to whole milliseconds: 5 s and 999999999 ns give 5999 ms. CLOCK_BOOTTIME keeps
        // counting through system suspend.
        return std::chrono::milliseconds(static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        // The nap lives in this frame: destroyed while asleep, it unlists
        // itself and nothing resumes the frame.
        const auto nap = std::make_unique<Nap>(*this, duration);
        co_await Nap::Wait{nap.get()};
    }

    std::unique_ptr<ClockTimer> createTimer() const override;

    void wakeSleepers()
    {
        // Waking one may end another (its frame destroyed, its nap unlisted),
        // so the list is searched again after every wake.
        for (;;) {
            Nap *next = nullptr;
            {
                const QMutexLocker lock(&m_mutex);
                const auto found = std::find_if(m_naps.begin(), m_naps.end(), [](const Nap *nap) {
                    // Only naps whose timer lives on the calling thread are taken, so each
                    // coroutine resumes on the thread that awaited it.
                    return nap->timer.thread() == QThread::currentThread();
                });
                if (found != m_naps.end())
                    next = *found;
            }
            if (!next)
                return;
            // The lock was released first because wake() unlists the nap and takes the same
            // non-recursive mutex.
            next->wake();
        }
    }

private:
    // One sleep: a timer owned by the sleeping coroutine's frame, listed
    // with the clock while it waits.
    class Nap
    {
    public:
        Nap(SystemClock &clock, std::chrono::milliseconds duration) : m_clock(clock), m_duration(duration) {}
        Nap(const Nap &) = delete;
        Nap &operator=(const Nap &) = delete;
        ~Nap() { unlist(); }

        // What the coroutine awaits (awaiters are moved around; the nap is not).
        struct Wait
        {
            Nap *nap;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle) { nap->suspend(handle); }
            void await_resume() const noexcept {}
        };

        void suspend(std::coroutine_handle<> handle)
        {
            m_handle = handle;
            timer.setSingleShot(true);
            // The timer is the connection's context, so destroying the nap with its timer drops
            // the connection.
            QObject::connect(&timer, &QTimer::timeout, &timer, [this] { wake(); });
            {
                const QMutexLocker lock(&m_clock.m_mutex);
                // The saved iterator lets unlist() erase in constant time; std::list iterators
                // stay valid while other naps come and go.
                m_entry = m_clock.m_naps.insert(m_clock.m_naps.end(), this);
                m_listed = true;
            }
            timer.start(m_duration);
        }
        void wake()
        {
            // Unlisting and stopping come before resume() because the resumed coroutine may finish
            // and destroy this nap; nothing of it is touched afterwards.
            unlist();
            timer.stop();
            m_handle.resume();
        }

        QTimer timer;

    private:
        void unlist()
        {
            const QMutexLocker lock(&m_clock.m_mutex);
            // m_listed makes this idempotent: wake() and then the destructor both call it, and the
            // iterator is erased once.
            if (m_listed)
                m_clock.m_naps.erase(m_entry);
            m_listed = false;
        }

        SystemClock &m_clock;
        std::chrono::milliseconds m_duration;
        std::coroutine_handle<> m_handle;
        std::list<Nap *>::iterator m_entry;
        bool m_listed = false;
    };

    QMutex m_mutex;
    std::list<Nap *> m_naps;
};

class SystemTimer final : public ClockTimer
{
public:
    SystemTimer()
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(std::chrono::milliseconds duration) override { m_timer.start(duration); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

std::unique_ptr<ClockTimer> SystemClock::createTimer() const
{
    return std::make_unique<SystemTimer>();
}
} // namespace

Clock &Clock::system()
{
    // Built on first use (function-local static initialization is thread-safe) and kept until
    // program exit.
    static SystemClock clock;
    return clock;
}

void wakeSystemSleepers()
{
    // The cast holds because system() only ever returns the SystemClock above.
    static_cast<SystemClock &>(Clock::system()).wakeSleepers();
}

// The registration lives in the sleeping coroutine's frame; if that frame is
// destroyed while it sleeps, the entry goes with it, so advance() never resumes
// a dead coroutine. (QCoro copies awaiters, hence the small copyable handle.)
class ManualClock::SleepAwaiter
{
public:
    struct Registration
    {
        ManualClock &clock;
        std::chrono::milliseconds deadline;
        std::list<Sleeper>::iterator entry{};
        bool registered = false;

        ~Registration()
        {
            // registered is true only while the entry is in m_sleepers: advance() pops it before
            // resuming and await_resume clears the flag, so a frame destroyed mid-sleep erases its
            // entry and a woken one erases nothing.
            if (registered)
                clock.m_sleepers.erase(entry);
        }
    };

    explicit SleepAwaiter(Registration &registration) : m_registration(&registration) {}

    // A deadline already reached, as with a zero or negative duration, does not suspend at all.
    bool await_ready() const noexcept { return m_registration->deadline <= m_registration->clock.m_uptime; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto &sleepers = m_registration->clock.m_sleepers;
        auto it = sleepers.begin();
        // Goes after every sleeper with an equal or earlier deadline, keeping the list sorted and
        // ties in arrival order: with deadlines 5, 10, 10 a new 10 lands fourth.
        while (it != sleepers.end() && it->deadline <= m_registration->deadline)
            ++it;
        m_registration->entry = sleepers.insert(it, Sleeper{m_registration->deadline, handle});
        m_registration->registered = true;
    }
    void await_resume() noexcept { m_registration->registered = false; }

private:
    Registration *m_registration;
};

class ManualClock::Timer final : public ClockTimer
{
public:
    // The clock's list is mutable so createTimer can stay const; the destructor removes the entry,
    // so advance never reaches a destroyed timer.
    explicit Timer(const ManualClock &clock) : m_clock(clock) { m_clock.m_timers.push_back(this); }
    ~Timer() override { m_clock.m_timers.remove(this); }

    void start(std::chrono::milliseconds duration) override
    {
        // The deadline is absolute on the clock's uptime and a restart replaces it: at 1000000 ms,
        // start(500ms) gives 1000500.
        m_deadline = m_clock.m_uptime + duration;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    std::chrono::milliseconds deadline() const { return m_deadline; }
    void fire()
    {
        // Cleared before emitting so a slot may restart the timer and leave it active.
        m_active = false;
        Q_EMIT timeout();
    }

private:
    const ManualClock &m_clock;
    std::chrono::milliseconds m_deadline{0};
    bool m_active = false;
};

ManualClock::ManualClock(Timestamp start) : m_now(start) {}

ManualClock::~ManualClock() = default;

std::unique_ptr<ClockTimer> ManualClock::createTimer() const
{
    return std::make_unique<Timer>(*this);
}

int ManualClock::activeTimers() const
{
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](Timer *t) { return t->isActive(); }));
}

void ManualClock::moveTo(std::chrono::milliseconds uptime)
{
    // Wall time moves by the same interval as uptime, in seconds: going from 1000000 to 1001500 ms
    // adds 1.5 to now.
    m_now = m_now + std::chrono::duration<double>(uptime - m_uptime).count();
    m_uptime = uptime;
}

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration)
{
    SleepAwaiter::Registration registration{*this, m_uptime + duration};
    co_await SleepAwaiter(registration);
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    // Fixed once, so sleeps and timers started during this call with deadlines up to the target
    // are handled before it returns.
    const auto target = m_uptime + duration;
    // Step to each deadline in turn so that whatever a sleeper or a timer
    // starts while it runs sees the time it woke at.
    for (;;) {
        Timer *timer = nullptr;
        for (Timer *t : m_timers) {
            // Searched anew on each pass because a resumed coroutine or a timeout slot may create,
            // restart, stop or destroy timers and sleepers. Among equal deadlines the first timer
            // in m_timers wins.
            if (t->isActive() && t->deadline() <= target && (!timer || t->deadline() < timer->deadline()))
                timer = t;
        }
        const bool sleeperDue = !m_sleepers.empty() && m_sleepers.front().deadline <= target;
        if (!timer && !sleeperDue)
            break;
        // A sleeper and a timer due at the same instant: the sleeper goes first.
        if (sleeperDue && (!timer || m_sleepers.front().deadline <= timer->deadline())) {
            // Copied and popped before resuming, so the coroutine's entry is already gone while it
            // runs.
            Sleeper next = m_sleepers.front();
            m_sleepers.pop_front();
            // max keeps time from running backward when a deadline already lies behind uptime, as
            // after setUptime moved past it.
            moveTo(std::max(m_uptime, next.deadline));
            next.handle.resume();
        } else {
            moveTo(std::max(m_uptime, timer->deadline()));
            timer->fire();
        }
    }
    // Ends exactly at the target even when nothing came due.
    moveTo(target);
}

} // namespace korvel
