// How often, and when, the scheduler writes the library: each write rewrites
// the whole file and waits for the disk. What must be on disk at every moment
// is what a crash must not lose: a task about to be created at the service is
// marked as such, and every task the service created has its server id.

#include "Await.h"
#include "ImageFixtures.h"
#include "LibrarySaveCounter.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
        for (const QString &serverID : m_service->createdIDs()) {
            m_service->setState(serverID, QStringLiteral("success"), resultAddress(serverID));
            m_service->offerResult(serverID + QStringLiteral(".png"), images::minimalPng());
        }
        QVERIFY(m_rig->pollOnce(*m_service));
    }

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
    // state before the creation request and the server id after it, and one
    // write for the whole polling pass (completion, result, saved file).
    void twoDurableSavesPerOnlineTask()
    {
        constexpr int count = 6;
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << m_rig->addTask(QStringLiteral("image-%1.png").arg(i), 16, 12);
        LibrarySaveCounter saves(m_rig->library().directory());

        submit(ids);
        QCOMPARE(saves.count(), 1 + 2 * count);
        finishAndPoll();
        QCOMPARE(saves.count(), 2 + 2 * count);

        // What the pass gathered reached the file.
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

    // A pass whose gathered changes cannot be written says so on every task it
    // polled, keeps the changes in memory and writes them with the next save.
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

        QVERIFY(QDir(file).removeRecursively());
        library.flush();
        QVERIFY(!library.hasUnsavedChanges());
        QCOMPARE(tasksOnDisk(library).value(id).value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
    }
};

QTEST_GUILESS_MAIN(LibrarySavesTest)
#include "tst_librarysaves.moc"
