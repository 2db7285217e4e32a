#include "EngineImages.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "images/VipsRuntime.h"

#include <QFile>

#include <vips/vips8>

namespace korvel::engineImages {

namespace {

std::optional<QSize> headerSize(const QString &path)
{
    VipsRuntime::ensure();
    if (!files::exists(path))
        return std::nullopt;
    try {
        const vips::VImage image = vips::VImage::new_from_file(
            QFile::encodeName(path).constData(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        return QSize(image.width(), image.height());
    } catch (const vips::VError &) {
        vips_error_clear();
        return std::nullopt;
    }
}

} // namespace

void writeUprightCopy(const QString &source, const QString &destination)
{
    VipsRuntime::ensure();
    try {
        vips::VImage image = vips::VImage::new_from_file(
            QFile::encodeName(source).constData(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        image = image.autorot();
        image.pngsave(QFile::encodeName(destination).constData());
    } catch (const vips::VError &) {
        vips_error_clear();
        files::removeQuietly(destination);
        throw KorvelError(QStringLiteral("无法解码原图"));
    }
}

QSize baseSize(const QString &path)
{
    const auto size = headerSize(path);
    if (!size || size->isEmpty())
        throw KorvelError(QStringLiteral("无法解码原图"));
    return *size;
}

std::optional<QSize> outputSize(const QString &path)
{
    return headerSize(path);
}

} // namespace korvel::engineImages
