// How often, and when, the scheduler writes the library: each write rewrites
// the whole file and waits for the disk. What must be on disk at every moment
// is what a crash must not lose: a task about to be created at the service is
// marked as such, and every task the service created has its server id.

#include "Await.h"
#include "ImageFixtures.h"
#include "LibrarySaveCounter.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "scheduler/PollingLoop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

// The tasks as the file on disk holds them, by id.
QHash<QString, QJsonObject> tasksOnDisk(const Library &library)
{
    QFile file(library.filePath());
    QHash<QString, QJsonObject> tasks;
    if (!file.open(QIODevice::ReadOnly))
        return tasks;
    const QJsonArray array = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tasks")).toArray();
    for (const QJsonValue &value : array)
        tasks.insert(value.toObject().value(QStringLiteral("id")).toString(), value.toObject());
    return tasks;
}

QString resultAddress(const QString &serverID)
{
    return QStringLiteral("https://storage.korvel.test/out/") + serverID + QStringLiteral(".png");
}

QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A folder and the library file as they are at one moment, put back later as a
// process killed at that moment would have left them.
struct DiskAtKill
{
    QByteArray library;
    QHash<QString, QStringList> folders;

    void take(const QString &libraryFile, const QStringList &watched)
    {
        library = test::readFile(libraryFile);
        for (const QString &folder : watched)
            folders.insert(folder, filesIn(folder));
    }
    // What was written after the moment goes; the library file is as it was.
    void restore(const QString &libraryFile) const
    {
        test::writeFile(libraryFile, library);
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            for (const QString &name : filesIn(it.key()))
                if (!it.value().contains(name))
                    QFile::remove(QDir(it.key()).filePath(name));
    }
};

} // namespace

class LibrarySavesTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<SchedulerRig> m_rig;
    std::unique_ptr<ServiceScript> m_service;
    QTemporaryDir m_saves;

    // Enqueues `ids` for the service and waits for the drain.
    void submit(const QStringList &ids)
    {
        m_rig->scheduler->enqueue(ids, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
        QVERIFY(m_rig->waitForDrain());
    }

    // Every created task finished, and one polling pass.
    void finishAndPoll()
    {
        finishAll();
        QVERIFY(m_rig->pollOnce(*m_service));
    }
    void finishAll()
    {
        for (const QString &serverID : m_service->createdIDs()) {
            m_service->setState(serverID, QStringLiteral("success"), resultAddress(serverID));
            m_service->offerResult(serverID + QStringLiteral(".png"), images::minimalPng());
        }
    }

    // One polling pass, whether or not it has anything to ask the service.
    void passOnce()
    {
        QSignalSpy ended(&m_rig->scheduler->polling(), &PollingLoop::passEnded);
        m_rig->scheduler->startPolling();
        m_rig->scheduler->polling().stop();
        QVERIFY(spinUntil([&] { return ended.count() > 0; }));
        m_clock.advance(5s); // lets the stopped loop end
    }

    QString results() const { return m_rig->library().directory() + QStringLiteral("/results"); }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init()
    {
        resetService(121s);
        m_service = std::make_unique<ServiceScript>(*m_fake);
        m_rig = std::make_unique<SchedulerRig>(*m_api, m_clock);
        m_rig->autosaveInto(m_saves.path());
    }

    void cleanup()
    {
        m_rig.reset();
        m_fake->releaseStalled();
    }

    // From queueing to the saved result file: the queueing, then per task the
    // state before the creation request and the server id after it, then the
    // completion with its downloaded result and the saved file, each written
    // as soon as it is recorded.
    void fourDurableSavesPerOnlineTask()
    {
        constexpr int count = 6;
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << m_rig->addTask(QStringLiteral("image-%1.png").arg(i), 16, 12);
        LibrarySaveCounter saves(m_rig->library().directory());

        submit(ids);
        QCOMPARE(saves.count(), 1 + 2 * count);
        finishAndPoll();
        QCOMPARE(saves.count(), 1 + 4 * count);

        // Everything the pass recorded reached the file.
        const QHash<QString, QJsonObject> disk = tasksOnDisk(m_rig->library());
        for (const QString &id : ids) {
            QCOMPARE(disk.value(id).value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
            QVERIFY(disk.value(id).contains(QStringLiteral("savedURL")));
            QVERIFY(disk.value(id).contains(QStringLiteral("result")));
        }
        QVERIFY(!m_rig->library().hasUnsavedChanges());
        QCOMPARE(QDir(m_saves.path()).entryList(QDir::Files).size(), count);
    }

    // Whatever request the service receives, a process killed at that moment
    // leaves a file from which no task the service created is lost, and in
    // which a creation under way is marked as unconfirmed on the next start.
    void whatACrashMustNotLoseIsOnDiskAtEveryRequest()
    {
        QStringList ids;
        for (int i = 0; i < 3; ++i)
            ids << m_rig->addTask(QStringLiteral("image-%1.png").arg(i), 16, 12);
        int checked = 0;
        QStringList problems;
        QObject watching; // ends the connection with this test
        connect(m_fake.get(), &FakeService::requestReceived, &watching, [&](const RecordedRequest &request) {
            const QHash<QString, QJsonObject> disk = tasksOnDisk(m_rig->library());
            QSet<QString> serverIDs;
            for (const QJsonObject &task : disk)
                serverIDs.insert(task.value(QStringLiteral("serverID")).toString());
            // The creation being answered now is not counted: its id is new.
            const QStringList created = m_service->createdIDs();
            for (const QString &serverID : created)
                if (!serverIDs.contains(serverID))
                    problems << QStringLiteral("%1 not on disk at %2").arg(serverID, request.path);
            if (request.path == QLatin1String("/task")) {
                int submitting = 0;
                for (const QJsonObject &task : disk)
                    submitting += task.value(QStringLiteral("status")).toString() == QLatin1String("submitting");
                if (submitting != 1)
                    problems << QStringLiteral("%1 tasks submitting on disk at a creation").arg(submitting);
            }
            ++checked;
        });
        submit(ids);
        finishAndPoll();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
        QVERIFY(checked >= 3 * 3 + 1 + 3);
        QCOMPARE(m_service->createdIDs().size(), 3);

        // The file as a crash right after the drain would leave it.
        m_rig->openLibrary();
        for (const QString &id : ids)
            QCOMPARE(m_rig->task(id).status, TaskStatus::complete);
    }

    // A kill within a polling pass, after the first of two completed tasks was
    // saved into the output folder and before the second was fetched: the
    // next start saves each result once. The first task's file is already
    // there, and its result address may have expired meanwhile.
    void killWithinAPassSavesEachResultOnce_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("result still offered") << false;
        QTest::newRow("result expired") << true;
    }
    void killWithinAPassSavesEachResultOnce()
    {
        QFETCH(bool, expired);
        QTemporaryDir saves;
        m_rig->autosaveInto(saves.path());
        const QStringList ids{m_rig->addTask(QStringLiteral("image-0.png"), 16, 12),
                              m_rig->addTask(QStringLiteral("image-1.png"), 16, 12)};
        submit(ids);
        finishAll();
        const QStringList serverIDs = m_service->createdIDs();
        QCOMPARE(serverIDs.size(), 2);
        const QString file = m_rig->library().filePath();
        DiskAtKill disk;
        QObject watching; // ends the connection with this test
        connect(m_fake.get(), &FakeService::requestReceived, &watching, [&](const RecordedRequest &request) {
            if (request.path == QStringLiteral("/out/") + serverIDs[1] + QStringLiteral(".png"))
                disk.take(file, {saves.path(), results()});
        });
        QVERIFY(m_rig->pollOnce(*m_service));
        QCOMPARE(filesIn(saves.path()), (QStringList{"image-0_2x.png", "image-1_2x.png"}));
        QVERIFY(!disk.library.isEmpty());

        // The kill, and a new process on what it left.
        disconnect(m_fake.get(), nullptr, &watching, nullptr);
        m_rig->scheduler.reset();
        disk.restore(file);
        if (expired)
            m_service->withdrawResult(serverIDs[0] + QStringLiteral(".png"));
        m_rig->openLibrary();
        m_rig->scheduler = std::make_unique<SchedulerFeature>(m_rig->context);
        m_rig->context.scheduler = m_rig->scheduler.get();
        m_rig->scheduler->reconcileAutosaves();
        QVERIFY(m_rig->pollOnce(*m_service));

        QCOMPARE(filesIn(saves.path()), (QStringList{"image-0_2x.png", "image-1_2x.png"}));
        for (const QString &id : ids) {
            const ImageTask &task = m_rig->task(id);
            QCOMPARE(task.status, TaskStatus::complete);
            QCOMPARE(task.error, std::nullopt);
            QVERIFY(task.savedURL);
        }
        QCOMPARE(filesIn(results()).size(), 2);
    }

    // A pass whose changes cannot be written says so on every task it polled
    // and keeps the changes in memory. Once the cause is gone, the next pass
    // writes them, although nothing is left to poll, and the text goes.
    void failedPassWriteIsShownAndRetried()
    {
        const QString id = m_rig->addTask(QStringLiteral("a.png"), 16, 12);
        submit({id});
        Library &library = m_rig->library();
        const QString file = library.filePath();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file + QStringLiteral("/blocker")));

        finishAndPoll();
        const ImageTask &task = m_rig->task(id);
        QCOMPARE(task.status, TaskStatus::complete);
        QVERIFY2(task.error && task.error->startsWith(QStringLiteral("等待更新任务状态：")),
                 qPrintable(task.error.value_or(QStringLiteral("(none)"))));
        QVERIFY(task.savedURL);
        QVERIFY(library.hasUnsavedChanges());

        // Still failing: nothing changes.
        passOnce();
        QVERIFY(library.hasUnsavedChanges());
        QVERIFY(m_rig->task(id).error && m_rig->task(id).error->startsWith(QStringLiteral("等待更新任务状态：")));

        QVERIFY(QDir(file).removeRecursively());
        const int polls = m_service->polls();
        passOnce();
        QCOMPARE(m_service->polls(), polls);
        QVERIFY(!library.hasUnsavedChanges());
        QCOMPARE(m_rig->task(id).error, std::nullopt);
        const QJsonObject stored = tasksOnDisk(library).value(id);
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
        QVERIFY(stored.contains(QStringLiteral("savedURL")));
        QVERIFY(!stored.contains(QStringLiteral("error")));
    }
};

QTEST_GUILESS_MAIN(LibrarySavesTest)
#include "tst_librarysaves.moc"
