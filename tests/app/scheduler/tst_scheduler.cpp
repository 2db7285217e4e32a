// Scheduler behaviour beside the main road: bad results and service answers,
// retry, the queue's checks, the automatic-save switch and batch export.

#include "Await.h"
#include "ImageFixtures.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"

#include "foundation/Ids.h"
#include "images/ImageFiles.h"
#include "library/TaskSettings.h"
#include "toolkit/ActionButton.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(korvel::test::FakeReply)
Q_DECLARE_METATYPE(korvel::OutputFormat)

namespace {

// Lists only plain files, hidden ones included, so a leftover temporary file whose name starts
// with a dot still shows up. The list is sorted so that QCOMPARE against a literal list does not
// depend on the order the directory returns.
QStringList filesIn(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Returns the file's inode number. The tests read an unchanged number as a sign that the library
// file was not rewritten in between. The zero-initialised struct gives 0 rather than stray bytes
// if stat fails.
ino_t inode(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}

// Makes every later save of the library fail: its file's name is taken by a folder.
void breakLibrarySaves(Library &library)
{
    // The file is removed first so that mkpath can take its path. The nested "blocker" entry keeps
    // the folder non-empty, so the path cannot simply be replaced by a file. Callers undo this by
    // removing the folder recursively once the failing save has been checked.
    QFile::remove(library.filePath());
    QDir().mkpath(library.filePath() + QStringLiteral("/blocker"));
}

// Expected beginnings of task error texts. The tests match them with startsWith because the reason
// that follows can vary.
const QString prefixSaveFailed = QStringLiteral("放大完成，保存失败：");
const QString prefixPollFailed = QStringLiteral("等待更新任务状态：");

} // namespace

// Test functions share one fake service started once per case, through m_fake, m_api and m_clock
// from ServiceTestCase. init() gives every function and every data row a fresh rig, a fresh
// service script and an empty saves folder.
class SchedulerTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<SchedulerRig> m_rig;
    // The script drives m_fake: offered result files, per-id states and poll answers. m_saves is
    // the output folder the tests inspect with filesIn.
    std::unique_ptr<ServiceScript> m_service;
    QTemporaryDir m_saves;

    QString saves() const { return m_saves.path(); }

    // An online task the service is working on.
    QString addServiceTask(const QString &name, const QString &serverID)
    {
        // The task is created ready by the rig, then marked waiting, online and given a server id.
        // That is what makes a polling pass ask the service about it.
        const QString id = m_rig->addTask(name);
        m_rig->library().update(id, [serverID](ImageTask &t) {
            t.status = TaskStatus::waiting;
            t.origin = TaskOrigin::online;
            t.serverID = serverID;
        });
        return id;
    }

    // A finished task whose result is a PNG in the results folder.
    QString addFinishedTask(const QString &name, const QString &folder = QStringLiteral("in"))
    {
        // The source is 24×16 and the result is written at 48×32, twice the size. This is why
        // saved names carry "_2x" and why a checked result width is 48. The result path comes from
        // the library's newResultURL, so the file lands in the library's results folder.
        const QString id = m_rig->addTask(name, 24, 16, folder);
        const QUrl result = m_rig->library().newResultURL(id);
        images::write(result.toLocalFile(), 48, 32);
        m_rig->library().update(id, [result](ImageTask &t) {
            t.status = TaskStatus::complete;
            t.result = result;
            // PNG output, so saved copies of these tasks end in ".png".
            t.output = OutputSettings{OutputFormat::png, 0.9, false};
        });
        return id;
    }

    // One polling pass, then the loop is stopped.
    void onePass()
    {
        // pollOnce runs a single pass against the scripted service and reports whether it
        // finished.
        QVERIFY(m_rig->pollOnce(*m_service));
    }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init()
    {
        // Runs before every test function and every data row, so scripted answers and recorded
        // requests never carry over between rows.
        resetService(121s);
        m_service = std::make_unique<ServiceScript>(*m_fake);
        // The rig is built on the shared fake clock. Tests advance time by hand, and the polling
        // loop only moves when they do.
        m_rig = std::make_unique<SchedulerRig>(*m_api, m_clock);
        // Emptying the folder lets every row compare filesIn(saves()) with an exact list.
        QDir(saves()).removeRecursively();
        QDir().mkpath(saves());
    }

    void cleanup()
    {
        // Pending exchanges are settled before the rig is destroyed. Stalled replies are released
        // only after it is gone, so none of them can reach this test's scheduler.
        settleExchanges(*m_fake, *m_api);
        m_rig.reset();
        m_fake->releaseStalled();
    }

