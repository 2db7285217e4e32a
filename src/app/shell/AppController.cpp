#include "AppController.h"

#include "MainWindow.h"
#include "ModalHost.h"
#include "EnlargeSettingsDialog.h"
#include "HomePage.h"
#include "ImageIntake.h"
#include "InstanceGuard.h"
#include "QtFileDialogs.h"

#include "account/AccountFeature.h"
#include "plans/PlansFeature.h"
#include "scheduler/ResultSaver.h"
#include "scheduler/SchedulerFeature.h"

#include "engine/LocalEngine.h"
#include "foundation/Async.h"
#include "service/API.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"
#include "library/Library.h"
#include "library/TaskSettings.h"
#include "session/SessionBootstrap.h"
#include "session/SessionStore.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace korvel {

namespace {

template<typename Interface, typename Real>
std::unique_ptr<Interface> make(const std::function<std::unique_ptr<Interface>(AppContext &)> &factory,
                                AppContext &context)
{
    if (factory)
        if (auto feature = factory(context))
            return feature;
    return std::make_unique<Real>(context);
}

} // namespace

AppController::AppController(API &api, QString root) : AppController(api, std::move(root), Options()) {}

AppController::AppController(API &api, QString root, Options options)
    : m_api(api), m_root(std::move(root)),
      m_store(options.sessionStore ? std::move(options.sessionStore) : std::make_unique<FileSessionStore>(m_root)),
      m_clock(options.clock ? *options.clock : Clock::system()),
      m_context{m_api, m_root, *m_store, m_gate, m_clock, m_state},
      m_terminate(std::move(options.terminate))
{
    // exit() rather than quit(): quit() first asks every top-level window to
    // close, and the main window refuses a close it has not been told about,
    // which makes Qt abandon the quit and leaves the program running with
    // its background work already stopped.
    if (!m_terminate)
        m_terminate = [] { QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); };

    m_notices = std::make_unique<NoticeCenter>(static_cast<NoticeHost &>(*this));
    m_notices->setClock(&m_clock);
    m_modal = std::make_unique<ModalHost>(m_context);
    m_updates = std::make_unique<UpdateSchedule>(m_context, std::move(options.updates));
    m_dialogs = options.dialogs ? std::move(options.dialogs) : std::make_unique<QtFileDialogs>();

    // Every pointer is in place before any feature is made, so features may
    // look each other up from their constructors on.
    m_context.notices = this;
    m_context.modal = m_modal.get();
    m_context.updates = m_updates.get();
    m_context.dialogs = m_dialogs.get();

    m_intake = std::make_unique<ImageIntake>(m_context);
    QPointer<AppController> self(this);
    MainWindow::Actions actions;
    actions.quit = [self] {
        if (self)
            self->requestQuit();
    };
    actions.lost = [self] {
        if (self)
            self->quitWithoutAsking();
    };
    actions.chooseImages = options.features.chooseImages ? options.features.chooseImages : [self] {
        if (self && self->m_intake)
            self->m_intake->chooseImages();
    };
    actions.importURLs = options.features.importURLs ? options.features.importURLs : [self](const QList<QUrl> &urls) {
        if (self && self->m_intake)
            self->m_intake->beginImport(urls);
    };
    m_importURLs = actions.importURLs;
    m_window = std::make_unique<MainWindow>(m_context, actions);
    m_context.pages = m_window.get();
    m_context.engines = m_window.get();

    m_settingsDialog = std::make_unique<EnlargeSettingsDialog>(m_context);
    m_homePage = std::make_unique<HomePage>(m_context, *m_intake, *m_settingsDialog);
    m_context.taskRows = m_homePage.get();
    m_window->registerPage(QStringLiteral("home"), m_homePage.get());

    m_scheduler = make<Scheduler, SchedulerFeature>(options.features.scheduler, m_context);
    m_context.scheduler = m_scheduler.get();
    m_account = make<AccountService, AccountFeature>(options.features.account, m_context);
    m_context.account = m_account.get();
    m_purchases = make<Purchases, PlansFeature>(options.features.purchases, m_context);
    m_context.purchases = m_purchases.get();

    // The real account and plans features bring pages of their own.
    if (auto *account = dynamic_cast<AccountFeature *>(m_account.get())) {
        for (const auto &[id, renderer] : account->pages())
            m_window->registerPage(id, renderer);
        m_homePage->setHistoryActions(account->historyActions());
    }
    if (auto *plans = dynamic_cast<PlansFeature *>(m_purchases.get()))
        for (const auto &[id, renderer] : plans->pages())
            m_window->registerPage(id, renderer);
}

AppController::~AppController()
{
    if (m_guard) {
        m_guard->readiness = nullptr;
        m_guard->handOver = nullptr;
        m_guard->hold = nullptr;
    }
    // Running work stops while the window's engine objects it cancels still
    // exist; then the window goes, since its pages hold handlers into the
    // features, and nothing may reach it through the context afterwards.
    m_scheduler->shutdown();
    m_window.reset();
    m_context.pages = nullptr;
    m_context.engines = nullptr;
}

// Launch -------------------------------------------------------------------

