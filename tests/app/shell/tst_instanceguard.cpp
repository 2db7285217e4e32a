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
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

using namespace korvel;
using namespace korvel::test;

namespace {

using Claim = InstanceGuard::Claim;

// A later start runs in its own thread: its claim blocks, and the copy that
// has the folder answers from this thread's event loop.
Claim claimElsewhere(const QString &root, const QList<QUrl> &files, std::chrono::milliseconds patience)
{
    QFuture<Claim> claim = QtConcurrent::run([root, files, patience] {
        InstanceGuard later(root, InstanceGuard::Options{patience});
        return later.claim(files);
    });
    QDeadlineTimer deadline(30000);
    while (!claim.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return claim.result();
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
