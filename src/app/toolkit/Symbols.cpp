/*
 * Turns named SVG icons from the resources folder into images tinted with one colour, and draws
 * them or any template image through a painter. Each name is loaded once into a renderer that
 * lives for the whole process, and a name with no usable file is kept as a null result. draw()
 * goes through image(), which renders and caches finished images. drawTemplate() shares only the
 * tinting and pixel-ratio helpers and caches nothing.
 */
#include "Symbols.h"

#include "foundation/Resources.h"

#include <QCache>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace korvel::Symbols {

namespace {
// Loaded once per name; a name without a file is remembered as missing.
QSvgRenderer *renderer(const QString &name)
{
    // Null entries stay in the cache, so a missing or invalid name is looked up on disk only once.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    const auto it = cache.constFind(name);
    if (it != cache.constEnd())
        return it->get();
    std::shared_ptr<QSvgRenderer> loaded;
    // Names are fixed literals of the program, but keep them to plain file names anyway.
    if (!name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'))) {
        const QString path = resources::path(QStringLiteral("icons/") + name + QStringLiteral(".svg"));
        if (QFile::exists(path)) {
            loaded = std::make_shared<QSvgRenderer>(path);
            if (!loaded->isValid())
                loaded.reset();
        }
    }
    // Stored even when null, so exists() stays false without checking the file system again.
    cache.insert(name, loaded);
    return loaded.get();
}

QImage tinted(QImage image, const QColor &color)
{
    QPainter p(&image);
    // SourceIn keeps each pixel's alpha and replaces its colour, so every covered pixel takes
    // `color` at its own coverage.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The image carries a device pixel ratio, so the painter works in device-independent units. A
    // 48 by 48 pixel image at ratio 2 is filled as a 24 by 24 rectangle.
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(image.size()) / image.devicePixelRatio()), color);
    return image;
}

qreal ratioOf(const QPainter &painter)
{
    // A painter with no device falls back to ratio 1.
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}
} // namespace

bool exists(const QString &name) { return renderer(name) != nullptr; }

QImage image(const QString &name, const QSizeF &size, const QColor &color, qreal devicePixelRatio)
{
    QSvgRenderer *svg = renderer(name);
    if (!svg || size.isEmpty())
        return {};
    // Buttons repaint on every animation step: keep recent renderings.
    static QCache<QString, QImage> rendered(512);
    // The key has one entry per name, size, colour (eight hex ARGB digits) and ratio.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    if (const QImage *hit = rendered.object(key))
        return *hit;
    // Rounded up, so 20.5 units at ratio 1.5 (30.75) become 31 pixels.
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio)));
    QImage canvas(pixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        // The SVG is rendered over the full pixel canvas before the ratio is set.
        svg->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    canvas.setDevicePixelRatio(devicePixelRatio);
    const QImage result = tinted(canvas, color);
    // The cache owns the copy, with a default cost of one, so up to 512 images are kept.
    rendered.insert(key, new QImage(result));
    return result;
}

void draw(QPainter &painter, const QString &name, const QRectF &rect, const QColor &color)
{
    const QImage symbol = image(name, rect.size(), color, ratioOf(painter));
    if (!symbol.isNull())
        painter.drawImage(rect, symbol);
}

void drawTemplate(QPainter &painter, const QImage &source, const QRectF &rect, const QColor &color)
{
    if (source.isNull() || rect.isEmpty())
        return;
    const qreal ratio = ratioOf(painter);
    // The source is rescaled to the painter's pixel density and then tinted.
    QImage canvas(QSize(int(std::ceil(rect.width() * ratio)), int(std::ceil(rect.height() * ratio))),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(canvas.size())), source);
    }
    canvas.setDevicePixelRatio(ratio);
    painter.drawImage(rect, tinted(canvas, color));
}

} // namespace korvel::Symbols
