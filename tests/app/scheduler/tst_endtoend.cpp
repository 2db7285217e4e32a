// The scheduler end to end: the real API against the fake service, the
// stand-in engine, a temporary data root and automatic saving into a
// temporary folder.

#include "Await.h"
#include "ImageFixtures.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"

#include "images/ImageFiles.h"
#include "library/Library.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QThreadPool>

#include <algorithm>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(korvel::FileCollisionPolicy)

namespace {

QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Engine programs that log each start and end around the stand-in, so a test
// can tell how many ran at once. They hold each run open briefly so that
// runs allowed to overlap really do.
void installCountingEngine(const QString &folder)
{
    const QString real = folder + QStringLiteral("/.stand-in");
    QFile::remove(real);
    QVERIFY(QFile::copy(StandInEngine::programPath(), real));
    QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &name : StandInEngine::programNames()) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile::remove(path);
        writeFile(path, "#!/bin/bash\n"
                        "d=$(dirname \"$0\")\n"
                        "echo + >> \"$d/events\"\n"
                        "sleep 0.3\n"
                        "( exec -a \"$0\" \"$d/.stand-in\" \"$@\" )\n"
                        "rc=$?\n"
                        "echo - >> \"$d/events\"\n"
                        "exit $rc\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

int mostAtOnce(const QString &folder)
{
    int running = 0;
    int most = 0;
    for (const QByteArray &line : readFile(folder + QStringLiteral("/events")).split('\n')) {
        running += line == "+" ? 1 : line == "-" ? -1 : 0;
        most = std::max(most, running);
    }
    return most;
}

} // namespace

class EndToEndTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<SchedulerRig> m_rig;
    std::unique_ptr<ServiceScript> m_service;
    QTemporaryDir m_saves;

    QString savesPath() const { return m_saves.path(); }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init()
    {
        resetService(121s);
        m_service = std::make_unique<ServiceScript>(*m_fake);
        m_rig = std::make_unique<SchedulerRig>(*m_api, m_clock);
        QDir(savesPath()).removeRecursively();
        QDir().mkpath(savesPath());
    }

    void cleanup()
    {
        settleExchanges(*m_fake, *m_api);
        m_rig.reset();
        m_fake->releaseStalled();
    }

