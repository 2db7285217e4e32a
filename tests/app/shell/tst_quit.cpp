#include "AppHarness.h"
#include "Doubles.h"
#include "ImageFixtures.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "i18n/Localization.h"
#include "scheduler/ResultSaver.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ThemedLabel.h"

#include <QAction>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

// Lets the event loop and the clock run until `done` (bounded by real time:
// what is awaited is a child process or a worker thread).
bool runUntil(AppHarness &app, const std::function<bool()> &done)
{
    QDeadlineTimer deadline(30000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        app.advance(100ms);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A local task of the guest library, with its source image, before launch.
QString addLocalTask(AppHarness &app, Library &library, const QString &name)
{
    const QString path = QDir(app.root()).filePath(QStringLiteral("in/") + name);
    images::write(path, 24, 16);
    ImageTask task(name, QUrl::fromLocalFile(path), 24, 16, QFileInfo(path).size(), app.clock().now());
    library.tasks().append(task);
    return task.id;
}

} // namespace

class QuitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Quitting asks only when local work would be cut off; declining keeps
    // everything, the window included; accepting saves and cancels once.
    void quitWithWorkRunning_data()
    {
        QTest::addColumn<QString>("work");  // "none", "online", "local", "drain"
        QTest::addColumn<QString>("path");  // "menu" or "close button"
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("asks");
        QTest::newRow("nothing running") << "none" << "menu" << true << false;
        QTest::newRow("only online tasks active") << "online" << "menu" << true << false;
        QTest::newRow("local task, declined") << "local" << "menu" << false << true;
        QTest::newRow("local task, accepted") << "local" << "menu" << true << true;
        QTest::newRow("drain running, declined") << "drain" << "menu" << false << true;
        QTest::newRow("close button, declined") << "local" << "close button" << false << true;
        QTest::newRow("close button, accepted") << "local" << "close button" << true << true;
    }
    void quitWithWorkRunning()
    {
        QFETCH(QString, work);
        QFETCH(QString, path);
        QFETCH(bool, accept);
        QFETCH(bool, asks);

        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        MainWindow &window = app.window();
        Library &library = *controller.state().library;
        if (work == QLatin1String("online"))
            library.tasks() << taskIn(QStringLiteral("o"), TaskStatus::uncertain, TaskOrigin::online, false);
        if (work == QLatin1String("local"))
            library.tasks() << taskIn(QStringLiteral("l"), TaskStatus::processing, TaskOrigin::local);
        doubles.scheduler->drainRunning = work == QLatin1String("drain");
        const QList<ImageTask> tasksBefore = library.tasks();
        window.resize(1001, 701);

        if (path == QLatin1String("menu"))
            controller.requestQuit();
        else
            window.close();
        app.processEvents();

        ModalHost &host = controller.modalHost();
        QCOMPARE(host.isOpen(), asks);
        if (asks) {
            QCOMPARE(host.modalView()->findChildren<ThemedLabel *>().first()->text(), L(QStringLiteral("退出 Korvel？")));
            // Asking again while the question is open asks nothing more.
            QPointer<QWidget> question = host.modalView();
            controller.requestQuit();
            app.processEvents();
            QCOMPARE(host.modalView(), question.data());
            QCOMPARE(app.terminations(), 0);
            app.click(accept ? QStringLiteral("confirm.accept") : QStringLiteral("confirm.cancel"));
        }

        QCOMPARE(app.terminations(), accept ? 1 : 0);
        QCOMPARE(controller.isShutDown(), accept);
        QCOMPARE(doubles.scheduler->shutdowns, accept ? 1 : 0);
        QCOMPARE(controller.updates().stopped(), accept);
        QVERIFY(window.isVisible());
        if (!accept)
            QCOMPARE(library.tasks(), tasksBefore);
        auto stored = app.openLibrary();
        QCOMPARE(stored->preferences().windowWidth == 1001.0, accept);
        if (accept) {
            QCOMPARE(stored->tasks().size(), tasksBefore.size()); // the library was saved
        } else {
            // Declined: a later quit asks again.
            controller.requestQuit();
            app.processEvents();
            QVERIFY(host.isOpen());
        }
    }

    // Quitting with a dialog open (a purchase under way) asks above the
    // dialog: declining leaves the dialog and the purchase as they were;
    // accepting ends both with the program.
    void quitOverAnOpenDialog_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("declined") << false;
        QTest::newRow("accepted") << true;
    }
    void quitOverAnOpenDialog()
    {
        QFETCH(bool, accept);
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        controller.state().library->tasks() << taskIn(QStringLiteral("l"), TaskStatus::processing, TaskOrigin::local);
        ModalHost &host = controller.modalHost();
        QPointer<QWidget> sheet = new QWidget;
        host.showModal(sheet, 430);
        const int closes = doubles.purchases->closes;

        controller.requestQuit();
        app.processEvents();
        QCOMPARE(host.modalView(), sheet.data());
        QVERIFY(host.questionView());
        QCOMPARE(doubles.purchases->closes, closes);

        app.click(accept ? QStringLiteral("confirm.accept") : QStringLiteral("confirm.cancel"));
        QCOMPARE(app.terminations(), accept ? 1 : 0);
        QCOMPARE(doubles.purchases->closes, closes + (accept ? 1 : 0));
        QCOMPARE(host.isOpen(), !accept);
        if (!accept) {
            QCOMPARE(host.modalView(), sheet.data());
            QVERIFY(!host.questionView());
        }
    }

    // Quitting waits for cancelled engine runs to end (an engine that ignores
    // the stop request is killed a second later), so none outlives the process.
    void quitWaitsForCancelledEngineRuns()
    {
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        doubles.scheduler->runsActive = true;
        controller.requestQuit();
        app.processEvents();
        QCOMPARE(doubles.scheduler->shutdowns, 1);
        app.advance(std::chrono::milliseconds(1500));
        QCOMPARE(app.terminations(), 0);
        doubles.scheduler->runsActive = false;
        app.advance(std::chrono::milliseconds(100));
        QCOMPARE(app.terminations(), 1);
    }

    // A quit nobody can answer (a signal, the window gone) asks nothing: with
    // local work running it saves, cancels and ends; a question already open
    // does not hold it up, and answering it afterwards ends nothing twice.
    void quitWithoutAsking_data()
    {
        QTest::addColumn<bool>("questionOpen");
        QTest::newRow("local work running") << false;
        QTest::newRow("quit question open") << true;
    }
    void quitWithoutAsking()
    {
        QFETCH(bool, questionOpen);
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        controller.state().library->tasks() << taskIn(QStringLiteral("l"), TaskStatus::processing, TaskOrigin::local);
        app.window().resize(1001, 701);
        ModalHost &host = controller.modalHost();
        if (questionOpen) {
            controller.requestQuit();
            app.processEvents();
            QVERIFY(host.isOpen());
        }

        controller.quitWithoutAsking();
        app.processEvents();
        QCOMPARE(app.terminations(), 1);
        QVERIFY(controller.isShutDown());
        QCOMPARE(doubles.scheduler->shutdowns, 1);
        QCOMPARE(controller.updates().stopped(), true);
        QCOMPARE(app.openLibrary()->preferences().windowWidth, std::optional<double>(1001.0));
        if (questionOpen) {
            app.click(QStringLiteral("confirm.accept"));
            QCOMPARE(app.terminations(), 1);
            QCOMPARE(doubles.scheduler->shutdowns, 1);
        } else {
            QVERIFY(!host.isOpen());
        }
    }

    // The end of the process saves even when it did not come through the question.
    void shutdownRunsOnce()
    {
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        controller.shutdown();
        controller.shutdown();
        QCOMPARE(doubles.scheduler->shutdowns, 1);
        // After that nothing asks or terminates a second time.
        controller.requestQuit();
        app.processEvents();
        QCOMPARE(app.terminations(), 0);
    }

    // The real quit, in the real event loop: each way of quitting ends
    // QApplication::exec() with 0 (the window refusing Qt's own close-all
    // once made the quit a no-op and left the program running without work).
    void quitEndsTheEventLoop_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("menu action") << "menu";
        QTest::newRow("Ctrl+Q") << "shortcut";
        QTest::newRow("window close button") << "close";
        QTest::newRow("start-failure page") << "start failure";
    }
    void quitEndsTheEventLoop()
    {
        QFETCH(QString, path);
        AppHarness app;
        app.realTerminate = true;
        Doubles doubles;
        doubles.install(app);
        if (path == QLatin1String("start failure"))
            writeFile(app.libraryFolder() + QStringLiteral("/library.json"), "{ not a library");
        AppController &controller = app.start();
        MainWindow &window = app.window();
        QCOMPARE(controller.startFailed(), path == QLatin1String("start failure"));
        if (path == QLatin1String("shortcut")) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
        }

        QTimer::singleShot(0, &window, [&] {
            if (path == QLatin1String("menu"))
                window.findChild<QAction *>(QStringLiteral("menu.quit"))->trigger();
            else if (path == QLatin1String("shortcut"))
                QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            else if (path == QLatin1String("close"))
                window.close();
            else
                app.click(QStringLiteral("startFailure.quit"));
        });
        // A quit that does not end the loop fails the test instead of hanging it.
        bool stuck = false;
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&stuck] {
            stuck = true;
            QCoreApplication::exit(1);
        });
        watchdog.start(15000);
        const int status = QApplication::exec();
        QVERIFY2(!stuck, "the quit did not end the event loop");
        QCOMPARE(status, 0);
        QVERIFY(controller.isShutDown());
        QCOMPARE(doubles.scheduler->shutdowns, 1);
        QCOMPARE(controller.updates().stopped(), true);
    }

    // Once quitting is decided, a close of the window (Qt's own quit closes
    // every window first) goes through instead of asking or being refused.
    void closeIsAcceptedOnceQuitting()
    {
        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        AppController &controller = app.start();
        MainWindow &window = app.window();
        QVERIFY(!window.close()); // before: the close starts the quit and is refused
        app.processEvents();
        QCOMPARE(app.terminations(), 1);
        QVERIFY(window.close());
        QCOMPARE(app.terminations(), 1);
        QCOMPARE(doubles.scheduler->shutdowns, 1);
        QVERIFY(controller.isShutDown());
    }

    // A local run stopped by the quit stays as the quit's save wrote it, so the
    // next start offers it as interrupted, as the question promised; it is not
    // recorded as cancelled while the quit waits for the engine to end.
    void quitDuringLocalRunLeavesItInterrupted()
    {
        AppHarness app;
        StandInEngine &engine = app.installEngine();
        engine.setMode(QStringLiteral("hang"));
        QString id;
        {
            auto library = app.openLibrary();
            library->preferences().mode = ProcessingMode::offline;
            id = addLocalTask(app, *library, QStringLiteral("photo.png"));
            library->save();
        }
        AppController &controller = app.start();
        controller.context().scheduler->enqueue({id}, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(runUntil(app, [&] { return engine.calls().size() == 1; }));
        const pid_t pid = engine.calls().first().pid;
        QCOMPARE(controller.state().library->task(id)->status, TaskStatus::processing);

        controller.requestQuit();
        app.processEvents();
        QVERIFY(controller.modalHost().isOpen());
        app.click(QStringLiteral("confirm.accept"));
        // The engine ends on its stop request in real time while the quit's
        // wait runs on the manual clock: the clock stays still until the
        // engine is gone, and the quit does not end the program before.
        QVERIFY(QTest::qWaitFor([&] { return !processExists(pid); }, 10000));
        QCOMPARE(app.terminations(), 0);
        QVERIFY(runUntil(app, [&] { return app.terminations() == 1; }));
        QCOMPARE(controller.state().library->task(id)->status, TaskStatus::processing);
        // The drain learns of the run's end through a queued call, which on a
        // loaded machine may still wait when the quit has ended: it runs
        // before the controller goes, or the drain is left suspended.
        app.processEvents();
        app.stop();

        auto reopened = app.openLibrary();
        const ImageTask *task = reopened->task(id);
        QVERIFY(task);
        QCOMPARE(task->status, TaskStatus::interrupted);
        QCOMPARE(task->error, std::optional<QString>(QStringLiteral("上次处理已中断，可用原参数重试")));
    }

    // Quitting while online tasks upload (the question promises they can be
    // retried with the same settings): the next start shows every one of them
    // on the home list, interrupted, with its retry. The service never had
    // them, so no other page does.
    void restartAfterQuitDuringUploadsOffersEveryRetry()
    {
        AppHarness app;
        FakeService &service = AppHarness::service();
        const QString site = QString::fromLatin1(FakeService::siteHost);
        const QString storage = QString::fromLatin1(FakeService::storageHost);
        service.route(site, "POST", QStringLiteral("/api/sign_upload"),
                      FakeReply::json(QJsonObject{{"status", "ok"},
                                                  {"url", "https://storage.korvel.test/put/1"},
                                                  {"fileurl", "https://storage.korvel.test/in/1"},
                                                  {"storage", "r2"}}));
        service.route(storage, "PUT", QStringLiteral("/put/1"), FakeReply::stall());
        AppController &controller = app.start();
        // Added as the intake adds them: on the home list.
        QStringList ids;
        const QStringList names{QStringLiteral("a.png"), QStringLiteral("b.png"), QStringLiteral("c.png")};
        Library &library = *controller.state().library;
        for (const QString &name : names)
            ids << addLocalTask(app, library, name);
        for (ImageTask &task : library.tasks())
            task.inHome = true;
        library.save();
        controller.context().scheduler->enqueue(ids, Parameters(2, ImageStyle::photo, 0), std::nullopt);
        QVERIFY(runUntil(app, [&] { return service.requestsTo(storage, QStringLiteral("/put/1")).size() == 1; }));
        QCOMPARE(controller.state().library->task(ids[0])->status, TaskStatus::uploading);
        controller.requestQuit();
        app.processEvents();
        app.click(QStringLiteral("confirm.accept")); // the queue was being drained
        QVERIFY(runUntil(app, [&] { return app.terminations() == 1; }));
        app.stop();
        // The upload that never answered ends (its owner gone) before the restart.
        settleExchanges(service, app.api());

        AppController &restarted = app.start();
        QStringList home;
        for (const ImageTask &task : restarted.state().library->home()) {
            home << task.id;
            QCOMPARE(task.status, TaskStatus::interrupted);
        }
        QCOMPARE(home, ids);
        QStringList retries;
        for (ActionButton *button : app.window().findChildren<ActionButton *>(QStringLiteral("row.main")))
            retries << button->accessibleName();
        retries.sort();
        QStringList expected;
        for (const QString &name : names)
            expected << L(QStringLiteral("重试 {0}"), name);
        QCOMPARE(retries, expected);
    }

    // Quitting while an automatic save is being converted leaves no file
    // under a random name in the user's folder; the task is saved again by
    // the next start's reconciliation.
    void quitDuringSavePreparationLeavesNoStrayFile()
    {
        AppHarness app;
        const QString output = QDir(app.root()).filePath(QStringLiteral("../out"));
        QDir().mkpath(output);
        QString id;
        {
            auto library = app.openLibrary();
            library->preferences().autosave = true;
            library->preferences().outputDirectory = QUrl::fromLocalFile(output);
            id = addLocalTask(app, *library, QStringLiteral("done.png"));
            const QUrl result = library->newResultURL(id);
            images::write(result.toLocalFile(), 48, 32);
            library->update(id, [result](ImageTask &t) {
                t.status = TaskStatus::complete;
                t.origin = TaskOrigin::local;
                t.result = result;
                t.autosaveEligible = true;
            });
        }

        // Hold the conversion back until the application has gone.
        QThreadPool &pool = ResultSaver::preparationPool();
        const int threads = pool.maxThreadCount();
        pool.setMaxThreadCount(1);
        QSemaphore gate;
        QFuture<void> blocker = QtConcurrent::run(&pool, [&gate] { gate.acquire(); });
        // Whatever the outcome, the pool is let go (the saver waits for it).
        const auto release = qScopeGuard([&] {
            if (gate.available() == 0 && !blocker.isFinished())
                gate.release();
            blocker.waitForFinished();
            pool.setMaxThreadCount(threads);
        });

        AppController &controller = app.start();
        QVERIFY(controller.context().scheduler->busyWith(id)); // the automatic save waits for the pool
        controller.requestQuit();
        app.processEvents();
        QCOMPARE(app.terminations(), 1);
        gate.release();
        app.stop();
        pool.waitForDone();

        QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
        auto reopened = app.openLibrary();
        QVERIFY(!reopened->task(id)->savedURL);
    }
};

QTEST_MAIN(QuitTest)
#include "tst_quit.moc"
