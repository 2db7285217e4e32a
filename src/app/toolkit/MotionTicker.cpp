#include "MotionTicker.h"

#include <vector>

namespace korvel {

MotionTicker &MotionTicker::instance()
{
    static MotionTicker *ticker = new MotionTicker;
    return *ticker;
}

MotionTicker::MotionTicker()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1000 / 60);
    connect(&m_timer, &QTimer::timeout, this, &MotionTicker::tick);
}

MotionTicker::Id MotionTicker::subscribe(std::function<void()> step)
{
    const Id id = m_next++;
    m_steps.emplace(id, std::move(step));
    updateTimer();
    return id;
}

void MotionTicker::unsubscribe(Id id)
{
    m_steps.erase(id);
    updateTimer();
}

void MotionTicker::setManual(bool manual)
{
    m_manual = manual;
    updateTimer();
}

void MotionTicker::tick()
{
    // A step may end its own animation or start another one: walk a snapshot
    // of the ids and skip those that went away meanwhile.
    std::vector<Id> ids;
    ids.reserve(m_steps.size());
    for (const auto &entry : m_steps)
        ids.push_back(entry.first);
    for (Id id : ids) {
        const auto it = m_steps.find(id);
        if (it == m_steps.end())
            continue;
        auto step = it->second; // the step may unsubscribe itself
        step();
    }
}

void MotionTicker::updateTimer()
{
    const bool run = !m_manual && !m_steps.empty();
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run && m_timer.isActive())
        m_timer.stop();
}

} // namespace korvel
