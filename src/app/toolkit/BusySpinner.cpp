#include "BusySpinner.h"

#include "UITheme.h"

#include <QPainter>

#include <cmath>

namespace korvel {

BusySpinner::BusySpinner(QWidget *parent, int diameter)
    : QWidget(parent), m_diameter(diameter), m_color(UITheme::muted())
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(1000 / 12);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 12;
        update();
    });
    hide();
}

void BusySpinner::start()
{
    if (m_timer.isActive())
        return;
    ++m_starts;
    m_timer.start();
    show();
    raise();
}

void BusySpinner::stop()
{
    m_timer.stop();
    hide();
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
        p.setPen(QPen(c, std::max(1.5, r / 4.5), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -r * 0.45), QPointF(0, -r * 0.9));
        p.restore();
    }
}

} // namespace korvel
