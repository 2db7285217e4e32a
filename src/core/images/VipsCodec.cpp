// The image module: libvips and the PDF renderer behind ImageCodec. Built as a
// shared module of its own (see src/core/CMakeLists.txt) and opened by the
// program when it first reads or writes an image; nothing else links it.

#include "ImageCodec.h"
#include "VipsRuntime.h"

#include <QFile>
#include <QPdfDocument>

#include <vips/vips8>

namespace korvel {

namespace {

// Converts the path to the file system's 8-bit encoding, the char form that libvips takes.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Every CodecImage this codec receives must have come from wrap(): of() casts without checking.
class VipsImage final : public CodecImage
{
public:
    explicit VipsImage(vips::VImage image) : image(std::move(image)) {}
    int width() const override { return image.width(); }
    int height() const override { return image.height(); }

    vips::VImage image;
};

const vips::VImage &of(const CodecImage &image)
{
    return static_cast<const VipsImage &>(image).image;
}

std::unique_ptr<CodecImage> wrap(vips::VImage image)
{
    return std::make_unique<VipsImage>(std::move(image));
}

// Drops the metadata that describes the source rather than the new file; the
// colour profile stays.
vips::VImage withoutMetadata(const vips::VImage &image)
{
    // The fields are removed from a new image, so the caller's image keeps its metadata.
    vips::VImage copy = image.copy();
    for (const char *field : {"exif-data", "xmp-data", "iptc-data", "orientation"}) {
        // get_typeof answers 0 for an absent field; only fields that are present are removed.
        if (copy.get_typeof(field) != 0)
            copy.remove(field);
    }
    return copy;
}

// What the custom target's signals report into.
struct SinkState
{
    const ImageCodec::Sink *sink;
    // Set on the first refusal and never cleared, so later writes and the end both report failure.
    bool failed = false;
};

gint64 onWrite(VipsTargetCustom *, const void *data, gint64 length, SinkState *state)
{
    // Once failed, the sink is not called again; -1 tells libvips the write failed, which surfaces
    // as a VError in save.
    if (state->failed || !(*state->sink)(static_cast<const char *>(data), length)) {
        state->failed = true;
        return -1;
    }
    return length;
}

int onEnd(VipsTargetCustom *, SinkState *state)
{
    return state->failed ? -1 : 0;
}

class Pdf final : public CodecPdf
{
public:
    int pageCount() const override { return document.pageCount(); }
    QSizeF pagePointSize(int index) const override { return document.pagePointSize(index); }
    QImage render(int index, QSize size) const override { return document.render(index, size); }

