#pragma once

#include "shell/Features.h"
#include "toolkit/ActionButton.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

namespace korvel {


// Keeps the signed-in session on disk and the account's online history
// current. The session files are written only here, each only when its
// content changed; a synchronisation fetches every history page before it
// merges anything, so a run that fails part-way leaves the library as it was.
class SessionCache : public QObject
{
    Q_OBJECT

public:
    // A service that keeps handing out fresh cursors would otherwise keep us
    // fetching for ever; 10,000 pages of 100 records is far beyond any account.
    static constexpr int defaultPageLimit = 10000;

    explicit SessionCache(AppContext &context, QObject *parent = nullptr);

    // Equal in everything the service reports but the moment it was read.
    static bool sameSession(const Account &a, const Account &b);
    // Lower-case hexadecimal SHA-256 of a cookie export.
    static QString sessionFingerprint(const QByteArray &cookies);

    // Writes "account" and "cookies" when they differ from what was last
    // written or restored; throws the store's or the export's error.
    void cacheSession(std::optional<Account> account);

    // Starts a synchronisation and returns at once.
    void syncAccount();
    // Runs `done` at once when no synchronisation runs, else when the running
    // one has ended (after the further rounds it was asked for).
    void whenSynchronised(std::function<void()> done);
    // One synchronisation (repeated while requests arrived meanwhile); every
    // failure ends in a toast.
    QCoro::Task<void> refreshOnlineHistory();

    // The account page's refresh button, which follows `syncing`.
    void setRefreshButton(ActionButton *button);
    // Redraws the history list; called while the history page is shown.
    void setHistoryRefill(std::function<void()> refill) { m_refill = std::move(refill); }
    void setPageLimit(int pages) { m_pageLimit = pages; }

private:
    void showBusy(bool busy);
    void refillHistory();

    AppContext &m_context;
    QPointer<ActionButton> m_refreshButton;
    std::function<void()> m_refill;
    int m_pageLimit = defaultPageLimit;
    std::vector<std::function<void()>> m_waiting;
};

} // namespace korvel
