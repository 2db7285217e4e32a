#pragma once

#include "shell/Features.h"

#include <QObject>
#include <QPointer>

namespace korvel {

class LoginInput;
class SessionCache;

// The forgotten-password and change-password dialogs of the account page.
// User names and addresses are trimmed; passwords never are.
class PasswordDialogs : public QObject
{
    Q_OBJECT

public:
    PasswordDialogs(AppContext &context, SessionCache &cache, QObject *parent = nullptr);

    // Something@something.something, without spaces or a second at sign, once trimmed.
    static bool isEmailAddress(const QString &text);
    // At least six characters as the user sees them, typed the same twice.
    static bool acceptableNewPassword(const QString &first, const QString &second);

    // Does nothing while a sign-in runs.
    void resetPasswordForm();
    void passwordForm();

    // The two requests, each holding an operation token until handled.
    QCoro::Task<void> sendReset(QString address, QString token);
    QCoro::Task<void> sendChange(QString password, QString token, QPointer<QWidget> dialog);

private:
    void submitReset(QPointer<LoginInput> input);
    void submitChange(QPointer<LoginInput> first, QPointer<LoginInput> second, QPointer<QWidget> dialog);
    void toast(const QString &message, PageNotice::Kind kind);
    // A session-gate token for a request of the signed-in account; none while
    // the account changes (the scheduler then says why) or without a scheduler.
    std::optional<QString> operation();

    AppContext &m_context;
    SessionCache &m_cache;
};

} // namespace korvel
