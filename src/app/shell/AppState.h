#pragma once

#include "commerce/PaymentMethod.h"
#include "commerce/PriceCatalog.h"
#include "library/Library.h"
#include "model/Account.h"
#include "session/RemoteHistorySnapshot.h"

#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace korvel {

// The state that more than one feature of the window reads. Each group has one
// writer, named beside it; the others only read. State that only one feature
// needs stays private to that feature's class.
struct AppState
{
    // Launch and account changes (AppController, AccountChanges).
    std::shared_ptr<Library> library; // absent only before launch and after a failed start
    std::optional<Account> account;   // absent for the guest

    // Routing (MainWindow; other features navigate through Pages::show).
    QString page = QStringLiteral("home");

    // History page selection and deletion (HistoryPage; account changes and the
    // synchronisation clear the selection).
    QSet<QString> selected;
    bool deletingHistory = false;
    bool refreshPending = false;

    // Synchronisation and sign-in (SessionCache, AccountChanges).
    RemoteHistorySnapshot remoteHistory;
    bool syncing = false;
    bool authenticating = false;
    std::optional<Account> cachedAccount;
    std::optional<QString> cachedCookieDigest;

    // Price catalog and purchases (PricePage, PurchaseSheet).
    std::optional<PriceCatalog> priceCatalog;
    std::optional<std::pair<QString, PaymentMethod>> purchaseIntent;

    // Automatic-save folder chooser (AutosaveSwitch).
    bool choosingAutosave = false;
};

} // namespace korvel
