/*
 * Parses IFD0 of a TIFF block, with or without the EXIF prefix, through TiffReader, which takes
 * the byte order from the first two bytes and reads bounds-checked unsigned numbers. density300
 * copies the block unchanged, appends a rewritten IFD0 and points the header's offset at it.
 * orientation and resolution only read, and catch the KorvelError that every failed check throws
 * so they can answer a default.
 */
#include "EXIFMetadata.h"

#include "foundation/Errors.h"

#include <map>

namespace korvel::EXIFMetadata {

namespace {

const QByteArray exifPrefix("Exif\0\0", 6);

[[noreturn]] void invalid()
{
    throw KorvelError(QStringLiteral("EXIF 数据无效"));
}

// A TIFF block in one byte order. Every read is bounds-checked in signed 64-bit
// arithmetic, so hostile offsets near 2^32 cannot wrap around.
class TiffReader
{
public:
    explicit TiffReader(QByteArrayView data) : m_data(data)
    {
        if (m_data.size() < 8)
            invalid();
        if (m_data.startsWith("II"))
            m_littleEndian = true;
        else if (m_data.startsWith("MM"))
            m_littleEndian = false;
        else
            invalid();
    }

    qint64 size() const { return m_data.size(); }
    bool littleEndian() const { return m_littleEndian; }

