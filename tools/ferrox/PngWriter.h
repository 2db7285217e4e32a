#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvel::ferrox {

struct PngImage
{
    // height rows of width pixels, rowBytes apart: R, G, B, A (straight alpha)
    // when hasAlpha, else R, G, B.
    const std::uint8_t *pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t rowBytes = 0;
    bool hasAlpha = true;
    // The image's colour profile; empty for none.
    std::vector<std::uint8_t> icc;
};

// Whether libpng accepts icc as the profile of an RGB or RGBA PNG.
bool iccProfileUsable(const std::vector<std::uint8_t> &icc, bool hasAlpha);

// Writes image as a PNG file at path, tagged with its ICC profile when that is
// usable and as sRGB otherwise; no other metadata. Writes nothing to the standard
// streams. Returns false on any failure (the file may then be partly written).
bool writePng(const char *path, const PngImage &image);

} // namespace korvel::ferrox
