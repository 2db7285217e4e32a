/*
 * Carries out the crop, quarter-turn and mirror steps on 8-bit or 16-bit RGB(A) pixel buffers.
 * avifApplyTransforms runs them in order on a view: the crop only moves the view's pixel address
 * inside rgb's buffer and keeps rgb's stride. A rotation copies the view into a new packed buffer,
 * which then replaces rgb. A mirror swaps bytes in place inside whatever the view describes.
 */
#include "Transforms.h"

#include "Pixels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvel::ferrox {

namespace {

// Copies pixels in square tiles so that both the row-wise reads and the
// column-wise writes of a quarter turn stay within the cache.
constexpr std::uint32_t kTile = 64;

// Source pixel (x, y) goes to a destination row and column chosen by angle; the destination is h
// wide and w tall for angles 1 and 3. Example with w = 3, h = 2, angle 1: pixel (0, 0) lands in
// row 2, column 0, the bottom-left corner. Any angle other than 1 or 2 is handled as 3, which
// sends (0, 0) to row 0, column h - 1.
template <std::size_t PixelSize>
void rotatePixels(std::uint8_t *dst, std::size_t dstStride, const std::uint8_t *src, std::size_t srcStride,
                  std::uint32_t w, std::uint32_t h, std::uint8_t angle)
{
    // Edge tiles are cut short by the std::min bounds, so a side need not be a multiple of kTile.
    for (std::uint32_t ty = 0; ty < h; ty += kTile) {
        const std::uint32_t yEnd = std::min(h, ty + kTile);
        for (std::uint32_t tx = 0; tx < w; tx += kTile) {
            const std::uint32_t xEnd = std::min(w, tx + kTile);
            for (std::uint32_t y = ty; y < yEnd; ++y) {
                const std::uint8_t *row = src + y * srcStride;
                for (std::uint32_t x = tx; x < xEnd; ++x) {
                    std::size_t dstRow = 0;
                    std::size_t dstColumn = 0;
                    switch (angle) {
                    case 1:
                        dstRow = w - 1 - x;
                        dstColumn = y;
                        break;
                    case 2:
                        dstRow = h - 1 - y;
                        dstColumn = w - 1 - x;
                        break;
                    default:
                        dstRow = x;
                        dstColumn = h - 1 - y;
                        break;
                    }
                    std::memcpy(dst + dstRow * dstStride + dstColumn * PixelSize, row + x * PixelSize, PixelSize);
                }
            }
        }
    }
}

void rotatePixelsAnySize(std::uint8_t *dst, std::size_t dstStride, const std::uint8_t *src, std::size_t srcStride,
                         std::uint32_t w, std::uint32_t h, std::uint8_t angle, std::size_t pixelSize)
{
    // The four common pixel sizes get a template with a fixed-size memcpy. Any other size falls
    // back to an untiled loop that uses the same row and column mapping.
    switch (pixelSize) {
    case 3:
        return rotatePixels<3>(dst, dstStride, src, srcStride, w, h, angle);
    case 4:
        return rotatePixels<4>(dst, dstStride, src, srcStride, w, h, angle);
    case 6:
        return rotatePixels<6>(dst, dstStride, src, srcStride, w, h, angle);
    case 8:
        return rotatePixels<8>(dst, dstStride, src, srcStride, w, h, angle);
    default:
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::size_t dstRow = angle == 1 ? w - 1 - x : angle == 2 ? h - 1 - y : x;
                const std::size_t dstColumn = angle == 1 ? y : angle == 2 ? w - 1 - x : h - 1 - y;
                std::memcpy(dst + dstRow * dstStride + dstColumn * pixelSize, src + y * srcStride + x * pixelSize,
                            pixelSize);
            }
    }
}

} // namespace

avifResult avifRGBImageRotate(avifRGBImage *destination, const avifRGBImage *source, std::uint8_t rotation)
{
    if (!destination || !source)
        return AVIF_RESULT_INVALID_ARGUMENT;
    *destination = *source;
    destination->pixels = nullptr;
    destination->rowBytes = 0;
    if (rotation > 3 || !source->pixels)
        return AVIF_RESULT_INVALID_ARGUMENT;
    const std::size_t pixelSize = avifRGBImagePixelSize(source);
    // A stride shorter than one row of pixels would make the rows overlap, so it is rejected
    // before anything is allocated.
    if (std::uint64_t(source->width) * pixelSize > source->rowBytes)
        return AVIF_RESULT_INVALID_ARGUMENT;
    // Odd turns swap the sides before allocatePixels is called, so the new buffer matches the
    // turned image.
    if (rotation == 1 || rotation == 3)
        std::swap(destination->width, destination->height);
    const avifResult allocated = allocatePixels(destination);
    if (allocated != AVIF_RESULT_OK)
        return allocated;
    if (rotation == 0) {
        // A zero turn is a plain row-by-row copy that drops any padding or crop offset in source's
        // stride.
        for (std::uint32_t y = 0; y < source->height; ++y)
            std::memcpy(destination->pixels + std::size_t(y) * destination->rowBytes,
                        source->pixels + std::size_t(y) * source->rowBytes, destination->rowBytes);
        return AVIF_RESULT_OK;
    }
    rotatePixelsAnySize(destination->pixels, destination->rowBytes, source->pixels, source->rowBytes, source->width,
                        source->height, rotation, pixelSize);
    return AVIF_RESULT_OK;
}