    quint32 number(qint64 offset, int width) const
    {
        // Written as offset > size - width so that the check itself cannot overflow; callers pass
        // widths of 2 or 4 only.
        if (offset < 0 || width < 0 || offset > size() - width)
            invalid();
        quint32 value = 0;
        for (int i = 0; i < width; ++i) {
            // The value is always built most significant byte first: for little endian, bytes 2A
            // 00 at width 2 read offset + 1 first, giving 0x002A = 42.
            const auto byte = static_cast<quint8>(m_data[offset + (m_littleEndian ? width - 1 - i : i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    QByteArray encoded(quint32 value, int width) const
    {
        QByteArray bytes(width, '\0');
        for (int i = 0; i < width; ++i) {
            const auto byte = static_cast<char>((value >> (8 * i)) & 0xFF);
            bytes[m_littleEndian ? i : width - 1 - i] = byte;
        }
        return bytes;
    }

private:
    QByteArrayView m_data;
    bool m_littleEndian = true;
};

constexpr quint32 tagXResolution = 282;
constexpr quint32 tagYResolution = 283;
constexpr quint32 tagResolutionUnit = 296;
constexpr quint32 tagOrientation = 274;

} // namespace

QByteArray density300(const QByteArray &block)
{
    const bool prefixed = block.startsWith(exifPrefix);
    const QByteArrayView data = prefixed ? QByteArrayView(block).sliced(exifPrefix.size()) : QByteArrayView(block);
    const TiffReader tiff(data);
    const qint64 length = tiff.size();

    // The header's IFD0 offset sits at byte 4, and the two-byte entry count sits at that offset.
    const qint64 ifd0 = tiff.number(4, 4);
    const qint64 count = tiff.number(ifd0, 2);
    // Integer division truncates towards zero, also for a negative room.
    if ((length - ifd0 - 6) / 12 < count)
        invalid();

    std::map<quint32, QByteArrayView> kept; // ordered by tag; a later duplicate wins
    for (qint64 i = 0; i < count; ++i) {
        const qint64 entry = ifd0 + 2 + 12 * i;
        const quint32 tag = tiff.number(entry, 2);
        if (tag == tagXResolution || tag == tagYResolution || tag == tagResolutionUnit)
            continue;
        tiff.number(entry, 4); // the entry lies inside the data
        // Each entry is kept whole (tag, type, count, value field), so any offset it holds into
        // the old data stays valid.
        kept[tag] = data.sliced(entry, 12);
    }
    const quint32 nextIFD = tiff.number(ifd0 + 2 + 12 * count, 4);

    const qint64 entries = static_cast<qint64>(kept.size()) + 3;
    // The new directory starts on an even offset; odd-length data gets one pad byte.
    const qint64 directory = length + (length % 2);
    // Offset of the two rationals written after the directory: length 101 with 5 kept entries
    // gives directory 102, entries 8 and values 102 + 2 + 96 + 4 = 204, so XResolution's value
    // sits at 204 and YResolution's at 212.
    const qint64 values = directory + 2 + 12 * entries + 4;
    // The entry count is 16 bits and offsets are 32 bits: a block that cannot
    // hold the new directory is refused rather than written with wrapped numbers.
    if (entries > 0xFFFF || values + 16 > 0xFFFFFFFFLL)
        invalid();

    std::map<quint32, QByteArray> all;
    for (const auto &[tag, bytes] : kept)
        all[tag] = bytes.toByteArray();
    // Type 5 with count 1; its value field holds the rational's offset, counted from the TIFF
    // header as every other offset is.
    all[tagXResolution] = tiff.encoded(tagXResolution, 2) + tiff.encoded(5, 2) + tiff.encoded(1, 4)
        + tiff.encoded(static_cast<quint32>(values), 4);
    all[tagYResolution] = tiff.encoded(tagYResolution, 2) + tiff.encoded(5, 2) + tiff.encoded(1, 4)
        + tiff.encoded(static_cast<quint32>(values + 8), 4);
    // Type 3, with the value 2 in the first two bytes of the value field and two zero bytes after
    // it.
    all[tagResolutionUnit] = tiff.encoded(tagResolutionUnit, 2) + tiff.encoded(3, 2) + tiff.encoded(1, 4)
        + tiff.encoded(2, 2) + QByteArray(2, '\0');

    QByteArray output;
    output.reserve((prefixed ? exifPrefix.size() : 0) + values + 16);
    if (prefixed)
        output += exifPrefix;
    const qint64 start = output.size();
    output += data.toByteArray();
    if (length % 2)
        output += '\0';
    // Points IFD0 at the new directory; the old directory stays in the data but is no longer
    // referenced.
    output.replace(start + 4, 4, tiff.encoded(static_cast<quint32>(directory), 4));
    output += tiff.encoded(static_cast<quint32>(entries), 2);
    // The map writes the entries in ascending tag order, the three new ones placed among the kept.
    for (const auto &[tag, bytes] : all)
        output += bytes;
    output += tiff.encoded(nextIFD, 4);
    // The numerator and denominator of XResolution, then those of YResolution, landing at values
    // and values + 8.
    for (quint32 number : {300u, 1u, 300u, 1u})
        output += tiff.encoded(number, 4);
    return output;
}

int orientation(const QByteArray &block)
{
    try {
        const bool prefixed = block.startsWith(exifPrefix);
        const QByteArrayView data = prefixed ? QByteArrayView(block).sliced(exifPrefix.size()) : QByteArrayView(block);
        const TiffReader tiff(data);
        const qint64 ifd0 = tiff.number(4, 4);
        const qint64 count = tiff.number(ifd0, 2);
        // A repeated tag counts by its last entry, as the rewrite keeps it.
        int found = 1;
        for (qint64 i = 0; i < count; ++i) {
            const qint64 entry = ifd0 + 2 + 12 * i;
            if (tiff.number(entry, 2) != tagOrientation)
                continue;
            // A SHORT in the first two bytes of the value field.
            const quint32 value = tiff.number(entry + 2, 2) == 3 ? tiff.number(entry + 8, 2) : 0;
            // An entry of another type reads as 0 and, like any value outside 1 to 8, resets the
            // result to 1.
            found = value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
        return found;
    } catch (const KorvelError &) {
    }
    return 1;
}

std::optional<std::pair<double, double>> resolution(const QByteArray &block)
{
    try {
        const bool prefixed = block.startsWith(exifPrefix);
        const QByteArrayView data = prefixed ? QByteArrayView(block).sliced(exifPrefix.size()) : QByteArrayView(block);
        const TiffReader tiff(data);
        const qint64 ifd0 = tiff.number(4, 4);
        const qint64 count = tiff.number(ifd0, 2);
        double x = 0, y = 0;
        quint32 unit = 2; // inches when not given
        for (qint64 i = 0; i < count; ++i) {
            const qint64 entry = ifd0 + 2 + 12 * i;
            const quint32 tag = tiff.number(entry, 2);
            if (tag == tagXResolution || tag == tagYResolution) {
                // Only type 5 entries are read; their value field is the offset of a numerator
                // followed by a denominator.
                if (tiff.number(entry + 2, 2) != 5)
                    continue;
                const qint64 at = tiff.number(entry + 8, 4);
                const double denominator = tiff.number(at + 4, 4);
                // A zero denominator gives 0, so the pair is refused below.
                const double value = denominator > 0 ? tiff.number(at, 4) / denominator : 0;
                (tag == tagXResolution ? x : y) = value;
            } else if (tag == tagResolutionUnit) {
                unit = tiff.number(entry + 8, 2);
            }
        }
        // A density per centimetre becomes one per inch (118.11 per cm gives about 300); any unit
        // other than 2 or 3 yields nothing.
        if (unit == 3) {
            x *= 2.54;
            y *= 2.54;
        } else if (unit != 2) {
            return std::nullopt;
        }
        if (x > 0 && y > 0)
            return std::pair{x, y};
    } catch (const KorvelError &) {
    }
    return std::nullopt;
}

} // namespace korvel::EXIFMetadata
