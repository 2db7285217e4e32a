/*
 * Allocates and frees libavif RGB pixel buffers through a calloc-style function pointer held in
 * one file-scope variable, so that a failed allocation comes back as an avifResult; callers must
 * release the buffers with free.
 */
#include "Pixels.h"

#include <cstdint>
#include <cstdlib>

namespace korvel::ferrox {

namespace {
PixelAllocator g_allocator = &std::calloc;
}

PixelAllocator setPixelAllocator(PixelAllocator allocator)
{
    const PixelAllocator previous = g_allocator;
    // Passing null restores calloc, so g_allocator is never null when called.
    g_allocator = allocator ? allocator : &std::calloc;
    return previous;
}

void *allocateBytes(std::size_t count, std::size_t size)
{
    return g_allocator(count, size);
}

avifResult allocatePixels(avifRGBImage *rgb)
{
    if (!rgb || rgb->width == 0 || rgb->height == 0)
        return AVIF_RESULT_INVALID_ARGUMENT;
    const std::uint64_t rowBytes = std::uint64_t(rgb->width) * avifRGBImagePixelSize(rgb);
    // The stride must fit the 32-bit rowBytes field, and height × stride must not overflow size_t
    // before the allocator multiplies them.
    if (rowBytes > UINT32_MAX || rowBytes > SIZE_MAX / rgb->height)
        return AVIF_RESULT_INVALID_ARGUMENT;
    void *pixels = allocateBytes(rgb->height, std::size_t(rowBytes));
    if (!pixels)
        return AVIF_RESULT_OUT_OF_MEMORY;
    rgb->pixels = static_cast<std::uint8_t *>(pixels);
    rgb->rowBytes = std::uint32_t(rowBytes);
    return AVIF_RESULT_OK;
}

void freePixels(avifRGBImage *rgb)
{
    if (!rgb)
        return;
    std::free(rgb->pixels);
    rgb->pixels = nullptr;
    rgb->rowBytes = 0;
}

} // namespace korvel::ferrox
