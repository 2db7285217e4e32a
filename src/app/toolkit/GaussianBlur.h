#pragma once

#include <QImage>

namespace korvel {

// A true Gaussian blur (separable, edges extended by clamping so they do not
// darken). `sigma` is the standard deviation in pixels of the image.
QImage gaussianBlur(const QImage &image, double sigma);

// The same look for large radii at a fraction of the cost: the picture is
// blurred at a reduced size and scaled back up smoothly.
QImage gaussianBlurScaled(const QImage &image, double sigma);

// What a floating card's shadow is blurred from: the card's rounded rectangle,
// `drop` points lower, in black at `opacity` on a transparent picture of `size`.
QImage shadowShape(QSize size, const QRectF &card, double cornerRadius, double drop, double opacity);

} // namespace korvel