    // Two local tasks with one file stem land side by side, whatever the
    // collision policy, and never more engines run than the setting allows.
    void localTasksWithOneStem_data()
    {
        QTest::addColumn<FileCollisionPolicy>("policy");
        QTest::newRow("keep both") << FileCollisionPolicy::keepBoth;
        QTest::newRow("overwrite") << FileCollisionPolicy::overwrite;
    }
    void localTasksWithOneStem()
    {
        QFETCH(FileCollisionPolicy, policy);
        SchedulerRig &rig = *m_rig;
        installCountingEngine(rig.engineFolder);
        rig.setMode(ProcessingMode::offline);
        rig.library().preferences().offlineParallelism = 2;
        rig.library().preferences().collisionPolicy = policy;
        rig.autosaveInto(savesPath());
        const QStringList ids{rig.addTask(QStringLiteral("X.png"), 24, 16, QStringLiteral("a")),
                              rig.addTask(QStringLiteral("X.png"), 20, 10, QStringLiteral("b")),
                              rig.addTask(QStringLiteral("Y.png"))};

        rig.scheduler->enqueue(ids, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
        QVERIFY(rig.scheduler->running());
        QVERIFY(rig.waitForDrain());

        QCOMPARE(filesIn(savesPath()), (QStringList{"X_2x (1).png", "X_2x.png", "Y_2x.png"}));
        QSet<QString> saved;
        for (const QString &id : ids) {
            const ImageTask &task = rig.task(id);
            QCOMPARE(task.status, TaskStatus::complete);
            QCOMPARE(task.error, std::nullopt);
            QVERIFY(task.savedURL);
            saved.insert(task.savedURL->toLocalFile());
            const QSize size = QImageReader(task.savedURL->toLocalFile()).size();
            QCOMPARE(size, QSize(int(task.width * 2), int(task.height * 2)));
        }
        QCOMPARE(saved.size(), 3);
        QCOMPARE(mostAtOnce(rig.engineFolder), 2);
        QCOMPARE(rig.gate.operationsOut(), 0);
    }

    // With one engine slot an online task goes ahead while a local one runs,
    // but a local task waiting for the slot holds back everything behind it.
    void drainOrderWithOneSlot()
    {
        SchedulerRig &rig = *m_rig;
        installCountingEngine(rig.engineFolder);
        rig.library().preferences().offlineParallelism = 0; // read as 1
        const Parameters parameters(2, ImageStyle::photo, 0);
        auto add = [&](const char *name, ProcessingMode mode) {
            const QString id = rig.addTask(QString::fromLatin1(name));
            rig.setMode(mode);
            rig.scheduler->enqueue({id}, parameters, std::nullopt);
            return id;
        };
        struct Snapshot
        {
            TaskStatus a, b, c;
            bool bKnown;
        };
        QList<Snapshot> seen;
        QString a, b, c;
        rig.pages.onRender = [&] {
            auto status = [&](const QString &id) { return id.isEmpty() ? TaskStatus::ready : rig.task(id).status; };
            seen.append({status(a), status(b), status(c), !b.isEmpty() && rig.task(b).serverID.has_value()});
        };

        // Local A, online B, local C, queued together while the drain is
        // busy with an online task.
        add("x.png", ProcessingMode::online);
        QVERIFY(rig.scheduler->running());
        a = add("a.png", ProcessingMode::offline);
        b = add("b.png", ProcessingMode::online);
        c = add("c.png", ProcessingMode::offline);
        QVERIFY(rig.waitForDrain());
        QVERIFY(std::any_of(seen.begin(), seen.end(),
                            [](const Snapshot &s) { return s.a == TaskStatus::processing && s.bKnown; }));
        for (const Snapshot &s : seen)
            QVERIFY(!(s.a == TaskStatus::processing && s.c == TaskStatus::processing));
        QCOMPARE(rig.task(c).status, TaskStatus::complete);
        QCOMPARE(mostAtOnce(rig.engineFolder), 1);

        // Local A, local B, online C: C waits until A has ended and B has started.
        seen.clear();
        a = b = c = QString();
        add("y.png", ProcessingMode::online);
        a = add("d.png", ProcessingMode::offline);
        b = add("e.png", ProcessingMode::offline);
        c = add("f.png", ProcessingMode::online);
        QVERIFY(rig.waitForDrain());
        for (const Snapshot &s : seen) {
            if (s.c == TaskStatus::uploading || s.c == TaskStatus::submitting) {
                QCOMPARE(s.a, TaskStatus::complete);
                QVERIFY(s.b == TaskStatus::processing || s.b == TaskStatus::complete);
            }
        }
        QVERIFY(rig.task(c).serverID);
        QCOMPARE(rig.gate.operationsOut(), 0);
    }

    // The first upload fails; the second storage takes it; the service
    // creates, works on and finishes the task; the result is saved.
    void onlineTaskThroughSecondStorage()
    {
        SchedulerRig &rig = *m_rig;
        rig.autosaveInto(savesPath());
        const QString id = rig.addTask(QStringLiteral("photo.png"));
        m_service->failNextUpload(QString::fromLatin1(FakeService::storageHost));
        QList<std::pair<TaskStatus, bool>> seen; // status, has server id
        rig.pages.onRender = [&] {
            const ImageTask &task = rig.task(id);
            const std::pair<TaskStatus, bool> now{task.status, task.serverID.has_value()};
            if (seen.isEmpty() || seen.last() != now)
                seen.append(now);
        };

        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(id).serverID, std::optional<QString>(QStringLiteral("srv-1")));

        const QList<RecordedRequest> signs = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/api/sign_upload"));
        QCOMPARE(signs.size(), 2);
        QVERIFY(!signs[0].form().contains(QStringLiteral("storage")));
        QCOMPARE(signs[1].form().value(QStringLiteral("storage")), QStringLiteral("oss_acc"));
        const QList<RecordedRequest> creations = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/task"));
        QCOMPARE(creations.size(), 1);
        const QString conf = creations.first().form().value(QStringLiteral("conf"));
        QVERIFY2(conf.contains(QStringLiteral("\"storage\":\"oss_acc\"")), qPrintable(conf));
        QVERIFY2(conf.contains(QStringLiteral("files.korvel.test")), qPrintable(conf));

        rig.scheduler->startPolling();
        QVERIFY(spinUntil([&] { return m_service->polls() == 1 && !rig.scheduler->pollBusy(); }));
        m_service->setState(QStringLiteral("srv-1"), QStringLiteral("process"));
        m_clock.advance(5s);
        QVERIFY(spinUntil([&] { return rig.task(id).status == TaskStatus::processing && !rig.scheduler->pollBusy(); }));
        m_service->offerResult(QStringLiteral("r1.png"), images::minimalPng());
        m_service->setState(QStringLiteral("srv-1"), QStringLiteral("success"), QStringLiteral("https://storage.korvel.test/out/r1.png"));
        m_clock.advance(5s);
        QVERIFY(spinUntil([&] { return rig.task(id).savedURL.has_value() && !rig.scheduler->pollBusy(); }));

        using S = TaskStatus;
        const QList<std::pair<S, bool>> expected{{S::waiting, false},    {S::uploading, false}, {S::submitting, false},
                                                 {S::waiting, true},     {S::processing, true}, {S::complete, true}};
        QCOMPARE(seen, expected);
        const ImageTask &task = rig.task(id);
        QCOMPARE(task.autosaveEligible, std::optional<bool>(true));
        QCOMPARE(task.savedURL->toLocalFile(), QDir(savesPath()).filePath(QStringLiteral("photo_2x.png")));
        QVERIFY(QFileInfo(task.result->toLocalFile()).isFile());
        QCOMPARE(ImageFiles::resultFormat(task.savedURL->toLocalFile()), OutputFormat::png);
        rig.scheduler->shutdown();
    }

