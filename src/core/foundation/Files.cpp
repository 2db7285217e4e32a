#include "Files.h"

#include "Errors.h"
#include "Ids.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::files {

namespace {
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void fail(const QString &what, const QString &path, int error)
{
    throw FileSystemError(what, path, error);
}

// Syncs a folder's entries: the error of the open when it could not be
// opened, else 0 once they are on disk or the flush's own error. Some file
// systems cannot sync a folder at all (EINVAL); there is nothing more to do then.
struct FolderSync
{
    int openError = 0;
    int flushError = 0;
};
FolderSync syncFolder(const QString &path)
{
    const int folder = ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return {errno, 0};
    const int synced = ::fsync(folder) == 0 || errno == EINVAL ? 0 : errno;
    ::close(folder);
    return {0, synced};
}

} // namespace

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

QString newTemporary(const QString &folder, const QString &suffix)
{
    return QDir(folder).filePath(QLatin1Char('.') + newUuidText() + suffix);
}

QString newReplacement(const QString &path, const QString &suffix)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + newUuidText() + suffix;
}

bool isTemporaryName(const QString &name)
{
    // newUuidText() writes upper case; a suffix always follows.
    static const QRegularExpression ours(QStringLiteral(
        "^\\.\\.?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.[^/]+$"));
    return ours.match(name).hasMatch();
}

void removeTemporaries(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!isTemporaryName(name))
            continue;
        // Listed as a file, but only a regular file is removed, and never through a link.
        struct stat st{};
        const QByteArray path = native(dir.filePath(name));
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

void writeAtomically(const QString &path, const QByteArray &bytes, Access access)
{
    const QFileInfo info(path);
    const QString temporary = newReplacement(path, QStringLiteral(".tmp"));
    const mode_t mode = access == Access::ownerOnly ? 0600 : 0666;
    const int fd = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        fail(QStringLiteral("无法写入文件"), path, errno);
    // Root ignores the umask for nothing: make the mode exact for private files.
    if (access == Access::ownerOnly && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(native(temporary).constData());
        fail(QStringLiteral("无法写入文件"), path, error);
    }
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(native(temporary).constData());
        fail(QStringLiteral("无法写入文件"), path, error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(native(temporary).constData());
        fail(QStringLiteral("无法写入文件"), path, error);
    }
    if (::rename(native(temporary).constData(), native(path).constData()) != 0) {
        const int error = errno;
        ::unlink(native(temporary).constData());
        fail(QStringLiteral("无法写入文件"), path, error);
    }
    // The rename lives in the folder's own entries until the folder is synced.
    const FolderSync synced = syncFolder(info.absolutePath());
    if (synced.openError != 0 || synced.flushError != 0)
        fail(QStringLiteral("无法写入文件"), path, synced.openError ? synced.openError : synced.flushError);
}

void flushFile(const QString &path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        fail(QStringLiteral("无法写入文件"), path, errno);
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0)
        fail(QStringLiteral("无法写入文件"), path, synced);
}

void flushFolder(const QString &path)
{
    // Opening a folder to sync it needs the right to list it, which a drop box
    // (mode 0333: write and enter, not list) withholds. Nothing more can be
    // done for such a folder: the files moved into it are in place all the
    // same, and that work stands.
    const FolderSync synced = syncFolder(path);
    if (synced.flushError != 0)
        fail(QStringLiteral("无法写入文件"), path, synced.flushError);
}

void removeStaleTemporaries(const QString &folder, const QString &namePattern, const QString &suffix)
{
    static const QString uuid = QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
    const QRegularExpression temporary(
        QStringLiteral("^\\.(?:%1)\\.%2%3$").arg(namePattern, uuid, QRegularExpression::escape(suffix)));
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (temporary.match(name).hasMatch())
            ::unlink(native(dir.filePath(name)).constData());
    }
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const int error = errno ? errno : EIO;
        fail(QStringLiteral("无法读取文件"), path, error);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        fail(QStringLiteral("无法读取文件"), path, EIO);
    return bytes;
}

void moveWithoutReplacing(const QString &from, const QString &to)
{
    if (::renameat2(AT_FDCWD, native(from).constData(), AT_FDCWD, native(to).constData(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // File systems without RENAME_NOREPLACE: link(2) also refuses an existing target.
        if (::link(native(from).constData(), native(to).constData()) == 0) {
            ::unlink(native(from).constData());
            return;
        }
        error = errno;
    }
    fail(QStringLiteral("无法移动文件"), to, error);
}

void moveReplacing(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) != 0)
        fail(QStringLiteral("无法移动文件"), to, errno);
}

void makeFolders(const QString &path, unsigned mode)
{
    QByteArray current;
    const QByteArray target = native(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // Walk down from the root so the failing component is reported precisely.
    const QList<QByteArray> parts = target.split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        current += '/' + part;
        if (::mkdir(current.constData(), static_cast<mode_t>(mode)) == 0)
            continue;
        const int error = errno;
        struct stat st{};
        if (error == EEXIST && ::stat(current.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        fail(QStringLiteral("无法创建文件夹"), path, error == EEXIST ? ENOTDIR : error);
    }
}

void removeQuietly(const QString &path)
{
    if (::unlink(native(path).constData()) == 0)
        return;
    if (errno == EISDIR || errno == EPERM)
        ::rmdir(native(path).constData());
}

bool exists(const QString &path)
{
    struct stat st{};
    return ::lstat(native(path).constData(), &st) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat st{};
    return ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace korvel::files
