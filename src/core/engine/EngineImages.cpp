#include "EngineImages.h"

#include "foundation/Errors.h"
#include "images/ImageFiles.h"

#include <QUrl>

namespace korvel::engineImages {

namespace {

// Measures a PNG the way the import does: it is read in place (no import
// folder is needed for PNG), and an unreadable file yields a failed task.
std::optional<ImageTask> imported(const QString &path)
{
    const QList<ImageTask> tasks = ImageFiles::importURLs({QUrl::fromLocalFile(path)});
    if (tasks.isEmpty())
        return std::nullopt;
    return tasks.first();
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
