#pragma once

#include "shell/Features.h"

#include <QObject>
#include <QPointer>

namespace korvel {

class ActionButton;
class LoginInput;
class SessionCache;

// Sign-in, sign-up, sign-out and account deletion. Each change passes the
// session gate first and swaps the open library, the account, the cached
// session and the history snapshot together; no work of the old session runs
// meanwhile, because the gate hands out no operation tokens until the change
// has ended.
class AccountChanges : public QObject
{
    Q_OBJECT

public:
    AccountChanges(AppContext &context, SessionCache &cache, QObject *parent = nullptr);

    // True when the change may start (the gate is then closed); otherwise
    // shows why not and returns false.
    bool beginSessionChange();
    // Counts the change and opens the gate again.
    void endChange();
    // True while work runs that belongs to the signed-in session.
    bool hasActiveWork() const;

    // The sign-in button's handler: reads the form (through weak references,
    // the page may have been rebuilt), empties the password field and starts
    // the sign-in or sign-up.
    void signInAction(QPointer<LoginInput> username, QPointer<LoginInput> password, QPointer<ActionButton> signUp);
    // The sign-in button of the form on screen; every build of the account
    // page hands over its new one. The busy state of a sign-in is shown on
    // (and taken back from) this button, not the one that was pressed: the
    // page may have been rebuilt in between.
    void setLoginAction(ActionButton *button) { m_loginAction = button; }
    ActionButton *loginAction() const { return m_loginAction; }
    // Starts the sign-out; only after beginSessionChange() granted the change.
    void logout();
    // Asks, passes the gate and deletes the account at the service.
    void deleteAccount();
    // Forgets the local session and installs `library` (the guest's).
    void clearLocalSession(std::shared_ptr<Library> library);

    // The sign-in or sign-up itself, once the gate is closed; awaited by tests.
    QCoro::Task<void> signIn(QString username, QString password, bool registering, std::shared_ptr<Library> previous);
    QCoro::Task<void> signOut();
    QCoro::Task<void> deletion();

private:
    // A new library is in place: the interface follows its language and appearance.
    void libraryInstalled();
    void toastError(const QString &message);
    // The guest's library the window falls back to when the account leaves;
    // null, with the reason shown and the change ended, when it cannot be opened.
    std::shared_ptr<Library> openGuestLibrary();
    // Ends the session at the service, then here, onto `guest`.
    QCoro::Task<void> leaveForGuest(std::shared_ptr<Library> guest);

    // Shows the sign-in as running or ended on the current sign-in button.
    void showSigningIn(bool busy);

    AppContext &m_context;
    SessionCache &m_cache;
    QPointer<ActionButton> m_loginAction;
};

} // namespace korvel
