/*
 * Runs the whole application inside a test. ScriptedFileDialogs answers chooser requests from
 * lists and records each request. AppHarness prepares the process once and shares one fake
 * service. Each instance gets a fresh API and ManualClock on a temporary data root. Tests write
 * session files or libraries, construct and launch the controller, then drive it with clicks and
 * clock advances. On destruction the harness settles pending exchanges, drops the controller and
 * wakes leftover clock sleepers, so no coroutine stays suspended.
 */
#include "AppHarness.h"
#include "Renderings.h"

#include "shell/MainWindow.h"

#include "ServiceTestCase.h"
#include "TestSupport.h"
#include "model/Account.h"
#include "session/SessionStore.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/UIMotion.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QJsonDocument>
#include <QTest>

namespace korvel::test {

// Choosers -------------------------------------------------------------------

namespace {
// An empty script list answers with the given cancelled value instead of failing.
template<typename T>
T takeFirst(QList<T> &answers, T cancelled)
{
    return answers.isEmpty() ? cancelled : answers.takeFirst();
}
} // namespace

QCoro::Task<QList<QUrl>> ScriptedFileDialogs::chooseImages(QWidget *parent)
{
    ++imageRequests;
    parents.append(parent);
    QList<QUrl> answer = takeFirst(imageAnswers, QList<QUrl>{});
    // Sleeping for zero yields to the event loop, so the answer reaches the caller on a later turn
    // rather than within the call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
}

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::chooseDirectory(QWidget *parent, QString title)
{
    directoryTitles.append(title);
    parents.append(parent);
    std::optional<QString> answer = takeFirst(directoryAnswers, std::optional<QString>{});
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
}

QCoro::Task<std::optional<QString>> ScriptedFileDialogs::chooseSaveFile(QWidget *parent, QString proposedPath, QString suffix)
{
    proposedSavePaths.append(proposedPath);
    saveSuffixes.append(suffix);
    parents.append(parent);
    std::optional<QString> answer = takeFirst(saveAnswers, std::optional<QString>{});
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return answer;
}

// Process ----------------------------------------------------------------------

void AppHarness::prepareProcess()
{
    // Process-wide settings are applied only once; the static flag makes later harnesses skip
    // them.
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    QApplication::setFont(QFont(QStringLiteral("Noto Sans")));
    MotionTicker::instance().setManual(true);
    DesktopSettings::instance().overrideReduceMotion(true);
    DesktopSettings::instance().overridePrefersDark(false);
    service();
}

FakeService &AppHarness::service()
{
    // Owned by the application object so it goes before the event machinery does.
    static FakeService *fake = nullptr;
    if (!fake) {
        FakeService::configureEnvironment();
        // With qApp as its parent, the fake is deleted together with the application object, never
        // by a harness.
        fake = new FakeService(qApp);
        fake->install();
    }
    return *fake;
}

// Harness ------------------------------------------------------------------------

AppHarness::AppHarness()
{
    prepareProcess();
    // The data root does not exist before the first start, as on a new machine.
    m_root = m_temporary.filePath(QStringLiteral("Korvel"));
    // The shared fake keeps routes from earlier harnesses, so each harness clears them first. The
    // new API uses this harness's clock.
    service().reset();
    m_api = std::make_unique<API>(API::primary(), m_clock);
    m_ownedDialogs = std::make_unique<ScriptedFileDialogs>();
    // m_dialogs keeps pointing at the same dialogs after construct() moves ownership into the
    // controller's options, so dialogs() works both before and after start.
    m_dialogs = m_ownedDialogs.get();
    // Motion follows the manual clock while this harness lives; the destructor sets it back to
    // null.
    UIMotion::setClock(&m_clock);
}

AppHarness::~AppHarness()
{
    // Exchanges are settled only while the controller exists, because the coroutines awaiting them
    // resume into it.
    if (m_controller)
        settleExchanges(service(), *m_api);
    stop();
    // What the application left sleeping on the clock (the update schedule,
    // the polling loop) wakes once more, finds its owner gone and ends, so
    // that no coroutine outlives the test suspended for good.
    for (int round = 0; round < 16 && m_clock.sleepers() > 0; ++round) {
        // Each round moves the clock on by 72 hours; the limit of 16 rounds ends the loop even if
        // a sleeper keeps rescheduling itself.
        m_clock.advance(std::chrono::hours(72));
        processEvents();
    }
    UIMotion::setClock(nullptr);
}

void AppHarness::stop()
{
    m_controller.reset();
    // Objects scheduled with deleteLater during teardown are destroyed now rather than on some
    // later turn.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AppHarness::storeSession(const QString &key, const QByteArray &bytes)
{
    FileSessionStore(m_root).save(bytes, key);
}

QByteArray AppHarness::accountRecord(const QString &username)
{
    // A fixed account with a quota of 100 and 40 left at a fixed timestamp, serialised as compact
    // JSON like a stored record.
    const Account account(username, 100, 40, {}, Timestamp{700000000.0});
    return QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact);
}

QByteArray AppHarness::cookieRecord(const QString &value)
{
    // A one-cookie JSON list holding the session cookie, marked secure and scoped to the whole
    // path.
    return "[{\"name\":\"korvel_sid\",\"value\":\"" + value.toUtf8() +
           "\",\"domain\":\"site.korvel.test\",\"path\":\"/\",\"secure\":true}]";
}

void AppHarness::storeSignedIn(const QString &username, const QString &cookieValue)
{
    storeSession(QStringLiteral("account"), accountRecord(username));
    storeSession(QStringLiteral("cookies"), cookieRecord(cookieValue));
}

QString AppHarness::libraryFolder(const std::optional<QString> &username) const
{
    return Library::accountDirectory(m_root, username);
}

std::unique_ptr<Library> AppHarness::openLibrary(const std::optional<QString> &username) const
{
    return std::make_unique<Library>(libraryFolder(username));
}

StandInEngine &AppHarness::installEngine()
{
    if (!m_engine)
        m_engine = std::make_unique<StandInEngine>(QDir(m_root).filePath(QStringLiteral("Engine")));
    return *m_engine;
}

AppController &AppHarness::construct()
{
    AppController::Options options;
    options.clock = &m_clock;
    // The dialogs and the session store are moved out, so a second construct() gets neither of
    // them; features is copied.
    options.dialogs = std::move(m_ownedDialogs);
    options.features = features;
    options.sessionStore = std::move(sessionStore);
    options.updates.openUrl = [this](const QUrl &url) {
        m_openedUrls.append(url);
        return openUrlSucceeds;
    };
    options.updates.applicationActive = [this] { return applicationActive; };
    // If the random function has been emptied, the seam falls back to 0.
    options.updates.random = [this](int bound) { return random ? random(bound) : 0; };
    // By default termination only increments a counter, so the test program keeps running.
    if (!realTerminate)
        options.terminate = [this] { ++m_terminations; };
    m_controller = std::make_unique<AppController>(*m_api, m_root, std::move(options));
    return *m_controller;
}

AppController &AppHarness::start()
{
    // start() reuses a controller made earlier by construct(), which lets a test adjust it between
    // construction and launch.
    if (!m_controller)
        construct();
    m_controller->launch();
    processEvents();
    return *m_controller;
}

MainWindow &AppHarness::window() { return m_controller->mainWindow(); }

void AppHarness::advance(std::chrono::milliseconds duration)
{
    m_clock.advance(duration);
    processEvents();
}

void AppHarness::processEvents()
{
    // Three rounds let work posted during one round run as well. Deferred deletions are sent
    // explicitly each round because processEvents alone leaves them pending.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QWidget *AppHarness::find(const QString &objectName) { return window().findChild<QWidget *>(objectName); }

void AppHarness::click(const QString &objectName)
{
    auto *button = qobject_cast<QAbstractButton *>(find(objectName));
    // QVERIFY2 records the failure and returns from click, so a missing or disabled button is
    // never clicked.
    QVERIFY2(button, qPrintable(QStringLiteral("no button ") + objectName));
    QVERIFY2(button->isEnabled(), qPrintable(objectName + QStringLiteral(" is disabled")));
    button->click();
    processEvents();
}

QImage AppHarness::grab()
{
    // Pending events are handled first, so the image shows the latest layout and painting.
    processEvents();
    return window().grab().toImage();
}

QString AppHarness::renderingsFolder()
{
    return test::renderingsFolder();
}

} // namespace korvel::test
