#pragma once

// What the tests of files that must survive a power cut share: the order in
// which a file reached the disk, as the disk-step seam saw it, and a file
// system that can be cut off as a power cut does. Includes the seam itself,
// so include this in exactly one source file of a test program.

#include "DiskSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvel::test {

// A step as the test keeps it; a write of the library keeps the text it puts
// in place.
struct Recorded
{
    DiskStep step;
    QByteArray libraryText;
};

// Records every later step in `steps`, each write of `libraryFile` with the
// text it puts in place, until diskSteps::observe({}).
inline void recordSteps(QList<Recorded> &steps, const QString &libraryFile)
{
    diskSteps::observe([&steps, libraryFile](const DiskStep &step) {
        Recorded recorded{step, {}};
        if (step.kind == DiskStep::Kind::rename && step.to == libraryFile) {
            QFile file(step.from);
            if (file.open(QIODevice::ReadOnly))
                recorded.libraryText = file.readAll();
        }
        steps.append(recorded);
    });
}

inline QString describe(const QList<Recorded> &steps)
{
    static const char *kinds[] = {"rename", "link", "remove", "flush", "open"};
    QString text;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const DiskStep &step = steps[i].step;
        text += QStringLiteral("\n  %1 %2%3 %4").arg(i).arg(QLatin1String(kinds[int(step.kind)]))
                    .arg(step.onMainThread ? QStringLiteral(" (main)") : QString())
                    .arg(step.from == step.to ? step.from : step.from + QStringLiteral(" -> ") + step.to);
    }
    return text;
}

// Where in `steps` the file at `path` got its name, was flushed before that
// and had its folder flushed after it, and the library first named it: the
// order a power cut at any moment needs. Empty when it holds, else why not.
inline QString notOnDiskFirst(const QList<Recorded> &steps, const QString &path, const QString &libraryFile)
{
    const auto moves = [](const DiskStep &s) { return s.kind == DiskStep::Kind::rename || s.kind == DiskStep::Kind::link; };
    qsizetype named = -1;
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (moves(steps[i].step) && steps[i].step.to == path)
            named = i;
    if (named < 0)
        return QStringLiteral("no move gave %1 its name").arg(path);
    const QString temporary = steps[named].step.from;
    const QString folder = QFileInfo(path).absolutePath();
    qsizetype dataFlushed = -1;
    for (qsizetype i = named - 1; i >= 0 && dataFlushed < 0; --i)
        if (steps[i].step.kind == DiskStep::Kind::flush && steps[i].step.from == temporary)
            dataFlushed = i;
    qsizetype folderFlushed = -1;
    for (qsizetype i = named + 1; i < steps.size() && folderFlushed < 0; ++i)
        if (steps[i].step.kind == DiskStep::Kind::flush && steps[i].step.from == folder)
            folderFlushed = i;
    qsizetype recorded = -1;
    for (qsizetype i = 0; i < steps.size() && recorded < 0; ++i)
        if (moves(steps[i].step) && steps[i].step.to == libraryFile && steps[i].libraryText.contains(path.toUtf8()))
            recorded = i;
    if (dataFlushed < 0)
        return QStringLiteral("%1 was not flushed before its move (step %2)").arg(temporary).arg(named);
    if (steps[dataFlushed].step.onMainThread)
        return QStringLiteral("%1 was flushed on the main thread").arg(temporary);
    if (folderFlushed < 0)
        return QStringLiteral("%1 was not flushed after the move (step %2)").arg(folder).arg(named);
    if (steps[folderFlushed].step.onMainThread)
        return QStringLiteral("%1 was flushed on the main thread").arg(folder);
    if (recorded < 0)
        return QStringLiteral("no write of the library names %1").arg(path);
    if (recorded < folderFlushed)
        return QStringLiteral("the library named %1 (step %2) before its folder was flushed (step %3)")
            .arg(path).arg(recorded).arg(folderFlushed);
    return {};
}

// A loop-mounted ext4 file system that can be cut off as a power cut does: what
// has reached the device stays, nothing else (the shutdown ioctl without
// flushing the log, as file-system test suites do it).
class LoopDisk
{
public:
    LoopDisk(const QString &image, const QString &mountPoint) : m_image(image), m_mountPoint(mountPoint)
    {
        const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {"/usr/sbin", "/sbin"});
        if (::geteuid() != 0 || mkfs.isEmpty()) {
            m_reason = QStringLiteral("needs root and mkfs.ext4");
            return;
        }
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(48 << 20)) {
            m_reason = QStringLiteral("cannot make the image");
            return;
        }
        file.close();
        if (!run(mkfs, {"-q", "-F", image}) || !mount())
            m_reason = QStringLiteral("this machine cannot mount a loop device");
    }
    ~LoopDisk() { unmount(); }

    bool usable() const { return m_reason.isEmpty(); }
    QString reason() const { return m_reason; }

    bool mount()
    {
        QDir().mkpath(m_mountPoint);
        m_mounted = run(QStringLiteral("mount"), {"-o", "loop", m_image, m_mountPoint});
        return m_mounted;
    }
    // Lets go of the file system, lazily when something of this process
    // still holds a file there: the cut one writes nothing any more.
    void unmount()
    {
        if (m_mounted && !run(QStringLiteral("umount"), {m_mountPoint}))
            run(QStringLiteral("umount"), {"-l", m_mountPoint});
        m_mounted = false;
    }
    bool cut()
    {
        constexpr unsigned long shutdown = _IOR('X', 125, __u32);
        __u32 withoutLogFlush = 2;
        const int fd = ::open(QFile::encodeName(m_mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool done = fd >= 0 && ::ioctl(fd, shutdown, &withoutLogFlush) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }

private:
    static bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_image;
    QString m_mountPoint;
    QString m_reason;
    bool m_mounted = false;
};

} // namespace korvel::test
