/*
 * Implements the motion rules on top of a replaceable clock. Live resizing is detected by an event
 * filter that stamps the window with the time of its last resize. canAnimate() combines reduced
 * motion, the window's visibility and that resize stamp. reveal() and dismiss() hand off to
 * ViewTransition only when motion is allowed; otherwise dismiss() runs its completion at once.
 */
#include "UIMotion.h"

#include "DesktopSettings.h"
#include "ViewTransition.h"
#include "foundation/Clock.h"

#include <QEvent>

#include <algorithm>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace korvel::UIMotion {

namespace {
Clock *&clockSlot()
{
    // A null pointer means clock() falls back to Clock::system().
    static Clock *c = nullptr;
    return c;
}

// How long after the last resize event a window still counts as resizing.
constexpr double liveResizeQuietSeconds = 0.25;
const char *const lastResizeProperty = "korvelLastResize";

// Notes the time of every resize of a shown top-level window. Qt has no
// begin/end of an interactive resize, so a window counts as resizing for a
// short spell after each resize it receives.
class ResizeWatcher : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only visible windows are stamped, so resizes during the initial layout, before the
        // window is shown, do not count as live resizing.
        if (event->type() == QEvent::Resize && static_cast<QWidget *>(watched)->isVisible())
            watched->setProperty(lastResizeProperty, nowSeconds());
        // Returning false lets the resize reach the window as usual.
        return false;
    }
};

void watchResizes(QWidget *window)
{
    // The flag keeps a window to one watcher even though inLiveResize() is called repeatedly. The
    // watcher is the window's child, so it goes away with the window.
    if (window->property("korvelResizeWatched").toBool())
        return;
    window->setProperty("korvelResizeWatched", true);
    window->installEventFilter(new ResizeWatcher(window));
}
} // namespace

Clock &clock() { return clockSlot() ? *clockSlot() : Clock::system(); }
void setClock(Clock *c) { clockSlot() = c; }
double nowSeconds() { return std::chrono::duration<double>(clock().uptime()).count(); }

double progressSince(double startSeconds)
{
    // For example, with a start at 1.00 s and now at 1.09 s, p is 0.5. A time before the start
    // clamps to 0.
    const double p = (nowSeconds() - startSeconds) / durationSeconds;
    return p >= 1.0 - 1e-9 ? 1.0 : std::max(0.0, p);
}

bool reduceMotion() { return DesktopSettings::instance().reduceMotion(); }

bool inLiveResize(const QWidget *widget)
{
    if (!widget)
        return false;
    QWidget *window = widget->window();
    // Watching starts on the first query, so resizes received before then are not recorded.
    watchResizes(window);
    const QVariant last = window->property(lastResizeProperty);
    // With a last resize at 10.0 s, the window counts as resizing at 10.2 s but not at 10.3 s.
    return last.isValid() && nowSeconds() - last.toDouble() < liveResizeQuietSeconds;
}

bool canAnimate(const QWidget *widget)
{
    if (reduceMotion() || !widget)
        return false;
    const QWidget *window = widget->window();
    if (!window || !window->isWindow() || !window->isVisible() || window->isMinimized())
        return false;
    return !inLiveResize(widget);
}

void reveal(QWidget *widget, double offset)
{
    if (!widget || !canAnimate(widget))
        return;
    ViewTransition::of(widget)->reveal(offset);
}

void dismiss(QWidget *widget, std::function<void()> completion)
{
    if (!widget || !canAnimate(widget)) {
        // The completion runs synchronously here, before dismiss() returns.
        if (completion)
            completion();
        return;
    }
    ViewTransition::of(widget)->dismiss(std::move(completion));
}

QEasingCurve easeInEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace korvel::UIMotion
