#pragma once

#include "MotionTicker.h"

#include <functional>

namespace korvel {

// One animated amount between 0 and 1 (hover, press, focus, selection,
// availability, drop emphasis). It eases toward its destination along a
// smoothstep curve in 0.18 s, stepping at 60 Hz, and calls `update` after every
// change so the owner can repaint. Reduce Motion is checked at the start and at
// every step: with it on, a move jumps.
class InteractionValue
{
public:
    InteractionValue(double start, std::function<void()> update);
    ~InteractionValue();
    InteractionValue(const InteractionValue &) = delete;
    InteractionValue &operator=(const InteractionValue &) = delete;

    double value() const { return m_value; }
    double destination() const { return m_destination; }
    bool isMoving() const { return m_tick != 0; }

    void moveTo(double target, bool animated);

private:
    void step();
    void stop();

    double m_value;
    double m_destination;
    double m_from = 0.0;
    double m_start = 0.0;
    MotionTicker::Id m_tick = 0;
    std::function<void()> m_update;
};

} // namespace korvel
