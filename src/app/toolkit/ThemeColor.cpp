/*
 * Derives new light-and-dark colour pairs from existing ones. Each operation applies the same
 * helper to the light and dark values separately and returns a fresh ThemeColor, leaving the
 * original pair unchanged. resolved() picks one of the two by asking Appearance whether the dark
 * appearance is on.
 */
#include "ThemeColor.h"

#include "Appearance.h"

#include <algorithm>

namespace korvel {

namespace {
QColor mix(const QColor &a, const QColor &b, qreal f)
{
    // Out-of-range fractions are clamped, so the result never overshoots either end. For example,
    // f = 0.25 takes red from 0.0 toward 1.0 and gives 0.25.
    f = std::clamp(f, 0.0, 1.0);
    const auto lerp = [f](qreal x, qreal y) { return x + (y - x) * f; };
    return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                            float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}
QColor alphaReplaced(QColor c, qreal alpha)
{
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
} // namespace

QColor ThemeColor::resolved() const { return resolve(Appearance::instance().isDark()); }

ThemeColor ThemeColor::withAlpha(qreal alpha) const
{
    return ThemeColor(alphaReplaced(m_light, alpha), alphaReplaced(m_dark, alpha));
}

ThemeColor ThemeColor::fadedBy(qreal factor) const
{
    // Scales the alpha each value already has. An alpha of 0.8 faded by 0.5 becomes 0.4, and a
    // factor above 1 is clamped so alpha never exceeds 1.
    return ThemeColor(alphaReplaced(m_light, m_light.alphaF() * factor),
                      alphaReplaced(m_dark, m_dark.alphaF() * factor));
}

ThemeColor ThemeColor::blended(const ThemeColor &other, qreal f) const
{
    return ThemeColor(mix(m_light, other.m_light, f), mix(m_dark, other.m_dark, f));
}

} // namespace korvel
