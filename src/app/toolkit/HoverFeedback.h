#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace korvel {

// Watches the pointer over one widget and reports when it becomes hovered or
// stops being hovered. A widget created, re-armed or uncovered under a resting
// pointer does not light up until the pointer really moves; a widget covered
// by another one (a modal backdrop) is not hovered; leaving the active window
// ends the hover at once, without animation.
class HoverFeedback : public QObject
{
    Q_OBJECT

public:
    // change(hovered, animated)
    using Change = std::function<void(bool, bool)>;

    HoverFeedback(QWidget *view, Change change);
    ~HoverFeedback() override;

    // Switches tracking on or off; owners call it when hover should change and
    // whenever the widget moves into or out of a window.
    void update(bool enabled);
    bool isHovered() const { return m_hovered; }
    bool isArmed() const { return m_armed; }

    // Whether the pointer is over the widget in the active window and no other
    // widget covers it there.
    bool containsPointer() const;
    bool containsPointer(const QPoint &global) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void detach();
    void reset();
    void endStaleHover();
    void pointerEvent(bool entering, const QPoint &global);

    QPointer<QWidget> m_view;
    QPointer<QWidget> m_window;
    Change m_change;
    bool m_armed = false;
    bool m_hovered = false;
    QPoint m_restingPointer;
};

} // namespace korvel
