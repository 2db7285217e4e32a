#pragma once

#include "HttpMessage.h"
#include "HttpResponseParser.h"

#include <QObject>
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
class OneShotExchange : public QObject
{
    Q_OBJECT

public:
    static QCoro::Task<HttpResponse> run(HttpRequest request);

    // The request as written on the wire (exposed for tests of the framing).
    static QByteArray serialize(const HttpRequest &request);

Q_SIGNALS:
    void finished();

private:
    explicit OneShotExchange(HttpRequest request);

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
    QSslSocket *m_socket;
    std::unique_ptr<ClockTimer> m_timer;
    HttpResponseParser m_parser;
    bool m_done = false;
    std::optional<HttpResponse> m_response;
    std::exception_ptr m_error;
};

} // namespace korvel
