/*
 * Holds the cookies for a fixed set of trusted hosts. receive reads Set-Cookie headers from
 * trusted responses and keeps cookies whose domain is exactly the answering host; store copies the
 * cookie named sessionCookieName to every trusted host, makes each copy secure and removes rather
 * than stores an expired one. scopedCookies and requestHeader build the outgoing header, and
 * exportJson and restore write and read the jar as a JSON array that restore feeds back through
 * store.
 */
#include "CookieJar.h"

#include "API.h"
#include "foundation/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// Names and values that would break the Cookie header (or smuggle another
// header line into a request) cannot make a cookie.
bool buildable(const QNetworkCookie &cookie)
{
    const QByteArray &name = cookie.name();
    if (name.isEmpty())
        return false;
    // Names refuse control bytes, space and the separators '=', ';' and ','; values refuse only
    // CR, LF, NUL and ';', so "a b" fails as a name but passes as a value.
    for (const char c : name) {
        if (c <= ' ' || c == 0x7f || c == '=' || c == ';' || c == ',')
            return false;
    }
    for (const char c : cookie.value()) {
        if (c == '\r' || c == '\n' || c == '\0' || c == ';')
            return false;
    }
    return !cookie.domain().isEmpty();
}

QString trimmedDots(const QString &domain)
{
    qsizetype start = 0;
    qsizetype end = domain.size();
    // Strips every leading and trailing dot but no inner one: "..a.b." becomes "a.b", and "..."
    // becomes empty.
    while (start < end && domain.at(start) == QLatin1Char('.'))
        ++start;
    while (end > start && domain.at(end - 1) == QLatin1Char('.'))
        --end;
    return domain.mid(start, end - start);
}

// Seconds since 2001 that a date can hold (roughly years 0 to 5000).
bool representable(double seconds)
{
    return std::isfinite(seconds) && std::abs(seconds) < 9.0e10;
}

// RFC 6265 section 5.1.4: the request path up to, not including, its last
// "/"; "/" when that leaves nothing or the path does not start with "/".
QString defaultPath(const QString &requestPath)
{
    if (!requestPath.startsWith(QLatin1Char('/')))
        return QStringLiteral("/");
    const qsizetype last = requestPath.lastIndexOf(QLatin1Char('/'));
    // For "/api/login" the last slash is at 4, giving "/api"; for "/login" it is at 0, giving "/".
    return last <= 0 ? QStringLiteral("/") : requestPath.left(last);
}

int scalarCompare(const QString &a, const QString &b)
{
    // Compares code points from toUcs4 rather than UTF-16 units, so a character above U+FFFF sorts
    // after U+FFFF instead of among surrogates; answers -1, 0 or 1.
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    if (std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end()))
        return -1;
    return ua == ub ? 0 : 1;
}
} // namespace

CookieJar::CookieJar(QSet<QString> trustedHosts, const Clock &clock)
    : m_trustedHosts(std::move(trustedHosts)), m_clock(clock), m_store(clock)
{
}

QString CookieJar::normalizedDomain(const QNetworkCookie &cookie)
{
    return trimmedDots(cookie.domain()).toLower();
}

QList<QNetworkCookie> CookieJar::scopedCookies(const QUrl &url) const
{
    QList<QNetworkCookie> scoped = m_store.cookiesFor(url);
    scoped.removeIf([this](const QNetworkCookie &cookie) { return !m_trustedHosts.contains(normalizedDomain(cookie)); });
    return scoped;
}

QByteArray CookieJar::requestHeader(const QList<QNetworkCookie> &cookies)
{
    QByteArray header;
    for (const QNetworkCookie &cookie : cookies) {
        if (!header.isEmpty())
            header += "; ";
        // Pairs are joined with "; " in list order with no quoting; an empty list gives an empty
        // header.
        header += cookie.name() + '=' + cookie.value();
    }
    return header;
}

