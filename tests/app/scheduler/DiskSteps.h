#pragma once

// Every rename, link, removal and flush (fsync, fdatasync) this program makes,
// seen just before it happens, on whatever thread makes it: the order in which
// files reach the disk, at the seam where the system gets it. Include this in
// exactly one source file of a test program: its functions take the place of
// the C library's for the whole program.

#include <QCoreApplication>
#include <QFile>
#include <QMutex>
#include <QString>
#include <QThread>

#include <fcntl.h>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvel::test {

struct DiskStep
{
    enum class Kind { rename, link, remove, flush };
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

inline void moved(DiskStep::Kind kind, const char *from, const char *to)
{
    if (!inObserver)
        step(kind, QFile::decodeName(from), QFile::decodeName(to));
}

inline void flushed(int fd)
{
    if (inObserver)
        return;
    char path[4096];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t length = ::readlink(link.constData(), path, sizeof path - 1);
    const QString name = length > 0 ? QFile::decodeName(QByteArray(path, int(length))) : QString();
    step(DiskStep::Kind::flush, name, name);
}

} // namespace diskSteps
} // namespace korvel::test

extern "C" {
int rename(const char *from, const char *to) noexcept
{
    korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::rename, from, to);
    return int(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) noexcept
{
    korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::rename, from, to);
    return int(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
int link(const char *from, const char *to) noexcept
{
    korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::link, from, to);
    return int(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int unlink(const char *path) noexcept
{
    korvel::test::diskSteps::moved(korvel::test::DiskStep::Kind::remove, path, path);
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}
int fsync(int fd)
{
    korvel::test::diskSteps::flushed(fd);
    return int(::syscall(SYS_fsync, fd));
}
int fdatasync(int fd)
{
    korvel::test::diskSteps::flushed(fd);
    return int(::syscall(SYS_fdatasync, fd));
}
}
