/*
 * Keeps each session entry as one file in a single folder. save creates the folder, writes
 * atomically and forces 0600; load turns a read error into absence; remove ignores failures. The
 * constructor sweeps leftover temporaries first, so only finished saves remain.
 */
#include "SessionStore.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace korvel {

FileSessionStore::FileSessionStore(QString directory) : m_directory(std::move(directory))
{
    // Saves cut short by a crash or a kill leave their temporary copies here.
    files::removeStaleTemporaries(m_directory, QStringLiteral("session-[^/]+\\.bin"));
}

QString FileSessionStore::pathFor(const QString &key) const
{
    return m_directory + QStringLiteral("/session-") + key + QStringLiteral(".bin");
}

std::optional<QByteArray> FileSessionStore::load(const QString &key) const
{
    // Any Error thrown by the read becomes an empty result, which is how load keeps its
    // never-fails rule.
    try {
        return files::readAll(pathFor(key));
    } catch (const Error &) {
        return std::nullopt;
    }
}

void FileSessionStore::save(const QByteArray &bytes, const QString &key)
{
    files::makeFolders(m_directory, 0700);
    const QString path = pathFor(key);
    files::writeAtomically(path, bytes, files::Access::ownerOnly);
    // The explicit chmod sets 0600 whatever mode the write left; a failure is reported with errno
    // and the file path.
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0)
        throw FileSystemError(QStringLiteral("无法写入文件"), path, errno);
}

void FileSessionStore::remove(const QString &key)
{
    files::removeQuietly(pathFor(key));
}

} // namespace korvel
