#include "EngineImages.h"

#include "foundation/Errors.h"
#include "images/ImageFiles.h"
#include "images/ImageImporter.h"

#include <QFileInfo>
#include <QUrl>

namespace korvel::engineImages {

namespace {

// Measures a PNG the way the import reads one in place, but without the
// import's pixel limit: an enlarged result is meant to be larger than any
// image a user may add. A missing file yields nothing, an unreadable one a
// failed task.
std::optional<ImageTask> imported(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    const QUrl source = QUrl::fromLocalFile(path);
    const QString name = QFileInfo(path).fileName();
    try {
        return ImageImporter::task(path, source, name);
    } catch (...) {
        ImageTask failed(name, source, 0, 0, 0);
        failed.status = TaskStatus::failed;
        failed.error = errorMessage(std::current_exception());
        return failed;
    }
}

} // namespace

void writeUprightCopy(const QString &source, const QString &destination)
{
    ImageFiles::normalizedPNG(source, destination);
}

QSize baseSize(const QString &path)
{
    const std::optional<ImageTask> task = imported(path);
    if (!task)
        throw KorvelError(QStringLiteral("无法解码原图"));
    // An upright copy the import cannot read stops the run with the import's
    // own message, before any engine starts (the engine would otherwise be
    // measured against a size of 0 × 0).
    if (task->status == TaskStatus::failed || task->width <= 0 || task->height <= 0)
        throw KorvelError(task->error.value_or(QStringLiteral("无法解码原图")));
    return QSize(static_cast<int>(task->width), static_cast<int>(task->height));
}

std::optional<QSize> outputSize(const QString &path)
{
    const std::optional<ImageTask> task = imported(path);
    if (!task || task->status == TaskStatus::failed)
        return std::nullopt;
    return QSize(static_cast<int>(task->width), static_cast<int>(task->height));
}

} // namespace korvel::engineImages
