#pragma once

#include "foundation/Clock.h"

#include <QList>
#include <QNetworkCookie>
#include <QUrl>

#include <functional>

namespace korvel {

// An in-memory cookie store with the matching rules of RFC 6265: a domain with
// a leading "." matches that host and its subdomains, a domain without one
// matches exactly that host; paths match by prefix at "/" boundaries; secure
// cookies go only to https; expired cookies never match. At most one cookie for
// each name, domain and path: storing replaces. Main thread only.
class CookieStore
{
public:
    explicit CookieStore(const Clock &clock = Clock::system());

    void store(const QNetworkCookie &cookie);
    // Removes every cookie the predicate accepts.
    void removeIf(const std::function<bool(const QNetworkCookie &)> &predicate);
    void clear() { m_cookies.clear(); }

    // The cookies to send to an address, longer paths first, then in the order stored.
    QList<QNetworkCookie> cookiesFor(const QUrl &url) const;
    // Every cookie held, expired ones included, in the order stored.
    const QList<QNetworkCookie> &all() const { return m_cookies; }

    bool isExpired(const QNetworkCookie &cookie) const;

private:
    const Clock &m_clock;
    QList<QNetworkCookie> m_cookies;
};

} // namespace korvel
