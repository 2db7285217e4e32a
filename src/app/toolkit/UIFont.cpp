#include "UIFont.h"

#include <QGuiApplication>

#include <cmath>

namespace korvel::UIFont {

QFont system(double size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(weight);
    return font;
}

} // namespace korvel::UIFont
