#pragma once

#include <QFont>

// Fonts of the interface. Sizes are in device-independent pixels, the unit of
// every measurement in the toolkit, so text keeps its size whatever the
// desktop's font DPI.
namespace korvel::UIFont {

// The application's font family at `size` pixels and `weight`.
QFont system(double size, QFont::Weight weight = QFont::Normal);

} // namespace korvel::UIFont
