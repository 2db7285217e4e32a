#pragma once

#include <QCoroTask>

#include <functional>

namespace korvel {

// Starts a coroutine whose result nobody awaits. QCoro keeps a suspended
// coroutine alive after its Task is dropped; this wrapper adds that an escaping
// exception is reported instead of vanishing silently.
void detach(QCoro::Task<void> task, std::function<void(std::exception_ptr)> onError = {});

} // namespace korvel
