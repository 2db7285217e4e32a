#pragma once

#include "ThemeColor.h"

#include <QString>

// The one palette of the interface. Every colour is a light/dark pair made
// once on first use; each accessor returns that same object every time.
namespace korvel::UITheme {

// A pair from two six-digit hexadecimal texts (red, green, blue; no "#").
// The texts are literals of the program: anything else is a programming error.
ThemeColor color(const QString &light, const QString &dark);

const ThemeColor &background();
const ThemeColor &sidebar();
const ThemeColor &surface();
const ThemeColor &surface2();
const ThemeColor &text();
const ThemeColor &muted();
const ThemeColor &line();
const ThemeColor &accent();
const ThemeColor &tint();
const ThemeColor &selected();
const ThemeColor &upgrade();
const ThemeColor &upgradeText();
// The very `accent` object.
const ThemeColor &success();
const ThemeColor &planHighlight();
const ThemeColor &statusYes();
const ThemeColor &statusNo();
const ThemeColor &successTint();
const ThemeColor &successText();
const ThemeColor &dangerTint();
const ThemeColor &danger();
const ThemeColor &primaryText();

// The two extra pairs the switch draws with.
const ThemeColor &toggleTrack();
const ThemeColor &toggleKnob();

// Fully transparent in both appearances.
const ThemeColor &clear();

} // namespace korvel::UITheme
