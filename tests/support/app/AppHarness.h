#pragma once

#include "shell/AppController.h"
#include "shell/Features.h"

#include "FakeService.h"
#include "StandInEngine.h"
#include "foundation/Clock.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionStore.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace korvel {
class MainWindow;
}

namespace korvel::test {

// File choosers that answer from a script. Each request takes the next answer
// of its list (an exhausted list answers "cancelled") on the next turn of the
// event loop, as a real chooser answers after the caller has moved on.
class ScriptedFileDialogs final : public FileDialogs
{
public:
    QList<QList<QUrl>> imageAnswers;
    QList<std::optional<QString>> directoryAnswers;
    QList<std::optional<QString>> saveAnswers;

    // What was asked, in order.
    int imageRequests = 0;
    QStringList directoryTitles;
    QStringList proposedSavePaths;
    QStringList saveSuffixes;
    QList<QPointer<QWidget>> parents;

    QCoro::Task<QList<QUrl>> chooseImages(QWidget *parent) override;
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *parent, QString title) override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *parent, QString proposedPath, QString suffix) override;
};

// The whole application on a temporary data root: the real AppController and
// window under the offscreen platform, the real API against the fake HTTPS
// service, time on a ManualClock, scripted file choosers, and (on request) the
// stand-in engine installed where the application looks for the engine.
//
// Typical use:
//   AppHarness app;
//   app.storeSignedIn("Ann");            // what is on disk before launch
//   app.features.scheduler = …;          // doubles for features under test
//   app.start();                         // constructs and launches
//   app.controller().context().pages->show("history");
class AppHarness
{
public:
    AppHarness();
    ~AppHarness();
    AppHarness(const AppHarness &) = delete;
    AppHarness &operator=(const AppHarness &) = delete;

    // Once per process: a fixed font, motion stepped by hand and reduced (tests
    // that look at a fade switch motion back on), the fake service installed.
    static void prepareProcess();
    // The fake service shared by every harness of the process (reset per harness).
    static FakeService &service();

    const QString &root() const { return m_root; }
    ManualClock &clock() { return m_clock; }
    API &api() { return *m_api; }
    ScriptedFileDialogs &dialogs() { return *m_dialogs; }

    // Before start(): what the data root holds.
    void storeSession(const QString &key, const QByteArray &bytes);
    // The session files of a signed-in account (account record and a session cookie).
    void storeSignedIn(const QString &username, const QString &cookieValue = QStringLiteral("sid-1"));
    static QByteArray accountRecord(const QString &username);
    static QByteArray cookieRecord(const QString &value);
    // The library folder of an account (or of the guest).
    QString libraryFolder(const std::optional<QString> &username = std::nullopt) const;
    // Opens that library to put tasks or settings in before launch; save() it.
    std::unique_ptr<Library> openLibrary(const std::optional<QString> &username = std::nullopt) const;
    // The stand-in engine in the folder the application uses without a manifest.
    StandInEngine &installEngine();

    // Before start(): features to use instead of the stand-ins, and the seams
    // of the update prompt.
    AppController::Features features;
    // A session store of the test's own (for failing writes); null: the files in the data root.
    std::unique_ptr<SessionStore> sessionStore;
    bool applicationActive = true;
    bool openUrlSucceeds = true;
    std::function<int(int)> random = [](int) { return 0; };
    // The application's own ending (the event loop ends) instead of counting.
    bool realTerminate = false;

    // Constructs the controller and runs its launch sequence.
    AppController &start();
    // Constructs it without launching.
    AppController &construct();
    AppController &controller() { return *m_controller; }
    MainWindow &window();
    // Ends the application without ending the test program.
    void stop();

    // What the application did through its seams.
    int terminations() const { return m_terminations; }
    const QList<QUrl> &openedUrls() const { return m_openedUrls; }

    // Moves the manual clock (sleepers and clock timers fire) and lets posted
    // work run.
    void advance(std::chrono::milliseconds duration);
    static void processEvents();

    // A widget of the window (page, sidebar or open modal) by object name, and
    // a click on such a button (fails the test when there is none).
    QWidget *find(const QString &objectName);
    void click(const QString &objectName);

    // The window as drawn now, and the folder renderings go to.
    QImage grab();
    static QString renderingsFolder();

private:
    QTemporaryDir m_temporary;
    QString m_root;
    ManualClock m_clock;
    std::unique_ptr<API> m_api;
    ScriptedFileDialogs *m_dialogs;
    std::unique_ptr<ScriptedFileDialogs> m_ownedDialogs;
    std::unique_ptr<StandInEngine> m_engine;
    std::unique_ptr<AppController> m_controller;
    int m_terminations = 0;
    QList<QUrl> m_openedUrls;
};

} // namespace korvel::test
