/*
 * Builds the forgotten-password and change-password dialogs in the app's modal and sends their
 * requests. Each form checks its input locally with isEmailAddress or acceptableNewPassword. It
 * then takes a session-gate token from the scheduler and detaches a coroutine that calls the
 * service. Every path through that coroutine ends the same token. Widgets are reached through
 * QPointer because the modal owns them and may destroy them while a request is pending, and each
 * coroutine checks its own QPointer before touching this object after an await.
 */
#include "PasswordDialogs.h"

#include "AccountLayout.h"
#include "SessionCache.h"

#include "commerce/WebCopy.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"
#include "toolkit/LoginInput.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"

#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace korvel {

using AccountLayout::flexibleSpacer;

namespace {
// The close button every small dialog carries; as every "×" button, it is
// named "关闭" in the interface language.
ActionButton *closeButton(Modal *modal)
{
    auto *button = new ActionButton(QStringLiteral("×"), {}, false, ActionButton::Style::icon, 28.0, [modal] {
        if (modal)
            modal->closeModal(true);
    });
    button->setObjectName(QStringLiteral("dialog.close"));
    return button;
}

// Stacks the rows vertically, 16 apart, stretched to the dialog's width rather than each row's
// natural width.
StackView *form(const QList<QWidget *> &rows)
{
    StackView *result = stack(rows, true, 16);
    result->setAlignment(StackView::Alignment::fill);
    return result;
}

// Counts grapheme clusters, the characters a user sees. An e followed by a combining accent counts
// as 1, not 2, and a flag emoji made of two code points also counts as 1.
int perceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}
} // namespace

PasswordDialogs::PasswordDialogs(AppContext &context, SessionCache &cache, QObject *parent)
    : QObject(parent), m_context(context), m_cache(cache)
{
}

void PasswordDialogs::toast(const QString &message, PageNotice::Kind kind)
{
    if (m_context.notices)
        m_context.notices->showToast(message, kind);
}

bool PasswordDialogs::isEmailAddress(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(text.trimmed()).hasMatch();
}

bool PasswordDialogs::acceptableNewPassword(const QString &first, const QString &second)
{
    // The two entries are compared exactly and untrimmed, so a trailing space in only one makes
    // the pair unequal.
    return perceivedLength(first) >= 6 && first == second;
}

void PasswordDialogs::resetPasswordForm()
{
    if (m_context.state.authenticating || !m_context.modal)
        return;
    auto *input = new LoginInput(QStringLiteral("注册邮箱"), AccountLayout::sampleAddress(), false);
    QPointer<LoginInput> weakInput(input);
    auto *send = new ActionButton(WebCopy::text(QStringLiteral("send_email")), {}, true, ActionButton::Style::primary,
                                  40.0, [this, weakInput] { submitReset(weakInput); });
    // Starts disabled because the field starts empty; onChange enables it only while the text
    // passes isEmailAddress.
    send->setEnabled(false);
    QPointer<ActionButton> weakSend(send);
    input->onChange = [weakSend](const QString &text) {
        if (weakSend)
            weakSend->setEnabled(isEmailAddress(text));
    };
    // Return submits only while the button is enabled, so the keyboard cannot send an invalid
    // address either.
    input->onSubmit = [weakSend] {
        if (weakSend && weakSend->isEnabled())
            weakSend->click();
    };
    auto *title = label(WebCopy::text(QStringLiteral("reset")), 20, true, UITheme::text());
    auto *header = stack({title, flexibleSpacer(), closeButton(m_context.modal)}, false, 12);
    auto *dialog = form({header, input, send});
    dialog->setObjectName(QStringLiteral("resetPasswordForm"));
    m_context.modal->showModal(dialog, 420);
    input->field()->setFocus();
}

void PasswordDialogs::submitReset(QPointer<LoginInput> input)
{
    if (!input)
        return;
    const QString address = input->field()->text().trimmed();
    // Validated again on submit rather than relying on the button's enabled state.
    if (!isEmailAddress(address)) {
        toast(QStringLiteral("请输入有效的邮箱"), PageNotice::Kind::error);
        return;
    }
    // Without a token (the account is changing, or there is no scheduler) the form stays open and
    // nothing is sent.
    const std::optional<QString> token = operation();
    if (!token)
        return;
    // The dialog closes before the request starts, so the outcome arrives only as a toast.
    if (m_context.modal)
        m_context.modal->closeModal(true);
    detach(sendReset(address, *token));
}

std::optional<QString> PasswordDialogs::operation()
{
    if (!m_context.scheduler)
        return std::nullopt;
    return m_context.scheduler->operation();
}

