/*
 * Decides which addresses the payment browser may load and which count as a return to the service.
 * The URL overloads check an already parsed address. The text overloads first require the literal
 * "https:" prefix and then parse in strict mode, so both paths end in the same host and credential
 * rules.
 */
#include "PaymentNavigation.h"

#include "service/API.h"

#include <QStringList>

namespace korvel::PaymentNavigation {

namespace {
bool exactHttps(const QUrl &url)
{
    return url.scheme() == QLatin1String("https");
}

// QUrl lower-cases the scheme it keeps; the rule is on the text as written.
bool writtenHttps(const QString &address)
{
    return address.startsWith(QLatin1String("https:"));
}

bool hasCredentials(const QUrl &url)
{
    // A user name, a password or any user info refuses the address.
    return !url.userName().isEmpty() || !url.password().isEmpty() || !url.userInfo().isEmpty();
}
} // namespace

bool canNavigate(const QUrl &url)
{
    return url.isValid() && exactHttps(url) && !url.host().isEmpty() && !hasCredentials(url);
}

bool canNavigate(const QString &address)
{
    return writtenHttps(address) && canNavigate(QUrl(address, QUrl::StrictMode));
}

bool isOrderEntry(const QUrl &url)
{
    // The encoded path keeps "%2F" apart from a real slash, so "/bill%2F" is not taken for
    // "/bill".
    QString path = url.path(QUrl::FullyEncoded);
    qsizetype start = 0;
    qsizetype end = path.size();
    // Slashes are trimmed from both ends and one leading slash restored: "//bill//" becomes
    // "/bill", and an empty or all-slash path becomes "/", which matches no entry.
    while (start < end && path[start] == QLatin1Char('/'))
        ++start;
    while (end > start && path[end - 1] == QLatin1Char('/'))
        --end;
    const QString normalized = QLatin1Char('/') + path.mid(start, end - start);
    static const QStringList entries{QStringLiteral("/bill"), QStringLiteral("/xorpay_order"),
                                     QStringLiteral("/stripe_order"), QStringLiteral("/payssion_order")};
    return entries.contains(normalized);
}

bool isTrustedReturn(const QUrl &url)
{
    // The same rule that decides where the service's cookies may go.
    return API::trusted(url) && !isOrderEntry(url);
}

bool isTrustedReturn(const QString &address)
{
    // The text test runs before parsing because the parsed URL no longer shows how the scheme was
    // written.
    return writtenHttps(address) && isTrustedReturn(QUrl(address, QUrl::StrictMode));
}

} // namespace korvel::PaymentNavigation
