#pragma once

#include <QFont>
#include <QStringList>

// Fonts of the interface. Sizes are in device-independent pixels, the unit of
// every measurement in the toolkit, so text keeps its size whatever the
// desktop's font DPI. Every text the toolkit shows takes its font from here,
// so that the face follows the interface language.
namespace korvel::UIFont {

// The faces that write an interface language best, in order of preference,
// or none where the application's own font does (Latin and Cyrillic
// scripts). Chinese in either script, Japanese and Korean each have their own
// CJK face: they share characters whose shapes differ, and a face picked by
// fallback draws them in another language's shapes.
QStringList languageFamilies(const QString &languageCode);

// The families text of the current interface language is drawn with, in
// fallback order: the language's own face first, then the application's font.
QStringList families();

// The interface font at `size` pixels and `weight`.
QFont system(double size, QFont::Weight weight = QFont::Normal);

} // namespace korvel::UIFont
