#pragma once

#include <QByteArray>

class QIODevice;

// Byte-level density marking of PNG files: a pHYs chunk of 300 pixels per inch
// right after IHDR, and the EXIF block of an eXIf chunk rewritten the same way.
namespace korvel::PNGMetadata {

// Throws KorvelError "PNG 文件不完整", "PNG 数据无效", "PNG 缺少图片信息" or
// "EXIF 数据无效"; never returns a partial file.
QByteArray density300(const QByteArray &png);

// The same rewrite from a device of `size` bytes to another, streaming the image
// data through, so a file of any size needs little memory. On failure the
// output holds an incomplete file that the caller discards.
void density300(QIODevice &input, qint64 size, QIODevice &output);

// A complete chunk: length, type, data and CRC.
QByteArray chunk(const QByteArray &typeAndData);

// The pHYs chunk for a density in pixels per inch (rounded to pixels per metre).
QByteArray physChunk(double x, double y);

// CRC-32 as the PNG format defines it.
quint32 crc32(QByteArrayView bytes, quint32 crc = 0);

} // namespace korvel::PNGMetadata
