#pragma once

#include "HttpMessage.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>

#include <QCoroTask>

namespace korvel {

// Requests that may safely reach the server twice (reads, signed-storage
// transfers, the update manifest) go through QNetworkAccessManager. The session
// keeps no cookies and no cache of its own; the caller sets every header.
class HttpSession : public QObject
{
    Q_OBJECT

public:
    enum class Redirects {
        refuse, // a 3xx answer is the final answer
        follow, // followed by Qt, never from https to http
    };

    explicit HttpSession(Redirects redirects, QObject *parent = nullptr);

    // One exchange; a transport failure throws TransportError. Every HTTP
    // answer, whatever its status, is returned.
    QCoro::Task<HttpResponse> perform(HttpRequest request);

    // Exchanges started and not yet ended: what a caller still waits for.
    int inFlight() const { return m_inFlight; }

private:
    QNetworkAccessManager m_manager;
    Redirects m_redirects;
    int m_inFlight = 0;
};

} // namespace korvel
