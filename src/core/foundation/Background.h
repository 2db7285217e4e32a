#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvel {

namespace background {

template <typename Result>
struct Outcome
{
    std::optional<Result> value;
    std::exception_ptr error;
};

template <>
struct Outcome<void>
{
    std::exception_ptr error;
};

template <typename Result>
QCoro::Task<Result> awaitOutcome(QFuture<Outcome<Result>> future)
{
    Outcome<Result> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}

} // namespace background

// A pool of its own for one kind of blocking work, with at most `maxThreads`
// threads, made once by its owner and kept for the program's life: it is
// never deleted, since work may still be on it when the program ends.
inline QThreadPool *newDedicatedPool(int maxThreads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    return pool;
}

// Runs blocking work on a dedicated thread pool and resumes the awaiting
// coroutine on its own thread. The work's own exception comes back unchanged
// (QFuture would wrap anything that is not a QException), so callers can still
// tell CancelledError or KorvelError apart.
//
// Deliberately not a coroutine itself: the work object is moved into the pool
// job before anything suspends. Pass it as a named variable
// (`co_await runInPool(pool, std::move(work))`), never as a lambda written
// inside the co_await expression: GCC 12 destroys such temporaries twice when
// they own anything (a captured QString, a shared_ptr).
template <typename Work>
QCoro::Task<std::invoke_result_t<std::decay_t<Work>>> runInPool(QThreadPool &pool, Work &&work)
{
    using Result = std::invoke_result_t<std::decay_t<Work>>;
    QFuture<background::Outcome<Result>> future = QtConcurrent::run(&pool, [work = std::forward<Work>(work)]() mutable {
        background::Outcome<Result> outcome;
        try {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    return background::awaitOutcome<Result>(std::move(future));
}

} // namespace korvel
