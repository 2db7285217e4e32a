// vellup INPUT OUTPUT.webp QUALITY
//
// Encodes the first image of INPUT as a lossy WebP file at QUALITY (0 to 100).
// The application learns the outcome only from the exit status (one per failing
// step) and the file written; nothing goes to the standard streams. The output
// is created only once the encoding has succeeded.

#include "PngReader.h"
#include "Quality.h"
#include "Unpremultiply.h"

#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <webp/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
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

// The first bytes of the file behind fd, read without moving its offset.
QByteArray peekBytes(int fd, int count)
{
    QByteArray bytes(count, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), std::size_t(count), 0);
    bytes.resize(got > 0 ? got : 0);
    return bytes;
}

// Above this many pixels the encoder runs in its low-memory mode. Its usual
// working memory (about 4.5 bytes a pixel) would set the program's peak, at
// 16,383 pixels a side over a gigabyte; the low-memory mode costs CPU time and
// makes files a few tenths of a percent larger, so smaller images (up to
// 8,000 × 8,000) are encoded exactly as cwebp encodes them.
constexpr qint64 kLowMemoryAbovePixels = 64'000'000;

// The encoded bytes go to a hidden file beside the output as they come; the
// output gets its name only once the encoding has succeeded, so a failure
// leaves no output file and the bytes are never held in memory as a whole.
struct StreamedOutput
{
    int fd = -1;
    bool failed = false;
    std::string temporary;

    static int write(const std::uint8_t *data, std::size_t size, const WebPPicture *picture)
    {
        auto *self = static_cast<StreamedOutput *>(picture->custom_ptr);
        while (size > 0 && !self->failed) {
            const ssize_t written = ::write(self->fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                self->failed = true;
                break;
            }
            data += written;
            size -= std::size_t(written);
        }
        return self->failed ? 0 : 1;
    }

    bool open(const std::string &output)
    {
        const std::size_t slash = output.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
        std::string pattern = folder + "." + name + ".XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        // mkstemp makes the file private; the output gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        temporary = pattern;
        return true;
    }

    // Closes the file and gives it the output's name; false when anything failed.
    bool commit(const std::string &output)
    {
        const bool closed = ::close(std::exchange(fd, -1)) == 0;
        if (failed || !closed || ::rename(temporary.c_str(), output.c_str()) != 0) {
            discard();
            return false;
        }
        temporary.clear();
        return true;
    }

    void discard()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        temporary.clear();
    }

    ~StreamedOutput() { discard(); }
};

// The program's only outputs are its status and its file, but the image
// libraries print on their own (libpng's default error handler, which Qt's PNG
// reader leaves in place, writes "libpng error: …" to standard error), so both
// standard streams go to /dev/null.
void silenceStandardStreams()
{
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

} // namespace

int main(int argc, char **argv)
{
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
    // The application's own PNGs are read directly; anything else, and a PNG
    // that describes its colours, through the general reader below.
    if (std::FILE *stream = ::fdopen(::dup(fd), "rb")) {
        const PngRead read = formatOf(peekBytes(fd, 16)) == "png" ? readPlainPng(stream, kMaxSide, image) : PngRead::failed;
        std::fclose(stream);
        if (read == PngRead::tooLarge) {
            ::close(fd);
            return SizeOutOfRange;
        }
    }
    if (image.isNull()) {
        ::lseek(fd, 0, SEEK_SET);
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
    } else {
        ::close(fd);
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

    // WebPEncodeRGBA (or WebPEncodeRGB for an opaque image) in its steps, with
    // three changes: the decoded image is released as soon as the encoder holds
    // its own copy of the pixels, the encoded bytes stream to the output file,
    // and very large images are encoded in the low-memory mode.
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, *quality) || !WebPPictureInit(&picture))
        return EncodingFailed;
    config.low_memory = qint64(width) * height > kLowMemoryAbovePixels ? 1 : 0;
    StreamedOutput output;
    if (!output.open(argv[2]))
        return WritingFailed;
    picture.width = width;
    picture.height = height;
    picture.writer = StreamedOutput::write;
    picture.custom_ptr = &output;
    const bool imported = (opaque ? WebPPictureImportRGB(&picture, image.constBits(), int(image.bytesPerLine()))
                                  : WebPPictureImportRGBA(&picture, image.constBits(), int(image.bytesPerLine()))) != 0;
    image = QImage();
    const bool encodedOk = imported && WebPEncode(&config, &picture);
    const bool writeFailed = picture.error_code == VP8_ENC_ERROR_BAD_WRITE || output.failed;
    WebPPictureFree(&picture);
    if (!encodedOk) {
        output.discard();
        return writeFailed ? WritingFailed : EncodingFailed;
    }
    return output.commit(argv[2]) ? Written : WritingFailed;
}
