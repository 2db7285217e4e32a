// The copies import makes of the user's images (converted files, PDF pages)
// are on the disk before the library's write that names them as the tasks'
// sources: each copy's data is flushed before it takes its name, the import
// folder after, both on the import's worker thread. A rename alone is not
// enough: after a power cut on ext4 a copy moved into place but never flushed
// comes back empty under its name, and the empty file would be uploaded.

#include "../scheduler/DiskSteps.h"
#include "PagesDoubles.h"

#include "shell/ImageIntake.h"

#include "Await.h"
#include "ImageFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace korvel;
using namespace korvel::test;

namespace {

void writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(72, 144), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.fillRect(QRectF(0, 0, 72, 144), Qt::darkBlue);
    }
}

// A folder of every kind of file import copies (BMP, TIFF, GIF, a PDF of two
// pages) and one it uses where it is (PNG): five copies, six tasks.
QString writeInputs(const QString &folder)
{
    images::write(QDir(folder).filePath(QStringLiteral("a.bmp")), 64, 48);
    images::write(QDir(folder).filePath(QStringLiteral("b.tif")), 40, 30);
    images::write(QDir(folder).filePath(QStringLiteral("c.gif")), 32, 32);
    writePdf(QDir(folder).filePath(QStringLiteral("d.pdf")), 2);
    images::write(QDir(folder).filePath(QStringLiteral("e.png")), 20, 20);
    return folder;
}
constexpr int copiesOfTheInputs = 5;

// The sources of `tasks` that are copies in `importFolder`.
QStringList copies(const QList<ImageTask> &tasks, const QString &importFolder)
{
    QStringList paths;
    for (const ImageTask &task : tasks)
        if (QFileInfo(task.source.toLocalFile()).absolutePath() == importFolder)
            paths << task.source.toLocalFile();
    return paths;
}

// A step as the test keeps it; a write of the library keeps the text it puts
// in place.
struct Recorded
{
    DiskStep step;
    QByteArray libraryText;
};

QString describe(const QList<Recorded> &steps)
{
    static const char *kinds[] = {"rename", "link", "remove", "flush"};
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
QString notOnDiskFirst(const QList<Recorded> &steps, const QString &path, const QString &libraryFile)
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

// A whole PNG: not empty, and its last chunk is the closing IEND.
bool endsAsAPng(const QString &path)
{
    static const QByteArray end = QByteArray::fromHex("0000000049454e44ae426082");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 8 + end.size())
        return false;
    file.seek(file.size() - end.size());
    return file.read(end.size()) == end;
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

} // namespace

class DurableImportsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { diskSteps::observe({}); }

    // The real road: the intake imports a folder on its pool, then saves the
    // library on the main thread. For every copy, at the seam where the system
    // gets the calls: data flushed, then the move to its name, then the import
    // folder flushed, then the library's write that names it; no flush of
    // these on the main thread.
    void eachCopyIsOnDiskBeforeTheLibraryNamesIt()
    {
        PagesWorld w;
        ImageIntake intake(w.context);
        const QString inputs = writeInputs(w.path(QStringLiteral("in")));
        const QString libraryFile = w.library().filePath();
        QList<Recorded> steps;
        diskSteps::observe([&steps, libraryFile](const DiskStep &step) {
            Recorded recorded{step, {}};
            if (step.kind == DiskStep::Kind::rename && step.to == libraryFile) {
                QFile file(step.from);
                if (file.open(QIODevice::ReadOnly))
                    recorded.libraryText = file.readAll();
            }
            steps.append(recorded);
        });
        await(intake.importURLs({QUrl::fromLocalFile(inputs)}));
        diskSteps::observe({});

        const QList<ImageTask> tasks = w.library().tasks();
        QCOMPARE(tasks.size(), copiesOfTheInputs + 1);
        for (const ImageTask &task : tasks)
            QVERIFY2(task.status == TaskStatus::ready, qPrintable(task.name + ": " + task.error.value_or(QString())));
        const QStringList copied = copies(tasks, intake.importFolder());
        QCOMPARE(copied.size(), copiesOfTheInputs);
        for (const QString &path : copied) {
            const QString problem = notOnDiskFirst(steps, path, libraryFile);
            QVERIFY2(problem.isEmpty(), qPrintable(problem + describe(steps)));
        }
    }

    // A real power cut right after the import: the data folder on ext4 on a
    // loop device, the file system cut off with only what had reached the
    // device, mounted again, the library opened on it. Every copy it names is
    // a whole PNG. Needs root and loop devices.
    void aPowerCutLeavesNoEmptyCopyTheLibraryNames()
    {
        QTemporaryDir work;
        const QString mountPoint = work.filePath(QStringLiteral("disk"));
        LoopDisk disk(work.filePath(QStringLiteral("disk.img")), mountPoint);
        if (!disk.usable())
            QSKIP(qPrintable(disk.reason()));
        const QString inputs = writeInputs(work.filePath(QStringLiteral("in")));

        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", mountPoint.toLocal8Bit()); // the world's data root goes there
        auto w = std::make_unique<PagesWorld>();
        qputenv("TMPDIR", tmp);
        auto intake = std::make_unique<ImageIntake>(w->context);
        const QString folder = w->library().directory();
        const QString importFolder = intake->importFolder();
        await(intake->importURLs({QUrl::fromLocalFile(inputs)}));
        QCOMPARE(copies(w->library().tasks(), importFolder).size(), copiesOfTheInputs);
        if (!disk.cut())
            QSKIP("this machine cannot cut off a file system");

        w->folder.setAutoRemove(false);
        intake.reset();
        w.reset();
        disk.unmount();
        QVERIFY(disk.mount());

        const Library library(folder);
        const QStringList copied = copies(library.tasks(), importFolder);
        QCOMPARE(copied.size(), copiesOfTheInputs);
        for (const QString &path : copied)
            QVERIFY2(endsAsAPng(path), qPrintable(QStringLiteral("%1: %2 bytes").arg(path).arg(QFileInfo(path).size())));
        QDir(mountPoint).removeRecursively();
    }
};

QTEST_MAIN(DurableImportsTest)
#include "tst_durableimports.moc"
