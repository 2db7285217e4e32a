// How often, and when, the scheduler writes the library: each write rewrites
// the whole file and waits for the disk. What must be on disk at every moment
// is what a crash must not lose: a task about to be created at the service is
// marked as such, and every task the service created has its server id.

#include "Await.h"
#include "DiskSteps.h"
#include "ImageFixtures.h"
#include "LibrarySaveCounter.h"
#include "SchedulerDoubles.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "foundation/Files.h"
#include "scheduler/PollingLoop.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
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

// A kill is simulated just before each rename, link and removal on the main
// thread (where the scheduler moves files): the disk as it is then is what a
// kill at that moment leaves behind.
void beforeEachStep(std::function<void(const QString &, const QString &)> seen)
{
    if (!seen)
        return diskSteps::observe({});
    diskSteps::observe([seen = std::move(seen)](const DiskStep &step) {
        if (step.onMainThread && step.kind != DiskStep::Kind::flush)
            seen(step.from, step.to);
    });
}

// The files of some folders at one moment, kept as links to the same files
// (nothing we write changes a file in place, and a file keeps its identity),
// except the library's journal, which grows in place and is copied.
struct DiskAtKill
{
    QHash<QString, QHash<QString, QString>> folders; // folder → name → link kept
    QByteArray journal;
    bool hasJournal = false;
    qsizetype journalBefore = 0; // what the journal held at the step before

