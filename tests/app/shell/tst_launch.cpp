#include "AppHarness.h"
#include "Doubles.h"
#include "TestSupport.h"

#include "foundation/Ids.h"
#include "library/TaskSettings.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/ToastCard.h"

#include "foundation/Files.h"
#include "i18n/Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QMenuBar>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace korvel;
using namespace korvel::test;

class LaunchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What is stored before the start decides the library, the account and
    // the background work; only an unusable guest library stops the start.
    void launchMatrix_data()
    {
        QTest::addColumn<QString>("stored");     // "nothing", "account", "broken account", "broken guest"
        QTest::addColumn<QString>("account");    // expected signed-in user, empty for the guest
        QTest::addColumn<bool>("startFails");
        QTest::newRow("nothing stored") << "nothing" << "" << false;
        QTest::newRow("account restored") << "account" << "Ann" << false;
        QTest::newRow("broken account file") << "broken account" << "" << false;
        QTest::newRow("broken cookie file") << "broken cookies" << "" << false;
        QTest::newRow("unreadable account library") << "broken account library" << "" << false;
        QTest::newRow("broken guest library") << "broken guest" << "" << true;
    }
    void launchMatrix()
    {
        QFETCH(QString, stored);
        QFETCH(QString, account);
        QFETCH(bool, startFails);

        AppHarness app;
        Doubles doubles;
        doubles.install(app);
        if (stored == QLatin1String("account")) {
            app.storeSignedIn(QStringLiteral("Ann"));
        } else if (stored == QLatin1String("broken account")) {
            app.storeSession(QStringLiteral("account"), "{\"username\":");
            app.storeSession(QStringLiteral("cookies"), AppHarness::cookieRecord(QStringLiteral("sid-1")));
        } else if (stored == QLatin1String("broken cookies")) {
            app.storeSession(QStringLiteral("account"), AppHarness::accountRecord(QStringLiteral("Ann")));
            app.storeSession(QStringLiteral("cookies"), "not json");
        } else if (stored == QLatin1String("broken account library")) {
            app.storeSignedIn(QStringLiteral("Ann"));
            writeFile(app.libraryFolder(QStringLiteral("Ann")), "in the way");
        } else if (stored == QLatin1String("broken guest")) {
            writeFile(app.libraryFolder() + QStringLiteral("/library.json"), "{ not a library");
        }
        const QByteArray cookiesBefore = QFile::exists(app.root() + QStringLiteral("/session-cookies.bin"))
                                             ? readFile(app.root() + QStringLiteral("/session-cookies.bin"))
                                             : QByteArray();

        AppController &controller = app.start();
        MainWindow &window = app.window();
        QVERIFY(window.isVisible());
        QCOMPARE(controller.startFailed(), startFails);

        if (startFails) {
            QVERIFY(!controller.state().library);
            auto *page = window.findChild<StackView *>(QStringLiteral("startFailure"));
            QVERIFY(page);
            const auto labels = page->findChildren<ThemedLabel *>();
            QCOMPARE(labels.size(), 2);
            QCOMPARE(labels[0]->text(), L(QStringLiteral("无法读取本机记录")));
            QVERIFY(!labels[1]->text().isEmpty());
            QVERIFY(window.navigationButtons().isEmpty());
            QVERIFY(window.menuBar()->actions().isEmpty());
            QCOMPARE(app.api().cookies().cookies().size(), 0);
            QCOMPARE(doubles.scheduler->pollingStarts + doubles.scheduler->reconciles, 0);
            QCOMPARE(doubles.account->syncs, 0);
            QVERIFY(!controller.updates().started());

            // Its button quits at once, without a question.
            window.findChild<ActionButton *>(QStringLiteral("startFailure.quit"))->invoke();
            app.processEvents();
            QCOMPARE(app.terminations(), 1);
            QVERIFY(!controller.modalHost().isOpen());
            return;
        }

        QVERIFY(controller.state().library);
        QCOMPARE(controller.state().account ? controller.state().account->username : QString(), account);
        QCOMPARE(controller.state().library->directory(),
                 app.libraryFolder(account.isEmpty() ? std::nullopt : std::optional<QString>(account)));
        QCOMPARE(controller.state().cachedAccount.has_value(), !account.isEmpty());
        // The digest is of the cookie file as it was read, used or not.
        if (cookiesBefore.isEmpty())
            QVERIFY(!controller.state().cachedCookieDigest);
        else
            QCOMPARE(controller.state().cachedCookieDigest, std::optional<QString>(sha256Hex(cookiesBefore)));
        // No message for a stored session that could not be used.
        QVERIFY(!controller.noticeCenter().toast());
        QVERIFY(!controller.notice());

        QCOMPARE(controller.state().page, QStringLiteral("home"));
        QCOMPARE(window.renderedPage(), std::optional<QString>(QStringLiteral("home")));
        QCOMPARE(window.navigationButtons().size(), 5);
        QVERIFY(!window.menuBar()->actions().isEmpty());
        // The order of the launch: the appearance once the window and menu
        // exist and before the first render; the synchronisation once the
        // window shows; then automatic saves, polling and update checks.
        QStringList expected{QStringLiteral("appearance built=1 rendered=0 shown=0 updates=0")};
        if (!account.isEmpty())
            expected << QStringLiteral("sync built=1 rendered=1 shown=1 updates=0");
        expected << QStringLiteral("reconcile built=1 rendered=1 shown=1 updates=0")
                 << QStringLiteral("polling built=1 rendered=1 shown=1 updates=0");
        QCOMPARE(doubles.events, expected);
        QVERIFY(controller.updates().started());
        // Every stored file is left for a later attempt.
        if (stored == QLatin1String("broken account"))
            QCOMPARE(readFile(app.root() + QStringLiteral("/session-account.bin")), QByteArray("{\"username\":"));
    }

    // A library whose tasks were on the home list starts with an empty list,
    // the tasks kept; the last-used settings are written once from the library.
    void startClearsHomeAndMigratesSettingsOnce()
    {
        AppHarness app;
        {
            auto library = app.openLibrary();
            library->tasks() << taskIn(QStringLiteral("a"), TaskStatus::ready, TaskOrigin::online)
                             << taskIn(QStringLiteral("b"), TaskStatus::complete, TaskOrigin::local, false);
            library->preferences().parameters = Parameters(4, ImageStyle::art, 2);
            library->preferences().format = OutputFormat::jpg;
            library->preferences().quality = 0.7;
            library->save();
        }
        {
            AppController &controller = app.start();
            const auto &tasks = controller.state().library->tasks();
            QCOMPARE(tasks.size(), 2);
            QVERIFY(!tasks[0].inHome && !tasks[1].inHome);
            QVERIFY(app.openLibrary()->home().isEmpty()); // saved
            const TaskSettings written = TaskSettings::load(app.root(), {});
            QCOMPARE(written.parameters, Parameters(4, ImageStyle::art, 2));
            QCOMPARE(written.output, (OutputSettings{OutputFormat::jpg, 0.7, false}));
            app.stop();
        }
        // An existing file is left as it is.
        const QByteArray before = readFile(TaskSettings::filePath(app.root()));
        {
            auto library = app.openLibrary();
            library->preferences().lastOutput = OutputSettings{OutputFormat::png, 1.0, true};
            library->save();
        }
        app.start();
        QCOMPARE(readFile(TaskSettings::filePath(app.root())), before);
    }

    // Work that no other page shows keeps its place on the home list: a task
    // interrupted at the last quit, an online task whose creation is
    // unconfirmed without a server id, a local result not saved yet (also one
    // whose file is gone: its save will say so) and a local task whose result
    // was lost, with its Retry; other failures leave as the rest does. Run
    // folders the last exit left behind are removed, but not one a run still
    // holds, and so are the temporaries of saves in the automatic-save folder;
    // results stay.
    void workOnNoOtherPageStaysOnHome()
    {
        AppHarness app;
        QString results;
        const QString output = QDir::cleanPath(QDir(app.root()).filePath(QStringLiteral("../saved")));
        const QString temporary = files::newTemporary(output, QStringLiteral(".png"));
        const QString usersFile = QDir(output).filePath(newUuidText() + QStringLiteral(".png"));
        writeFile(temporary, "");
        writeFile(usersFile, "png");
        {
            auto library = app.openLibrary();
            library->preferences().outputDirectory = QUrl::fromLocalFile(output);
            results = library->directory() + QStringLiteral("/results");
            const QUrl result = library->newResultURL(QStringLiteral("b"));
            writeFile(result.toLocalFile(), "png");
            ImageTask unsaved = taskIn(QStringLiteral("b"), TaskStatus::complete, TaskOrigin::local);
            unsaved.result = result;
            ImageTask saved = taskIn(QStringLiteral("c"), TaskStatus::complete, TaskOrigin::local);
            saved.result = result;
            saved.savedURL = QUrl::fromLocalFile(QStringLiteral("/tmp/c_2x.png"));
            ImageTask resultGone = taskIn(QStringLiteral("d"), TaskStatus::complete, TaskOrigin::local);
            resultGone.result = QUrl::fromLocalFile(results + QStringLiteral("/gone.png"));
            ImageTask resultLost = taskIn(QStringLiteral("l"), TaskStatus::failed, TaskOrigin::local);
            resultLost.error = QStringLiteral("自动保存未完成：结果地址不存在或已到期");
            ImageTask engineFailed = taskIn(QStringLiteral("m"), TaskStatus::failed, TaskOrigin::local);
            engineFailed.error = QStringLiteral("本机引擎处理失败");
            library->tasks() << taskIn(QStringLiteral("a"), TaskStatus::interrupted, TaskOrigin::local) << unsaved
                             << saved << resultGone
                             << taskIn(QStringLiteral("e"), TaskStatus::interrupted, TaskOrigin::online)
                             << taskIn(QStringLiteral("f"), TaskStatus::ready, TaskOrigin::local)
                             << taskIn(QStringLiteral("g"), TaskStatus::processing, TaskOrigin::local)
                             << taskIn(QStringLiteral("h"), TaskStatus::interrupted, TaskOrigin::local, false)
                             << taskIn(QStringLiteral("i"), TaskStatus::uncertain, TaskOrigin::online)
                             << taskIn(QStringLiteral("j"), TaskStatus::uncertain, TaskOrigin::online)
                             << taskIn(QStringLiteral("k"), TaskStatus::uploading, TaskOrigin::online)
                             << resultLost << engineFailed;
            library->tasks()[9].serverID = QStringLiteral("srv-j");
            library->save();
        }
        const QString orphan = results + QLatin1Char('/') + newUuidText();
        writeFile(orphan + QStringLiteral("/pass-1.png"), "partial");
        writeFile(orphan + QStringLiteral("/run.lock"), "");
        writeFile(results + QStringLiteral("/notes/kept.txt"), "not a run folder");
        // The folder of a run whose process has not ended yet: it holds the lock.
        const QString inUse = results + QLatin1Char('/') + newUuidText();
        writeFile(inUse + QStringLiteral("/run.lock"), "");
        const int lock = ::open(QFile::encodeName(inUse + QStringLiteral("/run.lock")).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
        const auto unlock = qScopeGuard([lock] { ::close(lock); });

        AppController &controller = app.start();
        QStringList home;
        for (const ImageTask &task : controller.state().library->home())
            home << task.id;
        QCOMPARE(home, (QStringList{"a", "b", "d", "e", "g", "i", "k", "l"}));
        QCOMPARE(controller.state().library->task(QStringLiteral("g"))->status, TaskStatus::interrupted);
        QCOMPARE(controller.state().library->task(QStringLiteral("k"))->status, TaskStatus::interrupted);
        QCOMPARE(app.openLibrary()->home().size(), 8); // saved
        QVERIFY(!QFileInfo::exists(temporary));
        QVERIFY(QFileInfo::exists(usersFile));
        QVERIFY(!QFileInfo::exists(orphan));
        QVERIFY(QFileInfo::exists(inUse + QStringLiteral("/run.lock")));
        QVERIFY(QFileInfo::exists(controller.state().library->task(QStringLiteral("b"))->result->toLocalFile()));
        QVERIFY(QFileInfo::exists(results + QStringLiteral("/notes/kept.txt")));
    }

    // A local result found gone or cut short by the launch's automatic save
    // fails its task, which keeps its place and its Retry on the home list at
    // every later start, until it is retried.
    void aLostLocalResultKeepsItsRetryOnHome_data()
    {
        QTest::addColumn<bool>("fileLeft"); // an empty file, else none at all
        QTest::newRow("result empty") << true;
        QTest::newRow("result missing") << false;
    }
    void aLostLocalResultKeepsItsRetryOnHome()
    {
        QFETCH(bool, fileLeft);
        AppHarness app;
        const QString output = QDir::cleanPath(QDir(app.root()).filePath(QStringLiteral("../saved")));
        QDir().mkpath(output);
        {
            auto library = app.openLibrary();
            library->preferences().autosave = true;
            library->preferences().outputDirectory = QUrl::fromLocalFile(output);
            ImageTask task = taskIn(QStringLiteral("lost"), TaskStatus::complete, TaskOrigin::local);
            task.result = library->newResultURL(task.id);
            task.autosaveEligible = true;
            if (fileLeft)
                writeFile(task.result->toLocalFile(), "");
            library->tasks() << task;
            library->save();
        }
        for (int start = 1; start <= 3; ++start) {
            AppController &controller = app.start();
            const auto lost = [&controller] { return *controller.state().library->task(QStringLiteral("lost")); };
            QTRY_VERIFY(lost().status == TaskStatus::failed);
            QVERIFY2(lost().inHome, qPrintable(QStringLiteral("start %1").arg(start)));
            QCOMPARE(lost().error, std::optional<QString>(QStringLiteral("自动保存未完成：结果地址不存在或已到期")));
            app.processEvents();
            QStringList buttons;
            for (ActionButton *button : app.window().findChildren<ActionButton *>(QStringLiteral("row.main")))
                buttons << button->accessibleName();
            QCOMPARE(buttons, QStringList{L(QStringLiteral("重试 {0}"), QStringLiteral("lost.png"))});
            app.stop();
        }
        QCOMPARE(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // The interface language comes from the library before anything is built.
    void languageFromTheLibrary()
    {
        AppHarness app;
        {
            auto library = app.openLibrary();
            library->preferences().language = QStringLiteral("en");
            library->save();
        }
        app.start();
        QCOMPARE(Localization::current(), QStringLiteral("en"));
        QCOMPARE(app.window().navigationButtons().value(QStringLiteral("home"))->title(), QStringLiteral("Upscale"));
        Localization::setLanguage(QStringLiteral("zh"));
    }
};

QTEST_MAIN(LaunchTest)
#include "tst_launch.moc"
