#pragma once

#include <QMutex>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace korvel {

// Cooperative cancellation shared between the one who asks to stop and the
// work that checks. Thread-safe; callbacks run on the thread that cancels (or
// at once on registration, when already cancelled), never under the lock.
class CancelToken
{
public:
    static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

    void cancel();
    bool isCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // Returns an id for removeCallback; 0 when the callback already ran.
    int onCancel(std::function<void()> callback);
    void removeCallback(int id);

private:
    std::atomic<bool> m_cancelled{false};
    mutable QMutex m_mutex;
    std::map<int, std::function<void()>> m_callbacks;
    int m_nextId = 1;
};

} // namespace korvel
