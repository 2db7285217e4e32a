/*
 * Animates one widget's opacity and vertical offset on the shared motion ticker. reveal and
 * dismiss record a fade, and for reveal maybe a slide, with its start time, install the
 * RevealEffect if needed and subscribe once; each tick, step derives both values from eased
 * progress and hands them to the effect, which paints the widget's pixmap translucent and shifted.
 * A fade's completion always runs last.
 */
#include "ViewTransition.h"

#include "UIMotion.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace korvel {

void RevealEffect::setState(double opacity, double offset)
{
    // Unchanged state costs nothing; only an offset change moves the painted area, so only it
    // recomputes the bounding rect.
    if (opacity == m_opacity && offset == m_offset)
        return;
    const bool boundsChange = offset != m_offset;
    m_opacity = opacity;
    m_offset = offset;
    if (boundsChange)
        updateBoundingRect();
    update();
}

QRectF RevealEffect::boundingRectFor(const QRectF &rect) const
{
    // Grows the rect toward where the pixmap is drawn: an offset of 12 paints 12 points higher, so
    // the top moves up 12; a negative offset extends the bottom.
    return rect.adjusted(0, std::min(0.0, -m_offset), 0, std::max(0.0, -m_offset));
}

void RevealEffect::draw(QPainter *painter)
{
    // Fully shown in place: drawn directly, without an offscreen pixmap.
    if (m_opacity >= 1.0 && m_offset == 0.0) {
        drawSource(painter);
        return;
    }
    if (m_opacity <= 0.0)
        return;
    QPoint origin;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &origin);
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    painter->drawPixmap(QPointF(origin) + QPointF(0, -m_offset), pixmap);
    painter->restore();
}

ViewTransition *ViewTransition::of(QWidget *widget)
{
    if (auto *existing = widget->findChild<ViewTransition *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new ViewTransition(widget);
}

double ViewTransition::opacity(const QWidget *widget)
{
    const auto *t = widget->findChild<ViewTransition *>(QString(), Qt::FindDirectChildrenOnly);
    return t ? t->m_opacity : 1.0;
}

double ViewTransition::offset(const QWidget *widget)
{
    const auto *t = widget->findChild<ViewTransition *>(QString(), Qt::FindDirectChildrenOnly);
    return t ? t->m_offset : 0.0;
}

ViewTransition::ViewTransition(QWidget *widget) : QObject(widget), m_widget(widget) {}

ViewTransition::~ViewTransition()
{
    if (m_tick)
        MotionTicker::instance().unsubscribe(m_tick);
}

RevealEffect *ViewTransition::effect()
{
    // Created lazily because step removes the effect once the widget is fully shown, and the
    // widget deletes it then, which the QPointer notices.
    if (!m_effect) {
        m_effect = new RevealEffect;
        m_widget->setGraphicsEffect(m_effect);
    }
    return m_effect;
}

bool ViewTransition::isRunning() const { return m_fade.running || m_slide.running; }

void ViewTransition::reveal(double offset)
{
    const double now = UIMotion::nowSeconds();
    // A dismissal cut short still owes its completion exactly one call.
    finishFade();
    m_fade = Fade{true, 0.0, 1.0, now, {}};
    m_opacity = 0.0;
    // With offset 0 a slide already running carries on.
    if (offset != 0.0) {
        m_slide = Slide{true, offset, now};
        m_offset = offset;
    }
    // Applied at once so the widget is not painted fully shown before the first tick.
    effect()->setState(m_opacity, m_offset);
    start();
}

void ViewTransition::dismiss(std::function<void()> completion)
{
    finishFade();
    // Starts at the current opacity, so a reveal cut short fades out from where it stood.
    m_fade = Fade{true, m_opacity, 0.0, UIMotion::nowSeconds(), std::move(completion)};
    effect();
    start();
}

void ViewTransition::finishFade()
{
    if (!m_fade.running)
        return;
    m_fade.running = false;
    // Cleared before the call, so the completion runs once even if it starts another fade.
    if (auto completion = std::exchange(m_fade.completion, {}))
        completion();
}

void ViewTransition::start()
{
    if (!m_tick)
        m_tick = MotionTicker::instance().subscribe([this] { step(); });
}

void ViewTransition::step()
{
    const bool jump = UIMotion::reduceMotion();
    // Reduced motion gives progress 1, so the whole transition lands on the first tick.
    const auto progress = [&](double start) { return jump ? 1.0 : UIMotion::progressSince(start); };
    bool fadeEnded = false;
    if (m_fade.running) {
        const double p = progress(m_fade.start);
        m_opacity = m_fade.from + (m_fade.to - m_fade.from) * UIMotion::easeInEaseOut().valueForProgress(p);
        if (p >= 1.0) {
            m_opacity = m_fade.to;
            fadeEnded = true;
        }
    }
    if (m_slide.running) {
        const double p = progress(m_slide.start);
        // Eased toward 0: from 12, at eased progress 0.25 the offset is 9.
        m_offset = m_slide.from * (1.0 - UIMotion::easeOut().valueForProgress(p));
        if (p >= 1.0) {
            m_offset = 0.0;
            m_slide.running = false;
        }
    }
    if (m_effect)
        m_effect->setState(m_opacity, m_offset);
    // A fade that ended this tick still reads as running here, hence fadeEnded.
    if (!m_fade.running || fadeEnded) {
        if (!m_slide.running) {
            MotionTicker::instance().unsubscribe(m_tick);
            m_tick = 0;
            // A fully shown widget draws directly again: effects cost a
            // render pass per paint.
            if (m_opacity >= 1.0 && m_effect)
                m_widget->setGraphicsEffect(nullptr);
        }
    }
    if (fadeEnded) {
        // The completion may delete the widget and with it this object.
        auto completion = std::exchange(m_fade.completion, {});
        m_fade.running = false;
        if (completion)
            completion();
    }
}

} // namespace korvel
