/*
 * Wraps a file descriptor as the encoder's sink. write passes each piece to accept, which runs the
 * PNG or JPEG header filter until the first image-data unit and then copies bytes straight to the
 * file through emit. The filters hold incomplete units in m_held, while m_signatureDone and
 * m_passAll record how far the header walk has got. m_failed latches the first error so that
 * finish can report it after closing the descriptor.
 */
#include "EncoderTarget.h"

#include "PNGMetadata.h"
#include "foundation/Errors.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace korvel {

EncoderTarget::EncoderTarget(const QString &path, Kind kind, std::optional<ImageDensity> density)
    : m_kind(kind), m_density(density)
{
    // O_EXCL makes creation fail on an existing file, so nothing is overwritten; the process umask
    // narrows the mode.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_fd < 0)
        throw KorvelError(QStringLiteral("无法写入结果目录"));
}

EncoderTarget::~EncoderTarget()
{
    // This runs only when finish was not called, because finish sets m_fd to -1.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EncoderTarget::finish()
{
    if (!m_passAll && !m_held.isEmpty())
        m_failed = true; // the encoder ended inside the header
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0)
        m_failed = true;
    return !m_failed;
}

bool EncoderTarget::write(const char *data, qint64 length)
{
    // Once a write has failed, later pieces are not even filtered.
    if (m_failed || !accept(data, length))
        m_failed = true;
    return !m_failed;
}

bool EncoderTarget::emit(const char *data, qint64 length)
{
    while (length > 0) {
        // A short write leaves the rest for the next turn of the loop; an interrupted call is
        // retried.
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= written;
    }
    return true;
}

bool EncoderTarget::accept(const char *data, qint64 length)
{
    if (m_passAll)
        return emit(data, length);
    return m_kind == Kind::png ? filterPng(data, length) : filterJpeg(data, length);
}

// Walks the chunks before the image data, each held until it is whole: pHYs
// chunks are dropped and ours follows IHDR; from the first IDAT on, bytes go
// straight through.
bool EncoderTarget::filterPng(const char *data, qint64 length)
{
    m_held.append(data, length);
    for (;;) {
        if (!m_signatureDone) {
            if (m_held.size() < 8)
                return true;
            if (!emit(m_held.constData(), 8))
                return false;
            m_held.remove(0, 8);
            m_signatureDone = true;
            continue;
        }
        if (m_held.size() < 8)
            return true;
        // A chunk is a four-byte big-endian length, a four-byte type, the data and a four-byte
        // CRC, 12 + length bytes in all; an IHDR with length 13 needs 25 held bytes.
        const qint64 chunkLength = qFromBigEndian<quint32>(m_held.constData());
        const QByteArray type = m_held.mid(4, 4);
        // IDAT is recognised from its first 8 bytes alone; the chunk need not be whole.
        if (type == "IDAT") {
            m_passAll = true;
            const QByteArray rest = std::exchange(m_held, QByteArray());
            return emit(rest.constData(), rest.size());
        }
        if (m_held.size() < 12 + chunkLength)
            return true;
        if (type != "pHYs") {
            if (!emit(m_held.constData(), 12 + chunkLength))
                return false;
            if (type == "IHDR" && m_density) {
                const QByteArray phys = PNGMetadata::physChunk(m_density->x, m_density->y);
                if (!emit(phys.constData(), phys.size()))
                    return false;
            }
        }
        m_held.remove(0, 12 + chunkLength);
    }
}

// The encoder's JFIF segment and the EXIF block it writes for its own default
// resolution are dropped; our JFIF segment, with our density (dots per inch) or
// "no density" (unit 0, aspect 1:1), follows SOI. Other application segments
// (the colour profile) stay. From the first other marker on, bytes go straight
// through.
bool EncoderTarget::filterJpeg(const char *data, qint64 length)
{
    m_held.append(data, length);
    if (!m_signatureDone) {
        if (m_held.size() < 2)
            return true;
        if (!m_held.startsWith(QByteArray::fromHex("ffd8")))
            return false;
        quint16 x = 1;
        quint16 y = 1;
        char unit = 0;
        if (m_density) {
            unit = 1;
            // Rounded and clamped to the 16-bit field: 299.6 becomes 300, and 0 becomes 1.
            x = static_cast<quint16>(std::clamp(std::round(m_density->x), 1.0, 65535.0));
            y = static_cast<quint16>(std::clamp(std::round(m_density->y), 1.0, 65535.0));
        }
        QByteArray jfif = QByteArray::fromHex("ffd8ffe000104a46494600010100000000000000");
        // Byte 13 takes the unit, and bytes 14 and 16 take the big-endian horizontal and vertical
        // densities.
        jfif[13] = unit;
        qToBigEndian(x, jfif.data() + 14);
        qToBigEndian(y, jfif.data() + 16);
        if (!emit(jfif.constData(), jfif.size()))
            return false;
        // The template starts with the same two bytes as the checked SOI, so the held SOI is
        // dropped rather than written twice.
        m_held.remove(0, 2);
        m_signatureDone = true;
    }
    for (;;) {
        // Four bytes give the marker and the segment's length field.
        if (m_held.size() < 4)
            return true;
        if (quint8(m_held[0]) != 0xFF)
            return false;
        const quint8 code = quint8(m_held[1]);
        // Only application segments (E0 to EF) and comment segments (FE) are walked; any other
        // marker ends the header filtering.
        if (!((code >= 0xE0 && code <= 0xEF) || code == 0xFE)) {
            m_passAll = true;
            const QByteArray rest = std::exchange(m_held, QByteArray());
            return emit(rest.constData(), rest.size());
        }
        // The length field counts its own two bytes but not the marker's, hence the 2 added.
        const qint64 segment = 2 + qFromBigEndian<quint16>(m_held.constData() + 2);
        if (m_held.size() < segment)
            return true;
        const bool jfif = code == 0xE0 && m_held.mid(4, 5) == QByteArray("JFIF\0", 5);
        const bool exif = code == 0xE1 && m_held.mid(4, 6) == QByteArray("Exif\0\0", 6);
        if (!jfif && !exif && !emit(m_held.constData(), segment))
            return false;
        m_held.remove(0, segment);
    }
}

} // namespace korvel
