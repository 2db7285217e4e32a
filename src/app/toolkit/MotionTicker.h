#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>

namespace korvel {

// The 60 Hz step source of every animation in the toolkit. It runs only while
// something moves. Tests switch it to manual and call tick() themselves, with
// time coming from an injected clock (UIMotion::setClock), so no test waits for
// real time.
class MotionTicker : public QObject
{
    Q_OBJECT

public:
    using Id = quint64;

    static MotionTicker &instance();

    Id subscribe(std::function<void()> step);
    void unsubscribe(Id id);
    bool isSubscribed(Id id) const { return m_steps.contains(id); }
    int activeCount() const { return int(m_steps.size()); }

    // In manual mode the timer never runs; tick() steps every subscriber once.
    void setManual(bool manual);
    void tick();

private:
    MotionTicker();
    void updateTimer();

    QTimer m_timer;
    std::map<Id, std::function<void()>> m_steps;
    Id m_next = 1;
    bool m_manual = false;
};

} // namespace korvel
