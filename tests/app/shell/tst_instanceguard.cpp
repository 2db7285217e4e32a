#include "AppHarness.h"
#include "Doubles.h"
#include "ImageFixtures.h"
#include "TestSupport.h"

#include "library/Library.h"
#include "shell/InstanceGuard.h"
#include "shell/MainWindow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSemaphore>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <sys/stat.h>

using namespace korvel;
using namespace korvel::test;

namespace {

using Claim = InstanceGuard::Claim;

// A later start runs in its own thread: its claim blocks, and the copy that
// has the folder answers from this thread's event loop.
Claim claimElsewhere(const QString &root, const QList<QUrl> &files, std::chrono::milliseconds patience,
                     std::function<int(int, int)> flock = {})
{
    QFuture<Claim> claim = QtConcurrent::run([root, files, patience, flock] {
        InstanceGuard later(root, InstanceGuard::Options{patience, flock});
        return later.claim(files);
    });
    QDeadlineTimer deadline(30000);
    while (!claim.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return claim.result();
}

// flock on a file system whose lock service cannot be reached (NFS without
// its lock daemon).
int noLocks(int, int)
{
    errno = ENOLCK;
    return -1;
}

// Whether a copy still listens on the socket at `path`.
bool acceptsConnections(const QString &path)
{
    QLocalSocket probe;
    probe.connectToServer(path);
    const bool connected = probe.waitForConnected(5000);
    probe.abort();
    return connected;
}

unsigned modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

QUrl image(const QTemporaryDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    images::write(path, 16, 12);
    return QUrl::fromLocalFile(path);
}

// A running copy (the application, started) whose guard has the folder and
// takes hand-overs, and a picture for a later start to hand over.
struct HandOverFixture
{
    HandOverFixture() : controller(start(app, doubles)), guard(folder.filePath(QStringLiteral("Korvel")))
    {
        claim = guard.claim({});
        controller.takeHandOversFrom(guard);
        photo = image(folder, QStringLiteral("handed.png"));
    }
    static AppController &start(AppHarness &app, Doubles &doubles)
    {
        doubles.install(app);
        return app.start();
    }

    AppHarness app;
    Doubles doubles;
    AppController &controller;
    QTemporaryDir folder;
    InstanceGuard guard;
    Claim claim = Claim::refused;
    QUrl photo;
};

} // namespace

class InstanceGuardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first start takes the folder; a later one hands its files over and
    // ends; while the copy cannot take them (it is quitting) the later start
    // waits, and gives up with a refusal when the folder is never let go.
    void laterStartsHandOver()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        InstanceGuard first(root);
        QCOMPARE(first.claim({}), Claim::primary);
        QVERIFY(first.listening());
        QVERIFY(QFile::exists(first.lockPath()));

        QList<QList<QUrl>> handed;
        auto readiness = InstanceGuard::Readiness::ready;
        first.readiness = [&] { return readiness; };
        first.handOver = [&](const QList<QUrl> &files) { handed << files; };
        const QUrl photo = image(folder, QStringLiteral("photo one.png"));
        const QUrl missing = QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.png")));
        QCOMPARE(claimElsewhere(root, {photo, missing}, std::chrono::milliseconds(5000)), Claim::handedOver);
        // Taken in once the later start has confirmed, which it does as it ends.
        QTRY_COMPARE(handed, QList<QList<QUrl>>{{photo}}); // only files that exist
        // The same folder under another spelling is the same folder.
        QCOMPARE(claimElsewhere(root + QStringLiteral("/../Korvel/"), {}, std::chrono::milliseconds(5000)),
                 Claim::handedOver);
        QTRY_COMPARE(handed.size(), 2);

