/*
 * Defines the interface palette. Each named colour is a function returning a ThemeColor built
 * once, on its first call, from two six-digit hex literals: one for light and one for dark.
 * success() reuses accent(), and clear() is fully transparent in both appearances.
 */
#include "UITheme.h"

namespace korvel::UITheme {

namespace {
QColor fromHex(const QString &hex)
{
    bool ok = false;
    // The string is parsed in base 16, so "2563eb" yields red 0x25 = 37, which becomes 37 / 255 ≈
    // 0.145.
    const uint value = hex.toUInt(&ok, 16);
    // Q_ASSERT_X checks only in debug builds. In a release build a literal that fails to parse
    // gives a value of 0, which is black.
    Q_ASSERT_X(ok && hex.size() == 6, "UITheme::color", "palette literal is not six hexadecimal digits");
    // Every palette colour is fully opaque; translucency comes later, from withAlpha() or
    // fadedBy().
    return QColor::fromRgbF(float(((value >> 16) & 0xff) / 255.0), float(((value >> 8) & 0xff) / 255.0),
                            float((value & 0xff) / 255.0), 1.0f);
}
} // namespace

ThemeColor color(const QString &light, const QString &dark) { return ThemeColor(fromHex(light), fromHex(dark)); }

// Each expansion defines a function holding a function-local static, so the pair is built on the
// first call, and every caller gets a reference to that same object.
#define KORVEL_PALETTE(name, light, dark)                                                                    \
    const ThemeColor &name()                                                                                 \
    {                                                                                                        \
        static const ThemeColor c = color(QStringLiteral(light), QStringLiteral(dark));                     \
        return c;                                                                                            \
    }

KORVEL_PALETTE(background, "ffffff", "1c1c1e")
KORVEL_PALETTE(sidebar, "f7f7f8", "18181a")
KORVEL_PALETTE(surface, "fafafa", "232325")
KORVEL_PALETTE(surface2, "f0f0f2", "303033")
KORVEL_PALETTE(text, "242428", "ededf0")
KORVEL_PALETTE(muted, "6b6b73", "a2a2ab")
KORVEL_PALETTE(line, "e8e8ec", "353538")
KORVEL_PALETTE(accent, "242428", "ededf0")
KORVEL_PALETTE(tint, "f4f4f6", "2b2b2e")
KORVEL_PALETTE(selected, "eaeaec", "303034")
KORVEL_PALETTE(upgrade, "2563eb", "8fb7ff")
KORVEL_PALETTE(upgradeText, "ffffff", "102347")
const ThemeColor &success() { return accent(); }
KORVEL_PALETTE(planHighlight, "f7f7f8", "262626")
KORVEL_PALETTE(statusYes, "3aa757", "4cc06a")
KORVEL_PALETTE(statusNo, "e5484d", "ef6b66")
KORVEL_PALETTE(successTint, "edf7f0", "1f2f25")
KORVEL_PALETTE(successText, "1a7f37", "79cf95")
KORVEL_PALETTE(dangerTint, "fbefeb", "372b28")
KORVEL_PALETTE(danger, "b42318", "e39c8c")
KORVEL_PALETTE(primaryText, "ffffff", "171717")
KORVEL_PALETTE(toggleTrack, "dedede", "4a4a4a")
KORVEL_PALETTE(toggleKnob, "ffffff", "ececec")

#undef KORVEL_PALETTE

const ThemeColor &clear()
{
    // Alpha is 0 in both appearances, so isClear() returns true for this pair.
    static const ThemeColor c(QColor(0, 0, 0, 0), QColor(0, 0, 0, 0));
    return c;
}

} // namespace korvel::UITheme
