#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::vellup {

// Turns one premultiplied colour value into straight colour for alpha 1 to 254:
// (c × 255 + a / 2) / a, limited to 255.
inline std::uint8_t unpremultipliedValue(std::uint8_t c, std::uint8_t a)
{
    const unsigned value = (unsigned(c) * 255u + a / 2u) / a;
    return value > 255u ? 255u : std::uint8_t(value);
}

// Premultiplies one colour value by alpha with the rounding of drawing into a
// premultiplied bitmap: (t + t / 256 + 128) / 256 with t = c × a.
inline std::uint8_t premultipliedValue(std::uint8_t c, std::uint8_t a)
{
    const unsigned t = unsigned(c) * a;
    return std::uint8_t((t + (t >> 8) + 0x80u) >> 8);
}

// Premultiplies height rows of width straight RGBA pixels in place; alpha 255
// leaves a pixel as it is, alpha 0 clears its colour.
void premultiplyRGBA(std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, std::size_t stride);

// Un-premultiplies height rows of width RGBA pixels, stride bytes apart, in
// place. Pixels with alpha 0 or 255 are left as they are.
void unpremultiplyRGBA(std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, std::size_t stride);

} // namespace korvel::vellup