void CookieJar::receive(const HttpHeaders &headers, const QUrl &from)
{
    if (!API::trusted(from))
        return;
    const QString host = from.host();
    for (const auto &[name, value] : headers) {
        if (name.compare("Set-Cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Qt joins repeated Set-Cookie headers with line breaks.
        for (const QByteArray &line : value.split('\n')) {
            for (QNetworkCookie cookie : QNetworkCookie::parseCookies(line)) {
                // Qt's own default keeps the last "/" ("/api/" for "/api/login");
                // RFC 6265 drops it ("/api"), which also covers "/api" itself.
                if (cookie.path().isEmpty())
                    cookie.setPath(defaultPath(from.path()));
                // normalize fills an empty domain from the answering URL, so a cookie without a
                // Domain attribute belongs to that host.
                cookie.normalize(from);
                // Only a cookie whose dot-trimmed, lower-cased domain equals the answering host is
                // kept, so a Domain naming a parent or another host is dropped, and a URL without
                // a host keeps none.
                if (!host.isEmpty() && normalizedDomain(cookie) == host)
                    store(cookie);
            }
        }
    }
}

void CookieJar::store(const QNetworkCookie &cookie)
{
    const QString domain = normalizedDomain(cookie);
    if (!m_trustedHosts.contains(domain))
        return;
    QStringList targets;
    // The sessionCookieName cookie is written for every trusted host, sorted so the copies are
    // written in the same order each time; other cookies stay with their own domain.
    if (cookie.name() == sessionCookieName) {
        targets = m_trustedHosts.values();
        targets.sort();
    } else {
        targets = {domain};
    }
    for (const QString &target : targets) {
        QNetworkCookie normalised = cookie;
        normalised.setDomain(target);
        normalised.setSecure(true);
        if (!buildable(normalised))
            continue;
        // An expiry already past deletes the stored cookie with the same name, domain and path
        // instead of storing, so a server can remove a cookie this way.
        if (m_store.isExpired(normalised)) {
            m_store.removeIf([&](const QNetworkCookie &stored) {
                return stored.name() == normalised.name() && trimmedDots(stored.domain()) == target
                    && stored.path() == normalised.path();
            });
            continue;
        }
        m_store.store(normalised);
    }
}

QList<QNetworkCookie> CookieJar::cookies() const
{
    QList<QNetworkCookie> trusted;
    for (const QNetworkCookie &cookie : m_store.all()) {
        if (m_trustedHosts.contains(normalizedDomain(cookie)))
            trusted.append(cookie);
    }
    return trusted;
}

QByteArray CookieJar::exportJson() const
{
    QList<QNetworkCookie> list = cookies();
    // Sorting by name, then domain, then path gives the same bytes for the same cookies whatever
    // order the store returns.
    std::stable_sort(list.begin(), list.end(), [](const QNetworkCookie &a, const QNetworkCookie &b) {
        if (const int c = scalarCompare(QString::fromUtf8(a.name()), QString::fromUtf8(b.name())))
            return c < 0;
        if (const int c = scalarCompare(a.domain(), b.domain()))
            return c < 0;
        return scalarCompare(a.path(), b.path()) < 0;
    });
    QJsonArray array;
    for (const QNetworkCookie &cookie : list) {
        QJsonObject record{
            {QStringLiteral("name"), QString::fromUtf8(cookie.name())},
            {QStringLiteral("value"), QString::fromUtf8(cookie.value())},
            {QStringLiteral("domain"), cookie.domain()},
            {QStringLiteral("path"), cookie.path()},
            {QStringLiteral("secure"), cookie.isSecure()},
        };
        if (!cookie.isSessionCookie())
            record.insert(QStringLiteral("expires"), Timestamp::fromDateTime(cookie.expirationDate()).sinceReference);
        array.append(record);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

void CookieJar::restore(const QByteArray &bytes)
{
    const QJsonArray array = json::parseArray(bytes);
    QList<QNetworkCookie> restored;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("[%1]").arg(i);
        if (!array.at(i).isObject())
            throw DecodingError(QStringLiteral("%1: expected an object").arg(path));
        const json::ObjectReader record(array.at(i).toObject(), path);
        QNetworkCookie cookie(record.string(QStringLiteral("name")).toUtf8(),
                              record.string(QStringLiteral("value")).toUtf8());
        cookie.setDomain(record.string(QStringLiteral("domain")));
        cookie.setPath(record.string(QStringLiteral("path")));
        record.boolean(QStringLiteral("secure")); // required, but every stored cookie is made secure
        cookie.setSecure(true);
        bool usable = true;
        // Without expires the cookie is a session cookie; an infinite, NaN or out-of-range value
        // drops only that record.
        if (const std::optional<double> expires = record.optionalNumber(QStringLiteral("expires"))) {
            if (representable(*expires))
                cookie.setExpirationDate(Timestamp{*expires}.toDateTime());
            else
                usable = false;
        }
        if (usable)
            restored.append(cookie);
    }
    // Storing waits for this second loop, so a record that throws above leaves the jar as it was;
    // each restored cookie then passes through store like a received one.
    for (const QNetworkCookie &cookie : restored) {
        if (m_trustedHosts.contains(normalizedDomain(cookie)))
            store(cookie);
    }
}

} // namespace korvel
