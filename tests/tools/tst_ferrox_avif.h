/*
 * Test helpers for building AVIF fixtures with libavif. AvifTransforms says which HEIF transform
 * boxes to attach, and testPicture makes a picture whose pixels are easy to tell apart.
 * encodeLosslessAvif turns a QImage, those transforms and an optional ICC profile into AVIF bytes.
 * Because the encoding is lossless, tests can compare decoded pixels exactly with a reference
 * computed in Qt.
 */
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <avif/avif.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace korvel::test {

// The HEIF transforms to store in an AVIF fixture.
struct AvifTransforms
{
    // libavif converts the rectangle into the box; a rectangle it cannot express makes
    // encodeLosslessAvif throw.
    std::optional<QRect> crop;   // stored as a clean-aperture box
    std::optional<std::uint8_t> rotation; // quarter turns anticlockwise
    std::optional<std::uint8_t> mirror;   // 0 top/bottom, 1 left/right
    // A raw clean-aperture box, for boxes no crop rectangle can describe.
    std::optional<std::array<std::uint32_t, 8>> rawCleanAperture;
};

// A w × h test picture in which every pixel differs from its neighbours;
// translucent gives it varying alpha.
inline QImage testPicture(int w, int h, bool translucent = false)
{
    // RGBA8888 puts R, G, B and A at bytes 4x+0 to 4x+3 of each scan line.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto *row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // Values wrap modulo 256 through the uint8_t cast. For example, pixel (1, 0) gets R 7,
            // G 1 and B 0x5a.
            row[4 * x + 0] = std::uint8_t(x * 7 + y * 3);
            row[4 * x + 1] = std::uint8_t(y * 11 + x);
            row[4 * x + 2] = std::uint8_t((x * y) ^ 0x5a);
            // Alpha ranges from 40 to 255, since the remainder runs from 0 to 215.
            row[4 * x + 3] = translucent ? std::uint8_t(40 + (x * 13 + y * 5) % 216) : 255;
        }
    }
    return image;
}

// Encodes image losslessly (identity matrix, 4:4:4, quantizer 0) as AVIF, so a
// decoder gives back exactly its pixels; with alpha when image has any.
// Throws on failure.
inline QByteArray encodeLosslessAvif(const QImage &source, const AvifTransforms &transforms = {},
                                     const QByteArray &iccProfile = {})
{
    // Any input format is normalised so that rgb.pixels and rowBytes below describe 8-bit RGBA.
    const QImage rgba = source.convertToFormat(QImage::Format_RGBA8888);
    // 4:4:4 with the identity matrix and full range stores the RGB values in the planes unchanged,
    // so neither chroma subsampling nor matrix rounding alters a pixel.
    avifImage *image = avifImageCreate(std::uint32_t(rgba.width()), std::uint32_t(rgba.height()), 8,
                                       AVIF_PIXEL_FORMAT_YUV444);
    image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_IDENTITY;
    image->yuvRange = AVIF_RANGE_FULL;

    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // The buffer belongs to rgba, which outlives the conversion that reads it.
    rgb.pixels = const_cast<std::uint8_t *>(rgba.constBits());
    rgb.rowBytes = std::uint32_t(rgba.bytesPerLine());
    // The image is destroyed before every throw, here and below, so failures do not leak it.
    if (avifImageRGBToYUV(image, &rgb) != AVIF_RESULT_OK) {
        avifImageDestroy(image);
        throw std::runtime_error("RGB to YUV failed");
    }

    if (transforms.crop) {
        const avifCropRect rect{std::uint32_t(transforms.crop->x()), std::uint32_t(transforms.crop->y()),
                                std::uint32_t(transforms.crop->width()), std::uint32_t(transforms.crop->height())};
        avifDiagnostics diagnostics{};
        // Returns false when the rectangle cannot be expressed for this image size and YUV format.
        if (!avifCleanApertureBoxConvertCropRect(&image->clap, &rect, image->width, image->height, image->yuvFormat,
                                                 &diagnostics)) {
            avifImageDestroy(image);
            throw std::runtime_error("crop rectangle has no clean-aperture box");
        }
        image->transformFlags |= AVIF_TRANSFORM_CLAP;
    }
    // Applied after the crop, so when both are set the raw values replace the converted ones.
    if (transforms.rawCleanAperture) {
        const auto &v = *transforms.rawCleanAperture;
        image->clap = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
        image->transformFlags |= AVIF_TRANSFORM_CLAP;
    }
    if (transforms.rotation) {
        image->irot.angle = *transforms.rotation;
        image->transformFlags |= AVIF_TRANSFORM_IROT;
    }
    if (transforms.mirror) {
        image->imir.mode = *transforms.mirror;
        image->transformFlags |= AVIF_TRANSFORM_IMIR;
    }
    if (!iccProfile.isEmpty())
        avifImageSetProfileICC(image, reinterpret_cast<const std::uint8_t *>(iccProfile.constData()),
                               std::size_t(iccProfile.size()));

    avifEncoder *encoder = avifEncoderCreate();
    encoder->speed = AVIF_SPEED_FASTEST;
    // Lossless quantizers for both the colour and the alpha planes.
    encoder->minQuantizer = encoder->maxQuantizer = AVIF_QUANTIZER_LOSSLESS;
    encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = AVIF_QUANTIZER_LOSSLESS;
    avifRWData output = AVIF_DATA_EMPTY;
    const avifResult result = avifEncoderWrite(encoder, image, &output);
    // The encoder and image are freed before the result is checked, so both the success and the
    // error path release them.
    avifEncoderDestroy(encoder);
    avifImageDestroy(image);
    if (result != AVIF_RESULT_OK)
        throw std::runtime_error(std::string("AVIF encoding failed: ") + avifResultToString(result));
    // The bytes are copied out before libavif's buffer is freed.
    QByteArray bytes(reinterpret_cast<const char *>(output.data), qsizetype(output.size));
    avifRWDataFree(&output);
    return bytes;
}

} // namespace korvel::test
