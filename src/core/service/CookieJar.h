#pragma once

#include "CookieStore.h"
#include "HttpMessage.h"

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QSet>
#include <QUrl>

namespace korvel {

// The service's cookies, kept by our own rules rather than Qt's jar: only the
// two trusted service hosts ever hold cookies, every stored cookie is bound to
// exactly one of them (no domain cookies) and is secure, and the session
// cookie "korvel_sid" is kept for both hosts so that either endpoint sees the
// session. The jar is written to and read back from the session file.
class CookieJar
{
public:
    static constexpr const char *sessionCookieName = "korvel_sid";

    CookieJar(QSet<QString> trustedHosts, const Clock &clock = Clock::system());

    // The cookies to send with a request to this address.
    QList<QNetworkCookie> scopedCookies(const QUrl &url) const;
    // The value of a Cookie header: name=value pairs joined by "; ".
    static QByteArray requestHeader(const QList<QNetworkCookie> &cookies);

    // Takes the Set-Cookie headers of an answer from a trusted address. A
    // cookie naming any domain other than the answering host is dropped.
    void receive(const HttpHeaders &headers, const QUrl &from);
    // Normalises one cookie and stores it (or, when it has expired, deletes the
    // stored cookie of the same name and path).
    void store(const QNetworkCookie &cookie);
    void clear() { m_store.clear(); }

    // Every cookie held for the trusted hosts (for the payment web views).
    QList<QNetworkCookie> cookies() const;
    // A compact JSON array of {name, value, domain, path, expires?, secure}.
    QByteArray exportJson() const;
    // Reads such an array; throws DecodingError and changes nothing when the
    // bytes are not an array of complete records.
    void restore(const QByteArray &bytes);

    // The domain without leading and trailing dots, lower case.
    static QString normalizedDomain(const QNetworkCookie &cookie);

private:
    QSet<QString> m_trustedHosts;
    const Clock &m_clock;
    CookieStore m_store;
};

} // namespace korvel
