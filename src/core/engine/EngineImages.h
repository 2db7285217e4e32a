#pragma once

#include <QSize>
#include <QString>

#include <optional>

// The image steps of an engine run: the upright copy the engine works from,
// and measuring it and each pass's output the way the import measures images.
namespace korvel::engineImages {

// Writes an upright PNG of the source's first image at full size to
// `destination` (which must not exist). Throws the conversion's error.
void writeUprightCopy(const QString &source, const QString &destination);

// The pixel size of the upright copy; throws when it cannot be read, so a run
// never starts an engine on an image it could not measure.
QSize baseSize(const QString &path);

// The pixel size of an engine's output, or nothing when there is no readable
// image.
std::optional<QSize> outputSize(const QString &path);

} // namespace korvel::engineImages
