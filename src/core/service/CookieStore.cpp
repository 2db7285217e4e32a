/*
 * Keeps cookies in one list in the order they were first stored and picks the ones a request
 * should carry. store replaces a cookie with the same name, case-insensitive domain and path in
 * place, so its position stays. Expired cookies stay in the list, but cookiesFor filters by host,
 * path, secure channel and the clock's current time, then orders the result by path length.
 */
#include "CookieStore.h"

#include <algorithm>

namespace korvel {

namespace {
// The host must already be lower case, as cookiesFor makes it. ".example.com" matches
// "example.com" and "a.example.com" but not "badexample.com", because the leading dot stays in the
// suffix. An empty domain matches no non-empty host.
bool domainMatches(const QString &cookieDomain, const QString &host)
{
    const QString domain = cookieDomain.toLower();
    if (domain.startsWith(QLatin1Char('.'))) {
        const QStringView bare = QStringView(domain).mid(1);
        return host == bare || host.endsWith(domain);
    }
    return host == domain;
}

bool pathMatches(const QString &cookiePath, const QString &requestPath)
{
    const QString path = cookiePath.isEmpty() ? QStringLiteral("/") : cookiePath;
    if (requestPath == path)
        return true;
    if (!requestPath.startsWith(path))
        return false;
    // A cookie path "/api" matches "/api/x" but not "/apix". The index is in range because
    // requestPath starts with path and differs from it, so it is longer.
    return path.endsWith(QLatin1Char('/')) || requestPath.at(path.size()) == QLatin1Char('/');
}

bool sameIdentity(const QNetworkCookie &a, const QNetworkCookie &b)
{
    return a.name() == b.name() && a.domain().compare(b.domain(), Qt::CaseInsensitive) == 0 && a.path() == b.path();
}
} // namespace

CookieStore::CookieStore(const Clock &clock) : m_clock(clock) {}

void CookieStore::store(const QNetworkCookie &cookie)
{
    for (QNetworkCookie &existing : m_cookies) {
        if (sameIdentity(existing, cookie)) {
            existing = cookie;
            return;
        }
    }
    m_cookies.append(cookie);
}

void CookieStore::removeIf(const std::function<bool(const QNetworkCookie &)> &predicate)
{
    m_cookies.removeIf(predicate);
}

bool CookieStore::isExpired(const QNetworkCookie &cookie) const
{
    if (cookie.isSessionCookie())
        return false;
    return cookie.expirationDate() <= m_clock.now().toDateTime();
}

QList<QNetworkCookie> CookieStore::cookiesFor(const QUrl &url) const
{
    const QString host = url.host().toLower();
    QString path = url.path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    const bool secureChannel = url.scheme() == QLatin1String("https");

    QList<QNetworkCookie> matching;
    for (const QNetworkCookie &cookie : m_cookies) {
        if (host.isEmpty() || !domainMatches(cookie.domain(), host) || !pathMatches(cookie.path(), path))
            continue;
        if (cookie.isSecure() && !secureChannel)
            continue;
        if (isExpired(cookie))
            continue;
        matching.append(cookie);
    }
    // Stable, so cookies with equal path lengths keep their store order, and "/api/v1" comes
    // before "/".
    std::stable_sort(matching.begin(), matching.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        return a.path().size() > b.path().size();
    });
    return matching;
}

} // namespace korvel
