#pragma once

#include <cstdint>
#include <functional>

namespace korvel::vellup {

// The program's exit statuses, one per failing step.
enum Status {
    Written = 0,
    BadArguments = 2,
    Unreadable = 3,
    SizeOutOfRange = 4,
    BitmapUnavailable = 5,
    EncodingFailed = 6,
    WritingFailed = 7,
};

// WebP's largest side.
inline constexpr int kMaxSide = 16383;

// Encodes packed 8-bit RGB (or straight RGBA) rows as lossy WebP at `quality`
// and writes them to `outputPath`: WebPEncodeRGB(A) in its steps, with three
// changes: `releaseInput` is called as soon as the encoder holds its own copy
// of the pixels, the encoded bytes stream to a hidden file beside the output
// (a regular file or a new name, a symbolic link followed to its target) that
// gets the output's name only on success, and very large images are encoded
// in the low-memory mode. Any other output (a device, a pipe) is written
// directly. Returns Written, EncodingFailed or WritingFailed.
Status encodeToFile(const std::uint8_t *pixels, int width, int height, int stride, bool alpha, float quality,
                    const char *outputPath, const std::function<void()> &releaseInput);

} // namespace korvel::vellup