    // A result that cannot be fetched, read or written fails its own save;
    // the task stays complete and the next task of the pass is still saved.
    void badResults_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("bytes"); // offered at the output address; empty: nothing there
        QTest::addColumn<bool>("folderIsFile");
        QTest::addColumn<QString>("error");
        // With empty bytes, nothing is served at gone.png, so the fetch itself fails.
        QTest::newRow("not downloadable") << "https://storage.korvel.test/out/gone.png" << QByteArray() << false
                                          << prefixSaveFailed + QStringLiteral("结果已到期或下载失败");
        QTest::newRow("not an image") << "https://storage.korvel.test/out/bad.png" << QByteArray("not an image") << false
                                      << prefixSaveFailed + QStringLiteral("结果图片无法读取");
        // Here the bytes are a valid PNG, but the output folder is a regular file. Only the prefix
        // is fixed; the test checks separately that some reason follows it.
        QTest::newRow("folder is a file") << "https://storage.korvel.test/out/ok.png" << images::minimalPng() << true
                                          << prefixSaveFailed;
    }
    void badResults()
    {
        QFETCH(QString, output);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, folderIsFile);
        QFETCH(QString, error);
        SchedulerRig &rig = *m_rig;
        // For the file row, the autosave folder path points at a regular file under the rig root.
        // Every save into it fails, including the good task's, which is why that task then has no
        // savedURL.
        const QString folder = folderIsFile ? rig.root.filePath(QStringLiteral("full")) : saves();
        if (folderIsFile)
            writeFile(folder, "a file, not a folder");
        rig.autosaveInto(folder);
        const QString bad = addServiceTask(QStringLiteral("bad.png"), QStringLiteral("s-bad"));
        const QString good = addServiceTask(QStringLiteral("good.png"), QStringLiteral("s-good"));
        // The bad result is offered under the last part of its address, and only when the row has
        // bytes.
        if (!bytes.isEmpty())
            m_service->offerResult(QUrl(output).fileName(), bytes);
        m_service->offerResult(QStringLiteral("good.png"), images::minimalPng());
        // Both tasks report success in the same answer. The bad task comes first, so the test
        // shows that its failure does not stop the good task's save in that pass.
        m_service->setState(QStringLiteral("s-bad"), QStringLiteral("success"), output);
        m_service->setState(QStringLiteral("s-good"), QStringLiteral("success"), QStringLiteral("https://storage.korvel.test/out/good.png"));

        onePass();

        const ImageTask &failed = rig.task(bad);
        // A failed save does not undo completion; only the error and the missing savedURL record
        // it.
        QCOMPARE(failed.status, TaskStatus::complete);
        QVERIFY2(failed.error && failed.error->startsWith(error), qPrintable(failed.error.value_or("(none)")));
        // The error must be longer than the bare prefix, so the "folder is a file" row still needs
        // a reason after it.
        QVERIFY(failed.error->size() > prefixSaveFailed.size());
        QCOMPARE(failed.savedURL, std::nullopt);
        QCOMPARE(rig.task(good).status, TaskStatus::complete);
        // The good task is saved unless the folder is unusable. Its name is the source's base name
        // plus "_2x" plus the PNG extension.
        QCOMPARE(rig.task(good).savedURL.has_value(), !folderIsFile);
        if (!folderIsFile)
            QCOMPARE(filesIn(saves()), QStringList{QStringLiteral("good_2x.png")});
        // No half-downloaded file is left beside the results.
        for (const QString &name : filesIn(rig.library().directory() + QStringLiteral("/results")))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    // A result that is empty or cut short (what a power cut leaves) is no
    // result, wherever it is about to be used: the service's copy is fetched
    // again; a result made on this machine is gone, and its task fails and
    // offers Retry. Nothing is copied to the output folder as a saved file.
    void damagedResultIsNoResult_data()
    {
        // Three boolean axes give 8 rows, named for example "online, empty, saved automatically".
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("empty"); // else cut short
        QTest::addColumn<bool>("byHand"); // else the launch's reconciliation of automatic saves
        for (const bool online : {true, false})
            for (const bool empty : {true, false})
                for (const bool byHand : {false, true})
                    QTest::addRow("%s, %s, %s", online ? "online" : "local", empty ? "empty" : "cut short",
                                  byHand ? "saved by hand" : "saved automatically")
                        << online << empty << byHand;
    }
    void damagedResultIsNoResult()
    {
        QFETCH(bool, online);
        QFETCH(bool, empty);
        QFETCH(bool, byHand);
        SchedulerRig &rig = *m_rig;
        rig.autosaveInto(saves());
        const QString id = addFinishedTask(QStringLiteral("p.png"));
        // The finished result is damaged in place: emptied, or cut to its first half (a 100-byte
        // file keeps 50 bytes). The whole bytes are kept to compare with later.
        const QString damaged = rig.task(id).result->toLocalFile();
        const QByteArray whole = readFile(damaged);
        writeFile(damaged, empty ? QByteArray() : whole.first(whole.size() / 2));
        // Only the online case gets a server id and a remote address, and the whole file is
        // offered there. The local case has no copy to fetch again.
        if (online) {
            rig.library().update(id, [](ImageTask &t) {
                t.origin = TaskOrigin::online;
                t.serverID = QStringLiteral("s-p");
                t.remoteResult = QUrl(QStringLiteral("https://storage.korvel.test/out/s-p.png"));
            });
            m_service->offerResult(QStringLiteral("s-p.png"), whole);
        } else {
            rig.library().update(id, [](ImageTask &t) { t.origin = TaskOrigin::local; });
        }

        if (byHand) {
            // The queued dialog answer has no extension. The saved file must come out as p_2x.png,
            // so the format supplies the extension.
            rig.dialogs.queue(saves() + QStringLiteral("/p_2x"));
            rig.scheduler->saveOne(id);
        } else {
            // The launch-time reconciliation of automatic saves, the other way a damaged result
            // can be reached.
            rig.scheduler->reconcileAutosaves();
        }
        // The gate counts operations still out. Zero means the save, or the refetch plus save, has
        // ended.
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));

        const ImageTask &task = rig.task(id);
        if (online) {
            QCOMPARE(task.status, TaskStatus::complete);
            QCOMPARE(task.error, std::nullopt);
            // The refetched result goes to a new path holding the whole bytes. The damaged path is
            // no longer named by the task.
            QVERIFY(task.result && task.result->toLocalFile() != damaged);
            QCOMPARE(readFile(task.result->toLocalFile()), whole);
            QCOMPARE(task.savedURL, std::optional<QUrl>(QUrl::fromLocalFile(saves() + QStringLiteral("/p_2x.png"))));
            QVERIFY(ImageFiles::looksWhole(task.savedURL->toLocalFile()).isWhole());
            // Width 48 shows that the saved file is the doubled result, not a copy of the 24-pixel
            // source.
            QCOMPARE(images::header(task.savedURL->toLocalFile()).width, 48);
        } else {
            // What the row offers Retry for: failed, with a usable size.
            QCOMPARE(task.status, TaskStatus::failed);
            // The source's size is kept, so Retry can start from it.
            QVERIFY(task.width > 0 && task.height > 0);
            // The prefix tells which path failed: the save by hand or the automatic save at
            // launch.
            QCOMPARE(task.error, std::optional<QString>((byHand ? QStringLiteral("保存失败：") : QStringLiteral("自动保存未完成："))
                                                        + QStringLiteral("结果地址不存在或已到期")));
            QCOMPARE(task.result, std::nullopt);
            QCOMPARE(task.savedURL, std::nullopt);
            QCOMPARE(filesIn(saves()), QStringList());
        }
        // The library on disk says the same.
        rig.openLibrary();
        QCOMPARE(rig.task(id).status, online ? TaskStatus::complete : TaskStatus::failed);
        QCOMPARE(rig.task(id).savedURL.has_value(), online);
        // The reopening removes the damaged file because no task names it any more.
        QVERIFY(!QFile::exists(damaged)); // named by no task, swept by the opening
    }

    // The service's copy cut short as well: the save fails, nothing is
    // recorded, and the next try fetches it again.
    void damagedResultAtTheServiceToo()
    {
        // The local result is emptied, and the service offers its copy short by 5 bytes. Both
        // copies are unusable.
        SchedulerRig &rig = *m_rig;
        rig.autosaveInto(saves());
        const QString id = addFinishedTask(QStringLiteral("p.png"));
        const QString damaged = rig.task(id).result->toLocalFile();
        const QByteArray whole = readFile(damaged);
        writeFile(damaged, QByteArray());
        rig.library().update(id, [](ImageTask &t) {
            t.origin = TaskOrigin::online;
            t.serverID = QStringLiteral("s-p");
            t.remoteResult = QUrl(QStringLiteral("https://storage.korvel.test/out/s-p.png"));
        });
        m_service->offerResult(QStringLiteral("s-p.png"), whole.first(whole.size() - 5));
        rig.scheduler->reconcileAutosaves();
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        // The task stays complete and keeps pointing at its own damaged file. The short download
        // is neither recorded nor written over it.
        QCOMPARE(rig.task(id).status, TaskStatus::complete);
        QCOMPARE(rig.task(id).error, std::optional<QString>(QStringLiteral("自动保存未完成：结果已到期或下载失败")));
        QCOMPARE(rig.task(id).result, std::optional<QUrl>(QUrl::fromLocalFile(damaged)));
        QCOMPARE(rig.task(id).savedURL, std::nullopt);
        QCOMPARE(filesIn(saves()), QStringList());
        // The results folder holds only the old damaged file, so the rejected download left
        // nothing behind.
        QCOMPARE(filesIn(QFileInfo(damaged).path()), QStringList{QFileInfo(damaged).fileName()});

        // Once the whole copy is offered, a second reconciliation fetches it again, saves it and
        // clears the earlier error.
        m_service->offerResult(QStringLiteral("s-p.png"), whole);
        rig.scheduler->reconcileAutosaves();
        // Both conditions are awaited, because the gate can empty before savedURL is set.
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0 && rig.task(id).savedURL; }));
        QCOMPARE(rig.task(id).error, std::nullopt);
    }

    // Answers that are malformed or out of range never complete a task.
    void malformedPollAnswers_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<bool>("passFails");
        // Rows with passFails true make the whole answer unusable: bad JSON, an array, HTTP 502,
        // or a refusal. Both tasks must then carry the poll-failure prefix.
        QTest::newRow("not JSON") << FakeReply::rawJson("{\"status\":") << true;
        QTest::newRow("array") << FakeReply::rawJson("[1,2]") << true;
        QTest::newRow("bad gateway") << FakeReply::withStatus(502) << true;
        QTest::newRow("refused") << FakeReply::json(QJsonObject{{"status", "param_error"}}) << true;
        // The other rows are well-formed answers whose entry for s1 is too short, not a list, or
        // made of numbers. These must not complete s1 or touch s2.
        QTest::newRow("entry too short") << FakeReply::json(QJsonObject{{"status", "ok"}, {"s1", QJsonArray{"new"}}}) << false;
        QTest::newRow("entry not a list") << FakeReply::json(QJsonObject{{"status", "ok"}, {"s1", "success"}}) << false;
        QTest::newRow("numbers") << FakeReply::json(QJsonObject{{"status", "ok"}, {"s1", QJsonArray{1e308, -1}}}) << false;
    }
    void malformedPollAnswers()
    {
        QFETCH(FakeReply, reply);
        QFETCH(bool, passFails);
        SchedulerRig &rig = *m_rig;
        rig.autosaveInto(saves());
        const QString id = addServiceTask(QStringLiteral("p.png"), QStringLiteral("s1"));
        const QString other = addServiceTask(QStringLiteral("q.png"), QStringLiteral("s2"));
        m_service->setPollAnswer(reply);

        onePass();

        // No row may complete either task, however the answer is malformed.
        for (const QString &task : {id, other}) {
            QVERIFY(rig.task(task).status != TaskStatus::complete);
            if (passFails)
                QVERIFY2(rig.task(task).error && rig.task(task).error->startsWith(prefixPollFailed),
                         qPrintable(rig.task(task).error.value_or("(none)")));
        }
        // s2 stays waiting in every row, including the failing passes.
        QCOMPARE(rig.task(other).status, TaskStatus::waiting);
        QCOMPARE(filesIn(saves()), QStringList());
        // Zero operations means no save was started from a malformed answer.
        QCOMPARE(rig.gate.operationsOut(), 0);
    }

    // A completion whose result address is missing or unusable ends the task
    // all the same: complete, no remote result, the automatic save's failure
    // in its row, and no further polling (an active task would block every
    // account change for as long as the service repeats itself).
    void completionWithoutUsableResult_data()
    {
        QTest::addColumn<QJsonArray>("entry");
        QTest::addColumn<bool>("autosave");
        QTest::addColumn<QString>("error"); // empty: none
        const QString gone = prefixSaveFailed + QStringLiteral("结果地址不存在或已到期");
        // Rejected addresses: empty, absent, plain http, an address carrying a user and password,
        // and "::". Each ends the task with the automatic save's failure text.
        QTest::newRow("no address") << QJsonArray{"success", ""} << true << gone;
        QTest::newRow("no address element") << QJsonArray{"success"} << true << gone;
        QTest::newRow("plain http") << QJsonArray{"success", "http://storage.korvel.test/out/x.png"} << true << gone;
        QTest::newRow("user in address") << QJsonArray{"success", "https://ann:pw@storage.korvel.test/out/x.png"} << true
                                         << gone;
        QTest::newRow("not an address") << QJsonArray{"success", "::"} << true << gone;
        // With automatic saving off there is nothing to report, so the error stays empty.
        QTest::newRow("automatic saving off") << QJsonArray{"success", ""} << false << "";
    }
    void completionWithoutUsableResult()
    {
        QFETCH(QJsonArray, entry);
        QFETCH(bool, autosave);
        QFETCH(QString, error);
        SchedulerRig &rig = *m_rig;
        if (autosave)
            rig.autosaveInto(saves());
        const QString id = addServiceTask(QStringLiteral("p.png"), QStringLiteral("s1"));
        const QString other = addServiceTask(QStringLiteral("q.png"), QStringLiteral("s2"));
        m_service->setEntry(QStringLiteral("s1"), entry);
        m_service->setState(QStringLiteral("s2"), QStringLiteral("new"));

        // The real polling loop is started here, not onePass, so later passes are driven only by
        // advancing the fake clock.
        m_rig->scheduler->startPolling();
        QVERIFY(spinUntil([&] { return m_service->polls() == 1 && !rig.scheduler->pollBusy(); }));
        const ImageTask &task = rig.task(id);
        QCOMPARE(task.status, TaskStatus::complete);
        QCOMPARE(task.remoteResult, std::nullopt);
        QCOMPARE(task.error, error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        // autosaveEligible records whether automatic saving was on when the task completed.
        QCOMPARE(task.autosaveEligible, std::optional<bool>(autosave));
        QCOMPARE(filesIn(saves()), QStringList());
        QCOMPARE(rig.gate.operationsOut(), 0);

        // The next pass asks for the other task only.
        m_service->setState(QStringLiteral("s2"), QStringLiteral("error"));
        // Five seconds of fake time triggers the next pass; 4999 ms does not, as
        // pollingWritesOnlyChanges shows.
        m_clock.advance(5s);
        QVERIFY(spinUntil([&] { return m_service->polls() == 2 && !rig.scheduler->pollBusy(); }));
        const RecordedRequest second =
            m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/free")).last();
        // The fids form field carries a JSON array of server ids. Only s2 may appear, so the
        // completed s1 is no longer asked about.
        QCOMPARE(QJsonDocument::fromJson(second.form().value(QStringLiteral("fids")).toUtf8()).array(), QJsonArray{"s2"});
        QCOMPARE(rig.task(id).status, TaskStatus::complete);
        QCOMPARE(rig.task(other).status, TaskStatus::failed);
        // Nothing is left to follow: no request at all any more.
        m_clock.advance(5s);
        QCoreApplication::processEvents();
        m_clock.advance(5s);
        QCoreApplication::processEvents();
        QCOMPARE(m_service->polls(), 2);
    }

    // A pass whose answer changes nothing leaves the library file alone; a
    // failed report is written with its text.
    void pollingWritesOnlyChanges()
    {
        SchedulerRig &rig = *m_rig;
        const QString id = addServiceTask(QStringLiteral("p.png"), QStringLiteral("s1"));
        const QString failing = addServiceTask(QStringLiteral("f.png"), QStringLiteral("s2"));
        m_service->setState(QStringLiteral("s1"), QStringLiteral("new"));
        m_service->setState(QStringLiteral("s2"), QStringLiteral("new"));
        // The inode is taken before any pass, so a rewrite of the library file can be detected
        // later.
        const ino_t before = inode(rig.library().filePath());
        m_rig->scheduler->startPolling();
        QVERIFY(spinUntil([&] { return m_service->polls() == 1 && !rig.scheduler->pollBusy(); }));
        // Both answers were "new", which changed nothing, so the file was not rewritten. The page
        // was still rendered once for the pass.
        QCOMPARE(inode(rig.library().filePath()), before);
        QCOMPARE(rig.pages.renders, 1);

        m_service->setState(QStringLiteral("s2"), QStringLiteral("error"));
        // One millisecond short of the interval: the pass must not start yet.
        m_clock.advance(4999ms);
        QCoreApplication::processEvents();
        QCOMPARE(m_service->polls(), 1);
        m_clock.advance(1ms);
        QVERIFY(spinUntil([&] { return m_service->polls() == 2 && !rig.scheduler->pollBusy(); }));
        QCOMPARE(rig.task(id).status, TaskStatus::waiting);
        QCOMPARE(rig.task(failing).status, TaskStatus::failed);
        QCOMPARE(rig.task(failing).error, std::optional<QString>(QStringLiteral("服务器处理失败，可用原参数重试")));
        // The failure with its text was written, so the library file has a new inode.
        QVERIFY(inode(rig.library().filePath()) != before);

        // A dialog or the settings page is not rebuilt; history refreshes rows only.
        const int renders = rig.pages.renders;
        // The pass taken while a modal is open must not render. The pass on the history page
        // refreshes rows instead, so renders stays put and refreshes grows by exactly one.
        rig.modal.open = true;
        m_clock.advance(5s);
        QVERIFY(spinUntil([&] { return m_service->polls() == 3 && !rig.scheduler->pollBusy(); }));
        rig.modal.open = false;
        rig.state.page = QStringLiteral("history");
        const int refreshes = rig.pages.refreshes;
        m_clock.advance(5s);
        QVERIFY(spinUntil([&] { return m_service->polls() == 4 && !rig.scheduler->pollBusy(); }));
        QCOMPARE(rig.pages.renders, renders);
        QCOMPARE(rig.pages.refreshes, refreshes + 1);

        // Quitting while the loop sleeps ends it without another request.
        rig.scheduler->shutdown();
        m_clock.advance(20s);
        QCoreApplication::processEvents();
        QCOMPARE(m_service->polls(), 4);
    }

    void retryAtTheService_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<TaskStatus>("status");
        QTest::addColumn<QString>("error"); // empty: none
        QTest::addColumn<bool>("resultsBack");
        // An accepted retry makes the task waiting again and drops the old remote result and saved
        // file. A refusal leaves it failed with a text and restores both. A lost answer makes it
        // uncertain and drops both.
        QTest::newRow("accepted") << FakeReply::json(QJsonObject{{"status", "ok"}}) << TaskStatus::waiting << QString() << false;
        QTest::newRow("refused") << FakeReply::json(QJsonObject{{"status", "param_error"}}) << TaskStatus::failed
                                 << QStringLiteral("服务器不支持当前放大参数") << true;
        QTest::newRow("answer lost") << FakeReply::drop() << TaskStatus::uncertain
                                     << QStringLiteral("重试响应未确认，正在核对服务器状态") << false;
    }
    void retryAtTheService()
    {
        QFETCH(FakeReply, reply);
        QFETCH(TaskStatus, status);
        QFETCH(QString, error);
        QFETCH(bool, resultsBack);
        SchedulerRig &rig = *m_rig;
        const QString id = addServiceTask(QStringLiteral("r.png"), QStringLiteral("s9"));
        const QUrl remote(QStringLiteral("https://storage.korvel.test/out/old.png"));
        const QUrl saved = QUrl::fromLocalFile(saves() + QStringLiteral("/r_2x.png"));
        rig.library().update(id, [&](ImageTask &t) {
            t.status = TaskStatus::failed;
            t.remoteResult = remote;
            t.savedURL = saved;
        });
        // routeOnce answers only the first /retry request this way. The count of exactly one
        // request shows that the second press never sent one.
        m_fake->routeOnce(QString::fromLatin1(FakeService::siteHost), "GET", QStringLiteral("/retry"), reply);

        // Two quick presses: one request.
        rig.scheduler->retry({id});
        rig.scheduler->retry({id});
        // Both the task's busy mark and the gate must clear before the outcome is read.
        QVERIFY(spinUntil([&] { return !rig.scheduler->busyWith(id); }));
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));

        QCOMPARE(m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/retry")).size(), 1);
        const ImageTask &task = rig.task(id);
        QCOMPARE(task.status, status);
        QCOMPARE(task.error, error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        // remote and saved come back only where resultsBack is set, which is the refused row.
        QCOMPARE(task.remoteResult, resultsBack ? std::optional<QUrl>(remote) : std::nullopt);
        QCOMPARE(task.savedURL, resultsBack ? std::optional<QUrl>(saved) : std::nullopt);
    }

    // While a retry's request is out, polling leaves its task alone: the
    // service still reports the old run, and taking that report would settle
    // the task before the retry's own answer does.
    void pollingSkipsATaskInTheMiddleOfARetry()
    {
        SchedulerRig &rig = *m_rig;
        const QString site = QString::fromLatin1(FakeService::siteHost);
        const QString retried = addServiceTask(QStringLiteral("r.png"), QStringLiteral("s9"));
        // The retried task is failed locally and its old run is reported "failed" by the service.
        // The other task is still being processed there.
        rig.library().update(retried, [](ImageTask &t) { t.status = TaskStatus::failed; });
        const QString other = addServiceTask(QStringLiteral("o.png"), QStringLiteral("s8"));
        m_service->setState(QStringLiteral("s9"), QStringLiteral("failed"));
        m_service->setState(QStringLiteral("s8"), QStringLiteral("process"));
        // The retry's answer stays out until the test lets it go.
        m_fake->advanceClockOnStall(nullptr, 0ms);
        // The retry's request gets a stalled reply that stays out until releaseStalled.
        m_fake->routeOnce(site, "GET", QStringLiteral("/retry"), FakeReply::stall());

        rig.scheduler->retry({retried});
        QVERIFY(spinUntil([&] { return m_fake->requestsTo(site, QStringLiteral("/retry")).size() == 1; }));
        QVERIFY(rig.scheduler->busyWith(retried));
        // While the request is out, the task is uncertain and busy.
        QCOMPARE(rig.task(retried).status, TaskStatus::uncertain);

        onePass();
        // The pass asks only for s8; s9 is left out while its retry is in flight.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/free")).last().form().value(QStringLiteral("fids")),
                 QStringLiteral("[\"s8\"]"));
        QCOMPARE(rig.task(other).status, TaskStatus::processing);
        QCOMPARE(rig.task(retried).status, TaskStatus::uncertain);
        // The pass did not settle the retried task from the old run's report. It only shows this
        // checking text.
        QCOMPARE(rig.task(retried).error, std::optional<QString>(QStringLiteral("正在核对重试状态")));

        m_fake->releaseStalled();
        QVERIFY(spinUntil([&] { return !rig.scheduler->busyWith(retried); }));
        // The released stall leaves the task uncertain with the same text as the lost-answer row
        // of retryAtTheService.
        QCOMPARE(rig.task(retried).status, TaskStatus::uncertain);
        QCOMPARE(rig.task(retried).error, std::optional<QString>(QStringLiteral("重试响应未确认，正在核对服务器状态")));
    }

    // Tasks without a server id go back into the queue from their source.
    void retryFromTheSource()
    {
        SchedulerRig &rig = *m_rig;
        // Offline mode, so an accepted retry runs on the local engine.
        rig.setMode(ProcessingMode::offline);
        const QString gone = rig.addTask(QStringLiteral("gone.png"));
        const QString again = rig.addTask(QStringLiteral("again.png"));
        const QString active = rig.addTask(QStringLiteral("busy.png"));
        for (const QString &id : {gone, again})
            rig.library().update(id, [](ImageTask &t) { t.status = TaskStatus::cancelled; });
        rig.library().update(active, [](ImageTask &t) { t.status = TaskStatus::processing; });
        // Deleting gone's source makes its retry impossible. again keeps its source, and active is
        // still processing.
        QFile::remove(rig.task(gone).source.toLocalFile());

        // Three ids are retried in one call. Each is judged on its own, and only again reaches the
        // engine, as the single engine call shows.
        rig.scheduler->retry({gone, active, again});
        QVERIFY(spinUntil([&] { return rig.task(again).status == TaskStatus::complete; }));
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(gone).status, TaskStatus::cancelled);
        QCOMPARE(rig.task(gone).error, std::optional<QString>(QStringLiteral("原图已移动或不存在，请重新选择图片")));
        QCOMPARE(rig.task(active).status, TaskStatus::processing);
        // Run in offline mode, the retried task is marked local.
        QCOMPARE(rig.task(again).origin, TaskOrigin::local);
        QCOMPARE(rig.standIn->calls().size(), 1);
    }

    // A source is looked at before it is sent anywhere. A copy of our own
    // (the PNG import made of another format) that is empty or cut short is
    // not the user's image: the task fails naming it, nothing is uploaded and
    // no engine starts. A user's own file is sent as it is, whatever follows
    // its end, but never when it is empty.
    void sourcesAreLookedAtBeforeTheyAreSent_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("ownCopy");
        QTest::addColumn<QString>("damage"); // "empty", "cut short", "trailer"
        QTest::addColumn<QString>("error");  // empty: sent
        const QString copyDamaged = QStringLiteral("p.bmp 的转换副本为空或不完整，请重新添加这张图片");
        const QString emptyFile = QStringLiteral("p.bmp 是空文件，请重新选择图片");
        // Each mode gets three failing rows: its own copy empty, its own copy cut short, and the
        // user's file empty. The three passing rows exist only online, where the check is visible
        // as an upload.
        for (const bool online : {true, false}) {
            const char *road = online ? "online" : "local";
            QTest::addRow("%s, copy empty", road) << online << true << "empty" << copyDamaged;
            QTest::addRow("%s, copy cut short", road) << online << true << "cut short" << copyDamaged;
            QTest::addRow("%s, user's file empty", road) << online << false << "empty" << emptyFile;
        }
        QTest::newRow("online, copy with a trailer") << true << true << "trailer" << QString();
        QTest::newRow("online, user's file cut short") << true << false << "cut short" << QString();
        QTest::newRow("online, user's file with a trailer") << true << false << "trailer" << QString();
    }
    void sourcesAreLookedAtBeforeTheyAreSent()
    {
        QFETCH(bool, online);
        QFETCH(bool, ownCopy);
        QFETCH(QString, damage);
        QFETCH(QString, error);
        SchedulerRig &rig = *m_rig;
        rig.setMode(online ? ProcessingMode::online : ProcessingMode::offline);
        // The 24×16 task's source supplies valid PNG bytes to damage.
        const QString id = rig.addTask(QStringLiteral("p.png"), 24, 16);
        const QString original = rig.task(id).source.toLocalFile();
        const QByteArray whole = readFile(original);
        // Its own copy lives in the import folder under a fresh uuid name. The user's file lives
        // outside it, under the rig root.
        const QString source = ownCopy ? QDir(rig.context.importFolder()).filePath(newUuidText() + QStringLiteral(".png"))
                                       : QDir(rig.root.path()).filePath(QStringLiteral("mine/p.png"));
        QByteArray bytes = whole;
        // Damage is one of: no bytes, the first half, or the whole file followed by 1 << 20 =
        // 1,048,576 bytes of 'x' as a trailer.
        if (damage == QLatin1String("empty"))
            bytes.clear();
        else if (damage == QLatin1String("cut short"))
            bytes = whole.first(whole.size() / 2);
        else
            bytes += QByteArray(1 << 20, 'x');
        writeFile(source, bytes);
        // Interrupted at the last exit, as a power cut leaves it, then retried.
        rig.library().update(id, [source](ImageTask &t) {
            t.name = QStringLiteral("p.bmp");
            t.source = QUrl::fromLocalFile(source);
            t.status = TaskStatus::interrupted;
        });
        rig.scheduler->retry({id});
        // The test waits until the gate is empty and the scheduler no longer runs, so the upload
        // or engine start has either happened or been skipped.
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0 && !rig.scheduler->running(); }));

        // Uploads are the PUT requests recorded by the fake service; their bodies are collected in
        // order.
        const auto uploads = [this] {
            QList<QByteArray> bodies;
            for (const RecordedRequest &request : m_fake->requests())
                if (request.method == "PUT")
                    bodies << request.body;
            return bodies;
        };
        if (!error.isEmpty()) {
            QCOMPARE(rig.task(id).status, TaskStatus::failed);
            QCOMPARE(rig.task(id).error, std::optional<QString>(error));
            QCOMPARE(uploads(), QList<QByteArray>());
            QCOMPARE(rig.standIn->calls().size(), 0);
        } else {
            QCOMPARE(rig.task(id).status, TaskStatus::waiting);
            QVERIFY(rig.task(id).serverID);
            // The body equals the bytes on disk, so a trailer or a cut-short user's file is sent
            // unchanged.
            QCOMPARE(uploads(), QList<QByteArray>{bytes});
        }
        // The check only reads the source; the bytes on disk are the ones written above.
        QCOMPARE(readFile(source), bytes); // looked at, never changed
    }

    // A local task whose source vanished after it was queued fails with a
    // clear text before any engine starts.
    void vanishedSource()
    {
        SchedulerRig &rig = *m_rig;
        rig.setMode(ProcessingMode::offline);
        const QString id = rig.addTask(QStringLiteral("v.png"));
        const QString next = rig.addTask(QStringLiteral("w.png"));
        QFile::remove(rig.task(id).source.toLocalFile());
        // Both tasks are queued together. The missing source fails only its own task, and the next
        // one still runs.
        rig.scheduler->enqueue({id, next}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(rig.waitForDrain());
        QCOMPARE(rig.task(id).status, TaskStatus::failed);
        // Only a non-empty text is required here, not a particular one.
        QVERIFY(rig.task(id).error && !rig.task(id).error->isEmpty());
        QCOMPARE(rig.task(next).status, TaskStatus::complete);
        // One engine call, for w.png alone.
        QCOMPARE(rig.standIn->calls().size(), 1);
    }

    void enqueueChecks()
    {
        SchedulerRig &rig = *m_rig;
        const QString a = rig.addTask(QStringLiteral("a.png"));
        const QString b = rig.addTask(QStringLiteral("b.png"));
        const QString idle = rig.addTask(QStringLiteral("idle.png"));
        const Parameters params(4, ImageStyle::art, 1);

        // Automatic saving without a folder: every id given gets the text.
        rig.library().preferences().autosave = true;
        rig.scheduler->enqueue({a, QStringLiteral("nope")}, params, std::nullopt);
        QCOMPARE(rig.task(a).error, std::optional<QString>(QStringLiteral("请先在设置中选择自动保存目录")));
        QCOMPARE(rig.task(a).status, TaskStatus::ready);
        // The enqueue also closed one modal.
        QCOMPARE(rig.modal.closes, 1);
        rig.library().preferences().autosave = false;

        // An invalid quality.
        rig.scheduler->enqueue({a}, params, OutputSettings{OutputFormat::jpg, 1.5, false});
        QCOMPARE(rig.task(a).error, std::optional<QString>(QStringLiteral("输出质量无效")));

        // A save that fails puts everything back and queues nothing.
        const QList<ImageTask> tasks = rig.library().tasks();
        const Preferences preferences = rig.library().preferences();
        breakLibrarySaves(rig.library());
        rig.scheduler->enqueue({a}, params, OutputSettings{OutputFormat::webp, 0.5, true});
        QVERIFY(!rig.scheduler->running());
        QCOMPARE(rig.library().preferences(), preferences);
        // Each task must equal its snapshot. The only difference allowed is a's error, which now
        // holds the save's text.
        for (qsizetype i = 0; i < tasks.size(); ++i) {
            ImageTask expected = tasks[i];
            if (expected.id == a)
                expected.error = rig.task(a).error; // the save's text, recorded in memory
            QCOMPARE(rig.library().tasks()[i], expected);
        }
        // The save's text replaced the quality text from the step before.
        QVERIFY(rig.task(a).error && rig.task(a).error != QStringLiteral("输出质量无效"));
        // Removing the blocking folder lets later saves in this test succeed.
        QDir(rig.library().filePath()).removeRecursively();

        // Accepted: the chosen settings, the current time, and the old default
        // frozen into tasks that had none.
        rig.library().tasks()[2].output.reset();
        const OutputSettings oldDefault = rig.library().defaultOutputSettings();
        // Two rounds on both hosts give four failed uploads. Every upload of a and b fails, so
        // nothing is created at the service.
        for (int i = 0; i < 2; ++i) { // both storages refuse both uploads
            m_service->failNextUpload(QString::fromLatin1(FakeService::storageHost));
            m_service->failNextUpload(QString::fromLatin1(FakeService::otherStorageHost));
        }
        const OutputSettings chosen{OutputFormat::webp, 0.5, true};
        // A fixed time, so created can be compared exactly.
        m_clock.setNow(Timestamp{900000000.0});
        rig.scheduler->enqueue({b, a}, params, chosen);
        QVERIFY(rig.waitForDrain());
        for (const QString &id : {a, b}) {
            QCOMPARE(rig.task(id).parameters, params);
            // Each queued task has the chosen parameters and output and the fixed time, and has
            // ended failed on the upload.
            QCOMPARE(rig.task(id).output, std::optional<OutputSettings>(chosen));
            QCOMPARE(rig.task(id).created.sinceReference, 900000000.0);
            QCOMPARE(rig.task(id).origin, TaskOrigin::online);
            QCOMPARE(rig.task(id).status, TaskStatus::failed);
            QCOMPARE(rig.task(id).error, std::optional<QString>(QStringLiteral("上传图片失败")));
        }
        // The idle task, which had no output settings, keeps the default in force before this
        // enqueue.
        QCOMPARE(rig.task(idle).output, std::optional<OutputSettings>(oldDefault));
        QCOMPARE(rig.library().preferences().lastOutput, std::optional<OutputSettings>(chosen));
        // The chosen settings were written to the settings file under the rig root as well as to
        // the preferences.
        QCOMPARE(TaskSettings::load(rig.root.path(), {}).output, chosen);
        QCOMPARE(m_service->creations(), 0);
        QCOMPARE(rig.gate.operationsOut(), 0);
    }

    // Local tasks wait for the engine's download when it is missing.
    void enqueueWithoutEngine()
    {
        SchedulerRig &rig = *m_rig;
        rig.setMode(ProcessingMode::offline);
        // Removing the engine executable makes local work wait for its download.
        QFile::remove(rig.engineFolder + QStringLiteral("/waifu2x-ncnn-vulkan"));
        const QString id = rig.addTask(QStringLiteral("a.png"));
        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        // The task gets the text and stays ready, and the scheduler does not start.
        QCOMPARE(rig.task(id).error, std::optional<QString>(QStringLiteral("本机引擎尚未下载，请先在设置中下载")));
        QCOMPARE(rig.task(id).status, TaskStatus::ready);
        QVERIFY(!rig.scheduler->running());
    }

    void autosaveSwitch()
    {
        SchedulerRig &rig = *m_rig;
        const QString before = addFinishedTask(QStringLiteral("before.png"));
        const QString pending = addFinishedTask(QStringLiteral("pending.png"));
        // Only pending is marked eligible. before has no decision yet and must be set to false
        // when saving is switched on.
        rig.library().update(pending, [](ImageTask &t) { t.autosaveEligible = true; });

        // Cancelled: stays off, the folder unchanged; a second click meanwhile is ignored.
        rig.library().preferences().outputDirectory = QUrl::fromLocalFile(QStringLiteral("/kept"));
        rig.scheduler->setAutosave(true);
        // The second click while the chooser is open opens no second dialog. The gate holds one
        // operation until the answer.
        rig.scheduler->setAutosave(true);
        QCOMPARE(rig.dialogs.opened, 1);
        QCOMPARE(rig.gate.operationsOut(), 1);
        rig.dialogs.answer(std::nullopt);
        QVERIFY(!rig.library().preferences().autosave);
        QCOMPARE(rig.library().preferences().outputDirectory, std::optional<QUrl>(QUrl::fromLocalFile("/kept")));
        QCOMPARE(rig.gate.operationsOut(), 0);

        // A failed save takes back the switch's own fields only.
        rig.scheduler->setAutosave(true);
        // A change to another preference made while the chooser is open. The failed save must keep
        // it.
        rig.library().preferences().language = QStringLiteral("de"); // written elsewhere meanwhile
        breakLibrarySaves(rig.library());
        rig.dialogs.answer(saves());
        QVERIFY(!rig.library().preferences().autosave);
        QCOMPARE(rig.library().preferences().outputDirectory, std::optional<QUrl>(QUrl::fromLocalFile("/kept")));
        QCOMPARE(rig.library().preferences().language, QStringLiteral("de"));
        // A single toast reports the failed save.
        QCOMPARE(rig.notices.toasts.size(), 1);
        QDir(rig.library().filePath()).removeRecursively();

        // On: earlier undecided results stay out, eligible ones are saved now.
        rig.scheduler->setAutosave(true);
        rig.dialogs.answer(saves());
        QVERIFY(rig.library().preferences().autosave);
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        QCOMPARE(rig.task(before).autosaveEligible, std::optional<bool>(false));
        QCOMPARE(filesIn(saves()), QStringList{QStringLiteral("pending_2x.png")});

        // Off keeps the folder.
        rig.scheduler->setAutosave(false);
        QVERIFY(!rig.library().preferences().autosave);
        QCOMPARE(rig.library().preferences().outputDirectory, std::optional<QUrl>(QUrl::fromLocalFile(saves())));
    }

    void batchExport()
    {
        SchedulerRig &rig = *m_rig;
        // With the overwrite policy, a second export into the same folder replaces its earlier
        // files.
        rig.library().preferences().collisionPolicy = FileCollisionPolicy::overwrite;
        // Two tasks share the name X.png from different folders. "missing" names no task, so
        // progress counts 3.
        const QStringList ids{addFinishedTask(QStringLiteral("X.png"), QStringLiteral("a")),
                              addFinishedTask(QStringLiteral("X.png"), QStringLiteral("b")),
                              addFinishedTask(QStringLiteral("Y.png")), QStringLiteral("missing")};
        std::unique_ptr<ActionButton> home(rig.scheduler->batchDownloadButton(QStringLiteral("home"), QStringLiteral("导出全部"), ids));
        std::unique_ptr<ActionButton> history(rig.scheduler->batchDownloadButton(QStringLiteral("history"), QStringLiteral("导出"), ids));
        // The object name is "batch-download." followed by the page.
        QCOMPARE(home->objectName(), QStringLiteral("batch-download.home"));

        // Cancelled chooser: nothing saved, buttons back, token returned.
        history->click();
        QVERIFY(!home->isEnabled());
        QCOMPARE(history->title(), QStringLiteral("0/3 · 0%"));
        QCOMPARE(home->title(), QStringLiteral("导出全部"));
        // A cancelled chooser restores both buttons and titles and returns the gate's operation.
        rig.dialogs.answer(std::nullopt);
        QVERIFY(home->isEnabled() && history->isEnabled());
        QCOMPARE(history->title(), QStringLiteral("导出"));
        QCOMPARE(rig.gate.operationsOut(), 0);

        rig.scheduler->saveMany(ids, QStringLiteral("home"));
        // A page built during the export starts disabled with the progress.
        history.reset(rig.scheduler->batchDownloadButton(QStringLiteral("history"), QStringLiteral("导出"), ids));
        QVERIFY(!history->isEnabled());
        rig.dialogs.answer(saves());
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        // The two X results collide within one export, so one gets " (1)". In sorted order it
        // comes first, because a space sorts before a dot.
        QCOMPARE(filesIn(saves()), (QStringList{"X_2x (1).png", "X_2x.png", "Y_2x.png"}));
        QVERIFY(home->isEnabled() && history->isEnabled());
        QCOMPARE(home->title(), QStringLiteral("导出全部"));

        // A second export into the same folder replaces the files.
        rig.scheduler->saveMany(ids, QStringLiteral("home"));
        rig.dialogs.answer(saves());
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        // The same three names again, with no new suffix: the overwrite policy replaced the files.
        QCOMPARE(filesIn(saves()), (QStringList{"X_2x (1).png", "X_2x.png", "Y_2x.png"}));
    }

    void outputNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<OutputFormat>("format");
        QTest::addColumn<QString>("localResult"); // suffix of a local result file; empty: none
        QTest::addColumn<QString>("remote");      // empty: none
        QTest::addColumn<QString>("expected");
        // Expected names: the chosen format sets the extension. With "original", a local result's
        // content decides, then the remote address's suffix lowercased, with PNG when the suffix
        // is unknown or absent. Only the last suffix and any folder part are dropped from the
        // name, and percent placeholders stay literal.
        QTest::newRow("jpg chosen") << "photo.heic" << OutputFormat::jpg << "" << "" << "photo_2x.jpg";
        QTest::newRow("original, local JPEG") << "a.b.png" << OutputFormat::original << "jpg" << "" << "a.b_2x.jpg";
        QTest::newRow("original, remote WEBP") << "x.png" << OutputFormat::original << "" << "https://storage.korvel.test/out/R.WEBP" << "x_2x.webp";
        QTest::newRow("original, remote unknown") << "x.png" << OutputFormat::original << "" << "https://storage.korvel.test/out/r.gif" << "x_2x.png";
        QTest::newRow("original, remote \"original\"") << "x.png" << OutputFormat::original << "" << "https://storage.korvel.test/out/r.original" << "x_2x.png";
        QTest::newRow("original, nothing") << "dir/x" << OutputFormat::original << "" << "" << "x_2x.png";
        QTest::newRow("placeholders in the name") << "50%1 %2 %L1.png" << OutputFormat::png << "" << "" << "50%1 %2 %L1_2x.png";
    }
    void outputNames()
    {
        QFETCH(QString, name);
        QFETCH(OutputFormat, format);
        QFETCH(QString, localResult);
        QFETCH(QString, remote);
        QFETCH(QString, expected);
        SchedulerRig &rig = *m_rig;
        ImageTask task(name, QUrl::fromLocalFile(QStringLiteral("/in/x.png")), 10, 10, 1);
        task.output = OutputSettings{format, 0.9, false};
        if (!localResult.isEmpty()) {
            // The image is written as r.<suffix>, then renamed to result.png, so only its content
            // can give the extension.
            const QString path = rig.root.filePath(QStringLiteral("result.png")); // content decides, not the name
            images::write(rig.root.filePath(QStringLiteral("r.") + localResult), 8, 8);
            QFile::rename(rig.root.filePath(QStringLiteral("r.") + localResult), path);
            task.result = QUrl::fromLocalFile(path);
        }
        if (!remote.isEmpty())
            task.remoteResult = QUrl(remote);
        // outputName is read without saving anything.
        QCOMPARE(rig.scheduler->saver().outputName(task, rig.library()), expected);
    }

    // A local run whose completion cannot be saved keeps its result: the task
    // is complete in memory and the file it names exists.
    void completionSaveFailureKeepsResult()
    {
        SchedulerRig &rig = *m_rig;
        rig.setMode(ProcessingMode::offline);
        rig.standIn->setMode(QStringLiteral("hang"));
        const QString id = rig.addTask(QStringLiteral("k.png"));
        rig.scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(spinUntil([&] { return rig.standIn->calls().size() == 1; }));
        QCOMPARE(rig.task(id).status, TaskStatus::processing);
        // Saves fail from here on, so recording the completion will fail.
        breakLibrarySaves(rig.library());
        // Let the engine finish: the stand-in is replaced by one that writes
        // its output, and the hanging process is asked to end (its run is
        // then retried once, as any failed attempt is).
        rig.standIn->setMode(QStringLiteral("ok"));
        ::kill(rig.standIn->calls().first().pid, SIGTERM);
        QVERIFY(rig.waitForDrain());

        const ImageTask &task = rig.task(id);
        QCOMPARE(task.status, TaskStatus::complete);
        QVERIFY(task.result);
        // The result file named in memory exists even though its save failed. The error records
        // that failure.
        QVERIFY(QFileInfo(task.result->toLocalFile()).isFile());
        QVERIFY(task.error && !task.error->isEmpty());
    }

    // Quitting stops a save's conversion: the WebP program is killed at once
    // (it would hold the program, and the data folder, until a huge result
    // is written) and the save leaves no file behind.
    void quitStopsAConversion()
    {
        SchedulerRig &rig = *m_rig;
        const QString tools = rig.root.filePath(QStringLiteral("webp-tools"));
        QVERIFY(QDir().mkpath(tools));
        const QString pidFile = tools + QStringLiteral("/vellup.pid");
        images::standIn(tools, QStringLiteral("vellup"), "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0.pid\"\nexec sleep 1000\n");
        // The variable points to the tools folder for this test only; the guard unsets it on every
        // exit.
        qputenv("KORVEL_TEST_WEBP", tools.toLocal8Bit());
        const auto restore = qScopeGuard([] { qunsetenv("KORVEL_TEST_WEBP"); });

        const QString id = addFinishedTask(QStringLiteral("big.png"));
        rig.library().update(id, [](ImageTask &t) { t.output = OutputSettings{OutputFormat::webp, 0.9, false}; });
        rig.dialogs.queue(saves() + QStringLiteral("/chosen"));
        rig.scheduler->saveOne(id);
        QVERIFY(spinUntil([&] { return QFile::exists(pidFile); }));
        const pid_t pid = readFile(pidFile).trimmed().toInt();
        QVERIFY(pid > 0);
        // If the test fails before shutdown ends it, the guard kills the sleeping process.
        const auto stopStray = qScopeGuard([pid] {
            if (processExists(pid))
                ::kill(pid, SIGKILL);
        });

        // Shutdown must end the conversion process, return the gate's operation and leave neither
        // a file nor a savedURL.
        rig.scheduler->shutdown();
        QVERIFY(spinUntil([&] { return !processExists(pid); }));
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        QCOMPARE(filesIn(saves()), QStringList());
        QVERIFY(!rig.task(id).savedURL);
    }

    // Save one: the dialog proposes the output name; the format decides the extension.
    void saveOne()
    {
        SchedulerRig &rig = *m_rig;
        const QString id = addFinishedTask(QStringLiteral("photo.heic"));
        // JPEG output for a .heic source: the dialog proposes photo_2x.jpg, and an answer without
        // extension becomes chosen.jpg.
        rig.library().update(id, [](ImageTask &t) { t.output = OutputSettings{OutputFormat::jpg, 0.8, false}; });
        rig.dialogs.queue(saves() + QStringLiteral("/chosen"));
        rig.scheduler->saveOne(id);
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        QCOMPARE(rig.dialogs.proposals, QStringList{QStringLiteral("photo_2x.jpg")});
        QCOMPARE(filesIn(saves()), QStringList{QStringLiteral("chosen.jpg")});
        QCOMPARE(rig.task(id).savedURL, std::optional<QUrl>(QUrl::fromLocalFile(saves() + QStringLiteral("/chosen.jpg"))));

        // Overwriting an added source image is refused and leaves nothing behind.
        rig.library().preferences().collisionPolicy = FileCollisionPolicy::overwrite;
        const QString source = rig.task(id).source.toLocalFile();
        const QString other = addFinishedTask(QStringLiteral("other.png"));
        rig.library().update(other, [](ImageTask &t) { t.output = OutputSettings{OutputFormat::png, 0.9, false}; });
        const QString sourceOfOther = rig.task(other).source.toLocalFile();
        // The dialog answer is the other task's own source path, so the save would overwrite it.
        rig.dialogs.queue(sourceOfOther);
        rig.scheduler->saveOne(other);
        QVERIFY(spinUntil([&] { return rig.gate.operationsOut() == 0; }));
        QCOMPARE(rig.task(other).error,
                 std::optional<QString>(QStringLiteral("保存失败：目标文件是已添加的原图，请更换文件名或选择保留两个文件")));
        // Both sources sit in the default "in" folder. Only the two source files remain there, so
        // the refused save wrote nothing.
        QCOMPARE(filesIn(QFileInfo(source).path()), (QStringList{"other.png", "photo.heic"}));
    }
};

// QTEST_MAIN provides main and the application object. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(SchedulerTest)
#include "tst_scheduler.moc"
