/*
 * Blurs images with an integer, separable Gaussian and draws the shapes that shadows are blurred
 * from. kernel turns sigma into fixed-point weights, pass applies them along the rows or columns
 * of packed ARGB words, and gaussianBlur runs a row pass and then a column pass through a scratch
 * buffer. gaussianBlurScaled shrinks the image first for large sigma, so the kernel stays short.
 */
#include "GaussianBlur.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace korvel {

namespace {
// Kernel weights in 16.16 fixed point summing to exactly 1 << 16.
std::vector<int> kernel(double sigma, int &radius)
{
    // Covers three sigma on each side and at least one pixel: sigma 1.5 gives ceil(4.5) = 5 and 11
    // weights; sigma 0.2 gives 1 and 3 weights.
    radius = std::max(1, int(std::ceil(sigma * 3.0)));
    std::vector<double> w(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        w[size_t(i + radius)] = std::exp(-(i * i) / (2.0 * sigma * sigma));
        sum += w[size_t(i + radius)];
    }
    std::vector<int> fixed(w.size());
    int total = 0;
    for (size_t i = 0; i < w.size(); ++i) {
        fixed[i] = int(std::lround(w[i] / sum * 65536.0));
        total += fixed[i];
    }
    // Rounding leaves the total a few units off 65536; the difference goes to the centre weight so
    // a flat area keeps its exact value.
    fixed[size_t(radius)] += 65536 - total;
    return fixed;
}

// One pass of the kernel: `lines` runs of `count` pixels; pixels of a run are
// `step` apart and runs start `lineStride` apart.
void pass(const quint32 *src, quint32 *dst, int step, int count, int lines, int lineStride, const std::vector<int> &k,
          int radius)
{
    for (int line = 0; line < lines; ++line) {
        const quint32 *in = src + size_t(line) * size_t(lineStride);
        quint32 *out = dst + size_t(line) * size_t(lineStride);
        for (int i = 0; i < count; ++i) {
            qint64 a = 0, r = 0, g = 0, b = 0;
            for (int t = -radius; t <= radius; ++t) {
                // Positions past either end reuse the edge pixel instead of reading outside the
                // run.
                const int j = std::clamp(i + t, 0, count - 1);
                const quint32 p = in[size_t(j) * size_t(step)];
                const int weight = k[size_t(t + radius)];
                a += qint64((p >> 24) & 0xff) * weight;
                r += qint64((p >> 16) & 0xff) * weight;
                g += qint64((p >> 8) & 0xff) * weight;
                b += qint64(p & 0xff) * weight;
            }
            // Adding 32768 before dropping the 16 fraction bits rounds to the nearest value; the
            // clamp keeps each channel within a byte.
            const auto c = [](qint64 v) { return quint32(std::clamp<qint64>((v + 32768) >> 16, 0, 255)); };
            out[size_t(i) * size_t(step)] = (c(a) << 24) | (c(r) << 16) | (c(g) << 8) | c(b);
        }
    }
}
} // namespace

QImage gaussianBlur(const QImage &image, double sigma)
{
    if (image.isNull() || sigma <= 0)
        return image;
    QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = src.width();
    const int h = src.height();
    int radius = 0;
    const std::vector<int> k = kernel(sigma, radius);
    // Premultiplied pixels blur without dark fringes at transparent edges.
    std::vector<quint32> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[size_t(y) * size_t(w)], src.constScanLine(y), size_t(w) * 4);
    std::vector<quint32> temp(pixels.size());
    // The row pass uses step 1 over w pixels for h lines starting w apart; the column pass uses
    // step w over h pixels for w lines starting 1 apart, writing back into pixels.
    pass(pixels.data(), temp.data(), 1, w, h, w, k, radius); // along each row
    pass(temp.data(), pixels.data(), w, h, w, 1, k, radius); // along each column
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), &pixels[size_t(y) * size_t(w)], size_t(w) * 4);
    // Keeping the device pixel ratio makes a high-density image draw at the same logical size.
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage gaussianBlurScaled(const QImage &image, double sigma)
{
    if (image.isNull() || sigma <= 0)
        return image;
    // Scale down so that the kernel stays around three pixels wide per side.
    const int factor = std::max(1, int(std::floor(sigma / 3.0)));
    if (factor == 1)
        return gaussianBlur(image, sigma);
    // Rounding up keeps a small image from shrinking to zero width or height.
    const QSize small((image.width() + factor - 1) / factor, (image.height() + factor - 1) / factor);
    QImage reduced = image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage blurred = gaussianBlur(reduced, sigma / factor);
    QImage out = blurred.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}

QImage shadowShape(QSize size, const QRectF &card, double cornerRadius, double drop, double opacity)
{
    QImage shape(size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    QPainter p(&shape);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Only the card moves down by drop; the picture keeps its size, so the caller's size must
    // leave room below.
    path.addRoundedRect(card.translated(0, drop), cornerRadius, cornerRadius);
    p.fillPath(path, QColor(0, 0, 0, int(opacity * 255)));
    p.end();
    return shape;
}

} // namespace korvel
