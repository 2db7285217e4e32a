#pragma once

#include <QAtomicPointer>
#include <QMutex>

class QThread;

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace korvel {

// Runs a job once after a delay, on a thread of its own: for watchdogs and
// follow-ups that must fire while the thread that armed them is blocked (a
// worker waiting for a child process, say). Thread-safe throughout.
//
// Tests inject ManualJobTimer and move its time by hand, so no test waits for
// a watchdog for real.
class JobTimer
{
public:
    using Job = std::function<void()>;
    using Id = quint64;

    virtual ~JobTimer() = default;

    // Runs `job` once `delay` has passed. Returns an id for cancel().
    virtual Id schedule(std::chrono::milliseconds delay, Job job) = 0;
    // Forgets a job. When this returns the job either has run to its end or
    // will never run; called from inside the job itself it only forgets.
    virtual void cancel(Id id) = 0;

    // The real timer, one thread for the whole program.
    static std::shared_ptr<JobTimer> system();
};

// A timer whose time moves only when advance() is called; due jobs run on the
// thread that calls advance(), in deadline order.
class ManualJobTimer : public JobTimer
{
public:
    Id schedule(std::chrono::milliseconds delay, Job job) override;
    void cancel(Id id) override;

    void advance(std::chrono::milliseconds duration);
    int pending() const;

private:
    struct Entry
    {
        std::chrono::milliseconds deadline;
        Job job;
    };

    mutable QMutex m_mutex;
    QMutex m_runMutex; // held while advance() runs jobs, so cancel() can wait one out
    QAtomicPointer<QThread> m_runner; // the thread inside advance(), if any
    std::chrono::milliseconds m_now{0};
    std::map<Id, Entry> m_jobs;
    Id m_nextId = 1;
};

} // namespace korvel