avifResult avifRGBImageMirror(avifRGBImage *image, std::uint8_t mirror)
{
    if (!image || !image->pixels)
        return AVIF_RESULT_INVALID_ARGUMENT;
    const std::size_t pixelSize = avifRGBImagePixelSize(image);
    const std::size_t rowLength = std::size_t(image->width) * pixelSize;
    if (rowLength > image->rowBytes)
        return AVIF_RESULT_INVALID_ARGUMENT;
    const std::uint32_t w = image->width;
    const std::uint32_t h = image->height;
    if (mirror == 0) {
        // A height of 0 or 1 has no pair of rows to exchange, so it returns before allocating the
        // row buffer.
        if (h / 2 == 0)
            return AVIF_RESULT_OK;
        auto *buffer = static_cast<std::uint8_t *>(allocateBytes(1, rowLength));
        if (!buffer)
            return AVIF_RESULT_OUT_OF_MEMORY;
        for (std::uint32_t y = 0; y < h / 2; ++y) {
            std::uint8_t *top = image->pixels + std::size_t(y) * image->rowBytes;
            std::uint8_t *bottom = image->pixels + std::size_t(h - 1 - y) * image->rowBytes;
            std::memcpy(buffer, top, rowLength);
            std::memcpy(top, bottom, rowLength);
            std::memcpy(bottom, buffer, rowLength);
        }
        std::free(buffer);
        return AVIF_RESULT_OK;
    }
    if (mirror == 1) {
        // Eight bytes hold the largest fixed pixel size, 16-bit RGBA. Larger pixels are refused
        // rather than overflowing the buffer.
        std::uint8_t buffer[8];
        if (pixelSize > sizeof buffer)
            return AVIF_RESULT_INVALID_ARGUMENT;
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t *row = image->pixels + std::size_t(y) * image->rowBytes;
            // With an odd width the middle column stays where it is.
            for (std::uint32_t x = 0; x < w / 2; ++x) {
                std::uint8_t *left = row + std::size_t(x) * pixelSize;
                std::uint8_t *right = row + std::size_t(w - 1 - x) * pixelSize;
                std::memcpy(buffer, left, pixelSize);
                std::memcpy(left, right, pixelSize);
                std::memcpy(right, buffer, pixelSize);
            }
        }
        return AVIF_RESULT_OK;
    }
    return AVIF_RESULT_INVALID_ARGUMENT;
}

avifResult avifApplyTransforms(avifRGBImage *view, avifRGBImage *rgb, const avifImage *image)
{
    if (!view || !rgb || !image)
        return AVIF_RESULT_INVALID_ARGUMENT;
    *view = *rgb;

    if (image->transformFlags & AVIF_TRANSFORM_CLAP) {
        avifCropRect rect{};
        avifDiagnostics diagnostics{};
        // A box whose rectangle covers the whole image is valid and simply crops
        // nothing.
        const bool valid = avifCropRectConvertCleanApertureBox(&rect, &image->clap, image->width, image->height,
                                                               image->yuvFormat, &diagnostics) &&
                           rect.width > 0 && rect.height > 0 && std::uint64_t(rect.x) + rect.width <= rgb->width &&
                           std::uint64_t(rect.y) + rect.height <= rgb->height;
        if (!valid) {
            std::fputs("Invalid clean aperture box\n", stderr);
            return AVIF_RESULT_INVALID_ARGUMENT;
        }
        // Only the address and size change; the stride stays rgb->rowBytes, so rows of the view
        // skip the cropped-off columns.
        view->pixels = rgb->pixels + std::size_t(rect.y) * rgb->rowBytes +
                       std::size_t(rect.x) * avifRGBImagePixelSize(rgb);
        view->width = rect.width;
        view->height = rect.height;
    }

    if ((image->transformFlags & AVIF_TRANSFORM_IROT) && image->irot.angle != 0) {
        avifRGBImage rotated;
        const avifResult result = avifRGBImageRotate(&rotated, view, image->irot.angle);
        if (result != AVIF_RESULT_OK) {
            std::fputs("Failed to apply rotation\n", stderr);
            // Rotate nulls rotated's pixels before any of its failures, so this free is harmless
            // on every failure path.
            freePixels(&rotated);
            return result;
        }
        // The rotation has copied the cropped view, so the old buffer is no longer needed. Both
        // rgb and view now describe the packed turned image.
        freePixels(rgb);
        *rgb = rotated;
        *view = rotated;
    }

    if (image->transformFlags & AVIF_TRANSFORM_IMIR) {
        // Mirroring goes through view's stride, so it touches only the cropped or rotated region.
        // If it fails, rgb still owns the current buffer.
        const avifResult result = avifRGBImageMirror(view, image->imir.mode);
        if (result != AVIF_RESULT_OK) {
            std::fputs("Failed to apply mirror\n", stderr);
            return result;
        }
    }
    return AVIF_RESULT_OK;
}

} // namespace korvel::ferrox