    // The service read the creation and the answer was lost: the task waits
    // for the user as `uncertain` and is never created a second time.
    void lostCreationIsNeverRepeated()
    {
        SchedulerRig &rig = *m_rig;
        const QString id = rig.addTask(QStringLiteral("lost.png"));
        m_service->dropNextCreation();
        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(id).status, TaskStatus::uncertain);
        QCOMPARE(rig.task(id).error, std::optional<QString>(QStringLiteral("任务提交未确认，请核对网页记录。不会自动重发。")));
        QCOMPARE(m_service->creations(), 1);

        rig.scheduler->startPolling();
        for (int i = 0; i < 10; ++i) {
            m_clock.advance(5s);
            QCoreApplication::processEvents();
        }
        QCOMPARE(m_service->polls(), 0); // without a server id there is nothing to ask about
        const QString other = rig.addTask(QStringLiteral("next.png"));
        rig.scheduler->enqueue({id, other}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(rig.waitForDrain());

        const QList<RecordedRequest> creations = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/task"));
        QCOMPARE(creations.size(), 2);
        QVERIFY(creations[1].form().value(QStringLiteral("conf")).contains(QStringLiteral("next.png")));
        QCOMPARE(rig.task(id).status, TaskStatus::uncertain);
        QCOMPARE(rig.task(other).serverID, std::optional<QString>(QStringLiteral("srv-1")));
        rig.scheduler->shutdown();
    }

    // A creation the service refused certainly made no task there: the task
    // fails with the service's reason (never `uncertain`, which only polling
    // or the user could settle) and a retry creates it from its source.
    void refusedCreationFailsAndCanBeRetried()
    {
        SchedulerRig &rig = *m_rig;
        const QString id = rig.addTask(QStringLiteral("refused.png"));
        m_service->refuseNextCreation(QStringLiteral("month_limit"));
        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(id).status, TaskStatus::failed);
        QCOMPARE(rig.task(id).error, std::optional<QString>(QStringLiteral("您这个月放大的图片数量已达上限")));
        QVERIFY(!rig.task(id).serverID);

