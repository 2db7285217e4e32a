// vellup-general INPUT OUTPUT.webp QUALITY
//
// vellup's reader for everything but a plain PNG (see main.cpp), which vellup
// hands over to by exec: any image Qt reads, its colours converted to sRGB.
// Encodes the first image of INPUT as a lossy WebP file at QUALITY (0 to 100).
// The application learns the outcome only from the exit status (one per failing
// step) and the file written; nothing goes to the standard streams. The output
// is created only once the encoding has succeeded.

#include "Encoder.h"
#include "Quality.h"
#include "Streams.h"
#include "Unpremultiply.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

using namespace korvel::vellup;

namespace {



bool sideAllowed(const QSize &size)
{
    return size.width() >= 1 && size.width() <= kMaxSide && size.height() >= 1 && size.height() <= kMaxSide;
}

// Turns image, in place where its format allows, into straight RGBA bytes that
// went through premultiplied alpha once, as drawing it into a premultiplied
// bitmap would. The common 32-bit formats are converted in one pass over the
// image's own buffer; a second full-size buffer would add a third to the
// program's peak memory. False when no buffer could be had.
bool toStraightRGBA(QImage &image)
{
    const QImage::Format format = image.format();
    const bool inPlace = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                         format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBX8888 ||
                         format == QImage::Format_RGBA8888 || format == QImage::Format_RGBA8888_Premultiplied;
    if (!inPlace) {
        image.convertTo(QImage::Format_RGBA8888_Premultiplied);
        if (image.isNull() || image.format() != QImage::Format_RGBA8888_Premultiplied)
            return false;
        unpremultiplyRGBA(image.bits(), std::uint32_t(image.width()), std::uint32_t(image.height()),
                          std::size_t(image.bytesPerLine()));
        return true;
    }
    std::uint8_t *bits = image.bits(); // detaches: the buffer is ours alone
    if (!bits)
        return false;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t *row = bits + std::size_t(y) * std::size_t(image.bytesPerLine());
        switch (format) {
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            for (int x = 0; x < width; ++x) {
                QRgb pixel;
                std::memcpy(&pixel, row + 4 * x, 4);
                if (format == QImage::Format_RGB32)
                    pixel |= 0xff000000u;
                else if (format == QImage::Format_ARGB32)
                    pixel = qPremultiply(pixel);
                row[4 * x + 0] = std::uint8_t(qRed(pixel));
                row[4 * x + 1] = std::uint8_t(qGreen(pixel));
                row[4 * x + 2] = std::uint8_t(qBlue(pixel));
                row[4 * x + 3] = std::uint8_t(qAlpha(pixel));
            }
            break;
        case QImage::Format_RGBX8888:
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = 255;
            break;
        case QImage::Format_RGBA8888:
            for (int x = 0; x < width; ++x) {
                const QRgb pixel = qPremultiply(qRgba(row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]));
                row[4 * x + 0] = std::uint8_t(qRed(pixel));
                row[4 * x + 1] = std::uint8_t(qGreen(pixel));
                row[4 * x + 2] = std::uint8_t(qBlue(pixel));
            }
            break;
        default:
            break;
        }
        unpremultiplyRGBA(row, std::uint32_t(width), 1, 0);
    }
    return true;
}

// The image format by the file's first bytes, so that the reader goes straight
// to its handler: left to guess, QImageReader loads every image-format plugin
// to ask each whether it can read the file, which costs more memory than
// the decoding of a small picture. Empty when the bytes are not known here.
QByteArray formatOf(const QByteArray &head)
{
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        return "png";
    if (head.startsWith(QByteArray("\xff\xd8\xff", 3)))
        return "jpeg";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return "webp";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    if (head.startsWith("BM"))
        return "bmp";
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return "tiff";
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    // Looked up while the standard streams are still the caller's: the name
    // may stand for one of them.
    std::optional<OutputTarget> output;
    if (argc == 4)
        output.emplace(argv[2]);
    silenceStandardStreams();
    if (argc != 4)
        return BadArguments;
    const std::optional<float> quality = parseQuality(argv[3]);
    if (!quality)
        return BadArguments;

    // The largest accepted image, 16,383 pixels a side, at up to 16 bytes a pixel
    // while Qt decodes it; Qt's default limit (256 MB) would refuse far smaller ones.
    QImageReader::setAllocationLimit(4096);

    // The path is opened as the bytes it is, whatever the file name's encoding.
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Unreadable;
    QImage image;
    {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return Unreadable;
        }
        const QByteArray format = formatOf(file.peek(16));
        QImageReader reader(&file, format);
        if (!format.isEmpty())
            reader.setDecideFormatFromContent(false);
        reader.setAutoTransform(false); // the stored orientation is not applied
        // The header's size settles an oversized image before it is decoded.
        const QSize announced = reader.size();
        if (announced.isValid() && !sideAllowed(announced))
            return SizeOutOfRange;
        if (!reader.read(&image) || image.isNull())
            return Unreadable;
    }
    if (!sideAllowed(image.size()))
        return SizeOutOfRange;
    const int width = image.width();
    const int height = image.height();

    // sRGB, alpha premultiplied, then straight again: the pixels the encoder sees
    // are those of the image drawn into an sRGB bitmap.
    const QColorSpace srgb(QColorSpace::SRgb);
    if (image.colorSpace().isValid() && image.colorSpace() != srgb) {
        image.convertToColorSpace(srgb);
        if (image.isNull())
            return BitmapUnavailable;
    }
    // An image without alpha comes out of premultiplying and un-premultiplying
    // unchanged, so it is handed over as RGB: Qt converts its 32-bit pixels to
    // 24-bit ones in place and gives the freed quarter back, which lowers the
    // peak while the encoder makes its copy.
    const bool opaque = !image.hasAlphaChannel();
    if (opaque) {
        image.convertTo(QImage::Format_RGB888);
        if (image.isNull() || image.format() != QImage::Format_RGB888)
            return BitmapUnavailable;
    } else if (!toStraightRGBA(image)) {
        return BitmapUnavailable;
    }
    if (image.width() != width || image.height() != height)
        return BitmapUnavailable;

    return encodeToFile(image.constBits(), width, height, int(image.bytesPerLine()), !opaque, *quality, *output,
                        [&image] { image = QImage(); });
}
