#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The image libraries (libvips and the PDF renderer) behind a small interface.
// They bring about a hundred shared libraries with them; linking them would make
// every start of the program load all of those before its window shows, while
// most starts never touch an image. They live in a module beside the program
// that is opened when the first image is read or written.
//
// The module is built from the same sources as the program, so the interface
// needs no compatibility beyond its version number. Its functions never throw
// for a bad image: they answer "nothing" or false, and the callers turn that
// into their own messages.
namespace korvel {

// An image the module has opened. Its pixels are read when it is written.
class CodecImage
{
public:
    virtual ~CodecImage() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// A PDF document the module has opened.
class CodecPdf
{
public:
    virtual ~CodecPdf() = default;
    virtual int pageCount() const = 0;
    // The page's visible size in points, its rotation applied; invalid when unknown.
    virtual QSizeF pagePointSize(int index) const = 0;
    // The page on transparent at exactly `size`, or a null image.
    virtual QImage render(int index, QSize size) const = 0;
};

class ImageCodec
{
public:
    // Bumped with every change of this class; the module must answer the same.
    static constexpr int version = 1;

    enum class Access { random, sequential };
    enum class Encoding { png, jpeg };
    enum class PdfOpening { opened, encrypted, unreadable };

    struct Header
    {
        int width = 0;
        int height = 0;
        int orientation = 1; // EXIF orientation, 1 when none is declared
    };

    // Receives the encoded bytes in order; answers false to stop the encoder.
    using Sink = std::function<bool(const char *data, qint64 length)>;

    virtual ~ImageCodec() = default;

    // The size and orientation the file's header declares, without decoding
    // pixels; nothing when no reader accepts the file.
    virtual std::optional<Header> header(const QString &path) const = 0;
    // Whether any reader of the library recognises the file.
    virtual bool recognises(const QString &path) const = 0;
    // Opens the first image of the file. Sequential access reads the pixels
    // once, top to bottom, and fails on a file cut short.
    virtual std::unique_ptr<CodecImage> open(const QString &path, Access access) const = 0;
    // The image turned upright by its orientation; nothing on failure.
    virtual std::unique_ptr<CodecImage> upright(const CodecImage &image) const = 0;
    // An sRGB image over 8-bit RGBA pixels whose alpha is ignored. The pixels are
    // not copied: they must outlive the image and everything made from it.
    virtual std::unique_ptr<CodecImage> fromRgbx(const uchar *pixels, int width, int height) const = 0;
    // Encodes the image without the metadata that describes its source (the
    // colour profile stays); JPEG puts transparency on white. `jpegQuality` is
    // 1 to 100. False when the encoder or the sink failed.
    virtual bool save(const CodecImage &image, Encoding encoding, int jpegQuality, const Sink &sink) const = 0;
    // The first image of `bytes` shrunk (never enlarged) to at most
    // `maximumSide` pixels a side, upright, as PNG; nothing when unreadable.
    virtual std::optional<QByteArray> thumbnail(const QByteArray &bytes, int maximumSide) const = 0;
    virtual std::unique_ptr<CodecPdf> openPdf(const QString &path, PdfOpening &outcome) const = 0;
};

namespace imageCodec {

// The module, opened on the first call (thread-safe). Throws KorvelError
// "图片处理组件缺失，请使用完整客户端" when it cannot be loaded; the next call tries again.
const ImageCodec &get();

// Where the module is looked for: "lib/korvel-imaging.so" beside the program's
// folder, as the resources are.
QString defaultPath();

// Loads the module from `path` from now on (tests of a missing module).
void useModuleAt(const QString &path);

} // namespace imageCodec

} // namespace korvel

// The one symbol the module exports: its codec, or nullptr when libvips cannot
// start. Asked for the interface version the program was built with.
extern "C" {
using KorvelImageCodecEntry = const korvel::ImageCodec *(*)(int version);
}
