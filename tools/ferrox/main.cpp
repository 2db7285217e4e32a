// ferrox INPUT.avif OUTPUT.png
//
// Decodes the first image of an AVIF file, applies its clean aperture, rotation
// and mirror, and writes it upright as an 8-bit PNG. The application learns the
// outcome only from the exit status (one per failing step) and the file written.

#include "Pixels.h"
#include "PngWriter.h"
#include "Transforms.h"

#include <avif/avif.h>

#include <cstdlib>
#include <cstring>

using namespace korvel::ferrox;

namespace {

enum Status {
    Written = 0,
    BadArguments = 2,
    DecoderUnavailable = 3,
    DecodingFailed = 4,
    PixelsUnavailable = 5,
    ConversionFailed = 6,
    TransformFailed = 7,
    OutputBufferUnavailable = 8,
    WritingFailed = 9,
};

// Frees the RGB pixels on every exit path.
struct OwnedPixels
{
    avifRGBImage rgb{};
    ~OwnedPixels() { freePixels(&rgb); }
};

struct OwnedBuffer
{
    std::uint8_t *bytes = nullptr;
    ~OwnedBuffer() { std::free(bytes); }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return BadArguments;

    avifDecoder *decoder = avifDecoderCreate();
    if (!decoder)
        return DecoderUnavailable;
    decoder->maxThreads = 2;
    decoder->ignoreExif = AVIF_TRUE;
    decoder->ignoreXMP = AVIF_TRUE;
    decoder->imageSizeLimit = 100'000'000;
    decoder->imageDimensionLimit = 20'000;

    // The decoder's own image is used rather than a copy of it, which would
    // hold a second set of YUV planes for the whole run.
    if (avifDecoderSetIOFile(decoder, argv[1]) != AVIF_RESULT_OK || avifDecoderParse(decoder) != AVIF_RESULT_OK ||
        avifDecoderNextImage(decoder) != AVIF_RESULT_OK) {
        avifDecoderDestroy(decoder);
        return DecodingFailed;
    }
    const avifImage *image = decoder->image;

    // 8-bit RGBA with straight alpha. An image without alpha would only get
    // 255 in every fourth byte, so it is converted to RGB instead: the same
    // pixels in three quarters of the memory, written as an RGB PNG.
    const bool hasAlpha = image->alphaPlane != nullptr;
    OwnedPixels owned;
    avifRGBImageSetDefaults(&owned.rgb, image);
    owned.rgb.depth = 8;
    owned.rgb.format = hasAlpha ? AVIF_RGB_FORMAT_RGBA : AVIF_RGB_FORMAT_RGB;
    owned.rgb.alphaPremultiplied = AVIF_FALSE;
    if (allocatePixels(&owned.rgb) != AVIF_RESULT_OK) {
        avifDecoderDestroy(decoder);
        return PixelsUnavailable;
    }
    if (avifImageYUVToRGB(image, &owned.rgb) != AVIF_RESULT_OK) {
        avifDecoderDestroy(decoder);
        return ConversionFailed;
    }

    // Everything after this needs only the image's description, so the decoded
    // planes and the codec's buffers are released before the transforms and the
    // writing allocate theirs.
    avifImage description = *image;
    std::memset(description.yuvPlanes, 0, sizeof description.yuvPlanes);
    description.alphaPlane = nullptr;
    description.icc = AVIF_DATA_EMPTY;
    description.exif = AVIF_DATA_EMPTY;
    description.xmp = AVIF_DATA_EMPTY;
    PngImage png;
    png.hasAlpha = hasAlpha;
    if (image->icc.size > 0)
        png.icc.assign(image->icc.data, image->icc.data + image->icc.size);
    avifDecoderDestroy(decoder);

    avifRGBImage view;
    if (avifApplyTransforms(&view, &owned.rgb, &description) != AVIF_RESULT_OK)
        return TransformFailed;

    // The writer wants packed rows, without padding. A rotated or uncropped image
    // already has them; a cropped view narrower than its buffer is packed into a
    // buffer of its own.
    const std::size_t rowLength = std::size_t(view.width) * avifRGBImagePixelSize(&view);
    OwnedBuffer packed;
    png.pixels = view.pixels;
    if (view.rowBytes != rowLength) {
        packed.bytes = static_cast<std::uint8_t *>(allocateBytes(view.height, rowLength));
        if (!packed.bytes)
            return OutputBufferUnavailable;
        for (std::uint32_t y = 0; y < view.height; ++y)
            std::memcpy(packed.bytes + y * rowLength, view.pixels + std::size_t(y) * view.rowBytes, rowLength);
        png.pixels = packed.bytes;
    }
    png.width = view.width;
    png.height = view.height;
    png.rowBytes = rowLength;

    return writePng(argv[2], png) ? Written : WritingFailed;
}
