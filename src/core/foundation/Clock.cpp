#include "Clock.h"

#include <QCoroTimer>
#include <QDateTime>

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
        return std::chrono::milliseconds(static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
    }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration) override
    {
        co_await QCoro::sleepFor(duration);
    }
};
} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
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
            if (registered)
                clock.m_sleepers.erase(entry);
        }
    };

    explicit SleepAwaiter(Registration &registration) : m_registration(&registration) {}

    bool await_ready() const noexcept { return m_registration->deadline <= m_registration->clock.m_uptime; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto &sleepers = m_registration->clock.m_sleepers;
        auto it = sleepers.begin();
        while (it != sleepers.end() && it->deadline <= m_registration->deadline)
            ++it;
        m_registration->entry = sleepers.insert(it, Sleeper{m_registration->deadline, handle});
        m_registration->registered = true;
    }
    void await_resume() noexcept { m_registration->registered = false; }

private:
    Registration *m_registration;
};

ManualClock::ManualClock(Timestamp start) : m_now(start) {}

ManualClock::~ManualClock() = default;

QCoro::Task<void> ManualClock::sleep(std::chrono::milliseconds duration)
{
    SleepAwaiter::Registration registration{*this, m_uptime + duration};
    co_await SleepAwaiter(registration);
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    const auto target = m_uptime + duration;
    // Step to each deadline in turn so a sleeper that starts another sleep
    // while being resumed sees the time it woke at.
    while (!m_sleepers.empty() && m_sleepers.front().deadline <= target) {
        Sleeper next = m_sleepers.front();
        m_sleepers.pop_front();
        m_now = m_now + std::chrono::duration<double>(next.deadline - m_uptime).count();
        m_uptime = next.deadline;
        next.handle.resume();
    }
    m_now = m_now + std::chrono::duration<double>(target - m_uptime).count();
    m_uptime = target;
}

} // namespace korvel
