#include "Encoder.h"

#include <webp/encode.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace korvel::vellup {

namespace {

// Above this many pixels the encoder runs in its low-memory mode. Its usual
// working memory (about 4.5 bytes a pixel) would set the program's peak, at
// 16,383 pixels a side over a gigabyte; the low-memory mode costs CPU time and
// makes files a few tenths of a percent larger, so smaller images (up to
// 8,000 × 8,000) are encoded exactly as cwebp encodes them.
constexpr std::int64_t kLowMemoryAbovePixels = 64'000'000;

// The encoded bytes go to a hidden file beside the output as they come; the
// output gets its name only once the encoding has succeeded, so a failure
// leaves no output file and the bytes are never held in memory as a whole.
struct StreamedOutput
{
    int fd = -1;
    bool failed = false;
    std::string temporary;

    static int write(const std::uint8_t *data, std::size_t size, const WebPPicture *picture)
    {
        auto *self = static_cast<StreamedOutput *>(picture->custom_ptr);
        while (size > 0 && !self->failed) {
            const ssize_t written = ::write(self->fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                self->failed = true;
                break;
            }
            data += written;
            size -= std::size_t(written);
        }
        return self->failed ? 0 : 1;
    }

    bool open(const std::string &output)
    {
        const std::size_t slash = output.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : output.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
        std::string pattern = folder + "." + name + ".XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        // mkstemp makes the file private; the output gets the usual mode.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        temporary = pattern;
        return true;
    }

    // Closes the file and gives it the output's name; false when anything failed.
    bool commit(const std::string &output)
    {
        const bool closed = ::close(std::exchange(fd, -1)) == 0;
        if (failed || !closed || ::rename(temporary.c_str(), output.c_str()) != 0) {
            discard();
            return false;
        }
        temporary.clear();
        return true;
    }

    void discard()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        temporary.clear();
    }

    ~StreamedOutput() { discard(); }
};

} // namespace

Status encodeToFile(const std::uint8_t *pixels, int width, int height, int stride, bool alpha, float quality,
                    const char *outputPath, const std::function<void()> &releaseInput)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality) || !WebPPictureInit(&picture))
        return EncodingFailed;
    config.low_memory = std::int64_t(width) * height > kLowMemoryAbovePixels ? 1 : 0;
    StreamedOutput output;
    if (!output.open(outputPath))
        return WritingFailed;
    picture.width = width;
    picture.height = height;
    picture.writer = StreamedOutput::write;
    picture.custom_ptr = &output;
    const bool imported = (alpha ? WebPPictureImportRGBA(&picture, pixels, stride)
                                 : WebPPictureImportRGB(&picture, pixels, stride)) != 0;
    releaseInput();
    const bool encoded = imported && WebPEncode(&config, &picture);
    const bool writeFailed = picture.error_code == VP8_ENC_ERROR_BAD_WRITE || output.failed;
    WebPPictureFree(&picture);
    if (!encoded) {
        output.discard();
        return writeFailed ? WritingFailed : EncodingFailed;
    }
    return output.commit(outputPath) ? Written : WritingFailed;
}

} // namespace korvel::vellup
