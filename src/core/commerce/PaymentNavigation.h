#pragma once

#include <QNetworkCookie>
#include <QUrl>

// What the in-app payment browser and the receipt viewer may load. All
// comparisons are exact and case-sensitive on the address as written. QUrl
// keeps its scheme in lower case whatever was written, so an address that is
// still text (a receipt address from the service) goes to the text overloads,
// which see an upper-case "HTTPS:" and refuse it.
namespace korvel::PaymentNavigation {

// Any https address with a host and without user or password: payment
// providers live on hosts of their own.
bool canNavigate(const QUrl &url);
bool canNavigate(const QString &address);
// The four pages that create an order ("/bill", "/xorpay_order",
// "/stripe_order", "/payssion_order", with any slashes around them), on any host.
bool isOrderEntry(const QUrl &url);
// A page of the service itself (either trusted host, port absent or 443, no
// credentials) that is not an order entry: the user has come back from the provider.
bool isTrustedReturn(const QUrl &url);
bool isTrustedReturn(const QString &address);

} // namespace korvel::PaymentNavigation

namespace korvel {

// A copy of a session cookie for a web view. The cookie is host-only (its
// domain is empty), so it must be set for `origin`, the https address of the
// one host it belongs to; it is secure and HTTP-only.
struct BrowserCookie
{
    QNetworkCookie cookie;
    QUrl origin;
};

} // namespace korvel
