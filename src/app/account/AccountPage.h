#pragma once

#include "shell/Features.h"
#include "toolkit/ActionButton.h"

#include <QObject>
#include <QPointer>

namespace korvel {

class AccountChanges;
class PasswordDialogs;
class SessionCache;

// The account page: the sign-in form for the guest, the account summary with
// its plans and purchases once signed in. It keeps no state: every render
// builds it afresh from the shared state.
class AccountPage : public QObject, public PageRenderer
{
    Q_OBJECT

public:
    AccountPage(AppContext &context, AccountChanges &changes, PasswordDialogs &passwords, SessionCache &cache,
                QObject *parent = nullptr);

    void render(DocumentStack *stack, QScrollArea *scroll) override;

    // The sign-in button of the form on screen, if any.
    ActionButton *loginAction() const;

    // A plan counts while start ≤ now < end.
    static bool validPlan(const Plan &plan, const Timestamp &now);

private:
    void renderSignedOut(DocumentStack *stack, QScrollArea *scroll);
    void renderSignedIn(DocumentStack *stack, const Account &account);

    AppContext &m_context;
    AccountChanges &m_changes;
    PasswordDialogs &m_passwords;
    SessionCache &m_cache;
};

} // namespace korvel
