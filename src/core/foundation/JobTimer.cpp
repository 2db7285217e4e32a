/*
 * Two timers behind one interface, each keeping jobs in a map keyed by ids that count up from 1,
 * so id 0 can mean no job. SystemJobTimer runs due jobs one at a time on a detached thread, which
 * sleeps until the earliest deadline or until schedule() wakes it. ManualJobTimer keeps a virtual
 * clock that only advance() moves, and runs due jobs on the caller's thread while holding
 * m_runMutex. In both, cancel() drops the entry and then waits out that job if it is already
 * running, unless the caller is the job itself.
 */
#include "JobTimer.h"

#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel {

namespace {

class SystemJobTimer : public JobTimer
{
public:
    // m_thread is declared last, so the mutex, condition variables and map are built before loop()
    // starts on it.
    SystemJobTimer() : m_thread([this] { loop(); }) { m_thread.detach(); }

    Id schedule(std::chrono::milliseconds delay, Job job) override
    {
        const std::lock_guard locker(m_mutex);
        const Id id = m_nextId++;
        m_jobs.emplace(id, Entry{std::chrono::steady_clock::now() + delay, std::move(job)});
        m_wake.notify_all();
        return id;
    }

    void cancel(Id id) override
    {
        std::unique_lock locker(m_mutex);
        m_jobs.erase(id);
        // A job that has started runs to its end before the caller goes on,
        // unless the caller is that job.
        if (std::this_thread::get_id() != m_threadId)
            m_idle.wait(locker, [&] { return m_running != id; });
    }

private:
    struct Entry
    {
        std::chrono::steady_clock::time_point deadline;
        Job job;
    };

    void loop()
    {
        std::unique_lock locker(m_mutex);
        m_threadId = std::this_thread::get_id();
        for (;;) {
            if (m_jobs.empty()) {
                m_wake.wait(locker);
                continue;
            }
            auto next = m_jobs.begin();
            for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
                // The comparison is strict, so among equal deadlines the lowest id, first in the
                // map, runs first.
                if (it->second.deadline < next->second.deadline)
                    next = it;
            }
            // Wait on a copy: the entry may be cancelled (erased) while we wait.
            const auto deadline = next->second.deadline;
            if (std::chrono::steady_clock::now() < deadline) {
                // Looping again after the wait picks up a sooner job that schedule() added, or
                // drops one that was cancelled.
                m_wake.wait_until(locker, deadline);
                continue;
            }
            const Id id = next->first;
            Job job = std::move(next->second.job);
            m_jobs.erase(next);
            m_running = id;
            locker.unlock();
            job();
            // The job and its captures are destroyed before m_running is cleared, so a cancel()
            // that returns has seen both gone.
            job = nullptr;
            locker.lock();
            m_running = 0;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::map<Id, Entry> m_jobs;
    Id m_nextId = 1;
    Id m_running = 0;
    std::thread::id m_threadId;
    std::thread m_thread;
};

} // namespace

std::shared_ptr<JobTimer> JobTimer::system()
{
    // Never destroyed: its thread runs until the program ends.
    static auto *timer = new std::shared_ptr<JobTimer>(std::make_shared<SystemJobTimer>());
    return *timer;
}

JobTimer::Id ManualJobTimer::schedule(std::chrono::milliseconds delay, Job job)
{
    const QMutexLocker locker(&m_mutex);
    const Id id = m_nextId++;
    m_jobs.emplace(id, Entry{m_now + delay, std::move(job)});
    return id;
}

void ManualJobTimer::cancel(Id id)
{
    {
        const QMutexLocker locker(&m_mutex);
        m_jobs.erase(id);
    }
    // Wait out a job that advance() is running on another thread; a job that
    // cancels itself (same thread) holds m_runMutex already.
    if (QThread::currentThread() == m_runner.loadAcquire())
        return;
    // Taking and releasing m_runMutex blocks until the job advance() is running has finished;
    // QMutex is not recursive, which is why a job cancelling itself returns above.
    m_runMutex.lock();
    m_runMutex.unlock();
}

void ManualJobTimer::advance(std::chrono::milliseconds duration)
{
    std::chrono::milliseconds target;
    {
        const QMutexLocker locker(&m_mutex);
        target = m_now + duration;
    }
    for (;;) {
        const QMutexLocker run(&m_runMutex);
        m_runner.storeRelease(QThread::currentThread());
        Job job;
        {
            const QMutexLocker locker(&m_mutex);
            auto next = m_jobs.end();
            for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
                if (it->second.deadline <= target && (next == m_jobs.end() || it->second.deadline < next->second.deadline))
                    next = it;
            }
            if (next == m_jobs.end()) {
                m_now = target;
                m_runner.storeRelease(nullptr);
                return;
            }
            // The clock moves to each job's own deadline before it runs, so jobs it schedules can
            // fall within the same call: from 0, advance(100) runs a job due at 30, and a 50 ms
            // job it schedules, due at 80, also runs in this call.
            m_now = next->second.deadline;
            job = std::move(next->second.job);
            m_jobs.erase(next);
        }
        job();
        m_runner.storeRelease(nullptr);
    }
}

int ManualJobTimer::pending() const
{
    const QMutexLocker locker(&m_mutex);
    return static_cast<int>(m_jobs.size());
}

} // namespace korvel
