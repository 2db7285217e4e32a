#pragma once

#include <QEasingCurve>

#include <chrono>
#include <functional>

class QWidget;

namespace korvel {
class Clock;
}

// The motion rules of the interface. Nothing animates while the desktop asks
// for reduced motion, while the widget's window is absent or not visible, or
// while that window is being resized; callers ask canAnimate() and pass the
// answer on as their `animated` argument.
namespace korvel::UIMotion {

// The duration of every transition and every eased value.
inline constexpr std::chrono::milliseconds duration{180};
inline constexpr double durationSeconds = 0.18;

bool reduceMotion();
bool canAnimate(const QWidget *widget);
// True while the widget's window receives resizes (a user dragging its edge);
// the window counts as resizing until a short quiet spell has passed.
bool inLiveResize(const QWidget *widget);

// Fades a widget in over 0.18 s (ease-in-ease-out) and, with a non-zero
// offset, slides it from `offset` points below its place (ease-out). Call
// after the widget was added and laid out. Without motion nothing happens.
void reveal(QWidget *widget, double offset);
// Fades a widget out over 0.18 s, then runs `completion` (exactly once; at
// once without motion). The widget is not removed here.
void dismiss(QWidget *widget, std::function<void()> completion);

// The two timing curves of the platform's animations.
QEasingCurve easeInEaseOut();
QEasingCurve easeOut();

// The time source of all motion (Clock::system() by default; tests inject a
// ManualClock and drive MotionTicker by hand).
Clock &clock();
void setClock(Clock *clock);
double nowSeconds();
// The share of the 0.18 s that has passed since `startSeconds`, from 0 to 1
// (1 within rounding of the end, so the last step lands exactly on the target).
double progressSince(double startSeconds);

} // namespace korvel::UIMotion
