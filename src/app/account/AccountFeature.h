#pragma once

#include "shell/Features.h"

#include <QObject>

#include <memory>

namespace korvel {

class AccountChanges;
class AccountPage;
class EngineInstallDialog;
class HistoryPage;
class HistoryRowActions;
class PasswordDialogs;
class SessionCache;
class SettingsPage;

// The account feature as the rest of the window sees it: the sign-in state,
// the synchronisation, the settings and the engine download, and the pages
// "account", "settings" and "history".
class AccountFeature : public QObject, public AccountService
{
    Q_OBJECT

public:
    explicit AccountFeature(AppContext &context);
    ~AccountFeature() override;

    QList<std::pair<QString, PageRenderer *>> pages();

    void syncAccount() override;
    void whenSynchronised(std::function<void()> done) override;
    QCoro::Task<void> refreshOnlineHistory() override;
    void cacheSession(std::optional<Account> account) override;
    void applyAppearance() override;
    void showEngineDownload(std::function<void()> then) override;

    SessionCache &sessionCache() { return *m_cache; }
    AccountChanges &changes() { return *m_changes; }
    PasswordDialogs &passwords() { return *m_passwords; }
    EngineInstallDialog &engineInstall() { return *m_engine; }
    AccountPage &accountPage() { return *m_accountPage; }
    SettingsPage &settingsPage() { return *m_settingsPage; }
    HistoryPage &historyPage() { return *m_historyPage; }
    // What the history rows' check boxes and delete buttons call.
    HistoryRowActions *historyActions();

private:
    AppContext &m_context;
    std::unique_ptr<SessionCache> m_cache;
    std::unique_ptr<AccountChanges> m_changes;
    std::unique_ptr<PasswordDialogs> m_passwords;
    std::unique_ptr<EngineInstallDialog> m_engine;
    std::unique_ptr<AccountPage> m_accountPage;
    std::unique_ptr<SettingsPage> m_settingsPage;
    std::unique_ptr<HistoryPage> m_historyPage;
};

} // namespace korvel
