/*
 * Reads or rewrites the density a JPEG declares by working on its marker segments only.
 * headerSegments parses the application and comment segments after SOI and reports how many bytes
 * it consumed. density300 edits those segments in memory, writes them back behind a fresh SOI,
 * then streams the remaining size minus consumed bytes unchanged. density reads the same segments
 * and prefers a JFIF density with a unit over the EXIF resolution.
 */
#include "JPEGMetadata.h"

#include "EXIFMetadata.h"
#include "WebPTools.h"
#include "foundation/Errors.h"

#include <QIODevice>
#include <QtEndian>

namespace korvel::JPEGMetadata {

namespace {

[[noreturn]] void unreadable()
{
    throw KorvelError(QStringLiteral("结果图片无法读取"));
}

// One parsed segment; because data excludes the length bytes, the encoded length field is data
// size plus 2.
struct Segment
{
    quint8 marker = 0;
    QByteArray data; // without marker and length
};

// The segments from SOI up to (not including) the first one that is not an
// application or comment segment; that marker stays unread in the device.
QList<Segment> headerSegments(QIODevice &input, qint64 &consumed)
{
    const QByteArray soi = input.read(2);
    if (soi != QByteArray::fromHex("ffd8"))
        unreadable();
    consumed = 2;
    QList<Segment> segments;
    for (;;) {
        // Peeks rather than reads, so the first non-application marker stays in the device for the
        // copy that follows; four bytes cover the marker and its 16-bit length.
        const QByteArray marker = input.peek(4);
        if (marker.size() < 4 || quint8(marker[0]) != 0xFF)
            unreadable();
        const quint8 code = quint8(marker[1]);
        // APP0 to APP15 and COM are header segments; any other marker, such as a table or frame,
        // ends the list.
        const bool application = (code >= 0xE0 && code <= 0xEF) || code == 0xFE;
        if (!application)
            return segments;
        const qint64 length = qFromBigEndian<quint16>(marker.constData() + 2);
        // The length counts its own two bytes, so a value below 2 is malformed.
        if (length < 2)
            unreadable();
        input.skip(4);
        QByteArray data = input.read(length - 2);
        if (data.size() != length - 2)
            unreadable();
        // Marker, length field and data: a segment whose length reads 16 adds 18, so SOI plus that
        // segment gives consumed 20.
        consumed += 2 + length;
        segments.append({code, std::move(data)});
    }
}

QByteArray encodeSegment(quint8 marker, const QByteArray &data)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(0xFF);
    bytes[1] = char(marker);
    qToBigEndian(quint16(data.size() + 2), bytes.data() + 2);
    return bytes + data;
}

bool isJfif(const Segment &segment)
{
    // At least 12 data bytes guarantee offset 7 (unit) and offsets 8 to 11 (two 16-bit densities)
    // exist for the reader and writer below.
    return segment.marker == 0xE0 && segment.data.size() >= 12 && segment.data.startsWith(QByteArray("JFIF\0", 5));
}

bool isExif(const Segment &segment)
{
    return segment.marker == 0xE1 && segment.data.startsWith(QByteArray("Exif\0\0", 6));
}

void writeAll(QIODevice &output, const QByteArray &bytes)
{
    if (output.write(bytes) != bytes.size())
        throw KorvelError(QStringLiteral("无法写入 DPI 元数据"));
}

} // namespace

void density300(QIODevice &input, qint64 size, QIODevice &output)
{
    qint64 consumed = 0;
    QList<Segment> segments = headerSegments(input, consumed);
    bool exifSeen = false;
    for (Segment &segment : segments) {
        if (isJfif(segment)) {
            segment.data[7] = 1; // dots per inch
            qToBigEndian(quint16(300), segment.data.data() + 8);
            qToBigEndian(quint16(300), segment.data.data() + 10);
        } else if (isExif(segment) && !exifSeen) {
            exifSeen = true;
            try {
                segment.data = EXIFMetadata::density300(segment.data);
            } catch (const KorvelError &) {
                throw KorvelError(QStringLiteral("无法写入 DPI 元数据"));
            }
            // The rewritten block must still fit the 16-bit length field, which also counts its
            // own two bytes.
            if (segment.data.size() + 2 > 0xFFFF)
                throw KorvelError(QStringLiteral("无法写入 DPI 元数据"));
        }
    }
    if (!exifSeen) {
        // EXIF belongs right after SOI, or after a leading JFIF segment.
        const qsizetype at = !segments.isEmpty() && isJfif(segments.first()) ? 1 : 0;
        segments.insert(at, Segment{0xE1, WebPTools::exifDensity({300, 300})});
    }
    writeAll(output, QByteArray::fromHex("ffd8"));
    for (const Segment &segment : segments)
        writeAll(output, encodeSegment(segment.marker, segment.data));
    // The rest (tables, frame, scans) goes through unchanged, in blocks.
    qint64 left = size - consumed;
    while (left > 0) {
        const QByteArray block = input.read(std::min<qint64>(left, 1 << 20));
        // A device that ends before size bytes yields an empty block, which is reported as
        // unreadable so the loop cannot spin forever.
        if (block.isEmpty())
            unreadable();
        writeAll(output, block);
        left -= block.size();
    }
}

std::optional<ImageDensity> density(QIODevice &input)
{
    try {
        qint64 consumed = 0;
        const QList<Segment> segments = headerSegments(input, consumed);
        for (const Segment &segment : segments) {
            if (!isJfif(segment))
                continue;
            // Unit 1 is per inch and unit 2 per centimetre, scaled by 2.54: 118 per centimetre
            // gives 299.72. Unit 0 or a zero density falls through to the next JFIF or to EXIF.
            const quint8 unit = quint8(segment.data[7]);
            const double x = qFromBigEndian<quint16>(segment.data.constData() + 8);
            const double y = qFromBigEndian<quint16>(segment.data.constData() + 10);
            if (unit == 1 && x > 0 && y > 0)
                return ImageDensity{x, y};
            if (unit == 2 && x > 0 && y > 0)
                return ImageDensity{x * 2.54, y * 2.54};
        }
        // EXIF is consulted only when no JFIF segment gave a usable density.
        for (const Segment &segment : segments) {
            if (isExif(segment)) {
                if (const auto resolution = EXIFMetadata::resolution(segment.data))
                    return ImageDensity{resolution->first, resolution->second};
            }
        }
    } catch (const KorvelError &) {
    }
    // A stream that fails parsing, or declares nothing usable, yields no density rather than an
    // error.
    return std::nullopt;
}

} // namespace korvel::JPEGMetadata