namespace {

// Work that only the home list shows: the history lists the service's records
// alone. A task interrupted at the last quit (which promised it could be
// retried with the same settings), an online one whose creation is unconfirmed
// without a server id, a local one whose result was lost (its Retry is here),
// and a local result not yet saved keep their place there, or they would be on
// no page at all. The result file is not looked at: one that turns out gone
// when it is saved fails its task here, which then offers Retry.
bool staysOnHome(const ImageTask &task)
{
    if (!task.inHome)
        return false;
    if (task.origin == TaskOrigin::online)
        return !task.serverID && (task.status == TaskStatus::interrupted || task.status == TaskStatus::uncertain);
    if (task.status == TaskStatus::interrupted || ResultSaver::lostItsResult(task))
        return true;
    return task.status == TaskStatus::complete && !task.savedURL && task.result && task.result->isLocalFile();
}

// Engine runs work in results/<UUID>/ and remove it when they end; one left
// behind belongs to a run the last exit cut short. A folder that a run still
// holds (its process has not ended yet) is left alone.
void removeOrphanRunFolders(const Library &library)
{
    LocalEngine::removeAbandonedRunFolders(QDir(library.directory()).filePath(QStringLiteral("results")));
}

// A save into the automatic-save folder converts through hidden temporaries
// there, which a kill leaves behind; nothing saves yet at this point.
void removeLeftTemporaries(const Library &library)
{
    const std::optional<QUrl> &folder = library.preferences().outputDirectory;
    if (folder && folder->isLocalFile())
        files::removeTemporaries(folder->toLocalFile());
}

} // namespace

void AppController::launch()
{
    if (m_launched)
        return;
    m_launched = true;

    const std::optional<QByteArray> accountData = m_store->load(QStringLiteral("account"));
    const std::optional<QByteArray> cookieData = m_store->load(QStringLiteral("cookies"));
    SessionBootstrap::Result restored;
    try {
        // An unreadable account record, cookie file or account library falls
        // back to the guest library here, without a message.
        restored = SessionBootstrap::restore(accountData, cookieData, m_api, m_root);
    } catch (const Error &error) {
        showStartFailure(error.message());
        return;
    } catch (const std::exception &error) {
        showStartFailure(QString::fromUtf8(error.what()));
        return;
    }

    m_state.account = restored.account;
    m_state.library = restored.library;
    Library &library = *m_state.library;
    Localization::setLanguage(library.preferences().language);
    m_state.cachedAccount = restored.account;
    m_state.cachedCookieDigest = cookieData ? std::optional<QString>(sha256Hex(*cookieData)) : std::nullopt;

    // Every start begins with an empty home list, but for local work that no
    // other page shows; the tasks stay in the library.
    const auto leavesHome = [](const ImageTask &task) { return task.inHome && !staysOnHome(task); };
    const auto &tasks = library.tasks();
    if (std::any_of(tasks.cbegin(), tasks.cend(), leavesHome)) {
        for (ImageTask &task : library.tasks())
            if (leavesHome(task))
                task.inHome = false;
        try {
            library.save();
        } catch (const Error &) {
            // The flags are cleared in memory; the next save writes them.
        }
    }
    removeOrphanRunFolders(library);
    removeLeftTemporaries(library);

    const Preferences &prefs = library.preferences();
    TaskSettings legacy{prefs.parameters,
                        prefs.lastOutput.value_or(OutputSettings{prefs.format, prefs.quality, false})};
    try {
        TaskSettings::migrate(m_root, legacy);
    } catch (const Error &) {
        // The enlarge-settings dialog falls back to the library's settings.
    }

    m_window->buildWindow();
    m_window->installMenu();
    m_account->applyAppearance();
    m_window->render();
    m_window->present();

    if (m_state.account)
        m_account->syncAccount();
    m_scheduler->reconcileAutosaves();
    m_scheduler->startPolling();
    m_updates->startUpdateChecks();
}

void AppController::openFiles(const QList<QUrl> &files)
{
    if (files.isEmpty() || !m_state.library || m_shutDown)
        return;
    if (m_state.page != QLatin1String("home"))
        m_window->show(QStringLiteral("home"));
    m_importURLs(files);
}

bool AppController::takesHandedFiles() const { return !m_shutDown && m_state.library && !m_gate.changing(); }

bool AppController::openHandedFiles(const QList<QUrl> &files)
{
    if (!m_state.library || (m_shutDown && !m_takingLastHandOvers))
        return false;
    // During the quit they are only recorded; the window is on its way out.
    if (!m_shutDown) {
        m_window->bringToFront();
        if (m_state.page != QLatin1String("home"))
            m_window->show(QStringLiteral("home"));
    }
    if (!files.isEmpty())
        m_intake->beginHandedImport(files);
    return true;
}