        rig.scheduler->retry({id});
        QVERIFY(spinUntil([&] { return !rig.scheduler->busyWith(id); }));
        QVERIFY(rig.waitForDrain());
        QCOMPARE(m_service->creations(), 2);
        QCOMPARE(rig.task(id).serverID, std::optional<QString>(QStringLiteral("srv-1")));
        QCOMPARE(rig.task(id).status, TaskStatus::waiting);
        rig.scheduler->shutdown();
    }

    // Taking a running local task off the home list stops its engine.
    void removingRunningLocalTask()
    {
        SchedulerRig &rig = *m_rig;
        rig.setMode(ProcessingMode::offline);
        rig.autosaveInto(savesPath());
        rig.standIn->setMode(QStringLiteral("hang"));
        const QString id = rig.addTask(QStringLiteral("hang.png"));
        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(spinUntil([&] { return rig.standIn->calls().size() == 1; }));
        QCOMPARE(rig.task(id).status, TaskStatus::processing);
        const pid_t pid = rig.standIn->calls().first().pid;
        QVERIFY(processExists(pid));

        rig.scheduler->removeHomeTasks({id});
        QVERIFY(rig.waitForDrain());
        // The engine's SIGKILL follow-up is held back: SIGTERM ended it.
        QVERIFY(spinUntil([&] { return !processExists(pid); }));
        QCOMPARE(rig.task(id).status, TaskStatus::cancelled);
        QCOMPARE(rig.task(id).error, std::nullopt);
        QVERIFY(!rig.task(id).inHome);
        QCOMPARE(filesIn(rig.library().directory() + QStringLiteral("/results")), QStringList());
        QCOMPARE(filesIn(savesPath()), QStringList());
        QCOMPARE(rig.standIn->calls().size(), 1);
        QVERIFY(rig.scheduler->state().localRuns.isEmpty());
    }

    // Quitting during a batch export and a local run, then starting again:
    // the interrupted run is repaired, everything saved before is still there.
    void quitDuringExportAndLocalRun()
    {
        SchedulerRig &rig = *m_rig;
        rig.setMode(ProcessingMode::offline);
        QStringList done;
        for (const char *name : {"a.png", "b.png", "c.png"})
            done << rig.addTask(QString::fromLatin1(name));
        rig.scheduler->enqueue(done, Parameters(2, ImageStyle::photo, 0), OutputSettings{OutputFormat::png, 0.9, false});
        QVERIFY(rig.waitForDrain());
        for (const QString &id : done)
            QCOMPARE(rig.task(id).status, TaskStatus::complete);

        // An online task the service already knows.
        rig.setMode(ProcessingMode::online);
        const QString online = rig.addTask(QStringLiteral("online.png"));
        rig.scheduler->enqueue({online}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(online).status, TaskStatus::waiting);

        // A local run that hangs until it is stopped.
        rig.setMode(ProcessingMode::offline);
        rig.standIn->setMode(QStringLiteral("hang"));
        const QString hanging = rig.addTask(QStringLiteral("hang.png"));
        rig.scheduler->enqueue({hanging}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(spinUntil([&] { return rig.standIn->calls().size() == 4; }));
        const pid_t pid = rig.standIn->calls().last().pid;

        const QString exportFolder = rig.root.filePath(QStringLiteral("export"));
        QDir().mkpath(exportFolder);
        rig.dialogs.queue(exportFolder);
        rig.scheduler->saveMany(done, QStringLiteral("home"));
        QVERIFY(spinUntil([&] { return rig.task(done[0]).savedURL.has_value(); }));

        // Quit, as the application does: stop, let the stopped engine end
        // (its run returns into the scheduler), then let go of everything.
        rig.scheduler->shutdown();
        QVERIFY(spinUntil([&] { return !rig.scheduler->localRunsActive(); }));
        rig.scheduler.reset();
        QVERIFY(spinUntil([&] { return !processExists(pid); }));
        ResultSaver::preparationPool().waitForDone();
        QCoreApplication::processEvents();

        // Start again.
        rig.openLibrary();
        const ImageTask &first = rig.task(done[0]);
        QVERIFY(first.savedURL);
        QVERIFY(QFileInfo(first.savedURL->toLocalFile()).isFile());
        for (const QString &name : filesIn(exportFolder))
            QVERIFY2(name.endsWith(QLatin1String("_2x.png")), qPrintable(name)); // no half-written file
        for (const QString &id : done) {
            QCOMPARE(rig.task(id).status, TaskStatus::complete);
            QVERIFY(QFileInfo(rig.task(id).result->toLocalFile()).isFile());
            if (const std::optional<QUrl> saved = rig.task(id).savedURL)
                QVERIFY(QFileInfo(saved->toLocalFile()).isFile());
        }
        QCOMPARE(rig.task(hanging).status, TaskStatus::interrupted);
        QCOMPARE(rig.task(hanging).error, std::optional<QString>(QStringLiteral("上次处理已中断，可用原参数重试")));
        QCOMPARE(rig.task(online).status, TaskStatus::waiting);
        QCOMPARE(rig.task(online).serverID, std::optional<QString>(QStringLiteral("srv-1")));
        // Only the three finished results are in the results folder.
        QCOMPARE(filesIn(rig.library().directory() + QStringLiteral("/results")).size(), 3);

        // The restarted scheduler follows the online task again.
        rig.scheduler = std::make_unique<SchedulerFeature>(rig.context);
        m_service->offerResult(QStringLiteral("o.png"), images::minimalPng());
        m_service->setState(QStringLiteral("srv-1"), QStringLiteral("success"), QStringLiteral("https://storage.korvel.test/out/o.png"));
        rig.scheduler->startPolling();
        QVERIFY(spinUntil([&] { return rig.task(online).status == TaskStatus::complete && !rig.scheduler->pollBusy(); }));
        rig.scheduler->shutdown();
    }
};

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
