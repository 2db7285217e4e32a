/*
 * Draws the toolkit's rounded base view and drives its two animated amounts. Hover tracking, the
 * hover value and the emphasis value are each created on first use; each value repaints the view
 * while it moves, through a guarded pointer, so a callback arriving after the view is gone does
 * nothing. paintBase fills the shape, lays the text-coloured overlay over it, then strokes the
 * border and finally the emphasis ring.
 */
#include "PaintedView.h"

#include "HoverFeedback.h"
#include "UIMotion.h"
#include "UITheme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace korvel {

PaintedView::PaintedView(const ThemeColor &fill, std::optional<ThemeColor> border, double radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_border(std::move(border)), m_radius(radius)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
}

PaintedView::~PaintedView() = default;

void PaintedView::setDashed(bool dashed)
{
    m_dashed = dashed;
    update();
}

void PaintedView::setHoverable(bool hoverable)
{
    m_hoverable = hoverable;
    hoverTracking().update(hoverable);
}

void PaintedView::setDropHighlighted(bool highlighted)
{
    m_dropHighlighted = highlighted;
    // The second argument asks for animation only where UIMotion allows it for this widget.
    emphasis().moveTo(highlighted ? 1.0 : 0.0, UIMotion::canAnimate(this));
}

InteractionValue &PaintedView::hover()
{
    if (!m_hover) {
        QPointer<PaintedView> self(this);
        m_hover = std::make_unique<InteractionValue>(0.0, [self] {
            if (self)
                self->update();
        });
    }
    return *m_hover;
}

InteractionValue &PaintedView::emphasis()
{
    if (!m_emphasis) {
        QPointer<PaintedView> self(this);
        m_emphasis = std::make_unique<InteractionValue>(0.0, [self] {
            if (self)
                self->update();
        });
    }
    return *m_emphasis;
}

HoverFeedback &PaintedView::hoverTracking()
{
    if (!m_hoverTracking) {
        QPointer<PaintedView> self(this);
        m_hoverTracking = new HoverFeedback(this, [self](bool hovered, bool animated) {
            if (self)
                self->hover().moveTo(hovered ? 1.0 : 0.0, animated && UIMotion::canAnimate(self));
        });
    }
    return *m_hoverTracking;
}

double PaintedView::hoverAmount() { return hover().value(); }
double PaintedView::emphasisAmount() { return emphasis().value(); }
// At full hover and no emphasis this gives 0.035; with both at 1 it gives 0.09.
double PaintedView::overlayAlpha() { return hover().value() * 0.035 + emphasis().value() * 0.055; }

bool PaintedView::event(QEvent *event)
{
    // The base handler runs first, so the show, hide or parent change has taken effect before
    // tracking is updated.
    const bool result = QWidget::event(event);
    // Only views that are hoverable or already track hover are updated, so a plain view never
    // creates a HoverFeedback here.
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // Moving into, out of or between windows re-arms or drops tracking.
        if (m_hoverable || m_hoverTracking)
            hoverTracking().update(m_hoverable);
        break;
    default: break;
    }
    return result;
}

QRectF PaintedView::shapeRect() const
{
    const QRectF bounds = QRectF(rect());
    // With a border the shape is inset by 0.75 on every side, half the widest (dashed) pen, so a
    // stroke centred on the path stays inside the widget; a 100-wide view draws a 98.5-wide shape.
    return m_border ? bounds.adjusted(0.75, 0.75, -0.75, -0.75) : bounds;
}

void PaintedView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBase(painter);
}

void PaintedView::paintBase(QPainter &painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(shapeRect(), m_radius, m_radius);
    painter.fillPath(path, m_fill.resolved());
    // Filled also at alpha 0: the light overlay darkens, the dark one lightens.
    painter.fillPath(path, UITheme::text().withAlpha(overlayAlpha()).resolved());
    QPen pen(Qt::NoPen);
    if (m_border) {
        pen = QPen(m_border->resolved(), m_dashed ? 1.5 : 1.0);
        if (m_dashed)
            pen.setDashPattern({3.0 / 1.5, 3.0 / 1.5}); // in units of the pen width: 3 on, 3 off
        painter.strokePath(path, pen);
    }
    // The ring is drawn only while emphasis is above zero, at up to half alpha; on a dashed border
    // it is dashed too, 2 on and 2 off in pen widths.
    const double e = emphasis().value();
    if (e > 0) {
        QPen ring(UITheme::accent().withAlpha(e * 0.5).resolved(), 1.5);
        if (m_border && m_dashed)
            ring.setDashPattern({2.0, 2.0});
        painter.strokePath(path, ring);
    }
}

} // namespace korvel
