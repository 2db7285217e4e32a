#pragma once

#include "MotionTicker.h"

#include <QEasingCurve>
#include <QGraphicsEffect>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace korvel {

// Draws a widget (with its children) at an opacity and a vertical offset,
// without touching its geometry, so layouts keep their say over the place.
class RevealEffect : public QGraphicsEffect
{
    Q_OBJECT

public:
    using QGraphicsEffect::QGraphicsEffect;

    double opacity() const { return m_opacity; }
    double offset() const { return m_offset; }
    void setState(double opacity, double offset);

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    double m_opacity = 1.0;
    double m_offset = 0.0;
};

// The fade and slide of one widget (UIMotion::reveal and dismiss). It lives as
// a child of the widget; a new fade or slide replaces the running one.
class ViewTransition : public QObject
{
    Q_OBJECT

public:
    // The widget's transition object, made on first use.
    static ViewTransition *of(QWidget *widget);
    // The opacity the widget is drawn at now (1 without a transition).
    static double opacity(const QWidget *widget);
    static double offset(const QWidget *widget);

    ~ViewTransition() override;

    // Fade from 0 to 1, and slide down into place from `offset` points above
    // when the offset is not 0 (the slide of an earlier reveal is replaced).
    void reveal(double offset);
    // Fade from the current opacity to 0, then run the completion.
    void dismiss(std::function<void()> completion);
    bool isRunning() const;

private:
    explicit ViewTransition(QWidget *widget);
    RevealEffect *effect();
    void start();
    void step();
    void finishFade();

    QWidget *m_widget;
    QPointer<RevealEffect> m_effect;
    MotionTicker::Id m_tick = 0;

    struct Fade
    {
        bool running = false;
        double from = 0, to = 1, start = 0;
        std::function<void()> completion;
    } m_fade;
    struct Slide
    {
        bool running = false;
        double from = 0, start = 0;
    } m_slide;
    double m_opacity = 1.0;
    double m_offset = 0.0;
};

} // namespace korvel
