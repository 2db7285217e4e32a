#pragma once

#include "model/ImageDensity.h"

#include <QByteArray>

#include <optional>

class QIODevice;

// Byte-level density marking of JPEG files, without touching the compressed
// image: the JFIF density and the EXIF resolution entries both say 300 pixels
// per inch. Only the segments before the image data are read into memory.
namespace korvel::JPEGMetadata {

// Throws KorvelError "结果图片无法读取" for a stream that is not a JPEG and
// "无法写入 DPI 元数据" when the EXIF block cannot take the new entries.
void density300(QIODevice &input, qint64 size, QIODevice &output);

// The density a JPEG declares (JFIF with a unit, else EXIF), in pixels per inch.
std::optional<ImageDensity> density(QIODevice &input);

} // namespace korvel::JPEGMetadata
