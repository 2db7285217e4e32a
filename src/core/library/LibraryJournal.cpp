/*
 * Keeps a log of task changes beside the library file as "library.journal": a header line naming
 * the library file's identity, then one compact JSON record per line, each holding a task and
 * optionally a file claim. read() returns the recorded tasks only while the header still matches
 * the library file as it is now. After a rewrite of the library file its device, inode, size or
 * modification time differs, and old records stop counting. append() starts a fresh journal with
 * the current header when none is in use, and otherwise appends. m_header holds the header in use
 * and m_mayExist whether a journal file may exist, so discard() can skip the unlink.
 */
#include "LibraryJournal.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {

namespace {
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

QString writeFailed()
{
    return QStringLiteral("无法写入文件");
}

QString number(quint64 value)
{
    return QString::number(value);
}

// A claim holds only if a regular file, not a symbolic link, sits at the claimed path with the
// claimed device and inode. Both numbers are compared as decimal text, which keeps 64-bit values
// exact where a JSON number (a double) would not.
bool claimHolds(const QJsonObject &claim)
{
    struct stat st{};
    const QString path = claim.value(QStringLiteral("path")).toString();
    if (path.isEmpty() || ::lstat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return claim.value(QStringLiteral("device")).toString() == number(st.st_dev)
           && claim.value(QStringLiteral("inode")).toString() == number(st.st_ino);
}
} // namespace

// Records the identity of `path` (the file about to be renamed) under `finalPath`; a rename within
// one filesystem keeps the inode, so after the rename the claim holds at the final path.
FileClaim FileClaim::of(const QString &path, const QString &finalPath)
{
    struct stat st{};
    if (::lstat(native(path).constData(), &st) != 0)
        throw FileSystemError(QStringLiteral("无法读取文件"), path, errno);
    return FileClaim{finalPath, quint64(st.st_dev), quint64(st.st_ino)};
}

LibraryJournal::LibraryJournal(QString libraryFile)
    : m_library(std::move(libraryFile)),
      m_path(QDir(QFileInfo(m_library).path()).filePath(QStringLiteral("library.journal")))
{
}

// Empty when the library file is missing or not a regular file. The nanosecond modification time
// and the size make any rewrite of the file produce a different header, even when the inode is
// reused.
QByteArray LibraryJournal::header() const
{
    struct stat st{};
    if (::stat(native(m_library).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return QByteArrayLiteral("korvel library journal 1 ") + QByteArray::number(quint64(st.st_dev)) + ' '
           + QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
           + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

QList<ImageTask> LibraryJournal::read()
{
    m_header.clear();
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Tells discard() whether an unlink is needed at all.
        m_mayExist = file.exists();
        return {};
    }
    m_mayExist = true;
    const QByteArray bytes = file.readAll();
    const QByteArray expected = header();
    const qsizetype firstEnd = bytes.indexOf('\n');
    if (expected.isEmpty() || firstEnd < 0 || bytes.first(firstEnd) != expected)
        return {}; // written for an earlier library file: out of date
    m_header = expected;

    QList<ImageTask> tasks;
    qsizetype at = firstEnd + 1;
    while (at < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', at);
        if (end < 0)
            break; // cut short by a kill: the next append starts on a line of its own
        const QByteArray line = bytes.sliced(at, end - at);
        at = end + 1;
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            continue;
        const QJsonObject record = document.object();
        const QJsonValue claim = record.value(QStringLiteral("claim"));
        if (claim.isObject() && !claimHolds(claim.toObject()))
            continue; // the step it announced never happened
        if (!record.value(QStringLiteral("task")).isObject())
            continue;
        // A record whose task cannot be decoded is skipped like a malformed line, so one bad
        // record does not lose the others.
        try {
            tasks.append(ImageTask::fromJson(json::ObjectReader(record.value(QStringLiteral("task")).toObject())));
        } catch (const Error &) {
        }
    }
    return tasks;
}

void LibraryJournal::append(const ImageTask &task, const std::optional<FileClaim> &claim)
{
    QJsonObject record{{QStringLiteral("task"), task.toJson()}};
    if (claim) {
        record.insert(QStringLiteral("claim"), QJsonObject{{QStringLiteral("path"), claim->path},
                                                           {QStringLiteral("device"), number(claim->device)},
                                                           {QStringLiteral("inode"), number(claim->inode)}});
    }
    // A line of its own even after a record that a kill cut short.
    QByteArray bytes = QByteArrayLiteral("\n") + QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';

    // Recomputed on every append so that a library file replaced since the journal began is
    // noticed before any record is added.
    const QByteArray current = header();
    if (current.isEmpty())
        throw FileSystemError(writeFailed(), m_library, ENOENT);
    if (!m_header.isEmpty() && current != m_header) {
        // The library file was replaced without the journal being discarded
        // (a write that failed after its rename): what the journal holds
        // would be ignored, so the caller writes the whole library instead.
        m_header.clear();
        throw FileSystemError(writeFailed(), m_path, ESTALE);
    }
    int fd = -1;
    // On the first append (after opening, discard or a mismatch), O_TRUNC removes records written
    // for an earlier library file, and the new header is written before the record in the same
    // write.
    if (m_header.isEmpty()) {
        fd = ::open(native(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            throw FileSystemError(writeFailed(), m_path, errno);
        m_mayExist = true;
        bytes.prepend(current);
        m_header = current;
    } else {
        fd = ::open(native(m_path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            m_header.clear(); // removed behind our back: the next append starts again
            throw FileSystemError(writeFailed(), m_path, error);
        }
    }
    const bool written = files::writeAll(fd, bytes);
    // errno is taken before close(), which could overwrite it.
    const int error = errno;
    ::close(fd);
    if (!written)
        throw FileSystemError(writeFailed(), m_path, error);
}

void LibraryJournal::discard()
{
    m_header.clear();
    if (!m_mayExist)
        return;
    // A journal that is already gone counts as removed; any other failure keeps m_mayExist set so
    // that the next discard() tries again.
    if (::unlink(native(m_path).constData()) == 0 || errno == ENOENT)
        m_mayExist = false;
}

} // namespace korvel
