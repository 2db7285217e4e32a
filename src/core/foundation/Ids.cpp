/*
 * Makes random upper-case UUID text and lower-case hex SHA-256 digests, of bytes in memory or of a
 * file, with failures to read reported as FileSystemError.
 */
#include "Ids.h"

#include "Errors.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUuid>

#include <cerrno>

namespace korvel {

QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString sha256Hex(QByteArrayView bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256HexOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("无法读取文件"), path, errno ? errno : EIO);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file in chunks and returns false when a read fails, which is reported
    // as EIO.
    if (!hash.addData(&file))
        throw FileSystemError(QStringLiteral("无法读取文件"), path, EIO);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace korvel