    // Mutable so that the const overrides above can call QPdfDocument, whose members they use are
    // not const.
    mutable QPdfDocument document;
};

class VipsCodec final : public ImageCodec
{
public:
    std::optional<Header> header(const QString &path) const override
    {
        try {
            // Opening reads the header only; no pixel is decoded here.
            const vips::VImage image = vips::VImage::new_from_file(
                native(path).constData(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
            // Orientation stays 1 when the file has no integer orientation field.
            Header header{image.width(), image.height(), 1};
            if (image.get_typeof(VIPS_META_ORIENTATION) == G_TYPE_INT)
                header.orientation = image.get_int(VIPS_META_ORIENTATION);
            return header;
        } catch (const vips::VError &) {
            vips_error_clear();
            return std::nullopt;
        }
    }

    bool recognises(const QString &path) const override
    {
        const bool found = vips_foreign_find_load(native(path).constData()) != nullptr;
        // A failed lookup leaves a libvips error behind; it is cleared whether or not a loader was
        // found.
        vips_error_clear();
        return found;
    }

    std::unique_ptr<CodecImage> open(const QString &path, Access access) const override
    {
        try {
            // Random access loads without the sequential and truncation options below.
            if (access == Access::random)
                return wrap(vips::VImage::new_from_file(native(path).constData()));
            // A cut-off file fails instead of being saved with a grey remainder.
            return wrap(vips::VImage::new_from_file(
                native(path).constData(),
                vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED)));
        } catch (const vips::VError &) {
            vips_error_clear();
            return nullptr;
        }
    }

    std::unique_ptr<CodecImage> upright(const CodecImage &image) const override
    {
        try {
            // autorot turns the pixels upright by the orientation field.
            return wrap(of(image).autorot());
        } catch (const vips::VError &) {
            vips_error_clear();
            return nullptr;
        }
    }

    std::unique_ptr<CodecImage> fromRgbx(const uchar *pixels, int width, int height) const override
    {
        try {
            // The wrapped memory is read in place: `pixels` must stay valid while the returned
            // image is used. A 100 × 50 image spans 100 × 50 × 4 = 20000 bytes.
            const vips::VImage rgba = vips::VImage::new_from_memory(const_cast<uchar *>(pixels),
                                                                    size_t(width) * size_t(height) * 4, width, height,
                                                                    4, VIPS_FORMAT_UCHAR);
            // Keeps the first three bands, dropping the fourth, and marks the result as sRGB.
            return wrap(rgba.extract_band(0, vips::VImage::option()->set("n", 3))
                            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
        } catch (const vips::VError &) {
            vips_error_clear();
            return nullptr;
        }
    }

    bool save(const CodecImage &input, Encoding encoding, int jpegQuality, const Sink &sink) const override
    {
        // Lives on the stack for the whole save; both signal handlers are given its address.
        SinkState state{&sink};
        try {
            const bool jpeg = encoding == Encoding::jpeg;
            vips::VImage image = withoutMetadata(of(input));
            // JPEG has no alpha channel, so an image with one is flattened onto white first; PNG
            // keeps its alpha.
            if (jpeg && image.has_alpha()) {
                // White is the top of the image's own range, as is full opacity:
                // 65535 for 16-bit pixels, 255 otherwise (a 16-bit image on 255
                // would be black).
                const VipsInterpretation kind = image.interpretation();
                const double white = kind == VIPS_INTERPRETATION_RGB16 || kind == VIPS_INTERPRETATION_GREY16 ? 65535 : 255;
                image = image.flatten(
                    vips::VImage::option()->set("background", std::vector<double>{white})->set("max_alpha", white));
            }
            VipsTargetCustom *custom = vips_target_custom_new();
            // The handlers are connected before the target is wrapped below, so none of its writes
            // is missed.
            g_signal_connect(custom, "write", G_CALLBACK(onWrite), &state);
            g_signal_connect(custom, "end", G_CALLBACK(onEnd), &state);
            const vips::VTarget target(VIPS_TARGET(custom)); // takes the reference
            if (jpeg)
                image.jpegsave_target(target, vips::VImage::option()->set("Q", jpegQuality));
            else
                image.pngsave_target(target);
        } catch (const vips::VError &) {
            vips_error_clear();
            return false;
        }
        // A refusal recorded by the sink also fails the save.
        return !state.failed;
    }

    std::optional<QByteArray> thumbnail(const QByteArray &bytes, int maximumSide) const override
    {
        try {
            // Fits inside maximumSide on both sides and only shrinks: 4000 × 2000 with 512 gives
            // 512 × 256, while a 300 × 200 image stays as it is. The blob has no free function, so
            // `bytes` keeps ownership.
            vips::VImage thumbnail = vips::VImage::thumbnail_buffer(
                vips_blob_new(nullptr, bytes.constData(), static_cast<size_t>(bytes.size())), maximumSide,
                vips::VImage::option()->set("height", maximumSide)->set("size", VIPS_SIZE_DOWN));
            void *buffer = nullptr;
            size_t size = 0;
            // Metadata is stripped; libvips allocates the PNG buffer, which is copied into the
            // QByteArray and then released with g_free.
            thumbnail.write_to_buffer(".png", &buffer, &size, vips::VImage::option()->set("strip", true));
            QByteArray png(static_cast<const char *>(buffer), static_cast<qsizetype>(size));
            g_free(buffer);
            return png;
        } catch (const vips::VError &) {
            vips_error_clear();
            return std::nullopt;
        }
    }

    std::unique_ptr<CodecPdf> openPdf(const QString &path, PdfOpening &outcome) const override
    {
        auto pdf = std::make_unique<Pdf>();
        const QPdfDocument::Error error = pdf->document.load(path);
        // A password or security scheme that cannot be handled is reported as encrypted, any other
        // load error as unreadable.
        if (error == QPdfDocument::Error::IncorrectPassword || error == QPdfDocument::Error::UnsupportedSecurityScheme) {
            outcome = PdfOpening::encrypted;
            return nullptr;
        }
        if (error != QPdfDocument::Error::None) {
            outcome = PdfOpening::unreadable;
            return nullptr;
        }
        // `outcome` is set on every path, including failures.
        outcome = PdfOpening::opened;
        return pdf;
    }
};

} // namespace

} // namespace korvel

// Exported with C linkage so the program can find it by name after opening the module. The codec
// is created once and lives until the process exits; callers do not own the pointer.
extern "C" __attribute__((visibility("default"))) const korvel::ImageCodec *korvel_image_codec(int version)
{
    // The version is checked first, so a mismatched caller never starts libvips; either failure
    // returns null.
    if (version != korvel::ImageCodec::version || !korvel::VipsRuntime::start())
        return nullptr;
    static const korvel::VipsCodec codec;
    return &codec;
}
