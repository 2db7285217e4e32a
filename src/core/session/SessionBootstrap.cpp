/*
 * Turns stored session bytes back into a client state at start-up. restore() takes the signed-in
 * path when account bytes exist and the guest path otherwise. If either path throws, it falls back
 * to the guest path, whose warning ends with the first error's message. Both paths open the
 * library in the account's directory under root.
 */
#include "SessionBootstrap.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"
#include "service/API.h"

namespace korvel::SessionBootstrap {

namespace {
Result guest(API &api, const QString &root)
{
    // The guest starts with an empty jar, which also drops cookies that a failed signed-in attempt
    // had already restored.
    api.clearCookies();
    Result result;
    result.library = std::make_shared<Library>(Library::accountDirectory(root, std::nullopt));
    return result;
}

Result signedIn(const QByteArray &accountData, const std::optional<QByteArray> &cookieData, API &api,
                const QString &root)
{
    // The account record is parsed before any cookies are restored, so an unreadable record leaves
    // the jar untouched.
    Account account = Account::fromJson(json::ObjectReader(json::parseObject(accountData)));
    if (cookieData)
        api.restoreCookies(*cookieData);
    Result result;
    result.library = std::make_shared<Library>(Library::accountDirectory(root, account.username));
    result.account = std::move(account);
    return result;
}
} // namespace

Result restore(const std::optional<QByteArray> &accountData, const std::optional<QByteArray> &cookieData, API &api,
               const QString &root)
{
    // The failure is only captured here, so the fallback runs outside the handler and anything
    // guest() throws leaves restore() on its own.
    std::exception_ptr failure;
    try {
        return accountData ? signedIn(*accountData, cookieData, api, root) : guest(api, root);
    } catch (...) {
        failure = std::current_exception();
    }
    // A second failure here is the one reported; the first is only in the warning.
    Result fallback = guest(api, root);
    fallback.warning = QStringLiteral("无法读取账户记录，已进入未登录状态；原数据保留。") + errorMessage(failure);
    return fallback;
}

} // namespace korvel::SessionBootstrap