        // Quitting: the files are not taken and the folder stays held.
        readiness = InstanceGuard::Readiness::quitting;
        QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(0)), Claim::refused);
        QCOMPARE(handed.size(), 2);
    }

    // The running copy's answers hold: a start that gave up (before the
    // answer, or after it without confirming) gets nothing imported; a copy
    // that cannot take files now says so at once; a hand-over too large to
    // carry is refused before anything is sent; a start looking for the
    // socket in another runtime folder says that it cannot find it, warning
    // once.
    void handOverAnswers()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        InstanceGuard first(root);
        QCOMPARE(first.claim({}), Claim::primary);
        QList<QList<QUrl>> handed;
        auto readiness = InstanceGuard::Readiness::ready;
        first.readiness = [&] { return readiness; };
        first.handOver = [&](const QList<QUrl> &files) { handed << files; };
        const QUrl early = image(folder, QStringLiteral("early.png"));
        const QUrl photo = image(folder, QStringLiteral("photo.png"));
        const QByteArray request = "{\"files\":[\"" + early.toLocalFile().toUtf8() + "\"],\"confirm\":true}\n";

        QLocalSocket gaveUp; // wrote its request and ended before the copy read it
        gaveUp.connectToServer(first.socketPath());
        QVERIFY(gaveUp.waitForConnected(5000));
        gaveUp.write(request);
        QVERIFY(gaveUp.waitForBytesWritten(5000));
        gaveUp.abort();
        QLocalSocket unconfirmed; // read "ok" and ended without confirming
        unconfirmed.connectToServer(first.socketPath());
        QVERIFY(unconfirmed.waitForConnected(5000));
        unconfirmed.write(request);
        QTRY_VERIFY_WITH_TIMEOUT(unconfirmed.canReadLine(), 10000);
        QCOMPARE(unconfirmed.readLine(), QByteArray("ok\n"));
        unconfirmed.abort();
        QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(5000)), Claim::handedOver);
        QTRY_COMPARE(handed, QList<QList<QUrl>>{{photo}});

        readiness = InstanceGuard::Readiness::busy;
        QDeadlineTimer quick(3000);
        QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(10000)), Claim::busy);
        QVERIFY(!quick.hasExpired()); // said at once, not after the patience
        readiness = InstanceGuard::Readiness::ready;

        QList<QUrl> many;
        const QString longName = folder.filePath(QString(120, QLatin1Char('n')) + QStringLiteral("-%1.png"));
        for (int i = 0; i < 9000; ++i)
            many << QUrl::fromLocalFile(longName.arg(i));
        QCOMPARE(claimElsewhere(root, many, std::chrono::milliseconds(10000)), Claim::tooManyFiles);
        QCOMPARE(handed.size(), 1);

        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Another runtime folder, one Qt warns about (it is not private).
        const QString otherRuntime = folder.filePath(QStringLiteral("other runtime"));
        QVERIFY(QDir().mkpath(otherRuntime));
        QVERIFY(::chmod(QFile::encodeName(otherRuntime).constData(), 0755) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(otherRuntime));
        static QAtomicInt runtimeWarnings;
        runtimeWarnings = 0;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            if (text.contains(QLatin1String("XDG_RUNTIME_DIR")) || text.contains(QLatin1String("runtime")))
                runtimeWarnings.ref();
        });
        const Claim elsewhere = claimElsewhere(root, {photo}, std::chrono::milliseconds(1000));
        qInstallMessageHandler(previous);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(elsewhere, Claim::unreachable);
        QCOMPARE(runtimeWarnings.loadRelaxed(), 1); // not once per attempt
        QCOMPARE(handed.size(), 1);
    }

    // Only a live holder of the lock keeps the folder, whatever the lock file
    // says: one left by a crashed copy (another machine's, naming a PID that
    // is now ours, unreadable), with its socket beside it, is taken over.
    void leftLocksAreTakenOver_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QTest::newRow("another machine") << QByteArray("4242\nKorvel\nother-host\n0123456789abcdef0123456789abcdef\n");
        QTest::newRow("our own PID") << QByteArray::number(QCoreApplication::applicationPid()) + "\nKorvel\n" + host + "\n" +
                                            QSysInfo::machineUniqueId() + "\n";
        QTest::newRow("garbage") << QByteArray("\xff\x00 not a lock", 13);
    }
    void leftLocksAreTakenOver()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        QDir().mkpath(root);
        {
            InstanceGuard probe(root);
            writeFile(probe.lockPath(), content);
            writeFile(probe.socketPath(), "not a socket");
        }
        InstanceGuard next(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
        QCOMPARE(next.claim({}), Claim::primary);
        QVERIFY(next.holdsLock());
        QVERIFY(next.listening());
    }

    // A live process holding the lock keeps the folder: when it does not
    // answer, or its socket is not where this start looks, the start is
    // refused with a message naming the lock file (and the socket looked for);
    // once the holder is killed the folder is free at once.
    void liveHolderIsRefusedUntilItDies()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        QDir().mkpath(root);
        InstanceGuard probe(root);
        const QString lock = probe.lockPath();
        QProcess holder;
        holder.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                            QStringLiteral("exec 9>>\"$1\" && flock -x 9 && echo locked && exec sleep 60"),
                                            QStringLiteral("sh"), lock});
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readAll(), QByteArray("locked\n"));
        const QByteArray lockBefore = readFile(lock);

        {
            InstanceGuard later(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
            QCOMPARE(later.claim({}), Claim::unreachable);
            QVERIFY(!later.listening());
            const QString message = later.message(Claim::unreachable);
            QVERIFY2(message.contains(lock) && message.contains(later.socketPath()), qPrintable(message));
        }
        {
            // Takes the connection (the kernel queues it) but never answers.
            QLocalServer silent;
            QVERIFY(silent.listen(probe.socketPath()));
            InstanceGuard later(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
            QCOMPARE(later.claim({}), Claim::refused);
            QVERIFY(!later.holdsLock());
            QVERIFY2(later.message(Claim::refused).contains(lock), qPrintable(later.message(Claim::refused)));
        }
        QCOMPARE(readFile(lock), lockBefore);

        holder.kill();
        QVERIFY(holder.waitForFinished(10000));
        InstanceGuard next(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
        QCOMPARE(next.claim({}), Claim::primary);
        QVERIFY(next.listening());
    }

    // The lock is not inherited by child processes: one that outlives the
    // copy does not keep the folder locked.
    void childrenDoNotInheritTheLock()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        QProcess child;
        {
            InstanceGuard first(root);
            QCOMPARE(first.claim({}), Claim::primary);
            child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
            QVERIFY(child.waitForStarted());
        }
        InstanceGuard next(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
        QCOMPARE(next.claim({}), Claim::primary);
        child.kill();
        child.waitForFinished();
    }

    // The data folder is private when the lock makes it (with any missing
    // parent); a folder the user made keeps its permissions.
    void dataFolderIsPrivate()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("share/Korvel"));
        {
            InstanceGuard first(root);
            QCOMPARE(first.claim({}), Claim::primary);
            QCOMPARE(modeOf(root), 0700u);
            QCOMPARE(modeOf(folder.filePath(QStringLiteral("share"))), 0700u);
            QCOMPARE(modeOf(first.lockPath()), 0600u);
        }
        const QString own = folder.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0755) == 0);
        InstanceGuard guard(own);
        QCOMPARE(guard.claim({}), Claim::primary);
        QCOMPARE(modeOf(own), 0755u);
    }

    // What arrives on the socket is outside input: anything but a well-formed
    // request hands nothing over.
    void malformedRequestsHandNothingOver()
    {
        QTemporaryDir folder;
        InstanceGuard first(folder.filePath(QStringLiteral("Korvel")));
        QCOMPARE(first.claim({}), Claim::primary);
        int calls = 0;
        first.readiness = [] { return InstanceGuard::Readiness::ready; };
        first.handOver = [&calls](const QList<QUrl> &) { ++calls; };
        const QList<QByteArray> requests{"not json\n", "[1,2]\n", QByteArray(2 << 20, 'x')};
        for (const QByteArray &request : requests) {
            QLocalSocket socket;
            socket.connectToServer(first.socketPath());
            QVERIFY(socket.waitForConnected(5000));
            socket.write(request);
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 10000);
            QVERIFY(!socket.readAll().contains("ok"));
        }
        QCOMPARE(calls, 0);
    }

    // A folder whose file system cannot lock (flock fails with ENOLCK) is not
    // taken as free: a later start offers its files to the socket and hands
    // them to the copy that answers, whether its own lock fails too or works
    // again; the running copy's socket is never removed, also while it is
    // quitting. Only when no copy answers is the folder taken without a lock.
    void folderThatCannotLockHandsOver()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        const QUrl photo = image(folder, QStringLiteral("photo.png"));
        const QUrl other = image(folder, QStringLiteral("other.png"));
        QList<QList<QUrl>> handed;
        {
            InstanceGuard first(root, InstanceGuard::Options{std::chrono::milliseconds(0), noLocks});
            QCOMPARE(first.claim({}), Claim::primary);
            QVERIFY(first.lockless());
            QVERIFY(!first.holdsLock());
            QVERIFY(first.listening());
            auto readiness = InstanceGuard::Readiness::ready;
            first.readiness = [&] { return readiness; };
            first.handOver = [&](const QList<QUrl> &files) { handed << files; };

            QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(5000), noLocks), Claim::handedOver);
            QTRY_COMPARE(handed, QList<QList<QUrl>>{{photo}});
            QCOMPARE(claimElsewhere(root, {other}, std::chrono::milliseconds(5000)), Claim::handedOver);
            QTRY_COMPARE(handed, (QList<QList<QUrl>>{{photo}, {other}}));
            QVERIFY(acceptsConnections(first.socketPath()));

            readiness = InstanceGuard::Readiness::quitting;
            QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(0), noLocks), Claim::refused);
            QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(0)), Claim::refused);
            QVERIFY(acceptsConnections(first.socketPath()));
            QCOMPARE(handed.size(), 2);
        }
        InstanceGuard next(root, InstanceGuard::Options{std::chrono::milliseconds(0), noLocks});
        QCOMPARE(next.claim({}), Claim::primary);
        QVERIFY(next.lockless());
        QVERIFY(next.listening());
    }

    // A lock file that cannot be opened at all never lets a second copy run:
    // the start hands its files to a copy that answers, and is refused with a
    // message naming the file when none does. (Running as root here, a lock
    // file without permission cannot be made.)
    void lockFileThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("inItsPlace");
        QTest::newRow("a folder (EISDIR)") << "folder";
        QTest::newRow("a loop of links (ELOOP)") << "link loop";
    }
    void lockFileThatCannotBeOpened()
    {
        QFETCH(QString, inItsPlace);
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        const QUrl photo = image(folder, QStringLiteral("photo.png"));
        QList<QList<QUrl>> handed;
        {
            InstanceGuard first(root);
            QCOMPARE(first.claim({}), Claim::primary);
            first.readiness = [] { return InstanceGuard::Readiness::ready; };
            first.handOver = [&](const QList<QUrl> &files) { handed << files; };
            // The running copy keeps its lock on the file it opened.
            QVERIFY(QFile::remove(first.lockPath()));
            if (inItsPlace == QLatin1String("folder"))
                QVERIFY(QDir().mkdir(first.lockPath()));
            else
                QVERIFY(QFile::link(first.lockPath(), first.lockPath()));

            QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(5000)), Claim::handedOver);
            QTRY_COMPARE(handed, QList<QList<QUrl>>{{photo}});
            QVERIFY(acceptsConnections(first.socketPath()));
        }
        InstanceGuard alone(root, InstanceGuard::Options{std::chrono::milliseconds(5000)});
        QCOMPARE(alone.claim({photo}), Claim::lockUnusable);
        QVERIFY(!alone.listening());
        QVERIFY(!alone.holdsLock());
        const QString message = alone.message(Claim::lockUnusable);
        QVERIFY2(message.contains(alone.lockPath()), qPrintable(message));
        QCOMPARE(handed.size(), 1);

        // With no data folder at all (a file in its place) there is no library
        // to share: the start goes on, and the library says what is wrong.
        const QString notAFolder = folder.filePath(QStringLiteral("not a folder"));
        writeFile(notAFolder, "text");
        InstanceGuard noFolder(notAFolder, InstanceGuard::Options{std::chrono::milliseconds(0)});
        QCOMPARE(noFolder.claim({}), Claim::primary);
    }

    // Once the running copy has answered "ok", the files reach the library even
    // when a quit begins before the later start's confirmation has been read
    // or before their import has ended: the later start has already ended
    // counting them as handed over. A start that goes without confirming still
    // gets nothing.
    void handOverAnsweredBeforeAQuitIsKept_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("confirmation read during the quit") << "confirmation";
        QTest::newRow("import running at the quit") << "import";
        QTest::newRow("start gone without confirming") << "gone";
    }
    void handOverAnsweredBeforeAQuitIsKept()
    {
        QFETCH(QString, when);
        HandOverFixture fixture;
        AppHarness &app = fixture.app;
        AppController &controller = fixture.controller;
        InstanceGuard &guard = fixture.guard;
        const QUrl photo = fixture.photo;
        QCOMPARE(fixture.claim, Claim::primary);

        QSemaphore answered;
        QSemaphore goOn;
        QFuture<QByteArray> later;
        if (when == QLatin1String("import")) {
            QVERIFY(controller.openHandedFiles({photo}));
        } else {
            // A later start that stops between the answer and its confirmation.
            const QString socketPath = guard.socketPath();
            const QByteArray request = "{\"files\":[\"" + photo.toLocalFile().toUtf8() + "\"],\"confirm\":true}\n";
            const bool confirms = when == QLatin1String("confirmation");
            later = QtConcurrent::run([socketPath, request, confirms, &answered, &goOn] {
                QLocalSocket socket;
                socket.connectToServer(socketPath);
                if (!socket.waitForConnected(5000))
                    return QByteArray();
                socket.write(request);
                socket.waitForBytesWritten(5000);
                QByteArray reply;
                while (!reply.contains('\n') && socket.waitForReadyRead(10000))
                    reply += socket.readAll();
                answered.release();
                goOn.acquire();
                if (confirms) {
                    socket.write("ack\n");
                    socket.waitForBytesWritten(5000);
                } else {
                    socket.abort();
                }
                return reply;
            });
            QDeadlineTimer deadline(10000);
            while (!answered.tryAcquire() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            goOn.release();
        }
        controller.quitWithoutAsking();
        QCOMPARE(app.terminations(), 1);
        if (later.isValid())
            QCOMPARE(later.result(), QByteArray("ok\n"));

        const int expected = when == QLatin1String("gone") ? 0 : 1;
        auto stored = app.openLibrary();
        QCOMPARE(stored->tasks().size(), expected);
        if (expected) {
            QCOMPARE(stored->tasks().first().name, QStringLiteral("handed.png"));
            QCOMPARE(stored->tasks().first().status, TaskStatus::ready);
        }
        // The import's own ending, afterwards, adds nothing twice.
        app.processEvents();
        QTest::qWait(0);
        app.processEvents();
        QCOMPARE(controller.state().library->tasks().size(), expected);
        QCOMPARE(app.openLibrary()->tasks().size(), expected);
    }

    // Between "ok" and the later start's confirmation an account change would
    // drop the files: it is refused until they are taken in, or until the
    // later start has gone without confirming.
    void accountChangeWaitsForAnAnsweredHandOver_data()
    {
        QTest::addColumn<bool>("confirms");
        QTest::newRow("confirmed") << true;
        QTest::newRow("gone without confirming") << false;
    }
    void accountChangeWaitsForAnAnsweredHandOver()
    {
        QFETCH(bool, confirms);
        HandOverFixture fixture;
        AppController &controller = fixture.controller;
        InstanceGuard &guard = fixture.guard;
        const QUrl photo = fixture.photo;
        QCOMPARE(fixture.claim, Claim::primary);

        QLocalSocket later;
        later.connectToServer(guard.socketPath());
        QVERIFY(later.waitForConnected(5000));
        later.write("{\"files\":[\"" + photo.toLocalFile().toUtf8() + "\"],\"confirm\":true}\n");
        QTRY_VERIFY(later.canReadLine());
        QCOMPARE(later.readLine(), QByteArray("ok\n"));

        QVERIFY(!controller.sessionGate().beginChange(false));
        if (confirms) {
            later.write("ack\n");
            QTRY_COMPARE(controller.state().library->tasks().size(), 1);
        } else {
            later.abort();
        }
        QTRY_COMPARE(controller.sessionGate().operationsOut(), 0);
        QVERIFY(controller.sessionGate().beginChange(false));
        controller.sessionGate().endChange();
        QCOMPARE(controller.state().library->tasks().size(), confirms ? 1 : 0);
    }

    // The running window takes handed files in as a drop does and comes to the
    // front; once quitting, it declines them.
    void handedFilesAreImported()
    {
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        MainWindow &window = app.window();
        window.showMinimized();
        app.processEvents();
        controller.context().pages->show(QStringLiteral("settings"));

        QTemporaryDir folder;
        const QUrl photo = image(folder, QStringLiteral("handed.png"));
        QVERIFY(controller.openHandedFiles({photo}));
        QVERIFY(!window.isMinimized());
        QVERIFY(window.isVisible());
        QCOMPARE(controller.state().page, QStringLiteral("home"));
        QTRY_COMPARE(controller.state().library->tasks().size(), 1);
        QCOMPARE(app.openLibrary()->tasks().first().name, QStringLiteral("handed.png"));

        // An account change would drop handed files: the later start is told instead.
        QVERIFY(controller.takesHandedFiles());
        QVERIFY(controller.sessionGate().beginChange(false));
        QVERIFY(!controller.takesHandedFiles());
        controller.sessionGate().endChange();
        QVERIFY(controller.takesHandedFiles());

        controller.shutdown();
        QVERIFY(!controller.takesHandedFiles());
        QVERIFY(!controller.openHandedFiles({photo}));
    }

    // The start-failure page has no library to take files into.
    void startFailureTakesNoFiles()
    {
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        writeFile(app.libraryFolder() + QStringLiteral("/library.json"), "{ not a library");
        AppController &controller = app.start();
        QVERIFY(controller.startFailed());
        QVERIFY(!controller.takesHandedFiles());
    }
};

QTEST_MAIN(InstanceGuardTest)
#include "tst_instanceguard.moc"
