// A file the library names is on the disk before the library's write that
// names it: its data is flushed before it takes its name, its folder after,
// both on worker threads. A rename alone is not enough: after a power cut on
// ext4 a file moved into place but never flushed comes back empty under its
// new name, and the library would count an empty file as a saved result.
// What cannot be done is no failure of what was: a folder that cannot be
// opened for its flush keeps the file saved there, and a result that cannot
// be read is not a lost one.

#include "DiskOrder.h"
#include "ImageFixtures.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "foundation/Errors.h"
#include "images/ImageFiles.h"
#include "scheduler/ResultSaver.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

QString resultAddress(const QString &serverID)
{
    return QStringLiteral("https://storage.korvel.test/out/") + serverID + QStringLiteral(".png");
}

} // namespace

class DurableResultsTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<SchedulerRig> m_rig;
    std::unique_ptr<ServiceScript> m_service;
    QString m_saves;

    void makeRig(const QString &saves)
    {
        m_service = std::make_unique<ServiceScript>(*m_fake);
        m_rig = std::make_unique<SchedulerRig>(*m_api, m_clock);
        m_saves = saves;
        QDir().mkpath(m_saves);
        m_rig->autosaveInto(m_saves);
    }

    // A complete task whose result only the service has.
    QString addCompletedAtTheService(const QString &name, const QString &serverID)
    {
        const QString id = m_rig->addTask(name, 16, 12);
        m_rig->library().update(id, [serverID](ImageTask &t) {
            t.status = TaskStatus::complete;
            t.origin = TaskOrigin::online;
            t.serverID = serverID;
            t.remoteResult = QUrl(resultAddress(serverID));
            t.output = OutputSettings{OutputFormat::png, 0.9, false};
        });
        m_service->offerResult(serverID + QStringLiteral(".png"), images::minimalPng());
        return id;
    }

    // A complete task whose result was made on this machine.
    QString addCompletedHere(const QString &name)
    {
        const QString id = m_rig->addTask(name, 16, 12);
        const QUrl result = m_rig->library().newResultURL(id);
        images::write(result.toLocalFile(), 32, 24);
        m_rig->library().update(id, [result](ImageTask &t) {
            t.status = TaskStatus::complete;
            t.origin = TaskOrigin::local;
            t.result = result;
            t.autosaveEligible = true;
            t.output = OutputSettings{OutputFormat::png, 0.9, false};
        });
        return id;
    }

    // One pass of the reconciliation of pending automatic saves, to its end.
    bool reconcile()
    {
        QSignalSpy reconciled(&m_rig->scheduler->saver(), &ResultSaver::reconciled);
        m_rig->scheduler->reconcileAutosaves();
        return spinUntil([&] { return reconciled.count() > 0; });
    }

    // What the automatic-save folder holds; one that may not be listed (a
    // drop box) is made listable for the look only.
    QStringList savedFiles() const
    {
        const QFileDevice::Permissions mode = QFile::permissions(m_saves);
        if (!(mode & QFile::ReadOwner))
            QFile::setPermissions(m_saves, mode | QFile::ReadOwner);
        const QStringList names = QDir(m_saves).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QFile::setPermissions(m_saves, mode);
        return names;
    }

    // Each way a result and a saved file reach the library; the ids of the tasks.
    QStringList runScenario(const QString &scenario)
    {
        SchedulerRig &rig = *m_rig;
        if (scenario == QLatin1String("polling pass")) {
            const QStringList ids{rig.addTask(QStringLiteral("a.png"), 16, 12), rig.addTask(QStringLiteral("b.png"), 16, 12)};
            rig.scheduler->enqueue(ids, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
            if (!rig.waitForDrain())
                return {};
            for (const QString &serverID : m_service->createdIDs()) {
                m_service->setState(serverID, QStringLiteral("success"), resultAddress(serverID));
                m_service->offerResult(serverID + QStringLiteral(".png"), images::minimalPng());
            }
            return rig.pollOnce(*m_service) ? ids : QStringList();
        }
        if (scenario == QLatin1String("engine run")) {
            rig.setMode(ProcessingMode::offline);
            const QString id = rig.addTask(QStringLiteral("c.png"), 16, 12);
            rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
            return rig.waitForDrain() && spinUntil([&] { return rig.task(id).savedURL && rig.gate.operationsOut() == 0; })
                       ? QStringList{id}
                       : QStringList();
        }
        if (scenario == QLatin1String("saved by hand")) {
            const QString id = addCompletedAtTheService(QStringLiteral("d.png"), QStringLiteral("srv-d"));
            rig.dialogs.queue(m_saves + QStringLiteral("/chosen"));
            rig.scheduler->saveOne(id);
            return spinUntil([&] { return rig.dialogs.opened == 1 && rig.gate.operationsOut() == 0; }) ? QStringList{id}
                                                                                                     : QStringList();
        }
        // The launch's reconciliation of pending automatic saves.
        const QString id = addCompletedAtTheService(QStringLiteral("e.png"), QStringLiteral("srv-e"));
        QSignalSpy reconciled(&rig.scheduler->saver(), &ResultSaver::reconciled);
        rig.scheduler->reconcileAutosaves();
        return spinUntil([&] { return reconciled.count() > 0; }) ? QStringList{id} : QStringList();
    }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init() { resetService(121s); }

    void cleanup()
    {
        diskSteps::observe({});
        diskSteps::failWhen({});
        settleExchanges(*m_fake, *m_api);
        m_rig.reset();
        m_fake->releaseStalled();
    }

    // On every road a file takes into the library, at the seam where the
    // system gets the calls: data flushed, then the move, then the folder
    // flushed, then the library's write that names it. No flush of these
    // happens on the main thread.
    void eachFileIsOnDiskBeforeTheLibraryNamesIt_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("downloaded and saved in a polling pass") << "polling pass";
        QTest::newRow("engine output taken in and saved") << "engine run";
        QTest::newRow("downloaded and saved by hand") << "saved by hand";
        QTest::newRow("downloaded and saved by the launch's reconciliation") << "reconciliation";
    }
    void eachFileIsOnDiskBeforeTheLibraryNamesIt()
    {
        QFETCH(QString, scenario);
        QTemporaryDir saves;
        makeRig(saves.filePath(QStringLiteral("out")));
        const QString libraryFile = m_rig->library().filePath();
        QList<Recorded> steps;
        recordSteps(steps, libraryFile);
        const QStringList ids = runScenario(scenario);
        diskSteps::observe({});
        QVERIFY(!ids.isEmpty());

        for (const QString &id : ids) {
            const ImageTask &task = m_rig->task(id);
            QVERIFY2(task.result && task.savedURL, qPrintable(task.error.value_or(QStringLiteral("not saved"))));
            for (const QUrl &file : {*task.result, *task.savedURL}) {
                const QString problem = notOnDiskFirst(steps, file.toLocalFile(), libraryFile);
                QVERIFY2(problem.isEmpty(), qPrintable(problem + describe(steps)));
            }
        }
        // The main thread waits for the disk only in the atomic writes of the
        // program's own records (the library, the last-used settings): a
        // hidden replacement, then the folder it was renamed in.
        QString lastReplacement;
        for (const Recorded &recorded : std::as_const(steps)) {
            const DiskStep &step = recorded.step;
            if (step.kind != DiskStep::Kind::flush || !step.onMainThread)
                continue;
            const QFileInfo file(step.from);
            if (file.fileName().startsWith(QLatin1Char('.')) && file.fileName().endsWith(QLatin1String(".tmp"))) {
                lastReplacement = step.from;
                continue;
            }
            QVERIFY2(!lastReplacement.isEmpty() && QFileInfo(lastReplacement).path() == step.from,
                     qPrintable(QStringLiteral("flushed on the main thread: ") + step.from));
        }
    }

    // A folder the program cannot flush never gets a second copy. One that
    // cannot even be opened for it (a drop box, mode 0333, which may be
    // written into but not listed) keeps the file: it is in place, saved
    // once and recorded. One whose flush fails keeps nothing unrecorded: the
    // file goes again, so no later pass saves a copy beside it.
    void aFolderThatCannotBeFlushedNeverGetsASecondCopy_data()
    {
        QTest::addColumn<int>("openError");
        QTest::addColumn<int>("flushError");
        QTest::addColumn<bool>("realDropBox"); // mode 0333 itself, else the seam's answer
        QTest::newRow("cannot be opened (a drop box)") << EACCES << 0 << false;
        QTest::newRow("a real drop box, mode 0333") << EACCES << 0 << true;
        QTest::newRow("its flush fails") << 0 << EIO << false;
    }
    void aFolderThatCannotBeFlushedNeverGetsASecondCopy()
    {
        QFETCH(int, openError);
        QFETCH(int, flushError);
        QFETCH(bool, realDropBox);
        if (realDropBox && ::geteuid() == 0)
            QSKIP("root may list any folder; the row above gives the answer a user gets");
        QTemporaryDir saves;
        makeRig(saves.filePath(QStringLiteral("out")));
        const QString id = addCompletedHere(QStringLiteral("photo.png"));
        const QString folder = m_saves;
        const auto listable = qScopeGuard([folder] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
        if (realDropBox)
            QVERIFY(QFile::setPermissions(folder, QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ExeGroup
                                                      | QFile::WriteOther | QFile::ExeOther));
        else
            diskSteps::failWhen([folder, openError, flushError](const DiskStep &step) {
                if (step.from != folder)
                    return 0;
                return step.kind == DiskStep::Kind::open ? openError : step.kind == DiskStep::Kind::flush ? flushError : 0;
            });
        for (int pass = 1; pass <= 3; ++pass) {
            QVERIFY(reconcile());
            const ImageTask &task = m_rig->task(id);
            if (openError) {
                QCOMPARE(task.savedURL, std::optional<QUrl>(QUrl::fromLocalFile(folder + QStringLiteral("/photo_2x.png"))));
                QCOMPARE(task.error, std::nullopt);
                QCOMPARE(savedFiles(), QStringList{QStringLiteral("photo_2x.png")});
            } else {
                QCOMPARE(task.savedURL, std::nullopt);
                QVERIFY2(task.error && task.error->startsWith(QStringLiteral("自动保存未完成：无法写入文件：") + folder),
                         qPrintable(task.error.value_or(QString())));
                QCOMPARE(savedFiles(), QStringList());
            }
            QCOMPARE(task.status, TaskStatus::complete);
        }
        diskSteps::failWhen({});
        QVERIFY(reconcile());
        QCOMPARE(savedFiles(), QStringList{QStringLiteral("photo_2x.png")});
        m_rig->openLibrary();
        QCOMPARE(m_rig->task(id).savedURL,
                 std::optional<QUrl>(QUrl::fromLocalFile(folder + QStringLiteral("/photo_2x.png"))));
    }

    // A whole result that cannot be read at the moment (no right to it, an
    // I/O error, a stale network handle) is not a lost one: its task stays
    // complete with it, the save fails naming the reason, no second copy is
    // fetched in its place and nothing is deleted, through a reopening too.
    void anUnreadableResultIsNotALostOne_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("realMode"); // mode 000 itself, else the seam's answer
        QTest::newRow("local, no right to read it") << false << EACCES << false;
        QTest::newRow("local, mode 000") << false << EACCES << true;
        QTest::newRow("local, input/output error") << false << EIO << false;
        QTest::newRow("local, stale handle") << false << ESTALE << false;
        QTest::newRow("online, no right to read it") << true << EACCES << false;
    }
    void anUnreadableResultIsNotALostOne()
    {
        QFETCH(bool, online);
        QFETCH(int, error);
        QFETCH(bool, realMode);
        if (realMode && ::geteuid() == 0)
            QSKIP("root may read any file; the row above gives the answer a user gets");
        QTemporaryDir saves;
        makeRig(saves.filePath(QStringLiteral("out")));
        const QString id = addCompletedHere(QStringLiteral("photo.png"));
        if (online) {
            m_rig->library().update(id, [](ImageTask &t) {
                t.origin = TaskOrigin::online;
                t.serverID = QStringLiteral("srv-p");
                t.remoteResult = QUrl(resultAddress(QStringLiteral("srv-p")));
            });
            m_service->offerResult(QStringLiteral("srv-p.png"), images::minimalPng());
        }
        const QUrl result = *m_rig->task(id).result;
        const QByteArray bytes = readFile(result.toLocalFile());
        const QString path = result.toLocalFile();
        if (realMode)
            QVERIFY(QFile::setPermissions(path, {}));
        else
            diskSteps::failWhen([path, error](const DiskStep &step) {
                return step.kind == DiskStep::Kind::open && step.from == path ? error : 0;
            });
        const qsizetype requestsBefore = m_fake->requests().size();
        QVERIFY(reconcile());
        diskSteps::failWhen({});

        const ImageTask &task = m_rig->task(id);
        QCOMPARE(task.status, TaskStatus::complete);
        QCOMPARE(task.result, std::optional<QUrl>(result));
        QCOMPARE(task.savedURL, std::nullopt);
        QCOMPARE(task.error, std::optional<QString>(QStringLiteral("自动保存未完成：")
                                                    + FileSystemError(QStringLiteral("无法读取文件"), path, error).message()));
        QCOMPARE(m_fake->requests().size(), requestsBefore);
        QCOMPARE(savedFiles(), QStringList());

        m_rig->openLibrary();
        QCOMPARE(m_rig->task(id).status, TaskStatus::complete);
        QCOMPARE(m_rig->task(id).result, std::optional<QUrl>(result));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(readFile(path), bytes);
        // Readable again, it is saved as it is.
        QVERIFY(reconcile());
        QCOMPARE(savedFiles(), QStringList{QStringLiteral("photo_2x.png")});
        QCOMPARE(m_rig->task(id).error, std::nullopt);
    }

    // A real power cut right after the work: the data folder and the
    // automatic-save folder on ext4 on a loop device, the file system cut off
    // with only what had reached the device, mounted again, the library
    // opened on it. Every file it names is whole. Needs root and loop devices.
    void aPowerCutLeavesNoEmptyFileTheLibraryNames_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("polling pass") << "polling pass";
        QTest::newRow("engine run") << "engine run";
    }
    void aPowerCutLeavesNoEmptyFileTheLibraryNames()
    {
        QFETCH(QString, scenario);
        QTemporaryDir work;
        const QString mountPoint = work.filePath(QStringLiteral("disk"));
        LoopDisk disk(work.filePath(QStringLiteral("disk.img")), mountPoint);
        if (!disk.usable())
            QSKIP(qPrintable(disk.reason()));

        const QByteArray tmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", mountPoint.toLocal8Bit()); // the rig's data root goes there
        makeRig(mountPoint + QStringLiteral("/saves"));
        qputenv("TMPDIR", tmp);
        const QString folder = m_rig->library().directory();
        const QStringList ids = runScenario(scenario);
        QVERIFY(!ids.isEmpty());
        if (!disk.cut())
            QSKIP("this machine cannot cut off a file system");

        m_rig->root.setAutoRemove(false);
        settleExchanges(*m_fake, *m_api);
        m_rig.reset();
        disk.unmount();
        QVERIFY(disk.mount());

        const Library library(folder);
        int named = 0;
        for (const QString &id : ids) {
            const ImageTask *task = library.task(id);
            QVERIFY(task);
            QCOMPARE(task->status, TaskStatus::complete);
            QVERIFY(task->savedURL);
            for (const std::optional<QUrl> &file : {task->result, task->savedURL}) {
                if (!file)
                    continue;
                ++named;
                const QString path = file->toLocalFile();
                QVERIFY2(ImageFiles::looksWhole(path).isWhole(),
                         qPrintable(QStringLiteral("%1: %2 bytes").arg(path).arg(QFileInfo(path).size())));
            }
        }
        QCOMPARE(named, 2 * int(ids.size()));
        QDir(mountPoint).removeRecursively();
    }
};

QTEST_GUILESS_MAIN(DurableResultsTest)
#include "tst_durableresults.moc"
