/*
 * Persists the session to the session store and runs the history synchronisation. cacheSession
 * compares the account with the one last written and the cookie export with a SHA-256 digest, then
 * writes only what changed. refreshOnlineHistory holds a session-gate token and marks
 * state.syncing. It pages through the profile endpoint until no cursor remains, then merges,
 * updates the remote history and selection, re-renders and caches the session. Requests arriving
 * meanwhile set refreshPending and cause another round, and callbacks queued by whenSynchronised
 * run once everything has ended.
 */
#include "SessionCache.h"

#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"
#include "toolkit/ActionButton.h"

#include <QJsonDocument>
#include <QSet>

#include <utility>

namespace korvel {

SessionCache::SessionCache(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

bool SessionCache::sameSession(const Account &a, const Account &b)
{
    return a.sameReport(b);
}

QString SessionCache::sessionFingerprint(const QByteArray &cookies)
{
    return sha256Hex(cookies);
}

void SessionCache::cacheSession(std::optional<Account> account)
{
    AppState &state = m_context.state;
    // With no account given, the one in state is used; with neither, only the cookies are
    // considered.
    if (!account)
        account = state.account;
    if (account && !(state.cachedAccount && sameSession(*state.cachedAccount, *account))) {
        m_context.sessionStore.save(QJsonDocument(account->toJson()).toJson(QJsonDocument::Compact),
                                    QStringLiteral("account"));
        state.cachedAccount = account;
    }
    const QByteArray cookies = m_context.api.exportCookies();
    const QString fingerprint = sessionFingerprint(cookies);
    // Cookies whose digest matches the last write are not written again, even if the account file
    // just was.
    if (state.cachedCookieDigest == fingerprint)
        return;
    m_context.sessionStore.save(cookies, QStringLiteral("cookies"));
    state.cachedCookieDigest = fingerprint;
}

void SessionCache::syncAccount()
{
    detach(refreshOnlineHistory());
}

void SessionCache::whenSynchronised(std::function<void()> done)
{
    // Queued callbacks run at the end of refreshOnlineHistory, after any extra rounds.
    if (m_context.state.syncing)
        m_waiting.push_back(std::move(done));
    else
        done();
}

void SessionCache::setRefreshButton(ActionButton *button)
{
    m_refreshButton = button;
}

void SessionCache::showBusy(bool busy)
{
    if (m_refreshButton) {
        m_refreshButton->setBusy(busy);
        m_refreshButton->setEnabled(!busy);
    }
}

void SessionCache::refillHistory()
{
    if (m_context.state.page == QLatin1String("history") && m_refill)
        m_refill();
}

QCoro::Task<void> SessionCache::refreshOnlineHistory()
{
    AppState &state = m_context.state;
    if (!state.account)
        co_return;
    // A request made while deleting or syncing only sets the flag; a running synchronisation sees
    // it at the end of its round and goes again.
    if (state.deletingHistory || state.syncing) {
        state.refreshPending = true;
        co_return;
    }
    const std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        co_return;

    QPointer<SessionCache> self(this);
    AppContext &context = m_context;
    const QString username = state.account->username;
    const std::shared_ptr<Library> library = state.library;
    // The account name, library and gate generation are captured now; if any of them differs
    // later, this run's results are rejected.
    const qint64 generation = context.sessionGate.generation();
    // The session this run belongs to is still the one signed in.
    const auto sameSessionNow = [&context, username, library, generation] {
        return context.state.account && context.state.account->username == username &&
               context.state.library == library && context.sessionGate.generation() == generation;
    };

    state.syncing = true;
    showBusy(true);
    refillHistory();

    for (;;) {
        // Cleared at the start of each round, so only requests made during this round cause
        // another one.
        state.refreshPending = false;
        try {
            QSet<QString> seenCursors;
            QList<ImageTask> collected;
            std::optional<Account> latest;
            std::optional<QString> cursorTime;
            std::optional<QString> cursorID;
            int pages = 0;
            for (;;) {
                ProfileResponse page = co_await context.api.profile(cursorTime, cursorID);
                ++pages;
                // A page for another user, or any session change during the await, aborts the
                // round before anything is merged.
                if (page.account.username != username || !sameSessionNow())
                    throw KorvelError(QStringLiteral("登录账户已变化，请重新登录"));
                collected.append(std::move(page.tasks));
                latest = std::move(page.account);
                if (!page.nextTime || !page.nextID)
                    break;
                const QString key = *page.nextTime + QLatin1Char(':') + *page.nextID;
                // A cursor that was already followed means the pages loop; the round fails rather
                // than fetching forever.
                if (seenCursors.contains(key))
                    throw KorvelError(QStringLiteral("记录分页响应重复"));
                // The count includes the page just fetched, so at most the limit is fetched. With
                // a limit of 2, a second page that still offers a cursor throws. Once this object
                // is gone, the default limit applies.
                if (pages >= (self ? self->m_pageLimit : defaultPageLimit))
                    throw KorvelError(QStringLiteral("记录页数超出上限"));
                seenCursors.insert(key);
                cursorTime = page.nextTime;
                cursorID = page.nextID;
            }

            // Merging waits until every page has arrived, so a failure above leaves the library
            // untouched.
            library->merge(collected);
            state.account = latest;
            QStringList serverIDs;
            serverIDs.reserve(collected.size());
            for (const ImageTask &task : collected) {
                if (task.serverID)
                    serverIDs.append(*task.serverID);
            }
            state.remoteHistory.replace(serverIDs);
            QSet<QString> listed;
            if (state.account && state.library) {
                for (const ImageTask &record : state.remoteHistory.records(*state.library))
                    listed.insert(record.id);
            }
            // Ticked records that are no longer listed are dropped from the selection.
            state.selected.intersect(listed);
            // The redraw is skipped while a modal dialog is open or before a window exists.
            if (context.pages && context.pages->window() && !(context.modal && context.modal->isOpen()))
                context.pages->render();
            if (!self)
                throw KorvelError(QStringLiteral("登录账户已变化，请重新登录"));
            self->cacheSession(latest);
        } catch (...) {
            const QString message = errorMessage(std::current_exception());
            if (context.notices)
                context.notices->showToast(Localization::substitute(QStringLiteral("同步未完成：{0}"), {message}),
                                           PageNotice::Kind::error);
        }
        // Another round runs only for the same session; otherwise the pending request is dropped
        // here.
        if (state.refreshPending && sameSessionNow())
            continue;
        break;
    }

    state.syncing = false;
    if (self)
        self->showBusy(false);
    // The token is released even when this object is gone.
    context.sessionGate.endOperation(*token);
    if (context.scheduler)
        context.scheduler->reconcileAutosaves();
    if (self) {
        self->refillHistory();
        // std::exchange empties the queue before the callbacks run, and syncing is already false.
        // A callback that calls whenSynchronised therefore runs at once instead of joining the
        // list being iterated.
        for (const std::function<void()> &done : std::exchange(self->m_waiting, {}))
            done();
    }
}

} // namespace korvel
