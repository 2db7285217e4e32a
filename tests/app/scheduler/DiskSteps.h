#pragma once

// Every rename, link, removal and flush (fsync, fdatasync) this program makes,
// seen just before it happens, on whatever thread makes it: the order in which
// files reach the disk, at the seam where the system gets it. The same seam
// can also make a step fail, opens included, as the system would answer it
// (EACCES for a folder that may be written but not listed, EIO for a flush).
// Include this in exactly one source file of a test program: its functions
// take the place of the C library's for the whole program.

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvel::test {

struct DiskStep
{
    // Observers see the first four; `open` (any open of a path) only faults.
    enum class Kind { rename, link, remove, flush, open };
    Kind kind;
    QString from; // the file flushed or removed, the name moved or linked
    QString to;   // the new name; equal to `from` for a flush or a removal
    bool onMainThread = false;
};

namespace diskSteps {

inline QMutex &mutex()
{
    static QMutex guard;
    return guard;
}
inline std::function<void(const DiskStep &)> &observer()
{
    static std::function<void(const DiskStep &)> current;
    return current;
}
// What the observer itself does is not seen again.
inline thread_local bool inObserver = false;

// Sees each later step until cleared (an empty function). The observer runs
// on the thread that makes the step, before the step, one at a time.
inline void observe(std::function<void(const DiskStep &)> seen)
{
    const QMutexLocker locker(&mutex());
    observer() = std::move(seen);
}

// The errno a step is to fail with, or 0 to let it happen; consulted before
// the observer, on the thread that makes the step.
inline std::function<int(const DiskStep &)> &faultRule()
{
    static std::function<int(const DiskStep &)> current;
    return current;
}
inline std::atomic<bool> &faulting()
{
    static std::atomic<bool> set{false};
    return set;
}

// Makes the steps `rule` answers with an errno fail with it, until cleared.
inline void failWhen(std::function<int(const DiskStep &)> rule)
{
    const QMutexLocker locker(&mutex());
    faulting() = static_cast<bool>(rule);
    faultRule() = std::move(rule);
}

inline int fault(DiskStep::Kind kind, const QString &from, const QString &to)
{
    if (inObserver || !faulting())
        return 0;
    const QMutexLocker locker(&mutex());
    if (!faultRule() || !QCoreApplication::instance())
        return 0;
    inObserver = true;
    const int error =
        faultRule()(DiskStep{kind, from, to, QThread::currentThread() == QCoreApplication::instance()->thread()});
    inObserver = false;
    return error;
}

inline void step(DiskStep::Kind kind, const QString &from, const QString &to)
{
    if (inObserver)
        return;
    const QMutexLocker locker(&mutex());
    if (!observer() || !QCoreApplication::instance())
        return;
    inObserver = true;
    observer()(DiskStep{kind, from, to, QThread::currentThread() == QCoreApplication::instance()->thread()});
    inObserver = false;
}

// 0 when the step may go ahead, else the errno it fails with.
inline int moved(DiskStep::Kind kind, const char *from, const char *to)
{
    if (inObserver)
        return 0;
    const QString source = QFile::decodeName(from);
    const QString target = QFile::decodeName(to);
    if (const int error = fault(kind, source, target))
        return error;
    step(kind, source, target);
    return 0;
}

inline int flushed(int fd)
{
    if (inObserver)
        return 0;
    char path[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), path, sizeof path - 1);
    const QString name = length > 0 ? QFile::decodeName(QByteArray(path, int(length))) : QString();
    if (const int error = fault(DiskStep::Kind::flush, name, name))
        return error;
    step(DiskStep::Kind::flush, name, name);
    return 0;
}

inline int opened(const char *path)
{
    if (inObserver || !faulting())
        return 0;
    const QString name = QFile::decodeName(path);
    return fault(DiskStep::Kind::open, name, name);
}

inline int failed(int error)
{
    errno = error;
    return -1;
}

inline int openPath(const char *path, int flags, mode_t mode)
{
    if (const int error = opened(path))
        return failed(error);
    return int(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

} // namespace diskSteps
} // namespace korvel::test

extern "C" {
int rename(const char *from, const char *to) noexcept
{
    if (const int error = korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::rename, from, to))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) noexcept
{
    if (const int error = korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::rename, from, to))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
int link(const char *from, const char *to) noexcept
{
    if (const int error = korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::link, from, to))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int unlink(const char *path) noexcept
{
    if (const int error = korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::remove, path, path))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}
int fsync(int fd)
{
    if (const int error = korvel::test::diskSteps::flushed(fd))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_fsync, fd));
}
int fdatasync(int fd)
{
    if (const int error = korvel::test::diskSteps::flushed(fd))
        return korvel::test::diskSteps::failed(error);
    return int(::syscall(SYS_fdatasync, fd));
}
// Both names: a caller built with 64-bit file offsets calls the second.
int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return korvel::test::diskSteps::openPath(path, flags, mode);
}
int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = flags & (O_CREAT | O_TMPFILE) ? va_arg(arguments, mode_t) : 0;
    va_end(arguments);
    return korvel::test::diskSteps::openPath(path, flags, mode);
}
}
