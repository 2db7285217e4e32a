#include "ImageFiles.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::ImageFiles {

namespace {

using Verdict = Wholeness::Verdict;

// Reads a file at given offsets. A failed read is remembered, never taken
// for the file's end: a file that could not be read was not seen to be short.
class FileBytes
{
public:
    FileBytes(int fd, qint64 size) : m_fd(fd), m_size(size) {}

    qint64 size() const { return m_size; }
    int error() const { return m_error; }

    // Up to `length` bytes at `offset`; fewer only where the file ends (or
    // when a read failed: see error()).
    QByteArray at(qint64 offset, qint64 length)
    {
        QByteArray bytes;
        if (offset < 0 || offset >= m_size || length <= 0 || m_error)
            return bytes;
        bytes.resize(std::min(length, m_size - offset));
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(m_fd, bytes.data() + done, size_t(bytes.size() - done), offset + done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                m_error = errno;
                break;
            }
            if (got == 0)
                break;
            done += got;
        }
        bytes.truncate(done);
        return bytes;
    }

private:
    int m_fd;
    qint64 m_size;
    int m_error = 0;
};

// Reads a file from front to back through a buffer, for formats whose end
// can only be found by going through them (a JPEG's entropy-coded data).
class ByteStream
{
public:
    explicit ByteStream(FileBytes &file, qint64 offset) : m_file(file), m_offset(offset) {}

    // The next byte, or -1 at the end of the file (or after a failed read).
    int next()
    {
        if (m_index == m_block.size() && !refill())
            return -1;
        return static_cast<unsigned char>(m_block[m_index++]);
    }
    // Passes over `count` bytes; false when the file ends first.
    bool skip(qint64 count)
    {
        const qint64 buffered = m_block.size() - m_index;
        if (count <= buffered) {
            m_index += count;
            return true;
        }
        m_offset += m_block.size() + (count - buffered);
        m_block.clear();
        m_index = 0;
        return m_offset <= m_file.size();
    }
    // Passes over bytes up to the next 0xFF, which is read; false at the end.
    bool toNextFF()
    {
        for (;;) {
            const char *from = m_block.constData() + m_index;
            if (const void *found = std::memchr(from, 0xFF, size_t(m_block.size() - m_index))) {
                m_index += static_cast<const char *>(found) - from + 1;
                return true;
            }
            m_index = m_block.size();
            if (!refill())
                return false;
        }
    }

private:
    bool refill()
    {
        m_offset += m_block.size();
        m_block = m_file.at(m_offset, 256 * 1024);
        m_index = 0;
        return !m_block.isEmpty();
    }

    FileBytes &m_file;
    qint64 m_offset;
    QByteArray m_block;
    qsizetype m_index = 0;
};

bool isChunkLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A PNG ends with its IEND chunk: the chunks are walked by their lengths to
// it. What follows IEND (a trailer, padding) is not the image's.
Verdict png(FileBytes &file)
{
    static const QByteArray endCRC("\xae\x42\x60\x82", 4);
    qint64 offset = 8;
    for (;;) {
        const QByteArray header = file.at(offset, 8);
        if (header.size() < 8)
            return Verdict::cutShort;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        if (length > 0x7fffffffu || !std::all_of(header.begin() + 4, header.end(), isChunkLetter))
            return Verdict::cutShort;
        if (header.sliced(4) == "IEND")
            return length == 0 && file.at(offset + 8, 4) == endCRC ? Verdict::whole : Verdict::cutShort;
        offset += 12 + qint64(length);
        if (offset > file.size())
            return Verdict::cutShort;
    }
}

// A JPEG ends with its EOI marker (FF D9): marker segments are passed over
// by their lengths (an embedded thumbnail carries an EOI of its own), and
// entropy-coded data up to the next marker that is not a stuffed byte or a
// restart. Stray bytes between segments are passed over as decoders do.
Verdict jpeg(FileBytes &file)
{
    ByteStream stream(file, 2);
    for (;;) {
        if (!stream.toNextFF())
            return Verdict::cutShort;
        int marker = stream.next();
        while (marker == 0xFF)
            marker = stream.next();
        if (marker < 0)
            return Verdict::cutShort;
        if (marker == 0xD9)
            return Verdict::whole;
        // Stuffed bytes and restarts belong to the scan; 01 stands alone.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const int high = stream.next();
        const int low = stream.next();
        if (low < 0)
            return Verdict::cutShort;
        const int length = (high << 8) | low;
        // After a scan's header (SOS) its entropy-coded data follows, which
        // the look for the next FF passes over all the same.
        if (length < 2 || !stream.skip(length - 2))
            return Verdict::cutShort;
    }
}

// A WebP is a RIFF file of the size its header gives, made of chunks; its
// last page is never all zeros, which is what a power cut leaves of a file
// whose size reached the disk but whose data did not.
Verdict webp(FileBytes &file, const QByteArray &head)
{
    const qint64 end = qint64(qFromLittleEndian<quint32>(head.constData() + 4)) + 8;
    if (file.size() < end)
        return Verdict::cutShort;
    qint64 offset = 12;
    while (offset < end) {
        const QByteArray header = file.at(offset, 8);
        if (header.size() < 8)
            return Verdict::cutShort;
        const bool named = std::all_of(header.begin(), header.begin() + 4,
                                       [](char c) { return c >= 0x20 && c < 0x7f; });
        if (!named)
            return Verdict::cutShort;
        const qint64 length = qFromLittleEndian<quint32>(header.constData() + 4);
        offset += 8 + length + (length & 1);
        // Some writers leave out the last chunk's padding byte.
        if (offset > end && !(offset == end + 1 && (length & 1)))
            return Verdict::cutShort;
    }
    const qint64 page = std::min<qint64>(end - 12, 4096);
    const QByteArray last = file.at(end - page, page);
    if (last.size() == page && page > 0 && last.count('\0') == page)
        return Verdict::cutShort;
    return Verdict::whole;
}

} // namespace

Wholeness looksWhole(const QString &path)
{
    // O_NONBLOCK: a FIFO put where a file belongs must not hang the look.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return {error == ENOENT || error == ENOTDIR ? Verdict::missing : Verdict::unreadable, error};
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return {Verdict::unreadable, errno};
    if (!S_ISREG(info.st_mode))
        return {Verdict::missing, 0};
    if (info.st_size <= 0)
        return {Verdict::cutShort, 0};

    FileBytes file(fd, info.st_size);
    const QByteArray head = file.at(0, 16);
    Verdict verdict = Verdict::whole;
    if (head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)))
        verdict = png(file);
    else if (head.startsWith(QByteArray::fromHex("ffd8ff")))
        verdict = jpeg(file);
    else if (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP")
        verdict = webp(file, head);
    else if (!head.isEmpty() && head.count('\0') == head.size())
        verdict = Verdict::cutShort;
    // A read that failed saw nothing: no verdict can stand on it.
    if (file.error())
        return {Verdict::unreadable, file.error()};
    return {verdict, 0};
}

} // namespace korvel::ImageFiles
