/*
 * Eases one value toward a destination. moveTo either jumps and calls the update callback once, or
 * records the start time and starting value and subscribes step to the shared ticker. step
 * recomputes the value on each tick until progress reaches 1, then unsubscribes. stop is the only
 * place the subscription is dropped, and the destructor calls it.
 */
#include "InteractionValue.h"

#include "UIMotion.h"

#include <algorithm>

namespace korvel {

InteractionValue::InteractionValue(double start, std::function<void()> update)
    : m_value(start), m_destination(start), m_update(std::move(update))
{
}

InteractionValue::~InteractionValue() { stop(); }

void InteractionValue::stop()
{
    if (m_tick) {
        MotionTicker::instance().unsubscribe(m_tick);
        m_tick = 0;
    }
}

void InteractionValue::moveTo(double target, bool animated)
{
    const bool animates = animated && !UIMotion::reduceMotion();
    // A move toward this target is already running or has finished.
    if (animates && m_destination == target)
        return;
    if (!animates && m_destination == target && m_value == target)
        return;
    m_destination = target;
    stop();
    if (animates && m_value != target) {
        m_start = UIMotion::nowSeconds();
        m_from = m_value;
        m_tick = MotionTicker::instance().subscribe([this] { step(); });
        return;
    }
    m_value = target;
    if (m_update)
        m_update();
}

void InteractionValue::step()
{
    const double p = UIMotion::reduceMotion() ? 1.0 : UIMotion::progressSince(m_start);
    // Smoothstep factor: at p = 0.25 it is 0.0625 × 2.5 = 0.15625, so a move from 0 to 1 stands
    // near 0.16 a quarter of the way in.
    m_value = m_from + (m_destination - m_from) * p * p * (3.0 - 2.0 * p);
    if (p >= 1.0) {
        m_value = m_destination;
        stop();
    }
    if (m_update)
        m_update();
}

} // namespace korvel
