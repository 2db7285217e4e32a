/*
 * Rewrites PNG files so they declare 300 pixels per inch, and builds single chunks. The stream
 * overload walks the chunks after the 8-byte signature: it drops every pHYs, rewrites each eXIf
 * through EXIFMetadata, and puts a fresh pHYs right after IHDR, while other chunk bodies are
 * copied in blocks. The byte-array overload wraps it with in-memory buffers. chunk and physChunk
 * compute lengths and CRCs with crc32, whose table is built once on first use.
 */
#include "PNGMetadata.h"

#include "EXIFMetadata.h"
#include "foundation/Errors.h"

#include <QBuffer>
#include <QtEndian>

#include <array>
#include <cmath>

namespace korvel::PNGMetadata {

namespace {

[[noreturn]] void incomplete()
{
    throw KorvelError(QStringLiteral("PNG 文件不完整"));
}

[[noreturn]] void invalidData()
{
    throw KorvelError(QStringLiteral("PNG 数据无效"));
}

const std::array<quint32, 256> &crcTable()
{
    // Static local initialisation runs once and is thread-safe, so worker threads can share the
    // table.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> entries{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray readExactly(QIODevice &input, qint64 count)
{
    QByteArray bytes = input.read(count);
    if (bytes.size() != count)
        incomplete();
    return bytes;
}

void writeAll(QIODevice &output, QByteArrayView bytes)
{
    if (output.write(bytes.data(), bytes.size()) != bytes.size())
        throw KorvelError(QStringLiteral("保存图片失败"));
}

// Copies `count` bytes in blocks, so image data never sits in memory whole.
void copyThrough(QIODevice &input, QIODevice &output, qint64 count)
{
    constexpr qint64 block = 1 << 20;
    QByteArray buffer;
    while (count > 0) {
        buffer = readExactly(input, std::min(count, block));
        writeAll(output, buffer);
        count -= buffer.size();
    }
}

bool isAsciiType(QByteArrayView type)
{
    for (char c : type) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    return true;
}

} // namespace

quint32 crc32(QByteArrayView bytes, quint32 crc)
{
    const auto &table = crcTable();
    // Inverting on entry and exit lets a call continue from an earlier result: crc32(b, crc32(a))
    // equals the CRC of a followed by b.
    crc = ~crc;
    for (char byte : bytes)
        crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QByteArray chunk(const QByteArray &typeAndData)
{
    // The first four bytes are the type, so the stored length is size minus 4; the CRC covers type
    // and data but not the length.
    return bigEndian32(static_cast<quint32>(typeAndData.size() - 4)) + typeAndData
        + bigEndian32(crc32(typeAndData));
}

QByteArray physChunk(double x, double y)
{
    const auto perMetre = [](double inch) {
        // 300 pixels per inch is 300 / 0.0254 = 11811.02, stored as 11811; the clamp keeps the
        // value at least 1 and within 31 bits.
        return static_cast<quint32>(std::clamp(std::round(inch / 0.0254), 1.0, 2147483647.0));
    };
    return chunk(QByteArray("pHYs") + bigEndian32(perMetre(x)) + bigEndian32(perMetre(y)) + QByteArray(1, '\1'));
}

void density300(QIODevice &input, qint64 size, QIODevice &output)
{
    // The signature (8 bytes) plus one chunk's length, type and CRC (12 bytes) is the smallest
    // possible input.
    if (size < 20)
        incomplete();
    writeAll(output, readExactly(input, 8));
    // 11,811 pixels per metre is 300 pixels per inch.
    static const QByteArray phys300 = chunk(QByteArray("pHYs") + bigEndian32(11811) + bigEndian32(11811) + '\1');
    bool inserted = false;
    qint64 offset = 8;
    while (offset < size) {
        if (size - offset < 12)
            incomplete();
        const QByteArray header = readExactly(input, 8);
        const qint64 length = qFromBigEndian<quint32>(header.constData());
        // Rejects a declared length that would run past size before any byte of that chunk's body
        // is read.
        if (length > size - offset - 12)
            invalidData();
        const QByteArrayView type = QByteArrayView(header).sliced(4, 4);
        if (isAsciiType(type) && type == "eXIf") {
            const QByteArray data = readExactly(input, length);
            readExactly(input, 4); // the old CRC
            // chunk recomputes the length and CRC for the rewritten EXIF data.
            writeAll(output, chunk("eXIf" + EXIFMetadata::density300(data)));
        } else if (isAsciiType(type) && type == "pHYs") {
            // Each existing pHYs is skipped along with its CRC, so the one written after IHDR is
            // the only one left.
            readExactly(input, length + 4);
        } else {
            writeAll(output, header);
            copyThrough(input, output, length + 4);
            if (type == "IHDR") {
                writeAll(output, phys300);
                inserted = true;
            }
        }
        offset += 12 + length;
    }
    // Without IHDR no pHYs was written; the output already holds the copied chunks and is
    // discarded by the caller.
    if (!inserted)
        throw KorvelError(QStringLiteral("PNG 缺少图片信息"));
}

QByteArray density300(const QByteArray &png)
{
    // QBuffer needs a non-const array, hence the copy.
    QByteArray source = png;
    QBuffer input(&source);
    input.open(QIODevice::ReadOnly);
    QByteArray result;
    // The file grows by one 21-byte pHYs chunk (4 length, 4 type, 9 data, 4 CRC), less any dropped
    // pHYs and plus any change in rewritten eXIf.
    result.reserve(png.size() + 21);
    QBuffer output(&result);
    output.open(QIODevice::WriteOnly);
    density300(input, png.size(), output);
    output.close();
    return result;
}

} // namespace korvel::PNGMetadata
