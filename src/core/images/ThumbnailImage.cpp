#include "ThumbnailImage.h"

#include <QImageReader>

namespace korvel::ThumbnailImage {

namespace {
bool oneBit(QImage::Format format)
{
    return format == QImage::Format_Mono || format == QImage::Format_MonoLSB;
}
} // namespace

QImage fromFile(const QString &path, int side)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Qt shrinks a 1-bit image in its own format, so the result is dithered
    // to black-and-white noise (grey stripes on screen), both in the reader's
    // scaled read and in QImage::scaled. Such an image is read whole and
    // shrunk in true colour; it is small in memory anyway (a bit per pixel).
    // Every other image is shrunk while decoding where its format allows.
    if (!oneBit(reader.imageFormat()) && full.isValid() && (full.width() > side || full.height() > side))
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull() || (image.width() <= side && image.height() <= side))
        return image;
    if (oneBit(image.format()))
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace korvel::ThumbnailImage
