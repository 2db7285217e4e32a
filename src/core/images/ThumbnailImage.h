#pragma once

#include <QImage>
#include <QString>

// Small pictures of files on this machine, for the thumbnails the task rows
// show. Never used for full-size work (libvips does that).
namespace korvel::ThumbnailImage {

// The file's first image, upright, shrunk (never enlarged) to fit `side`
// pixels a side; a null image when the file cannot be read.
QImage fromFile(const QString &path, int side);

} // namespace korvel::ThumbnailImage
