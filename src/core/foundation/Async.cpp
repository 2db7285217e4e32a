/*
 * Runs an unawaited coroutine inside a wrapper that catches whatever escapes it and hands it to
 * the given handler or logs it.
 */
#include "Async.h"

#include "Errors.h"

#include <QDebug>

namespace korvel {

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Without a handler the error is only logged, never rethrown.
        if (onError)
            onError(std::current_exception());
        else
            qWarning("korvel: background task failed: %s", qPrintable(errorMessage(std::current_exception())));
    }
}
} // namespace

void detach(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError)
{
    // Dropping the returned Task is what detaches it.
    (void)guarded(std::move(task), std::move(onError));
}

} // namespace korvel
