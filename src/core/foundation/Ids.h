#pragma once

#include <QByteArrayView>
#include <QString>

namespace korvel {

// A new random UUID in its 36-character upper-case text form.
QString newUuidText();

// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256Hex(QByteArrayView bytes);
// Lower-case hexadecimal SHA-256 of a file's content, read in chunks.
// Throws FileSystemError.
QString sha256HexOfFile(const QString &path);

} // namespace korvel
