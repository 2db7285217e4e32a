#pragma once

#include "model/ImageTask.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

// The reader behind ImageFiles::importURLs.
namespace korvel::ImageImporter {

// The accepted extensions, lower-case.
const QSet<QString> &extensions();

// Expands folders one level (hidden entries skipped), sorts by name as a file
// browser does, drops duplicates and reads each accepted file into a task.
// Files other than PNG, JPEG and WebP become PNG copies in `cacheDirectory`,
// which are on disk, names and data, when it returns: it waits for the disk,
// so it runs on a worker thread, never on the main thread. Throws
// FileSystemError only when a folder cannot be listed.
QList<ImageTask> read(const QList<QUrl> &urls, const QString &cacheDirectory);

// One task per page, rendered at 150 pixels per inch into a PNG copy in
// `cache`, on disk as read's copies are; throws when the document itself
// cannot be used.
QList<ImageTask> pdf(const QUrl &document, const QString &cache);

// A ready task for one image file with its upright size, by the file's header
// alone. Throws "无法读取图片，请重新选择文件" or FileSystemError.
ImageTask task(const QString &path, const QUrl &source, const QString &name);

} // namespace korvel::ImageImporter
