/*
 * Builds the account feature's parts and forwards the AccountService calls to them. The
 * constructor creates the session cache first and passes references to it to the change handler,
 * the password dialogs and the pages. Each forwarding method hands its call to one owned part and
 * adds no work of its own.
 */
#include "AccountFeature.h"

#include "AccountChanges.h"
#include "AccountPage.h"
#include "EngineInstallDialog.h"
#include "HistoryPage.h"
#include "PasswordDialogs.h"
#include "SessionCache.h"
#include "SettingsPage.h"

namespace korvel {

// Members are initialised in declaration order, so m_cache and m_changes already exist when the
// pages and dialogs receive references to them. Reordering the member list would hand out
// references to objects not yet built. Destruction runs in reverse, so the pages go before the
// cache.
AccountFeature::AccountFeature(AppContext &context)
    : m_context(context), m_cache(std::make_unique<SessionCache>(context)),
      m_changes(std::make_unique<AccountChanges>(context, *m_cache)),
      m_passwords(std::make_unique<PasswordDialogs>(context, *m_cache)),
      m_engine(std::make_unique<EngineInstallDialog>(context)),
      m_accountPage(std::make_unique<AccountPage>(context, *m_changes, *m_passwords, *m_cache)),
      m_settingsPage(std::make_unique<SettingsPage>(context, *m_engine)),
      m_historyPage(std::make_unique<HistoryPage>(context, *m_cache))
{
}

// Defined here, where the owned classes are complete types, so that the unique_ptr members can
// delete them.
AccountFeature::~AccountFeature() = default;

QList<std::pair<QString, PageRenderer *>> AccountFeature::pages()
{
    return {{QStringLiteral("account"), m_accountPage.get()},
            {QStringLiteral("settings"), m_settingsPage.get()},
            {QStringLiteral("history"), m_historyPage.get()}};
}

void AccountFeature::syncAccount()
{
    m_cache->syncAccount();
}

void AccountFeature::whenSynchronised(std::function<void()> done)
{
    m_cache->whenSynchronised(std::move(done));
}

QCoro::Task<void> AccountFeature::refreshOnlineHistory()
{
    return m_cache->refreshOnlineHistory();
}

void AccountFeature::cacheSession(std::optional<Account> account)
{
    m_cache->cacheSession(std::move(account));
}

void AccountFeature::applyAppearance()
{
    m_settingsPage->applyAppearance();
}

void AccountFeature::showEngineDownload(std::function<void()> then)
{
    m_engine->showEngineDownload(std::move(then));
}

HistoryRowActions *AccountFeature::historyActions() { return m_historyPage.get(); }

} // namespace korvel
