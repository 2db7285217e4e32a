#pragma once

#include <QString>

// File-name rules as the desktop's own path handling has them: the last
// component of a path, and extensions that never swallow a whole dot-file name.
namespace korvel::filenames {

// "a/b/c.png" → "c.png"; trailing slashes are ignored; "/" → "/".
QString lastComponent(const QString &path);
// "photo.tar.gz" → "gz"; ".bashrc" → ""; "name." → ""; "name" → "".
QString extension(const QString &name);
// Removes only the last extension: "photo.tar.gz" → "photo.tar"; ".bashrc" stays whole.
QString deletingExtension(const QString &name);

} // namespace korvel::filenames
