/*
 * Both functions step through rows stride bytes apart, four bytes per pixel, and rewrite the three
 * colour bytes with the inline helpers while leaving the alpha byte unchanged.
 */
#include "Unpremultiply.h"

namespace korvel::vellup {

void premultiplyRGBA(std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, std::size_t stride)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *p = pixels + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            const std::uint8_t a = p[3];
            // Premultiplying by 255 keeps every value, so these pixels are skipped.
            if (a == 255)
                continue;
            // For c 200 and a 128: t is 25600, and (25600 + 100 + 128) >> 8 gives 100.
            p[0] = premultipliedValue(p[0], a);
            p[1] = premultipliedValue(p[1], a);
            p[2] = premultipliedValue(p[2], a);
        }
    }
}

void unpremultiplyRGBA(std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, std::size_t stride)
{
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *p = pixels + y * stride;
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            const std::uint8_t a = p[3];
            // Alpha 0 would divide by zero in unpremultipliedValue.
            if (a == 0 || a == 255)
                continue;
            // With a 128, 100 becomes (25500 + 64) / 128, which is 199, so a round trip turns 200
            // into 199.
            p[0] = unpremultipliedValue(p[0], a);
            p[1] = unpremultipliedValue(p[1], a);
            p[2] = unpremultipliedValue(p[2], a);
        }
    }
}

} // namespace korvel::vellup
