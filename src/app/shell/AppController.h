#pragma once

#include "AppState.h"
#include "Features.h"
#include "UpdateSchedule.h"

#include "session/SessionGate.h"
#include "toolkit/NoticeHost.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace korvel {

class MainWindow;
class ModalHost;
class NoticeCenter;
class EnlargeSettingsDialog;
class HomePage;
class ImageIntake;
class InstanceGuard;
class PlansFeature;
class SchedulerFeature;

// The hub of the window: it holds the state several features share, the
// service client's session gate and the session store, makes one object per
// feature and hands each the same AppContext, runs the launch sequence and
// decides when the application may quit. It also shows the notices and toasts
// (over the toolkit's NoticeCenter). Main thread only.
class AppController : public QObject, public Notices, private NoticeHost
{
    Q_OBJECT

public:
    // Makers of features to use instead of the real ones (tests hand in
    // doubles); an empty one gives the real feature. Each is called once, in
    // the constructor.
    struct Features
    {
        std::function<std::unique_ptr<Scheduler>(AppContext &)> scheduler;
        std::function<std::unique_ptr<AccountService>(AppContext &)> account;
        std::function<std::unique_ptr<Purchases>(AppContext &)> purchases;
        // The image intake's two entries (the chooser and dropped files).
        std::function<void()> chooseImages;
        std::function<void(const QList<QUrl> &)> importURLs;
    };

    struct Options
    {
        // Null: the session files in the data root.
        std::unique_ptr<SessionStore> sessionStore;
        // Null: the real clock.
        Clock *clock = nullptr;
        // Null: the desktop's choosers.
        std::unique_ptr<FileDialogs> dialogs;
        Features features;
        UpdateSchedule::Options updates;
        // Ends the application once quitting was decided (default: end the
        // event loop on its next turn, so QApplication::exec() returns 0).
        std::function<void()> terminate;
    };

    static constexpr const char *quitTitle = "退出 Korvel？";
    static constexpr const char *quitDetail = "正在本机处理的任务会中断，下次打开可用原参数重试。";
    static constexpr const char *quitButton = "退出";

    // Stores what it is given; reads nothing from disk and shows nothing.
    AppController(API &api, QString root);
    AppController(API &api, QString root, Options options);
    ~AppController() override;

    // The launch sequence: restore the session, open the library, show the
    // window and start the background work (or the start-failure page).
    void launch();
    bool startFailed() const { return m_startFailed; }
    // Files handed to the program (opened with it from the desktop) are
    // taken in like dropped files.
    void openFiles(const QList<QUrl> &files);
    // Files a later start of the program handed over: the window comes to the
    // front and takes them in. Once they are handed over they reach the
    // library even if a quit begins before their import ends. False once
    // quitting has begun; the later start then waits for this process to end
    // and takes the folder over.
    bool openHandedFiles(const QList<QUrl> &files);
    // Lets later starts hand their files over through `guard`, which outlives
    // this controller (its callbacks are let go with the controller). At quit
    // the hand-overs already answered are finished before the last save.
    void takeHandOversFrom(InstanceGuard &guard);
    // Whether handed files would be taken in now: not on the start-failure
    // page (no library) and not during an account change (the intake drops
    // them), so that a later start is told instead of losing its files.
    bool takesHandedFiles() const;

    // Quitting from the menu, the window's close button or the start-failure
    // page: asks first when local work would be interrupted.
    void requestQuit();
    // The same, awaited: true when the application is terminating.
    QCoro::Task<bool> quit();
    // Quitting when nobody can answer a question: a signal asked the program
    // to end, or the window is gone. Saves, cancels and ends like a quit.
    void quitWithoutAsking();
    // Saves and cancels everything for the end of the process. Runs once;
    // the quit path calls it, and so does the application's about-to-quit.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    AppContext &context() { return m_context; }
    AppState &state() { return m_state; }
    SessionGate &sessionGate() { return m_gate; }
    MainWindow &mainWindow() { return *m_window; }
    ModalHost &modalHost() { return *m_modal; }
    UpdateSchedule &updates() { return *m_updates; }
    NoticeCenter &noticeCenter() { return *m_notices; }

    // Notices
    void showToast(const QString &message, PageNotice::Kind kind) override;
    const std::optional<PageNotice> &notice() const override;
    void setNotice(std::optional<PageNotice> notice) override;
    void updateNotices() override;

private:
    // NoticeHost
    QWidget *windowContent() const override;
    QWidget *contentArea() const override;
    QString currentPage() const override;
    StackView *pageNoticeSlot() const override;
    StackView *modalNoticeSlot() const override;

    static QCoro::Task<bool> quitSequence(QPointer<AppController> self, bool ask);
    bool localWorkWouldStop() const;
    void takeLastHandOvers();
    void showStartFailure(const QString &message);

    API &m_api;
    QString m_root;
    std::unique_ptr<SessionStore> m_store;
    SessionGate m_gate;
    Clock &m_clock;
    AppState m_state;
    AppContext m_context;
    std::function<void()> m_terminate;
    std::function<void(const QList<QUrl> &)> m_importURLs;

    std::unique_ptr<NoticeCenter> m_notices;
    std::unique_ptr<ModalHost> m_modal;
    std::unique_ptr<UpdateSchedule> m_updates;
    std::unique_ptr<FileDialogs> m_dialogs;
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<AccountService> m_account;
    std::unique_ptr<Purchases> m_purchases;
    std::unique_ptr<ImageIntake> m_intake;
    std::unique_ptr<EnlargeSettingsDialog> m_settingsDialog;
    std::unique_ptr<HomePage> m_homePage;
    std::unique_ptr<MainWindow> m_window;
    QPointer<InstanceGuard> m_guard;

    bool m_launched = false;
    bool m_startFailed = false;
    bool m_askingToQuit = false;
    bool m_shutDown = false;
    bool m_takingLastHandOvers = false;
};

} // namespace korvel
