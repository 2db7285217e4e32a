#pragma once

#include <avif/avif.h>

#include <cstddef>

namespace korvel::ferrox {

// Pixel buffers are allocated here rather than with avifRGBImageAllocatePixels,
// which aborts the process when memory runs out; a failed allocation must become
// an exit status instead.
using PixelAllocator = void *(*)(std::size_t count, std::size_t size);

// The allocator used for every pixel and row buffer (calloc unless replaced, e.g.
// by a test that needs an allocation to fail). Returns the previous one.
PixelAllocator setPixelAllocator(PixelAllocator allocator);
void *allocateBytes(std::size_t count, std::size_t size);

// Allocates zero-filled pixels for rgb's width, height, depth and format and sets
// its row stride. AVIF_RESULT_INVALID_ARGUMENT when the size does not fit,
// AVIF_RESULT_OUT_OF_MEMORY when the allocation fails; rgb is untouched then.
avifResult allocatePixels(avifRGBImage *rgb);
// Frees pixels from allocatePixels and clears the pointer and stride.
void freePixels(avifRGBImage *rgb);

} // namespace korvel::ferrox
