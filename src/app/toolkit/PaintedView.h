#pragma once

#include "InteractionValue.h"
#include "ThemeColor.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace korvel {

class HoverFeedback;

// The base view of the toolkit: a rounded rectangle with a fill, an optional
// border, an animated hover overlay and an animated emphasis ring (shown while
// a drag is over it). Colours are light/dark pairs resolved at paint time.
class PaintedView : public QWidget
{
    Q_OBJECT

public:
    PaintedView(const ThemeColor &fill, std::optional<ThemeColor> border, double radius, QWidget *parent = nullptr);
    ~PaintedView() override;

    const ThemeColor &fill() const { return m_fill; }
    const std::optional<ThemeColor> &border() const { return m_border; }
    double radius() const { return m_radius; }

    bool dashed() const { return m_dashed; }
    void setDashed(bool dashed);

    bool hoverable() const { return m_hoverable; }
    void setHoverable(bool hoverable);

    bool dropHighlighted() const { return m_dropHighlighted; }
    void setDropHighlighted(bool highlighted);

    double hoverAmount();
    double emphasisAmount();
    // Alpha of the text-coloured overlay: hover × 0.035 + emphasis × 0.055.
    double overlayAlpha();
    HoverFeedback &hoverTracking();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    // The rounded shape that is filled and stroked.
    QRectF shapeRect() const;
    void paintBase(QPainter &painter);

private:
    InteractionValue &hover();
    InteractionValue &emphasis();

    ThemeColor m_fill;
    std::optional<ThemeColor> m_border;
    double m_radius;
    bool m_dashed = false;
    bool m_hoverable = false;
    bool m_dropHighlighted = false;
    std::unique_ptr<InteractionValue> m_hover;
    std::unique_ptr<InteractionValue> m_emphasis;
    HoverFeedback *m_hoverTracking = nullptr;
};

} // namespace korvel
