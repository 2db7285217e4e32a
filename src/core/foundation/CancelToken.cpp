/*
 * Keeps a cancelled flag and a map of callbacks keyed by increasing ids; cancelling sets the flag
 * once and runs the callbacks registered before it.
 */
#include "CancelToken.h"

#include "Errors.h"

namespace korvel {

void CancelToken::cancel()
{
    std::map<int, std::function<void()>> callbacks;
    {
        QMutexLocker locker(&m_mutex);
        // Only the first cancel takes the callbacks; later calls return at once, so each callback
        // runs at most once.
        if (m_cancelled.exchange(true, std::memory_order_acq_rel))
            return;
        callbacks.swap(m_callbacks);
    }
    for (auto &[id, callback] : callbacks)
        callback();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancelledError();
}

int CancelToken::onCancel(std::function<void()> callback)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!m_cancelled.load(std::memory_order_acquire)) {
            const int id = m_nextId++;
            m_callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return 0;
}

void CancelToken::removeCallback(int id)
{
    QMutexLocker locker(&m_mutex);
    m_callbacks.erase(id);
}

} // namespace korvel
