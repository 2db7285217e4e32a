/*
 * Paints the yes/no mark of a comparison cell as a fixed 18 × 18 widget: a disc in the theme's
 * status colour with a white stroked check or cross, repainted when the palette or style changes.
 */
#include "PriceStatus.h"

#include "i18n/Localization.h"
#include "toolkit/UITheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace korvel {

PriceStatus::PriceStatus(Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    setFixedSize(18, 18);
    setAccessibleName(L(kind == Kind::yes ? QStringLiteral("支持") : QStringLiteral("不支持")));
}

void PriceStatus::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is resolved at each paint, which is why a palette or style change only needs
    // update().
    painter.setBrush((m_kind == Kind::yes ? UITheme::statusYes() : UITheme::statusNo()).resolved());
    // Inset by half a pixel, so the antialiased edge of the 17-wide disc stays inside the widget.
    painter.drawEllipse(QRectF(0.5, 0.5, 17, 17));

    QPen pen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    if (m_kind == Kind::yes) {
        QPainterPath check;
        // The check runs from (5, 9) down to (8, 12) and up to (13, 6); the cross's two strokes
        // below meet at the disc's centre (9, 9).
        check.moveTo(5, 9);
        check.lineTo(8, 12);
        check.lineTo(13, 6);
        painter.drawPath(check);
    } else {
        painter.drawLine(QPointF(6, 6), QPointF(12, 12));
        painter.drawLine(QPointF(12, 6), QPointF(6, 12));
    }
}

void PriceStatus::changeEvent(QEvent *event)
{
    // The disc colour follows the appearance.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace korvel
