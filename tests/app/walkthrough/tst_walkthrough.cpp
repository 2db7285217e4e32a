// The whole product path through the real window, wired as `make demo` wires
// it: the scripted demo account and the demo engine archive served by the
// fake service, the engine manifest that names that archive, and every step
// taken by clicking the window's own buttons. Time is the harness's manual
// clock; the bounded waits are for real I/O (TLS, uploads, the engine
// program).
//
// With KORVEL_SCREENSHOTS set to a folder, the walk also saves the README's
// screenshots there, light and dark (scripts/screenshots runs it under Xvfb).

#include "AppHarness.h"
#include "DemoEngine.h"
#include "ScriptedAccount.h"
#include "TestSupport.h"

#include "i18n/Localization.h"
#include "images/ImageFiles.h"
#include "library/Library.h"
#include "model/OutputFormat.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "shell/TaskRow.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/LoginInput.h"
#include "toolkit/Segments.h"
#include "toolkit/Thumbnail.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

const QString demoUser = QStringLiteral("demo@korvel.test");
const QString demoPassword = QStringLiteral("demo1234");

// A small picture with shapes and a gradient: something a person would enlarge,
// and something that reads as a picture in the screenshots.
QImage picture(int width, int height, QColor sky, QColor ground)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, sky.lighter(130));
    gradient.setColorAt(1, sky);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 214, 120));
    painter.drawEllipse(QPointF(width * 0.72, height * 0.3), height * 0.13, height * 0.13);
    painter.setBrush(ground);
    QPolygonF hills;
    hills << QPointF(0, height) << QPointF(0, height * 0.68) << QPointF(width * 0.3, height * 0.5)
          << QPointF(width * 0.55, height * 0.7) << QPointF(width * 0.8, height * 0.55)
          << QPointF(width, height * 0.65) << QPointF(width, height);
    painter.drawPolygon(hills);
    return image;
}

// The task rows on screen, by task name.
TaskRow *rowNamed(MainWindow &window, const QString &name)
{
    for (TaskRow *row : window.findChildren<TaskRow *>())
        if (row->task().name == name)
            return row;
    return nullptr;
}

ActionButton *button(QWidget *parent, const QString &objectName)
{
    return parent ? parent->findChild<ActionButton *>(objectName) : nullptr;
}

} // namespace

class WalkthroughTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    std::unique_ptr<DemoEngine> m_engine;
    std::unique_ptr<ScriptedAccount> m_account;
    QString m_screenshots;

    QString path(const QString &name) const { return m_folder.filePath(name); }

    // Moves the clock on in small steps (polling, the engine's watchdog and
    // the toasts run on it) and lets real I/O happen in between, until
    // `done` holds or the real time allowed has passed. The steps are small
    // against the request time-outs (a minute of clock is 600 steps, several
    // seconds of real time), so a slow handshake on a busy machine is not
    // mistaken for a service that stopped answering.
    bool advanceUntil(AppHarness &app, const std::function<bool()> &done, int seconds = 60)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done()) {
            if (elapsed.hasExpired(seconds * 1000))
                return false;
            app.advance(100ms);
            QTest::qWait(10);
        }
        return true;
    }

    // Saves the window as it is, light and dark, when screenshots are asked for.
    // A dialog's backdrop is a picture of the window as it was when the
    // dialog opened, so a dialog is shot by opening it anew in each
    // appearance (`open`). Light comes last: the walk goes on in light.
    void shoot(AppHarness &app, const QString &name, const std::function<void()> &open = {})
    {
        if (m_screenshots.isEmpty())
            return;
        for (const bool dark : {true, false}) {
            Appearance::instance().setMode(dark ? Appearance::Mode::dark : Appearance::Mode::light);
            app.processEvents();
            if (open) {
                app.controller().modalHost().closeModal(false);
                app.processEvents();
                open();
            }
            const QImage image = app.grab();
            const QString file =
                QDir(m_screenshots)
                    .filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            QVERIFY2(image.save(file), qPrintable(file));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The demo engine archive and the manifest that names its mirror, as
        // the fake-service program writes them for `make demo`.
        m_engine = std::make_unique<DemoEngine>(path(QStringLiteral("service/engine")));
        const QString manifest = path(QStringLiteral("engine.json"));
        writeFile(manifest, QJsonDocument(m_engine->manifest()).toJson());
        qputenv("KORVEL_ENGINE_MANIFEST", QFile::encodeName(manifest));
        m_screenshots = qEnvironmentVariable("KORVEL_SCREENSHOTS");
        if (!m_screenshots.isEmpty())
            QVERIFY(QDir().mkpath(m_screenshots));
    }

    // Sign in with the demo account, add two pictures (and one file that is
    // not a picture), enlarge one online, install the demo engine from the
    // settings page, switch to offline and enlarge the other, and find both
    // results in the automatic-save folder at the right size and format.
    void wholeProductPath()
    {
        AppHarness app;
        // No update prompt over the walk: automatic checks wait for an active application.
        app.applicationActive = false;
        m_account = std::make_unique<ScriptedAccount>(demoUser, demoPassword);
        AppHarness::service().setHandler([this](const RecordedRequest &request) {
            if (std::optional<FakeReply> reply = m_engine->handle(request))
                return reply;
            return m_account->handle(request);
        });
        // English and the screenshots' window size, for the guest and for the
        // demo account's library that signing in opens.
        for (const std::optional<QString> &user :
             {std::optional<QString>(), std::optional<QString>(demoUser)}) {
            auto library = app.openLibrary(user);
            library->preferences().language = QStringLiteral("en");
            library->preferences().windowWidth = 1100;
            library->preferences().windowHeight = 760;
            library->save();
        }
        // The fake dates plans and tasks by the wall clock; the manual clock starts there too.
        app.clock().setNow(Timestamp::fromDateTime(QDateTime::currentDateTimeUtc()));
        app.start();
        MainWindow &window = app.window();
        window.resize(1100, 760);
        AppState &state = app.controller().state();
        QVERIFY(!state.account);

        // The account page: sign in.
        app.click(QStringLiteral("navigation.account"));
        auto *username = window.findChild<LoginInput *>(QStringLiteral("username"));
        auto *password = window.findChild<LoginInput *>(QStringLiteral("password"));
        QVERIFY(username && password);
        username->field()->setText(demoUser);
        password->field()->setText(demoPassword);
        app.click(QStringLiteral("signIn"));
        QVERIFY(advanceUntil(app, [&] { return state.account.has_value() && !state.authenticating; }));
        QCOMPARE(state.account->username, demoUser);
        QTRY_VERIFY(app.find(QStringLiteral("signOut")));

        // Automatic saving into a folder of the test's own.
        const QString saves = path(QStringLiteral("saves"));
        QVERIFY(QDir().mkpath(saves));
        app.click(QStringLiteral("navigation.settings"));
        app.dialogs().directoryAnswers.append(saves);
        app.click(QStringLiteral("settings.完成后自动保存"));
        QTRY_VERIFY(state.library->preferences().autosave);
        QCOMPARE(state.library->preferences().outputDirectory, QUrl::fromLocalFile(saves));

        // Two pictures and a file that only claims to be one.
        const QString sources = path(QStringLiteral("sources"));
        QVERIFY(QDir().mkpath(sources));
        const QString harbour = sources + QStringLiteral("/harbour.png");
        const QString meadow = sources + QStringLiteral("/meadow.jpg");
        const QString broken = sources + QStringLiteral("/broken.png");
        QVERIFY(picture(320, 240, QColor(70, 130, 200), QColor(40, 90, 70)).save(harbour, "PNG"));
        QVERIFY(picture(300, 200, QColor(150, 110, 190), QColor(90, 140, 60)).save(meadow, "JPEG", 92));
        writeFile(broken, "not a picture");
        app.click(QStringLiteral("navigation.home"));
        app.dialogs().imageAnswers.append(
            {QUrl::fromLocalFile(harbour), QUrl::fromLocalFile(meadow), QUrl::fromLocalFile(broken)});
        app.click(QStringLiteral("home.import"));
        QTRY_COMPARE(state.library->home().size(), 3);
        QTRY_VERIFY(rowNamed(window, QStringLiteral("meadow.jpg")));
        for (const QString &name : {QStringLiteral("harbour.png"), QStringLiteral("meadow.jpg")})
            QCOMPARE(rowNamed(window, name)->task().status, TaskStatus::ready);
        // The file that is not a picture is a failed task with its reason, and nothing else is lost.
        QTRY_VERIFY(rowNamed(window, QStringLiteral("broken.png")));
        const ImageTask brokenTask = rowNamed(window, QStringLiteral("broken.png"))->task();
        QCOMPARE(brokenTask.status, TaskStatus::failed);
        QVERIFY(brokenTask.error && !brokenTask.error->isEmpty());
        QCOMPARE(readFile(broken), QByteArray("not a picture"));

        // The pictures' thumbnails are drawn (the dialog's backdrop is a picture of the page).
        for (const QString &name : {QStringLiteral("harbour.png"), QStringLiteral("meadow.jpg")})
            QTRY_VERIFY(!rowNamed(window, name)->findChild<Thumbnail *>()->image().isNull());

        // Online: the harbour at 4× through the enlarge-settings dialog.
        const auto openHarbour = [&] {
            ActionButton *enlarge =
                button(rowNamed(window, QStringLiteral("harbour.png")), QStringLiteral("row.main"));
            QVERIFY(enlarge);
            enlarge->click();
            app.processEvents();
            QVERIFY(app.controller().modalHost().isOpen());
            auto *scale = qobject_cast<Segments *>(app.find(QStringLiteral("configuration.scale")));
            QVERIFY(scale);
            scale->buttons().at(1)->click(); // 4×
            app.processEvents();
        };
        openHarbour();
        shoot(app, QStringLiteral("enlarge-settings"), openHarbour);
        app.click(QStringLiteral("configuration.start"));
        QVERIFY(!app.controller().modalHost().isOpen());
        auto harbourTask = [&]() -> const ImageTask * {
            for (const ImageTask &task : state.library->tasks())
                if (task.name == QLatin1String("harbour.png"))
                    return &task;
            return nullptr;
        };
        QVERIFY(harbourTask());
        QCOMPARE(harbourTask()->origin, TaskOrigin::online);
        QVERIFY(advanceUntil(app, [&] { return harbourTask()->savedURL.has_value(); }));
        QCOMPARE(harbourTask()->status, TaskStatus::complete);
        QVERIFY(harbourTask()->serverID.has_value());

        // The demo engine from the settings page, then offline mode.
        app.click(QStringLiteral("navigation.settings"));
        app.click(QStringLiteral("engineButton"));
        QVERIFY(advanceUntil(app, [&] {
            auto *row = qobject_cast<ActionButton *>(app.find(QStringLiteral("engineButton")));
            return row && !row->isEnabled() && row->title() == L(QStringLiteral("已安装"));
        }));
        QVERIFY(QFileInfo(app.root() + QStringLiteral("/Engine")).isDir());
        auto *mode = qobject_cast<Segments *>(app.find(QStringLiteral("settings.处理模式")));
        QVERIFY(mode);
        mode->buttons().at(1)->click();
        app.processEvents();
        QCOMPARE(state.library->preferences().mode, ProcessingMode::offline);
        QVERIFY(!app.controller().modalHost().isOpen()); // the engine is there: no download dialog

        // Offline: the meadow at 2× as PNG.
        app.click(QStringLiteral("navigation.home"));
        ActionButton *enlarge =
            button(rowNamed(window, QStringLiteral("meadow.jpg")), QStringLiteral("row.main"));
        QVERIFY(enlarge);
        enlarge->click();
        app.processEvents();
        auto *scaleChoice = qobject_cast<Segments *>(app.find(QStringLiteral("configuration.scale")));
        auto *format = qobject_cast<Segments *>(app.find(QStringLiteral("configuration.format")));
        QVERIFY(scaleChoice && format);
        scaleChoice->buttons().at(0)->click(); // 2×
        format->buttons().at(allCases<OutputFormat>().indexOf(OutputFormat::png))->click();
        app.processEvents();
        app.click(QStringLiteral("configuration.start"));
        auto meadowTask = [&]() -> const ImageTask * {
            for (const ImageTask &task : state.library->tasks())
                if (task.name == QLatin1String("meadow.jpg"))
                    return &task;
            return nullptr;
        };
        QCOMPARE(meadowTask()->origin, TaskOrigin::local);
        // Past the toast of the engine download: the rows as they are while the engine runs.
        app.advance(6s);
        shoot(app, QStringLiteral("home"));
        QVERIFY(advanceUntil(app, [&] { return meadowTask()->savedURL.has_value(); }));
        QCOMPARE(meadowTask()->status, TaskStatus::complete);

        // Both results on disk: name, pixel size and format.
        struct Expected
        {
            QString file;
            QSize size;
            QByteArray format;
            const ImageTask *task;
        };
        for (const Expected &expected :
             {Expected{QStringLiteral("harbour_4x.png"), QSize(1280, 960), "png", harbourTask()},
              Expected{QStringLiteral("meadow_2x.png"), QSize(600, 400), "png", meadowTask()}}) {
            const QString file = saves + QLatin1Char('/') + expected.file;
            QCOMPARE(expected.task->savedURL, QUrl::fromLocalFile(file));
            QImageReader reader(file);
            QCOMPARE(reader.format(), expected.format);
            QCOMPARE(reader.size(), expected.size);
        }
        QStringList saved = QDir(saves).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        saved.sort();
        QCOMPARE(saved, (QStringList{QStringLiteral("harbour_4x.png"), QStringLiteral("meadow_2x.png")}));
        // The sources are untouched.
        QCOMPARE(QImageReader(harbour).size(), QSize(320, 240));
        QCOMPARE(QImageReader(meadow).size(), QSize(300, 200));

        // The online history lists the service's task; the account page its plan.
        app.click(QStringLiteral("navigation.history"));
        QVERIFY(advanceUntil(
            app, [&] { return !state.syncing && rowNamed(window, QStringLiteral("harbour.png")); }));
        shoot(app, QStringLiteral("history"));
        app.click(QStringLiteral("navigation.account"));
        QVERIFY(advanceUntil(app, [&] { return !state.syncing && app.find(QStringLiteral("summary")); }));
        shoot(app, QStringLiteral("account"));
    }

    void cleanupTestCase() { AppHarness::service().setHandler({}); }
};

QTEST_MAIN(WalkthroughTest)
#include "tst_walkthrough.moc"
