/*
 * Tests JobTimer in two forms. The system timer runs jobs on another thread after a delay, and its
 * cancel must block while a job is running. The manual timer runs jobs only when advance moves its
 * time, in deadline order. Semaphores waited on with a ten-second limit keep the threaded tests
 * from hanging.
 */
#include "foundation/JobTimer.h"

#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <thread>

using namespace korvel;
using namespace std::chrono_literals;

class JobTimerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void systemTimerRunsDueJobsAndForgetsCancelledOnes()
    {
        const auto timer = JobTimer::system();
        // The counter is atomic because jobs run on the timer's thread.
        std::atomic<int> ran{0};
        const JobTimer::Id never = timer->schedule(1h, [&] { ran += 100; });
        QSemaphore done;
        timer->schedule(0ms, [&] {
            ran += 1;
            done.release();
        });
        // Waits up to 10000 ms for the zero-delay job. By then the hour-long job has not run, and
        // cancelling it keeps it from ever adding 100.
        QVERIFY(done.tryAcquire(1, 10000));
        timer->cancel(never);
        QCOMPARE(ran.load(), 1);
    }

    void cancelWaitsForARunningJob()
    {
        const auto timer = JobTimer::system();
        QSemaphore started;
        QSemaphore proceed;
        std::atomic<bool> finished{false};
        // The job blocks on proceed, so cancel is called while it is still running.
        const JobTimer::Id id = timer->schedule(0ms, [&] {
            started.release();
            proceed.acquire();
            finished = true;
        });
        QVERIFY(started.tryAcquire(1, 10000));
        std::atomic<bool> finishedWhenCancelReturned{false};
        std::thread canceller([&] {
            timer->cancel(id);
            finishedWhenCancelReturned = finished.load();
        });
        // Releasing proceed lets the job finish. cancel is expected to return only after that, so
        // the flag it captured must be true.
        proceed.release();
        canceller.join();
        QVERIFY(finishedWhenCancelReturned.load()); // cancel() came back only after the job's end
    }

    void manualTimerRunsJobsInDeadlineOrder()
    {
        ManualJobTimer timer;
        QStringList order;
        timer.schedule(30ms, [&] { order << QStringLiteral("c"); });
        const JobTimer::Id dropped = timer.schedule(20ms, [&] { order << QStringLiteral("dropped"); });
        timer.schedule(10ms, [&] {
            order << QStringLiteral("a");
            // A job may schedule another; it runs in the same advance when due.
            timer.schedule(5ms, [&] { order << QStringLiteral("b"); });
        });
        timer.cancel(dropped);
        // At 9 ms nothing is due. Advancing 21 more ms reaches 30 ms: a runs at 10 ms and
        // schedules b for 15 ms, then c runs at 30 ms. The cancelled job never runs.
        timer.advance(9ms);
        QVERIFY(order.isEmpty());
        timer.advance(21ms);
        QCOMPARE(order, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(timer.pending(), 0);
    }
};

QTEST_GUILESS_MAIN(JobTimerTest)
#include "tst_jobtimer.moc"
