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
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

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
        bool accepting = true;
        first.handOver = [&](const QList<QUrl> &files) {
            handed << files;
            return accepting;
        };
        const QUrl photo = image(folder, QStringLiteral("photo one.png"));
        const QUrl missing = QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.png")));
        QCOMPARE(claimElsewhere(root, {photo, missing}, std::chrono::milliseconds(5000)), Claim::handedOver);
        QCOMPARE(handed, QList<QList<QUrl>>{{photo}}); // only files that exist
        // The same folder under another spelling is the same folder.
        QCOMPARE(claimElsewhere(root + QStringLiteral("/../Korvel/"), {}, std::chrono::milliseconds(5000)),
                 Claim::handedOver);
        QCOMPARE(handed.size(), 2);

        // Quitting: the files are not taken and the folder stays held.
        accepting = false;
        QCOMPARE(claimElsewhere(root, {photo}, std::chrono::milliseconds(0)), Claim::refused);
    }

    // A copy that crashed left its lock and socket behind: the next start
    // takes the folder over. A lock held by a live process that does not
    // answer is refused, and the lock is left alone.
    void staleAndUnreachableCopies()
    {
        QTemporaryDir folder;
        const QString root = folder.filePath(QStringLiteral("Korvel"));
        QDir().mkpath(root);
        {
            InstanceGuard probe(root);
            // A process that has ended, as the lock's holder.
            QProcess ended;
            ended.start(QStringLiteral("true"), {});
            QVERIFY(ended.waitForStarted());
            const qint64 pid = ended.processId();
            QVERIFY(ended.waitForFinished());
            writeFile(probe.lockPath(), QByteArray::number(pid) + "\nKorvel\n" +
                                            QSysInfo::machineHostName().toUtf8() + "\n");
            writeFile(probe.socketPath(), "not a socket");
        }
        {
            InstanceGuard next(root);
            QCOMPARE(next.claim({}), Claim::primary);
            QVERIFY(next.listening());
        }

        // Held by this (live) process, with nobody listening.
        QLockFile held(QDir(root).filePath(QString::fromLatin1(InstanceGuard::lockName)));
        QVERIFY(held.tryLock(0));
        const QByteArray lockBefore = readFile(held.fileName());
        InstanceGuard refused(root, InstanceGuard::Options{std::chrono::milliseconds(0)});
        QCOMPARE(refused.claim({}), Claim::refused);
        QVERIFY(!refused.listening());
        QCOMPARE(readFile(held.fileName()), lockBefore);
    }

    // What arrives on the socket is outside input: anything but a well-formed
    // request hands nothing over.
    void malformedRequestsHandNothingOver()
    {
        QTemporaryDir folder;
        InstanceGuard first(folder.filePath(QStringLiteral("Korvel")));
        QCOMPARE(first.claim({}), Claim::primary);
        int calls = 0;
        first.handOver = [&calls](const QList<QUrl> &) {
            ++calls;
            return true;
        };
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

        controller.shutdown();
        QVERIFY(!controller.openHandedFiles({photo}));
    }
};

QTEST_MAIN(InstanceGuardTest)
#include "tst_instanceguard.moc"
