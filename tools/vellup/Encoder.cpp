#include "Encoder.h"

#include <webp/encode.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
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

// Where the symbolic link `path` points (a relative target taken from the
// link's folder); nothing when `path` is not a link. A link in /proc that
// stands for a descriptor reads as the name of the file it holds open.
std::optional<std::string> linkTarget(const std::string &path)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return std::nullopt;
    std::string target(std::size_t(PATH_MAX), '\0');
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || std::size_t(length) >= target.size())
        return std::nullopt;
    target.resize(std::size_t(length));
    if (target.front() != '/') {
        const std::size_t slash = path.rfind('/');
        target = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
    return target;
}

// The number N when `path` is an entry of this process's own descriptor
// folder, however it is reached (/dev/fd/N, /proc/self/fd/N,
// /proc/thread-self/fd/N, /proc/<our pid>/fd/N); -1 otherwise. Only the
// folder is resolved, so the answer holds whether or not N is open.
int descriptorNamed(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
    // The kernel's own spelling: decimal, no sign, no leading zero.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos
        || (number.size() > 1 && number.front() == '0'))
        return -1;
    std::string folder = ".";
    if (slash == 0)
        folder = "/";
    else if (slash != std::string::npos)
        folder = path.substr(0, slash);
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real))
        return -1;
    for (const char *own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
        char ownReal[PATH_MAX];
        if (::realpath(own, ownReal) && std::strcmp(real, ownReal) == 0)
            return std::atoi(number.c_str());
    }
    return -1;
}

// Where the encoded bytes go, decided before anything is written.
//
// A regular file, or a name where nothing is yet, is replaced atomically: the
// bytes stream to a hidden file beside it that gets its name only once the
// encoding has succeeded, so a failure leaves no output file (or the old one
// untouched) and the bytes are never held in memory as a whole. A symbolic
// link is followed to the file it ends at, so the link stays and its target
// is written; an existing file keeps its permissions (and its owner, where
// the process may give it). Anything else the name may stand for (a device
// such as /dev/null or /dev/full, a pipe) is opened and written as it is:
// replacing it by a regular file would both destroy it and report a success
// for bytes that never went where they were sent. A name that stands for one
// of the caller's descriptors is written through that descriptor, even when
// it leads to a regular file: a replacement would drop what the caller
// appends to and leave the caller's descriptor on the old, emptied file.
struct StreamedOutput
{
    int fd = -1;
    bool failed = false;
    std::string temporary; // the hidden replacement, while it has no name
    std::string target;    // the name it gets

    static int write(const std::uint8_t *data, std::size_t size, const WebPPicture *picture)
    {
        auto *self = static_cast<StreamedOutput *>(picture->custom_ptr);
        while (size > 0 && !self->failed) {
            const ssize_t written = ::write(self->fd, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // A caller's descriptor may be non-blocking (a pipe its reader
                // set so): wait until there is room.
                pollfd room{self->fd, POLLOUT, 0};
                ::poll(&room, 1, -1);
                continue;
            }
            if (written <= 0) {
                self->failed = true;
                break;
            }
            data += written;
            size -= std::size_t(written);
        }
        return self->failed ? 0 : 1;
    }

    // Writes straight into what the output name led to when it was looked
    // up, reopened through the descriptor kept from then ("wb": a file is
    // emptied first).
    bool openFound(const OutputTarget &output)
    {
        const std::string reopen = "/proc/self/fd/" + std::to_string(output.found);
        fd = ::open(reopen.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
        return fd >= 0;
    }

    bool open(const OutputTarget &output)
    {
        if (output.namesDescriptor) {
            // The caller's own descriptor: it alone says where the bytes go
            // and whether they replace or follow what is there.
            fd = output.descriptor < 0 ? -1 : ::fcntl(output.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            return fd >= 0;
        }
        const std::string &path = output.resolved;
        const struct stat &existing = output.info;
        const bool exists = output.found >= 0;
        if (exists) {
            // A device or a pipe is written as it is: replacing it by a regular
            // file would both destroy it and report a success for bytes that
            // never went where they were sent. So is a file that its name does
            // not lead to (one another process holds open under a name since
            // removed or replaced, named by its /proc/<pid>/fd/N): only that
            // descriptor reaches it.
            struct stat named;
            const bool reachedByName = ::stat(path.c_str(), &named) == 0 && named.st_dev == existing.st_dev
                && named.st_ino == existing.st_ino;
            if (!S_ISREG(existing.st_mode) || !reachedByName)
                return openFound(output);
        } else if (output.lookupError != ENOENT) {
            // A folder on the way that is not one, or cannot be searched:
            // opening the name itself reports it.
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            return fd >= 0;
        }

        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string pattern = folder + "." + name + ".XXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        temporary = pattern;
        target = path;
        if (exists) {
            // The owner first: giving a file away clears its set-id bits.
            if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
                && ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
                // Not ours to give: the replacement stays the writer's.
            }
            ::fchmod(fd, existing.st_mode & 07777);
        } else {
            // mkstemp makes the file private; a new output gets the usual mode.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
        }
        return true;
    }

    // Closes the file and, when it is a replacement, gives it its name; false
    // when anything failed.
    bool commit()
    {
        const bool closed = ::close(std::exchange(fd, -1)) == 0;
        if (failed || !closed || (!temporary.empty() && ::rename(temporary.c_str(), target.c_str()) != 0)) {
            discard();
            return false;
        }
        temporary.clear();
        return true;
    }

    // Closes the file and removes a replacement that never got its name; what
    // went to a file written directly stays.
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

OutputTarget::OutputTarget(const char *name)
{
    // The chain of symbolic links is followed by hand so that each step can
    // be asked whether it stands for a descriptor (/dev/stdout leads to
    // /proc/self/fd/1, a link of the user's may lead to /dev/stdout). Gives up
    // after as many links as the system follows.
    std::string path = name;
    for (int links = 0; links <= 40; ++links) {
        if (const int number = descriptorNamed(path); number >= 0) {
            namesDescriptor = true;
            descriptor = ::fcntl(number, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (descriptor < 0)
                lookupError = errno;
            return;
        }
        std::optional<std::string> target = links < 40 ? linkTarget(path) : std::nullopt;
        if (!target)
            break;
        path = std::move(*target);
    }
    resolved = std::move(path);
    found = ::open(name, O_PATH | O_CLOEXEC);
    if (found < 0 || ::fstat(found, &info) != 0) {
        lookupError = errno;
        if (found >= 0)
            ::close(std::exchange(found, -1));
    }
}

OutputTarget::~OutputTarget()
{
    if (found >= 0)
        ::close(found);
    if (descriptor >= 0)
        ::close(descriptor);
}

Status encodeToFile(const std::uint8_t *pixels, int width, int height, int stride, bool alpha, float quality,
                    const OutputTarget &outputTarget, const std::function<void()> &releaseInput)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality) || !WebPPictureInit(&picture))
        return EncodingFailed;
    config.low_memory = std::int64_t(width) * height > kLowMemoryAbovePixels ? 1 : 0;
    StreamedOutput output;
    if (!output.open(outputTarget))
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
    return output.commit() ? Written : WritingFailed;
}

} // namespace korvel::vellup
