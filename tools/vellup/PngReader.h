#pragma once

#include <QImage>

#include <cstdio>

namespace korvel::vellup {

enum class PngRead {
    decoded,   // `image` holds the pixels: RGB888, or RGBA8888 (straight alpha) when the file has alpha
    described, // the file describes its colours (iCCP, cHRM or gAMA): the general reader converts them
    tooLarge,  // a side is outside 1 ... maxSide
    failed,    // not a PNG libpng can read to the end
};

// Reads a PNG straight into 8-bit RGB or RGBA rows with libpng: the PNGs the
// application hands over carry no colour description, are sRGB as they are,
// and go this way without the general reader's conversions to 32-bit pixels
// and back. Reads `file` from its current position.
PngRead readPlainPng(std::FILE *file, int maxSide, QImage &image);

} // namespace korvel::vellup
