// vellup INPUT OUTPUT.webp QUALITY
//
// Encodes the first image of INPUT as a lossy WebP file at QUALITY (0 to 100).
// The application learns the outcome only from the exit status (one per failing
// step) and the file written; nothing goes to the standard streams. A file
// output gets its name only once the encoding has succeeded (a symbolic link
// is written through, an existing file keeps its permissions); a device or a
// pipe given as output is written as it is, and a name that stands for one of
// the caller's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is
// written through that descriptor, whatever it leads to, appending when it
// appends.
//
// The application always hands over a PNG it has just written, which carries no
// colour description: such a file is read here with libpng alone, and the
// program stays as small as cwebp (it loads neither Qt nor its image plugins,
// which would cost more time and memory than encoding a small picture). Any
// other input, and a PNG that describes its colours, goes to vellup-general
// beside this program, by exec (same process, same status): it reads every
// format Qt reads and converts colours to sRGB.

#include "Encoder.h"
#include "PngReader.h"
#include "Quality.h"
#include "Streams.h"
#include "Unpremultiply.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace korvel::vellup;

namespace {

// Replaces this process with vellup-general from this program's folder, with
// the same arguments. Returns only when that fails.
void handOver(char **argv)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    std::string path(self, std::size_t(length));
    path = path.substr(0, path.rfind('/') + 1) + "vellup-general";
    // It looks the output name up itself, with the caller's streams.
    restoreStandardStreams();
    ::execv(path.c_str(), argv);
}

bool isPng(int fd)
{
    unsigned char head[8] = {};
    return ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Looked up while the standard streams are still the caller's: the name
    // may stand for one of them.
    std::optional<OutputTarget> output;
    if (argc == 4)
        output.emplace(argv[2]);
    silenceStandardStreams();
    if (argc != 4)
        return BadArguments;
    const std::optional<float> quality = parseQuality(argv[3]);
    if (!quality)
        return BadArguments;

    // The path is opened as the bytes it is, whatever the file name's encoding.
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Unreadable;
    Pixels pixels;
    PngRead read = PngRead::failed;
    if (isPng(fd)) {
        if (std::FILE *stream = ::fdopen(fd, "rb")) {
            read = readPlainPng(stream, kMaxSide, pixels);
            std::fclose(stream);
        } else {
            ::close(fd);
        }
    } else {
        ::close(fd);
    }
    if (read == PngRead::tooLarge)
        return SizeOutOfRange;
    if (read != PngRead::decoded) {
        handOver(argv);
        return Unreadable;
    }

    // Straight alpha, premultiplied and straight again: the pixels the encoder
    // sees are those of the image drawn into a premultiplied sRGB bitmap. An
    // opaque image comes out of that unchanged.
    if (pixels.alpha) {
        premultiplyRGBA(pixels.bytes.data(), std::uint32_t(pixels.width), std::uint32_t(pixels.height),
                        std::size_t(pixels.stride()));
        unpremultiplyRGBA(pixels.bytes.data(), std::uint32_t(pixels.width), std::uint32_t(pixels.height),
                          std::size_t(pixels.stride()));
    }
    return encodeToFile(pixels.bytes.data(), pixels.width, pixels.height, pixels.stride(), pixels.alpha, *quality,
                        *output, [&pixels] { std::vector<std::uint8_t>().swap(pixels.bytes); }); // frees the memory too
}
