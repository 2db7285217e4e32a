#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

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

// What the output name leads to, looked up before the program points its own
// standard streams elsewhere: a name such as /dev/stdout, /dev/fd/N or
// /proc/self/fd/N stands for one of the caller's descriptors, and would name
// /dev/null once the streams are silenced. Such a name is written through a
// copy of that descriptor, whatever it leads to (a pipe, a device, a regular
// file, one removed since): at its offset, appending when it appends, never
// emptied or replaced, so the caller finds the bytes where its descriptor
// points. Nothing is created or opened for writing here, so a run that fails
// earlier leaves the output untouched.
struct OutputTarget
{
    explicit OutputTarget(const char *name);
    ~OutputTarget();
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    bool namesDescriptor = false; // the name stands for one of the caller's descriptors
    int descriptor = -1;          // then a copy of it, -1 when the caller has no such descriptor
    std::string resolved;         // otherwise the name with its chain of symbolic links followed
    int found = -1;               // an O_PATH descriptor of what is there, -1 when nothing is
    int lookupError = 0;          // why nothing was found
    struct stat info = {};        // what is there
};

// Encodes packed 8-bit RGB (or straight RGBA) rows as lossy WebP at `quality`
// and writes them to `output`: WebPEncodeRGB(A) in its steps, with three
// changes: `releaseInput` is called as soon as the encoder holds its own copy
// of the pixels, the encoded bytes stream to a hidden file beside the output
// (a regular file or a new name, a symbolic link followed to its target) that
// gets the output's name only on success, and very large images are encoded
// in the low-memory mode. Any other output (a caller's descriptor, a device, a
// pipe, a file reached only through another process's descriptor) is written
// directly. Returns Written, EncodingFailed or WritingFailed.
Status encodeToFile(const std::uint8_t *pixels, int width, int height, int stride, bool alpha, float quality,
                    const OutputTarget &output, const std::function<void()> &releaseInput);

} // namespace korvel::vellup
