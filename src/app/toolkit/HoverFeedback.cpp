/*
 * Tracks whether the pointer is really over a view and reports each change through a callback that
 * takes "hovered" and "caused by pointer movement". update arms it by filtering the view's hover
 * events and the window's activation, repaint and child events; detach removes both. A pointer
 * that sits still while the view appears under it, or while the window activates, is remembered as
 * resting and does not count as entering, so hover begins only when the pointer moves.
 */
#include "HoverFeedback.h"

#include <QCursor>
#include <QEvent>
#include <QHoverEvent>

namespace korvel {

// Parented to the view, so it is destroyed along with it.
HoverFeedback::HoverFeedback(QWidget *view, Change change) : QObject(view), m_view(view), m_change(std::move(change))
{
}

HoverFeedback::~HoverFeedback()
{
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_view)
        m_view->removeEventFilter(this);
}

void HoverFeedback::update(bool enabled)
{
    if (!m_view)
        return;
    QWidget *window = m_view->window();
    // Turned off, windowless or hidden: detach, which also reports the view as not hovered.
    if (!enabled || !window || !window->isVisible()) {
        detach();
        return;
    }
    if (m_window != window) {
        detach();
        m_window = window;
        // When the view is its own window, only the view filter is installed below, so events are
        // not seen through two filters.
        if (window != m_view)
            window->installEventFilter(this);
    }
    if (!m_armed) {
        // Resetting before arming records where the pointer rests now, so the first HoverEnter at
        // that spot is ignored.
        reset();
        m_view->setAttribute(Qt::WA_Hover, true);
        m_view->installEventFilter(this);
        m_armed = true;
    }
    endStaleHover();
}

void HoverFeedback::detach()
{
    if (m_armed && m_view)
        m_view->removeEventFilter(this);
    m_armed = false;
    if (m_window && m_window != m_view)
        m_window->removeEventFilter(this);
    m_window = nullptr;
    reset();
}

void HoverFeedback::reset()
{
    m_restingPointer = QCursor::pos();
    const bool was = m_hovered;
    m_hovered = false;
    // Also reports while armed even if nothing was hovered, so arming and window activation always
    // report not hovered; the second false marks the change as not caused by the pointer.
    if (m_change && (was || m_armed))
        m_change(false, false);
}

void HoverFeedback::endStaleHover()
{
    if (m_hovered && !containsPointer()) {
        m_hovered = false;
        m_restingPointer = QCursor::pos();
        if (m_change)
            m_change(false, false);
    }
}

bool HoverFeedback::containsPointer() const { return containsPointer(QCursor::pos()); }

bool HoverFeedback::containsPointer(const QPoint &global) const
{
    if (!m_view || !m_window || m_view->window() != m_window)
        return false;
    if (!m_window->isActiveWindow() || !m_view->isVisible())
        return false;
    if (!m_view->rect().contains(m_view->mapFromGlobal(global)))
        return false;
    // childAt returns the topmost widget, so another widget covering the view stops the hover.
    QWidget *hit = m_window->childAt(m_window->mapFromGlobal(global));
    if (!hit)
        return m_view == m_window;
    return hit == m_view || m_view->isAncestorOf(hit);
}

// `global` is where the event says the pointer is: more current than the
// platform's cursor position on some window systems.
void HoverFeedback::pointerEvent(bool entering, const QPoint &global)
{
    // An enter at exactly the resting spot means the view arrived under a still pointer, not that
    // the pointer moved.
    if (entering && global == m_restingPointer)
        return;
    const bool h = containsPointer(global);
    if (h == m_hovered)
        return;
    m_hovered = h;
    if (!h)
        m_restingPointer = global;
    if (m_change)
        m_change(h, true);
}

bool HoverFeedback::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && m_armed) {
        switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove: {
            const auto *hover = static_cast<QHoverEvent *>(event);
            pointerEvent(event->type() == QEvent::HoverEnter, hover->globalPosition().toPoint());
            break;
        }
        case QEvent::HoverLeave:
            // Qt has already decided the pointer is no longer over the view.
            if (m_hovered) {
                m_hovered = false;
                m_restingPointer = QCursor::pos();
                if (m_change)
                    m_change(false, true);
            }
            break;
        default: break;
        }
    }
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::WindowActivate:
        // A change of activation treats the pointer as resting again until it moves.
        case QEvent::WindowDeactivate: reset(); break;
        case QEvent::UpdateRequest:
        case QEvent::ChildAdded:
        // Repaints and child changes can move or cover the view under a still pointer, so any
        // hover is checked again.
        case QEvent::ChildRemoved: endStaleHover(); break;
        default: break;
        }
    }
    // Always false, so every event still reaches its target.
    return false;
}

} // namespace korvel
