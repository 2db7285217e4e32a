/*
 * Draws a twelve-spoke busy indicator whose timer advances one spoke about twelve times a second,
 * and presents it to assistive technologies as a busy progress bar. start and stop drive both the
 * timer and visibility, and each real transition sends a state-change event so that screen readers
 * learn when work begins or ends. The accessible interface reads isSpinning when asked, so its
 * busy and animated flags follow the timer.
 */
#include "BusySpinner.h"

#include "AccessibleReading.h"
#include "UITheme.h"

#include <QAccessibleWidget>
#include <QPainter>

#include <cmath>

namespace korvel {

namespace {
// To assistive technologies the spinner is what it shows: work in progress
// of unknown length, an indeterminate progress indicator that is busy while
// it spins. Its name (where the owner gives one) says what is working.
class SpinnerAccessible : public QAccessibleWidget
{
public:
    explicit SpinnerAccessible(BusySpinner *spinner) : QAccessibleWidget(spinner, QAccessible::ProgressBar) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const bool spinning = static_cast<const BusySpinner *>(widget())->isSpinning();
        state.busy = spinning;
        state.animated = spinning;
        return state;
    }
};

QAccessibleInterface *spinnerAccessible(const QString &className, QObject *object)
{
    // Every other class name gets null, leaving those objects to Qt's other accessibility
    // factories.
    if (className == QLatin1String("korvel::BusySpinner") && object && object->isWidgetType())
        return new SpinnerAccessible(static_cast<BusySpinner *>(object));
    return nullptr;
}

void announceBusy(BusySpinner *spinner)
{
    // Only the changed flags are marked; receivers read the new values from state(), so one event
    // serves both start and stop.
    QAccessible::State changed;
    changed.busy = true;
    changed.animated = true;
    QAccessibleStateChangeEvent event(spinner, changed);
    QAccessible::updateAccessibility(&event);
}
} // namespace

BusySpinner::BusySpinner(QWidget *parent, int diameter)
    : QWidget(parent), m_diameter(diameter), m_color(UITheme::muted())
{
    // The function-local static installs the factory once per process, however many spinners are
    // built.
    static const bool factoryInstalled = (QAccessible::installFactory(spinnerAccessible), true);
    Q_UNUSED(factoryInstalled);
    setFixedSize(diameter, diameter);
    // Clicks pass through to whatever lies under the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 1000 / 12 gives 83 ms per tick, so the twelve phases make one turn in about a second.
    m_timer.setInterval(1000 / 12);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 12;
        update();
    });
    hide();
    claimAccessibleReading<SpinnerAccessible>(this);
}

void BusySpinner::start()
{
    // A start while already spinning is ignored, so startCount counts only starts from the stopped
    // state and no duplicate announcement is sent.
    if (m_timer.isActive())
        return;
    ++m_starts;
    m_timer.start();
    show();
    // Raised so siblings shown after it do not cover it.
    raise();
    announceBusy(this);
}

void BusySpinner::stop()
{
    const bool wasSpinning = m_timer.isActive();
    m_timer.stop();
    hide();
    if (wasSpinning)
        announceBusy(this);
}

void BusySpinner::setColor(const ThemeColor &color)
{
    m_color = color;
    update();
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = m_diameter / 2.0;
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = m_color.resolved();
    for (int i = 0; i < 12; ++i) {
        // The spoke at the phase is darkest; those behind it fade.
        const int age = (m_phase - i + 12) % 12;
        QColor c = base;
        c.setAlphaF(float(base.alphaF() * (1.0 - age / 13.0)));
        p.save();
        p.rotate(i * 30.0);
        // Line width follows the size: the default diameter 16 gives r = 8 and a width of about
        // 1.78; below r = 6.75 the width stays at 1.5.
        p.setPen(QPen(c, std::max(1.5, r / 4.5), Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from 45% to 90% of the radius, upward before rotation, so spoke 0 points
        // up and the others follow at 30° steps.
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.restore();
    }
}

} // namespace korvel
