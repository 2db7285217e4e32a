/*
 * Paints one symbol of the icon set in its resolved tint, centred in the widget and never larger
 * than its point size. The setters store the new value and schedule a repaint.
 */
#include "SymbolImageView.h"

#include "Symbols.h"

#include <QPainter>

#include <cmath>

namespace korvel {

SymbolImageView::SymbolImageView(const QString &symbol, const ThemeColor &tint, double pointSize, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_tint(tint), m_pointSize(pointSize)
{
}

void SymbolImageView::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void SymbolImageView::setTint(const ThemeColor &tint)
{
    m_tint = tint;
    update();
}

QSize SymbolImageView::sizeHint() const
{
    // The point size is rounded up so that a fractional size is not clipped: 16.5 asks for 17 by
    // 17.
    const int side = int(std::ceil(m_pointSize));
    return QSize(side, side);
}

void SymbolImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The smallest of the point size, width and height, so a cramped widget shrinks the symbol
    // instead of cropping it. For example, point size 16 in a 40 by 10 widget gives a 10 by 10
    // square at (15, 0).
    const double side = std::min({m_pointSize, double(width()), double(height())});
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    Symbols::draw(painter, m_symbol, square, m_tint.resolved());
}

} // namespace korvel
