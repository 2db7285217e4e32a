#pragma once

#include "foundation/Errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace korvel::test {

namespace detail {
template<typename T>
struct Outcome
{
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
};

template<typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, Outcome<T> *outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value = co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
    outcome->loop.quit();
}
} // namespace detail

// Runs a coroutine to completion on a nested event loop and returns its value
// or rethrows its exception. (QCoro::waitFor never returns when the awaited
// task throws.)
template<typename T>
T await(QCoro::Task<T> task)
{
    detail::Outcome<T> outcome;
    QCoro::Task<void> driver = detail::drive(std::move(task), &outcome);
    if (!outcome.done)
        outcome.loop.exec();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome.value);
}

// Runs a coroutine to completion; the exception it ended with, or null.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The exception as E, or null when it is something else (or nothing).
template<typename E>
std::optional<E> as(std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const E &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

// True when the exception is an E.
template<typename E>
bool holds(std::exception_ptr failure)
{
    return as<E>(failure).has_value();
}

// What a coroutine that the test does not wait for ended with; tests poll
// `done` while the event loop runs (several such coroutines can be in flight).
struct RecordedOutcome
{
    bool done = false;
    QByteArray bytes;
    QString error;
};

// Runs the task and records its bytes or its error's message in `outcome`.
inline QCoro::Task<void> record(QCoro::Task<QByteArray> task, std::shared_ptr<RecordedOutcome> outcome)
{
    try {
        outcome->bytes = co_await std::move(task);
    } catch (const Error &error) {
        outcome->error = error.message();
    }
    outcome->done = true;
}

} // namespace korvel::test
