#pragma once

#include "ConnectionPool.h"
#include "HttpMessage.h"
#include "HttpResponseParser.h"

#include <QObject>
#include <QPointer>
#include <QSslSocket>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace korvel {

// One HTTP/1.1 request on a connection of its own, never repeated.
//
// Qt's QNetworkAccessManager sends a request a second time, on a new
// connection, when the server closes the connection after reading it without
// answering. A state-changing request must reach the service at most once, so
// those go through this exchange instead: a fresh TLS connection with the
// default verification (through the application's proxy, as every other
// request), the request written once, one answer read (Content-Length, chunked
// or up to the close of the connection), and the connection closed. Any
// failure after the request went out is reported, never retried.
//
// Reads go the same way, with a pool: the request may go out on an idle
// connection of an earlier exchange with the same host, and a connection that
// ends with a complete answer goes back to the pool. A read whose connection
// drops without an answer is reported as a lost connection, exactly once, so
// that the failover sends it to the other endpoint rather than to the same
// host again (which QNetworkAccessManager would do, up to three times).
class OneShotExchange : public QObject
{
    Q_OBJECT

public:
    // With an owner, the exchange is the owner's child while it runs: an owner
    // destroyed first takes the exchange with it, and the awaiting coroutine
    // is then never resumed into an owner that no longer exists.
    static QCoro::Task<HttpResponse> run(HttpRequest request, ConnectionPool *pool = nullptr, QObject *owner = nullptr);

    // The request as written on the wire (exposed for tests of the framing).
    static QByteArray serialize(const HttpRequest &request, bool keepAlive = false);

Q_SIGNALS:
    void finished();

private:
    OneShotExchange(HttpRequest request, ConnectionPool *pool);

    void start();
    void onEncrypted();
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onTimeout();
    void fail(std::exception_ptr error);
    void complete();
    void finish();

    HttpRequest m_request;
    QPointer<ConnectionPool> m_pool;
    bool m_reused = false;
    QSslSocket *m_socket;
    std::unique_ptr<ClockTimer> m_timer;
    HttpResponseParser m_parser;
    bool m_done = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
};

} // namespace korvel
