#include "ProgressTrack.h"

#include "toolkit/UITheme.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace korvel {

ProgressTrack::ProgressTrack(int width, QWidget *parent) : QWidget(parent), m_width(width)
{
    setFixedHeight(6);
    setMinimumWidth(std::min(width, 60));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("progress"));
}

void ProgressTrack::setValue(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ProgressTrack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF track(0, 0, width(), height());
    const double radius = height() / 2.0;
    painter.setBrush(UITheme::surface2().resolved());
    painter.drawRoundedRect(track, radius, radius);
    if (m_value > 0) {
        QRectF filled = track;
        filled.setWidth(std::max(track.height(), track.width() * m_value));
        painter.setBrush(UITheme::accent().resolved());
        painter.drawRoundedRect(filled, radius, radius);
    }
}

} // namespace korvel