void AppController::takeHandOversFrom(InstanceGuard &guard)
{
    m_guard = &guard;
    guard.readiness = [this] {
        if (m_shutDown)
            return InstanceGuard::Readiness::quitting;
        return takesHandedFiles() ? InstanceGuard::Readiness::ready : InstanceGuard::Readiness::busy;
    };
    guard.handOver = [this](const QList<QUrl> &files) { openHandedFiles(files); };
    // From "ok" until the files are taken in, an account change would drop
    // them (the intake takes nothing in while one runs): the hand-over holds
    // an operation token meanwhile, so the change is refused as for any other
    // work. The guard outlives this controller, so the token is given back
    // only while the controller is there.
    guard.hold = [this]() -> std::shared_ptr<void> {
        std::optional<QString> token = m_gate.beginOperation();
        if (!token)
            return nullptr;
        struct Hold
        {
            Hold(AppController *controller, QString token) : controller(controller), token(std::move(token)) {}
            Hold(const Hold &) = delete;
            Hold &operator=(const Hold &) = delete;
            ~Hold()
            {
                if (controller)
                    controller->m_gate.endOperation(token);
            }
            QPointer<AppController> controller;
            QString token;
        };
        return std::make_shared<Hold>(this, std::move(*token));
    };
}

// The later starts answered "ok" have ended, or are ending, counting their
// files as taken: those files are in the library before it is saved for the
// last time, as ready tasks.
void AppController::takeLastHandOvers()
{
    m_takingLastHandOvers = true;
    if (m_guard)
        m_guard->finishHandOvers();
    m_intake->finishHandedImports();
    m_takingLastHandOvers = false;
}

void AppController::showStartFailure(const QString &message)
{
    m_startFailed = true;
    m_api.clearCookies();
    m_window->showStartFailure(message);
    m_window->present();
}

// Quit -----------------------------------------------------------------------

bool AppController::localWorkWouldStop() const
{
    if (m_scheduler->running())
        return true;
    const auto &tasks = m_state.library->tasks();
    return std::any_of(tasks.cbegin(), tasks.cend(), [](const ImageTask &task) {
        return task.origin == TaskOrigin::local && isActive(task.status);
    });
}

namespace {

void runDetached(QCoro::Task<bool> quitting)
{
    detach([](QCoro::Task<bool> task) -> QCoro::Task<void> { co_await std::move(task); }(std::move(quitting)));
}

} // namespace

void AppController::requestQuit() { runDetached(quit()); }

QCoro::Task<bool> AppController::quit() { return quitSequence(QPointer<AppController>(this), true); }

void AppController::quitWithoutAsking() { runDetached(quitSequence(QPointer<AppController>(this), false)); }

QCoro::Task<bool> AppController::quitSequence(QPointer<AppController> self, bool ask)
{
    if (!self || self->m_shutDown)
        co_return false;
    // A second request while the question is open adds nothing; a quit that
    // cannot ask goes past the open question, which the end answers "no".
    if (ask && self->m_askingToQuit)
        co_return false;
    if (ask && self->m_state.library && self->localWorkWouldStop()) {
        self->m_askingToQuit = true;
        const bool confirmed =
            co_await self->m_modal->confirm(QString::fromUtf8(quitTitle), QString::fromUtf8(quitDetail),
                                            QString::fromUtf8(quitButton));
        if (!self)
            co_return false;
        self->m_askingToQuit = false;
        // Declining keeps everything as it was, the window included.
        if (!confirmed)
            co_return false;
        // A quit that could not ask has ended everything meanwhile.
        if (self->m_shutDown)
            co_return true;
    }
    self->shutdown();
    // An engine that ignores the stop request is killed a second later; the
    // process stays until its run has ended so that no engine outlives it.
    Clock &clock = self->m_clock;
    for (int waited = 0; waited < 50 && self && self->m_scheduler->localRunsActive(); ++waited)
        co_await clock.sleep(std::chrono::milliseconds(100));
    if (self)
        self->m_terminate();
    co_return true;
}

void AppController::shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // From here on a close of the window (Qt's own quit, the window manager)
    // goes through instead of asking again.
    m_window->allowClose();
    if (m_state.library) {
        takeLastHandOvers();
        m_window->saveWindowSize();
        m_scheduler->shutdown();
        m_updates->stop();
        try {
            m_state.library->save();
        } catch (const Error &) {
            // Nothing more can be done about it on the way out.
        }
    } else {
        m_purchases->closePurchase();
        m_scheduler->shutdown();
        m_updates->stop();
    }
}

// Notices ----------------------------------------------------------------------

void AppController::showToast(const QString &message, PageNotice::Kind kind) { m_notices->showToast(message, kind); }

const std::optional<PageNotice> &AppController::notice() const { return m_notices->notice(); }

void AppController::setNotice(std::optional<PageNotice> notice) { m_notices->setNotice(std::move(notice)); }

void AppController::updateNotices() { m_notices->updateNotices(); }

QWidget *AppController::windowContent() const
{
    return m_window && m_window->isBuilt() ? m_window->windowContent() : nullptr;
}

QWidget *AppController::contentArea() const { return m_window ? m_window->contentArea() : nullptr; }

QString AppController::currentPage() const { return m_state.page; }

StackView *AppController::pageNoticeSlot() const { return m_window ? m_window->pageNoticeSlot() : nullptr; }

StackView *AppController::modalNoticeSlot() const { return m_modal ? m_modal->noticeSlot() : nullptr; }

} // namespace korvel
