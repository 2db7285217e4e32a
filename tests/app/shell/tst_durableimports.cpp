// The copies import makes of the user's images (converted files, PDF pages)
// are on the disk before the library's write that names them as the tasks'
// sources: each copy's data is flushed before it takes its name, the import
// folder after, both on the import's worker thread. A rename alone is not
// enough: after a power cut on ext4 a copy moved into place but never flushed
// comes back empty under its name, and the empty file would be uploaded.

#include "../scheduler/DiskOrder.h"
#include "PagesDoubles.h"

#include "images/ImageFiles.h"
#include "shell/ImageIntake.h"

#include "Await.h"
#include "ImageFixtures.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {

// A folder of every kind of file import copies (BMP, TIFF, GIF, a PDF of two
// pages) and one it uses where it is (PNG): five copies, six tasks.
QString writeInputs(const QString &folder)
{
    images::write(QDir(folder).filePath(QStringLiteral("a.bmp")), 64, 48);
    images::write(QDir(folder).filePath(QStringLiteral("b.tif")), 40, 30);
    images::write(QDir(folder).filePath(QStringLiteral("c.gif")), 32, 32);
    images::writePdf(QDir(folder).filePath(QStringLiteral("d.pdf")), {QSizeF(72, 144), QSizeF(72, 144)}, Qt::darkBlue);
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
        recordSteps(steps, libraryFile);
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
            QVERIFY2(ImageFiles::looksWhole(path).isWhole(), qPrintable(QStringLiteral("%1: %2 bytes").arg(path).arg(QFileInfo(path).size())));
        QDir(mountPoint).removeRecursively();
    }
};

QTEST_MAIN(DurableImportsTest)
#include "tst_durableimports.moc"