    static QString signature(const QStringList &watched)
    {
        QString text;
        for (const QString &folder : watched)
            for (const QString &name : filesIn(folder)) {
                struct stat st{};
                ::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &st);
                text += folder + QLatin1Char('/') + name + QLatin1Char(':') + QString::number(st.st_ino) + QLatin1Char(';');
            }
        return text;
    }

    void take(const QStringList &watched, const QString &journalFile, const QString &store)
    {
        for (const QString &folder : watched) {
            for (const QString &name : filesIn(folder)) {
                const QString path = QDir(folder).filePath(name);
                if (path == journalFile)
                    continue;
                static int serial = 0;
                const QString kept = QDir(store).filePath(QString::number(++serial) + QLatin1Char('-') + name);
                ::link(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData());
                folders[folder].insert(name, kept);
            }
            folders[folder]; // a folder with nothing in it is restored empty
        }
        hasJournal = QFile::exists(journalFile);
        journal = hasJournal ? test::readFile(journalFile) : QByteArray();
    }

    // The folders as they were, with the journal as `journalBytes`.
    void restore(const QString &journalFile, const std::optional<QByteArray> &journalBytes) const
    {
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            QDir().mkpath(it.key());
            for (const QString &name : filesIn(it.key()))
                ::unlink(QFile::encodeName(QDir(it.key()).filePath(name)).constData());
            for (auto file = it.value().cbegin(); file != it.value().cend(); ++file)
                ::link(QFile::encodeName(file.value()).constData(),
                       QFile::encodeName(QDir(it.key()).filePath(file.key())).constData());
        }
        if (journalBytes)
            test::writeFile(journalFile, *journalBytes);
    }

    // The journals a kill at this moment may leave: its appends since the step
    // before are written one by one, and the last of them may be cut short.
    QList<std::optional<QByteArray>> journals() const
    {
        if (!hasJournal)
            return {std::nullopt};
        QList<std::optional<QByteArray>> variants;
        for (qsizetype at = journalBefore; at < journal.size(); ++at) {
            if (journal.at(at) == '\n' && at > journalBefore + 3) {
                variants.append(journal.first(at + 1));
                variants.append(journal.first(at - 3)); // a record cut short
            }
        }
        variants.append(journal);
        return variants;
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
    // state before the creation request and the server id after it, then one
    // write for the whole polling pass. Within the pass each completion, its
    // downloaded result and its saved file go to the library's journal, which
    // that write makes obsolete.
    void durableSavesPerOnlineTask()
    {
        constexpr int count = 6;
        QStringList ids;
        for (int i = 0; i < count; ++i)
            ids << m_rig->addTask(QStringLiteral("image-%1.png").arg(i), 16, 12);
        LibrarySaveCounter saves(m_rig->library().directory());

        submit(ids);
        QCOMPARE(saves.count(), 1 + 2 * count);
        finishAndPoll();
        QCOMPARE(saves.count(), 1 + 2 * count + 1);

        // Everything the pass recorded reached the file.
        const QHash<QString, QJsonObject> disk = tasksOnDisk(m_rig->library());
        for (const QString &id : ids) {
            QCOMPARE(disk.value(id).value(QStringLiteral("status")).toString(), QStringLiteral("complete"));
            QVERIFY(disk.value(id).contains(QStringLiteral("savedURL")));
            QVERIFY(disk.value(id).contains(QStringLiteral("result")));
        }
        QVERIFY(!m_rig->library().hasUnsavedChanges());
        QVERIFY(!QFile::exists(m_rig->library().directory() + QStringLiteral("/library.journal")));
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

    // A kill at any moment of a polling pass that completes two tasks, and a
    // new start on what it left (the launch's sweep, reconciliation and a
    // pass): each task ends with one output file, and a result downloaded
    // before the kill is not needed again, whose address may have expired
    // meanwhile. The moments are those before each rename, link and removal
    // of a file, each with every part of the journal's appends since the one
    // before, the last of them possibly cut short.
    void killWithinAPassSavesEachResultOnce_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("overwrite");
        QTest::newRow("keep both") << false << false;
        QTest::newRow("keep both, results expired at the new start") << true << false;
        QTest::newRow("overwrite files already there") << false << true;
    }
    void killWithinAPassSavesEachResultOnce()
    {
        QFETCH(bool, expired);
        QFETCH(bool, overwrite);
        QTemporaryDir saves;
        QTemporaryDir kept;
        m_rig->autosaveInto(saves.path());
        const QStringList names{QStringLiteral("image-0_2x.png"), QStringLiteral("image-1_2x.png")};
        if (overwrite) {
            m_rig->library().preferences().collisionPolicy = FileCollisionPolicy::overwrite;
            m_rig->library().save();
            for (const QString &name : names)
                test::writeFile(QDir(saves.path()).filePath(name), "old");
        }
        const QStringList ids{m_rig->addTask(QStringLiteral("image-0.png"), 16, 12),
                              m_rig->addTask(QStringLiteral("image-1.png"), 16, 12)};
        submit(ids);
        finishAll();
        const QStringList serverIDs = m_service->createdIDs();
        QCOMPARE(serverIDs.size(), 2);
        const QString folder = m_rig->library().directory();
        const QString journal = folder + QStringLiteral("/library.journal");
        const QStringList watched{folder, results(), saves.path()};

        QList<DiskAtKill> moments;
        QSet<QString> seen;
        const auto takeMoment = [&] {
            const QByteArray bytes = QFile::exists(journal) ? test::readFile(journal) : QByteArray();
            const QString signature = DiskAtKill::signature(watched) + QString::fromLatin1(bytes.toBase64());
            if (seen.contains(signature))
                return;
            seen.insert(signature);
            DiskAtKill moment;
            moment.take(watched, journal, kept.path());
            if (!moments.isEmpty() && moment.journal.startsWith(moments.last().journal))
                moment.journalBefore = moments.last().journal.size();
            moments.append(moment);
        };
        beforeEachStep([&](const QString &from, const QString &to) {
            const QString paths = from + QLatin1Char('\n') + to;
            for (const QString &place : watched)
                if (paths.contains(place + QLatin1Char('/')))
                    return takeMoment();
        });
        const bool polled = m_rig->pollOnce(*m_service);
        beforeEachStep({});
        QVERIFY(polled);
        takeMoment(); // after the pass
        QCOMPARE(filesIn(saves.path()), names);
        QVERIFY(moments.size() >= 6);

        // The kill, and a new process on what it left.
        m_rig->scheduler.reset();
        if (expired)
            for (const QString &serverID : serverIDs)
                m_service->withdrawResult(serverID + QStringLiteral(".png"));
        int states = 0;
        for (qsizetype m = 0; m < moments.size(); ++m) {
            const DiskAtKill &moment = moments.at(m);
            int downloaded = 0; // in the order of the pass
            for (const QString &name : moment.folders.value(results()).keys())
                downloaded += !name.startsWith(QLatin1Char('.'));
            for (const std::optional<QByteArray> &journalBytes : moment.journals()) {
                ++states;
                const QByteArray where = QStringLiteral("moment %1 of %2, journal of %3 bytes")
                                             .arg(m + 1)
                                             .arg(moments.size())
                                             .arg(journalBytes ? journalBytes->size() : -1)
                                             .toUtf8();
                moment.restore(journal, journalBytes);
                m_rig->openLibrary();
                files::removeTemporaries(saves.path()); // as the launch does
                m_rig->scheduler = std::make_unique<SchedulerFeature>(m_rig->context);
                m_rig->context.scheduler = m_rig->scheduler.get();
                QSignalSpy reconciled(&m_rig->scheduler->saver(), &ResultSaver::reconciled);
                m_rig->scheduler->reconcileAutosaves();
                QVERIFY2(spinUntil([&] { return reconciled.count() > 0; }), where.constData());
                passOnce();

                const QStringList left = filesIn(saves.path());
                if (expired) {
                    for (const QString &name : left)
                        QVERIFY2(names.contains(name), (where + " left " + name.toUtf8()).constData());
                } else {
                    QVERIFY2(left == names, (where + " left " + left.join(QLatin1Char(',')).toUtf8()).constData());
                }
                for (int i = 0; i < ids.size(); ++i) {
                    const ImageTask &task = m_rig->task(ids[i]);
                    QVERIFY2(task.status == TaskStatus::complete, where.constData());
                    if (!expired || i < downloaded) {
                        QVERIFY2(task.savedURL, where.constData());
                        QVERIFY2(!task.error, (where + " " + task.error.value_or(QString()).toUtf8()).constData());
                    }
                    if (task.savedURL) {
                        QVERIFY2(QFileInfo(task.savedURL->toLocalFile()).isFile(), where.constData());
                        QVERIFY2(test::readFile(task.savedURL->toLocalFile()) != "old", where.constData());
                    }
                }
                m_rig->scheduler.reset();
            }
        }
        qDebug("%d states after a kill checked", states);
    }

    // Tasks the service completes while the library cannot be written cannot
    // be saved either: their results go into the library's folder. Once a
    // write succeeds again they are saved within a few passes, without a
    // restart, as the launch would save them.
    void completedWhileUnwritableIsSavedOnceWritesSucceed()
    {
        QTemporaryDir saves;
        m_rig->autosaveInto(saves.path());
        const QStringList ids{m_rig->addTask(QStringLiteral("a.png"), 16, 12),
                              m_rig->addTask(QStringLiteral("b.png"), 16, 12)};
        submit(ids);
        Library &library = m_rig->library();
        const QString file = library.filePath();
        QFile::remove(file);
        QVERIFY(QDir().mkpath(file + QStringLiteral("/blocker")));
        QVERIFY(!QFileInfo::exists(results()));
        test::writeFile(results(), "in the way");

        finishAndPoll();
        QVERIFY(m_rig->pollOnce(*m_service));
        for (const QString &id : ids) {
            QCOMPARE(m_rig->task(id).status, TaskStatus::complete);
            QVERIFY(!m_rig->task(id).savedURL);
        }

        QVERIFY(QDir(file).removeRecursively());
        QVERIFY(QFile::remove(results()));
        // Saved, and the saves that did it ended (they hold an operation token).
        const auto saved = [&] {
            for (const QString &id : ids)
                if (!m_rig->task(id).savedURL)
                    return false;
            return m_rig->gate.operationsOut() == 0;
        };
        for (int pass = 0; pass < 3 && !saved(); ++pass) {
            passOnce();
            spinUntil(saved, 3000);
        }
        QVERIFY(saved());
        QCOMPARE(filesIn(saves.path()), (QStringList{"a_2x.png", "b_2x.png"}));
        const QHash<QString, QJsonObject> disk = tasksOnDisk(library);
        for (const QString &id : ids) {
            QCOMPARE(m_rig->task(id).error, std::nullopt);
            QVERIFY(disk.value(id).contains(QStringLiteral("savedURL")));
        }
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
