#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// The interface's symbol images: our own line icons, kept as SVG files in the
// resources folder ("icons/<name>.svg") and tinted with one colour when drawn.
namespace korvel::Symbols {

bool exists(const QString &name);
// Draws the named symbol into the rectangle in `color`; an unknown name draws nothing.
void draw(QPainter &painter, const QString &name, const QRectF &rect, const QColor &color);
// Draws the image into the rectangle, every opaque pixel tinted `color`.
void drawTemplate(QPainter &painter, const QImage &image, const QRectF &rect, const QColor &color);
// The symbol as an image of `size` device-independent pixels at `devicePixelRatio`
// (a null image for an unknown name).
QImage image(const QString &name, const QSizeF &size, const QColor &color, qreal devicePixelRatio = 1.0);

} // namespace korvel::Symbols
