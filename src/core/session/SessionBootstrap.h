#pragma once

#include "library/Library.h"
#include "model/Account.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace korvel {

class API;

// The start-up step that turns the stored session back into a client state and
// an open library.
namespace SessionBootstrap {

struct Result
{
    std::shared_ptr<Library> library;
    std::optional<Account> account;  // absent for the guest
    std::optional<QString> warning;  // present when the stored session could not be used
};

// With account bytes: the account, its cookies in the client and its library.
// Without: the guest library and an empty jar. Anything unreadable (account
// record, cookies, the library) falls back to the guest library with a
// warning, leaving every stored file as it is for a later attempt. Throws only
// when not even the guest library opens.
Result restore(const std::optional<QByteArray> &accountData, const std::optional<QByteArray> &cookieData, API &api,
               const QString &root);

} // namespace SessionBootstrap

} // namespace korvel
