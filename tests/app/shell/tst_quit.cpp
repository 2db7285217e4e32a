#include "AppHarness.h"
#include "Doubles.h"

#include "i18n/Localization.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ThemedLabel.h"

#include <QTest>

using namespace korvel;
using namespace korvel::test;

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
};

QTEST_MAIN(QuitTest)
#include "tst_quit.moc"
