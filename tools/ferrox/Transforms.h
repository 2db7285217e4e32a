#pragma once

#include <avif/avif.h>

#include <cstdint>

// The HEIF display transforms of a decoded image (clean aperture 'clap',
// rotation 'irot', mirror 'imir'), applied to its 8-bit RGB form. They work on
// avifRGBImage "views": an image whose pixel address may point into another
// image's buffer, with that buffer's row stride, owning nothing.
namespace korvel::ferrox {

// Applies image's transforms, in the order clean aperture, rotation, mirror, to
// rgb. On success view describes the result; rgb owns the buffer view points
// into (it is replaced by a new one when a rotation is applied) and must be
// freed with freePixels. Returns a libavif result code; on failure one line
// naming the failed transform goes to standard error.
avifResult avifApplyTransforms(avifRGBImage *view, avifRGBImage *rgb, const avifImage *image);

// Fills destination with a copy of source turned by rotation quarter turns
// anticlockwise (0 to 3), in a newly allocated packed buffer that the caller
// frees with freePixels. destination's pixels are null unless this succeeds.
avifResult avifRGBImageRotate(avifRGBImage *destination, const avifRGBImage *source, std::uint8_t rotation);

// Mirrors image in place: axis 0 exchanges top and bottom, axis 1 left and right.
avifResult avifRGBImageMirror(avifRGBImage *image, std::uint8_t mirror);

} // namespace korvel::ferrox
