#pragma once

#include "model/ImageDensity.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace korvel {
class CancelToken;
}

// The WebP programs: `vellup` (image to lossy WebP) and `webpmux` (sets the EXIF
// chunk), and the density marking of WebP files built on them.
namespace korvel::WebPTools {

// $KORVEL_TEST_WEBP when set (used as it is), else "WebP" in the resources folder.
QString directory();

// Runs `program` from directory() with the arguments. Throws KorvelError
// "WebP 编码工具不可用，请使用完整客户端" when it cannot be started and
// "WebP 保存失败，请尝试 PNG 或 JPG" when it exits with any other status than 0;
// FileSystemError when no log can be made. A cancellation of `cancel` kills
// the program and throws CancelledError.
void run(const QString &program, const QStringList &arguments, CancelToken *cancel = nullptr);

// The 72-byte little-endian EXIF block that declares the density in inches.
QByteArray exifDensity(const ImageDensity &density);

// Writes `input` with its EXIF chunk set to the density to `output`, which is
// either the input itself or a path that does not exist yet. For exactly
// 300 × 300 an EXIF chunk already in the file is kept with only its density
// entries rewritten. Throws "WebP 元数据无效", "EXIF 数据无效", the run errors
// above, or FileSystemError.
void setDensity(const ImageDensity &density, const QString &input, const QString &output,
                CancelToken *cancel = nullptr);

} // namespace korvel::WebPTools
