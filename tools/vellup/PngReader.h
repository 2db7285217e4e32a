#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace korvel::vellup {

// Packed 8-bit rows: RGB, or RGBA with straight alpha.
struct Pixels
{
    std::vector<std::uint8_t> bytes;
    int width = 0;
    int height = 0;
    bool alpha = false;
    int stride() const { return width * (alpha ? 4 : 3); }
};

enum class PngRead {
    decoded,   // `pixels` holds the image
    described, // the file describes its colours (iCCP, cHRM or gAMA): the general reader converts them
    tooLarge,  // a side is outside 1 ... maxSide
    failed,    // not a PNG libpng can read to the end
};

// Reads a PNG straight into 8-bit RGB or RGBA rows with libpng: the PNGs the
// application hands over carry no colour description and are sRGB as they
// are. Reads `file` from its current position.
PngRead readPlainPng(std::FILE *file, int maxSide, Pixels &pixels);

} // namespace korvel::vellup
