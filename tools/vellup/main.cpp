// vellup INPUT OUTPUT.webp QUALITY
//
// Encodes the first image of INPUT as a lossy WebP file at QUALITY (0 to 100).
// The application learns the outcome only from the exit status (one per failing
// step) and the file written; nothing goes to the standard streams. The output
// is created only once the encoding has succeeded.

#include "Quality.h"
#include "Unpremultiply.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <webp/encode.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace korvel::vellup;

namespace {

enum Status {
    Written = 0,
    BadArguments = 2,
    Unreadable = 3,
    SizeOutOfRange = 4,
    BitmapUnavailable = 5,
    EncodingFailed = 6,
    WritingFailed = 7,
};

// WebP's largest side.
constexpr int kMaxSide = 16383;

bool sideAllowed(const QSize &size)
{
    return size.width() >= 1 && size.width() <= kMaxSide && size.height() >= 1 && size.height() <= kMaxSide;
}

} // namespace

int main(int argc, char **argv)
{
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
        QImageReader reader(&file);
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
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull() || image.format() != QImage::Format_RGBA8888_Premultiplied || image.width() != width ||
        image.height() != height)
        return BitmapUnavailable;
    std::uint8_t *pixels = image.bits();
    if (!pixels)
        return BitmapUnavailable;
    unpremultiplyRGBA(pixels, std::uint32_t(width), std::uint32_t(height), std::size_t(image.bytesPerLine()));

    std::uint8_t *encoded = nullptr;
    const std::size_t size = WebPEncodeRGBA(pixels, width, height, image.bytesPerLine(), *quality, &encoded);
    image = QImage();
    if (size == 0) {
        WebPFree(encoded);
        return EncodingFailed;
    }

    std::FILE *output = std::fopen(argv[2], "wb");
    if (!output) {
        WebPFree(encoded);
        return WritingFailed;
    }
    const std::size_t written = std::fwrite(encoded, 1, size, output);
    const bool closed = std::fclose(output) == 0;
    WebPFree(encoded);
    return written == size && closed ? Written : WritingFailed;
}
