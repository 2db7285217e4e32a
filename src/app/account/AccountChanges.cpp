/*
 * Carries out account changes for the running app: sign-in or registration, sign-out and account
 * deletion, each of which replaces the open Library and account in the shared AppState. A change
 * first asks the session gate through beginSessionChange, which refuses while a sync, the
 * scheduler or an active task is busy. endChange releases the gate once the change finishes or
 * fails. The coroutines keep a QPointer to this object and stop after an await if it is gone.
 * After a library is installed, libraryInstalled reapplies its language and rebuilds the menu,
 * appearance and pages.
 */
#include "AccountChanges.h"

#include "SessionCache.h"

#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"
#include "toolkit/ActionButton.h"
#include "toolkit/LoginInput.h"

#include <QLineEdit>

namespace korvel {

namespace {
// Keys of the two stored session files. They are always removed together, so no half pair remains.
const QString accountKey = QStringLiteral("account");
const QString cookiesKey = QStringLiteral("cookies");
} // namespace

AccountChanges::AccountChanges(AppContext &context, SessionCache &cache, QObject *parent)
    : QObject(parent), m_context(context), m_cache(cache)
{
}

void AccountChanges::toastError(const QString &message)
{
    if (m_context.notices)
        m_context.notices->showToast(message, PageNotice::Kind::error);
}

// Busy means a sync, a running or polling scheduler, or any library task in an active status other
// than uncertain.
bool AccountChanges::hasActiveWork() const
{
    const AppState &state = m_context.state;
    if (state.syncing)
        return true;
    if (m_context.scheduler && (m_context.scheduler->running() || m_context.scheduler->pollBusy()))
        return true;
    if (state.library) {
        // An uncertain task waits for the user, not for us: it does not hold the session.
        for (const ImageTask &task : state.library->tasks()) {
            if (isActive(task.status) && task.status != TaskStatus::uncertain)
                return true;
        }
    }
    return false;
}

bool AccountChanges::beginSessionChange()
{
    // The gate decides from the busy flag. When it refuses, nothing in the state is touched and
    // only the toast is shown.
    if (m_context.sessionGate.beginChange(hasActiveWork()))
        return true;
    toastError(QStringLiteral("请等待当前任务、保存和同步完成后再更改账户。"));
    return false;
}

void AccountChanges::endChange()
{
    m_context.sessionGate.endChange();
}

void AccountChanges::signInAction(QPointer<LoginInput> username, QPointer<LoginInput> password,
                                  QPointer<ActionButton> signUp)
{
    if (!username || !password)
        return;
    const QString name = username->field()->text().trimmed();
    // Passwords are taken exactly as typed: spaces can be part of them.
    const QString secret = password->field()->text();
    // The field is cleared before validation, so even rejected input does not leave the password
    // on screen.
    password->field()->clear();
    if (name.isEmpty() || secret.isEmpty()) {
        toastError(QStringLiteral("请输入用户名和密码"));
        return;
    }
    const bool registering = signUp && signUp->state();
    // The open library is required because it is passed as previous, and the ready tasks are moved
    // out of it.
    if (!m_context.state.library || !beginSessionChange())
        return;
    // Stays true until the sign-in coroutine finishes, whether it succeeds or fails.
    m_context.state.authenticating = true;
    showSigningIn(true);
    // detach starts the coroutine without waiting, so this action returns at once.
    detach(signIn(name, secret, registering, m_context.state.library));
}

void AccountChanges::showSigningIn(bool busy)
{
    if (!m_loginAction)
        return;
    m_loginAction->setBusy(busy);
    m_loginAction->setEnabled(!busy);
    m_loginAction->setAccessibleDescription(busy ? L(QStringLiteral("正在登录…")) : QString());
}

QCoro::Task<void> AccountChanges::signIn(QString username, QString password, bool registering,
                                         std::shared_ptr<Library> previous)
{
    // The object can be destroyed while login or profile is awaited; self shows that, and then the
    // coroutine stops.
    QPointer<AccountChanges> self(this);
    AppContext &context = m_context;
    AppState &state = context.state;
    std::shared_ptr<Library> library;
    ProfileResponse profile;
    try {
        co_await context.api.login(username, password, registering);
        password.clear();
        profile = co_await context.api.profile(std::nullopt, std::nullopt);
        if (!self)
            co_return;
        // The folder follows the name the service reports, not the one typed:
        // an address or another letter case opens the same account library.
        library = std::make_shared<Library>(Library::accountDirectory(context.root, profile.account.username));
        // The server's tasks go into the account library first, then ready tasks move over from
        // the library that was open when sign-in began.
        library->merge(profile.tasks);
        library->transferReady(*previous);
    } catch (...) {
        password.clear();
        library.reset();
        const QString message = errorMessage(std::current_exception());
        if (self) {
            context.api.clearCookies();
            context.sessionStore.remove(accountKey);
            context.sessionStore.remove(cookiesKey);
            // Without this the next sign-in would take the stored files for
            // current and skip writing them, and the next launch would open as guest.
            state.cachedAccount.reset();
            state.cachedCookieDigest.reset();
            toastError(message);
        }
    }
    if (!self)
        co_return;
    if (library) {
        // A session that cannot be stored still works for this run: the user
        // stays signed in and is told. The sign-in leaves no half-written pair
        // behind; later synchronisations try to store the session again.
        std::optional<QString> cacheFailure;
        try {
            // If storing fails, the same files and markers are dropped as on a failed sign-in, but
            // the new library is still installed.
            m_cache.cacheSession(profile.account);
        } catch (...) {
            cacheFailure = errorMessage(std::current_exception());
            context.sessionStore.remove(accountKey);
            context.sessionStore.remove(cookiesKey);
            state.cachedAccount.reset();
            state.cachedCookieDigest.reset();
        }
        state.library = library;
        // The remote history is rebuilt from the server IDs in this profile response; tasks
        // without a server ID are skipped.
        QStringList serverIDs;
        for (const ImageTask &task : profile.tasks) {
            if (task.serverID)
                serverIDs.append(*task.serverID);
        }
        state.remoteHistory = RemoteHistorySnapshot();
        state.remoteHistory.replace(serverIDs);
        state.account = profile.account;
        state.selected.clear();
        // A pending purchase sends the user to the price page after sign-in.
        if (state.purchaseIntent)
            state.page = QStringLiteral("price");
        if (context.notices)
            context.notices->setNotice(std::nullopt);
        libraryInstalled();
        if (cacheFailure)
            toastError(*cacheFailure);
    }
    if (!self)
        co_return;
    state.authenticating = false;
    endChange();
    showSigningIn(false);
    // Account sync and autosave reconciling run only after the gate is released and when an
    // account is set.
    if (state.account) {
        m_cache.syncAccount();
        if (context.scheduler)
            context.scheduler->reconcileAutosaves();
    }
}

void AccountChanges::logout()
{
    detach(signOut());
}

QCoro::Task<void> AccountChanges::signOut()
{
    // If the guest library cannot open, openGuestLibrary has already shown the error and ended the
    // change.
    std::shared_ptr<Library> guest = openGuestLibrary();
    if (!guest)
        co_return;
    co_await leaveForGuest(std::move(guest));
}

std::shared_ptr<Library> AccountChanges::openGuestLibrary()
{
    try {
        // Called after the gate was taken, so a failure here releases it; callers only return on
        // nullptr.
        return std::make_shared<Library>(Library::accountDirectory(m_context.root, std::nullopt));
    } catch (...) {
        toastError(errorMessage(std::current_exception()));
        endChange();
        return nullptr;
    }
}

QCoro::Task<void> AccountChanges::leaveForGuest(std::shared_ptr<Library> guest)
{
    QPointer<AccountChanges> self(this);
    co_await m_context.api.logout();
    if (!self)
        co_return;
    // Local state is cleared only after the server logout call has finished.
    clearLocalSession(std::move(guest));
    endChange();
}

void AccountChanges::deleteAccount()
{
    detach(deletion());
}

QCoro::Task<void> AccountChanges::deletion()
{
    QPointer<AccountChanges> self(this);
    // The confirmation is asked before the gate is taken, so an open dialog never holds the
    // session.
    if (!m_context.modal)
        co_return;
    const QString title = QStringLiteral("删除账户？");
    const QString detail = QStringLiteral("服务器会停用此账户，登录和套餐使用将受影响。本机保存的图片不会删除。");
    const QString button = QStringLiteral("删除账户");
    const bool confirmed = co_await m_context.modal->confirm(title, detail, button);
    if (!self || !confirmed || !m_context.state.account)
        co_return;
    if (!beginSessionChange())
        co_return;
    // The guest library opens before the server is asked, so a local failure stops the deletion
    // before anything changes on the server.
    std::shared_ptr<Library> guest = openGuestLibrary();
    if (!guest)
        co_return;
    std::exception_ptr failure;
    try {
        co_await m_context.api.deleteAccount();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // If the server refuses, the user stays signed in and only the gate is released.
    if (failure) {
        toastError(errorMessage(failure));
        endChange();
        co_return;
    }
    co_await leaveForGuest(std::move(guest));
}

// Drops cookies, both session files, the cached markers, the account, the history snapshot, the
// selection and the queued work, then closes any modal and installs the given library.
void AccountChanges::clearLocalSession(std::shared_ptr<Library> library)
{
    AppState &state = m_context.state;
    m_context.api.clearCookies();
    m_context.sessionStore.remove(cookiesKey);
    m_context.sessionStore.remove(accountKey);
    state.cachedAccount.reset();
    state.cachedCookieDigest.reset();
    state.account.reset();
    state.remoteHistory = RemoteHistorySnapshot();
    state.library = std::move(library);
    state.selected.clear();
    if (m_context.scheduler)
        m_context.scheduler->clearQueue();
    if (m_context.modal)
        m_context.modal->closeModal(true);
    libraryInstalled();
}

void AccountChanges::libraryInstalled()
{
    // As at launch: the interface speaks the language stored with the library
    // now open, so the menu, the pages and the settings picker agree.
    if (m_context.state.library)
        Localization::setLanguage(m_context.state.library->preferences().language);
    // The menu is rebuilt before render, so the pages draw with the menu for the new library.
    if (m_context.pages)
        m_context.pages->installMenu();
    if (m_context.account)
        m_context.account->applyAppearance();
    if (m_context.pages)
        m_context.pages->render();
}

} // namespace korvel