QCoro::Task<void> PasswordDialogs::sendReset(QString address, QString token)
{
    // This object may be destroyed while the request is awaited. self then turns null, and the
    // local context reference lets the token still be ended without touching members.
    QPointer<PasswordDialogs> self(this);
    AppContext &context = m_context;
    try {
        co_await context.api.resetPassword(address);
        if (self)
            toast(WebCopy::text(QStringLiteral("check_email")), PageNotice::Kind::info);
    } catch (...) {
        if (self)
            toast(errorMessage(std::current_exception()), PageNotice::Kind::error);
    }
    // Reached after both success and failure, so the token is always released.
    context.sessionGate.endOperation(token);
}

void PasswordDialogs::passwordForm()
{
    if (!m_context.modal)
        return;
    const QString firstTitle = QStringLiteral("新密码（至少 6 位）");
    const QString secondTitle = QStringLiteral("再次输入新密码");
    auto *first = new LoginInput(firstTitle, firstTitle, true);
    auto *second = new LoginInput(secondTitle, secondTitle, true);
    auto *close = closeButton(m_context.modal);
    // A plain widget wraps the form so that sendChange can later recognise this exact dialog by
    // identity.
    auto *dialog = new QWidget;
    QPointer<QWidget> weakDialog(dialog);
    QPointer<LoginInput> weakFirst(first);
    QPointer<LoginInput> weakSecond(second);
    auto *save = new ActionButton(QStringLiteral("保存密码"), {}, true, ActionButton::Style::primary, 40.0,
                                  [this, weakFirst, weakSecond, weakDialog] { submitChange(weakFirst, weakSecond, weakDialog); });
    QPointer<ActionButton> weakSave(save);
    // Return in the first field moves focus to the second; Return in the second clicks save, which
    // runs the same checks as a mouse click.
    first->onSubmit = [weakSecond] {
        if (weakSecond)
            weakSecond->field()->setFocus();
    };
    second->onSubmit = [weakSave] {
        if (weakSave)
            weakSave->click();
    };
    auto *title = label(QStringLiteral("修改密码"), 20, true, UITheme::text());
    auto *header = stack({title, flexibleSpacer(), close}, false, 12);
    auto *buttons = stack({flexibleSpacer(), save}, false, 12);
    auto *column = form({header, first, second, buttons});
    pin(column, dialog);
    dialog->setObjectName(QStringLiteral("passwordForm"));
    QWidget::setTabOrder(first->field(), second->field());
    QWidget::setTabOrder(second->field(), save);
    QWidget::setTabOrder(save, close);
    m_context.modal->showModal(dialog, 520);
    first->field()->setFocus();
}

void PasswordDialogs::submitChange(QPointer<LoginInput> first, QPointer<LoginInput> second, QPointer<QWidget> dialog)
{
    // If either field is gone, the dialog was already torn down and nothing is sent.
    if (!first || !second)
        return;
    const QString password = first->field()->text();
    if (!acceptableNewPassword(password, second->field()->text())) {
        toast(QStringLiteral("密码至少 6 位，两次输入需一致"), PageNotice::Kind::error);
        return;
    }
    const std::optional<QString> token = operation();
    if (!token)
        return;
    // The fields are emptied as soon as the password has been copied out, so it does not stay in
    // the widgets while the request runs. After a failure the user must type it again.
    first->field()->clear();
    second->field()->clear();
    detach(sendChange(password, *token, dialog));
}

QCoro::Task<void> PasswordDialogs::sendChange(QString password, QString token, QPointer<QWidget> dialog)
{
    QPointer<PasswordDialogs> self(this);
    AppContext &context = m_context;
    // Set only when the await returns without throwing. The success handling runs outside the try,
    // so its own failures are not reported as a failed change.
    bool changed = false;
    try {
        co_await context.api.changePassword(password);
        changed = true;
    } catch (...) {
        if (self)
            toast(errorMessage(std::current_exception()), PageNotice::Kind::error);
    }
    // The coroutine's own copy of the password is cleared whatever the outcome.
    password.clear();
    if (changed && self) {
        // Only our own dialog is closed: the user may have opened another meanwhile.
        if (context.modal && dialog && context.modal->modalView() == dialog)
            context.modal->closeModal(true);
        toast(QStringLiteral("密码已修改"), PageNotice::Kind::success);
        // Rewrites the stored account and cookies, each only if it changed. A failing store shows
        // its error, but the password change still counts as done.
        try {
            m_cache.cacheSession(std::nullopt);
        } catch (...) {
            toast(errorMessage(std::current_exception()), PageNotice::Kind::error);
        }
    }
    context.sessionGate.endOperation(token);
}

} // namespace korvel
