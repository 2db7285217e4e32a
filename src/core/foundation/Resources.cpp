/*
 * Finds the application's resources folder from the executable's folder, asking Qt when an
 * application object exists and reading the process's /proc/self/exe link otherwise.
 */
#include "Resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace korvel::resources {

QString executableDirectory()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString directory()
{
    // cleanPath folds the "..", so the result is a sibling of the executable's folder.
    return QDir::cleanPath(executableDirectory() + QStringLiteral("/../resources"));
}

QString path(const QString &relative)
{
    return directory() + QLatin1Char('/') + relative;
}

} // namespace korvel::resources
