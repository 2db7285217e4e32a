#pragma once

#include <QColor>

namespace korvel {

// One colour of the interface as a pair: the value drawn in the light
// appearance and the one drawn in the dark appearance. Widgets keep the pair
// and resolve it each time they paint, so switching the appearance only needs
// a repaint.
class ThemeColor
{
public:
    ThemeColor() = default;
    ThemeColor(const QColor &light, const QColor &dark) : m_light(light), m_dark(dark) {}
    // The same colour in both appearances (shadows, the modal veil).
    static ThemeColor plain(const QColor &color) { return ThemeColor(color, color); }

    const QColor &light() const { return m_light; }
    const QColor &dark() const { return m_dark; }

    QColor resolve(bool dark) const { return dark ? m_dark : m_light; }
    // The value for the application's current appearance.
    QColor resolved() const;

    // Both values with their alpha replaced by `alpha` (0…1).
    ThemeColor withAlpha(qreal alpha) const;
    // Both values multiplied in alpha by `factor`.
    ThemeColor fadedBy(qreal factor) const;
    // Fraction `f` of the way from this colour toward `other`, per appearance.
    ThemeColor blended(const ThemeColor &other, qreal f) const;
    bool isClear() const { return m_light.alpha() == 0 && m_dark.alpha() == 0; }

    bool operator==(const ThemeColor &) const = default;

private:
    QColor m_light;
    QColor m_dark;
};

} // namespace korvel
