/*
 * Small helpers for tests. The path functions point into the source, bin and resources folders
 * fixed at build time by compile definitions. File read and write throw std::runtime_error on
 * failure. messageOf runs code and reports the message of the korvel Error it throws.
 */
#include "TestSupport.h"

#include "foundation/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace korvel::test {

QString sourcePath(const QString &relative)
{
    return QStringLiteral(KORVEL_SOURCE_DIR) + QLatin1Char('/') + relative;
}

QString binPath(const QString &name)
{
    return QStringLiteral(KORVEL_BIN_DIR) + QLatin1Char('/') + name;
}

QString resourcesPath(const QString &relative)
{
    const QString base = QStringLiteral(KORVEL_RESOURCES_DIR);
    // An empty relative path gives the resources folder itself, without a trailing slash.
    return relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file " + path.toStdString());
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read test file " + path.toStdString());
    return file.readAll();
}

QString messageOf(const std::function<void()> &work)
{
    // Only Error is caught; any other exception passes out to the caller.
    try {
        work();
    } catch (const Error &error) {
        return error.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace korvel::test
