/*
 * Runs one HTTP/1.1 request over a single QSslSocket and reads one answer. run() creates the
 * exchange, start() checks the address and headers, then either connects through a TLS-capable
 * proxy or, with a socket taken from the pool, writes at once. Each socket event restarts the
 * request's timer and feeds bytes to the response parser, whose state chooses complete() or
 * fail(). Both end in finish(), which runs once (guarded by m_done), detaches the socket, hands a
 * still-connected keep-alive socket back to the pool or aborts it, and queues finished() so run()
 * resumes and returns the response or rethrows the error.
 */
#include "OneShotExchange.h"

#include "NetworkFailures.h"
#include "ServiceSettings.h"

#include <QCoroSignal>
#include <QNetworkProxyFactory>

#include <memory>

namespace korvel {

namespace {
// The proxy the rest of the application would use for this address: the
// application proxy or the proxy factory (the system's settings when enabled).
// Only proxies that can tunnel a TLS connection qualify.
QNetworkProxy proxyFor(const QUrl &url)
{
    // The query yields proxies in preference order; the first one of a type that can carry a TLS
    // tunnel (or a direct connection) is used, and other types are skipped.
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy &proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        default:
            break;
        }
    }
    // No usable proxy in the list means connecting directly.
    return QNetworkProxy(QNetworkProxy::NoProxy);
}
} // namespace

// The initializers depend on declaration order: m_socket reads m_request.url and m_parser reads
// m_request.method, both after m_request is moved in. The parser is told about HEAD because such
// an answer has headers but no body.
OneShotExchange::OneShotExchange(HttpRequest request, ConnectionPool *pool)
    : m_request(std::move(request)), m_pool(pool), m_socket(pool ? pool->take(m_request.url) : nullptr),
      m_parser(m_request.method == "HEAD")
{
    // A socket from the pool is already connected and encrypted, so start() skips the connect and
    // the handshake for it.
    m_reused = m_socket != nullptr;
    if (m_socket)
        m_socket->setParent(this);
    else
        m_socket = new QSslSocket(this);
    // The timer comes from the request's clock, which is why run() deletes the exchange before
    // returning.
    m_timer = m_request.timing().createTimer();
    connect(m_timer.get(), &ClockTimer::timeout, this, &OneShotExchange::onTimeout);
    connect(m_socket, &QSslSocket::encrypted, this, &OneShotExchange::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, &OneShotExchange::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this, &OneShotExchange::onDisconnected);
    connect(m_socket, &QSslSocket::errorOccurred, this, &OneShotExchange::onSocketError);
}

QCoro::Task<HttpResponse> OneShotExchange::run(HttpRequest request, ConnectionPool *pool, QObject *owner)
{
    auto *running = new OneShotExchange(std::move(request), pool);
    running->setParent(owner);
    // A bad address or header makes start() finish synchronously, leaving m_done set, so the await
    // below is skipped.
    running->start();
    // finished() is delivered queued with the exchange as its context, so an
    // exchange deleted with its owner never resumes this coroutine.
    if (!running->m_done)
        co_await qCoro(running, &OneShotExchange::finished);
    // Deleted here, not later: its timer belongs to the request's clock, which
    // need not outlive this call. finished() arrives from the event loop, so
    // no signal of the socket or the timer is being delivered at that point.
    const std::unique_ptr<OneShotExchange> exchange(running);
    if (exchange->m_error)
        std::rethrow_exception(exchange->m_error);
    co_return *exchange->m_response;
}

// With no path the target is "/", and port 443 is left out of Host. For example, a POST to port
// 8443 with an empty body writes "Host: name:8443" and "Content-Length: 0".
QByteArray OneShotExchange::serialize(const HttpRequest &request, bool keepAlive)
{
    const QUrl &url = request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (url.port() != -1 && url.port() != 443)
        host += ':' + QByteArray::number(url.port());

    QByteArray text = request.method + ' ' + target + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    for (const auto &[name, value] : request.headers)
        text += name + ": " + value + "\r\n";
    // GET, DELETE and HEAD get a Content-Length only when they carry a body; every other method
    // always gets one, even when it is zero.
    const bool bodyless = request.method == "GET" || request.method == "DELETE" || request.method == "HEAD";
    if (!bodyless || !request.body.isEmpty())
        text += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    // HTTP/1.1 keeps the connection open by default, so keep-alive needs no header of its own.
    text += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";
    text += request.body;
    return text;
}

void OneShotExchange::start()
{
    const QUrl &url = m_request.url;
    // Only https with a host and an in-memory body can be sent; a body file is refused.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty() || !m_request.bodyFile.isEmpty()) {
        fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::unsupportedURL)));
        return;
    }
    for (const auto &[name, value] : m_request.headers) {
        // A line break in a header would let a value start a header of its own.
        if (name.contains('\n') || name.contains('\r') || value.contains('\n') || value.contains('\r')) {
            fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::other)));
            return;
        }
    }
    // The timeout measures inactivity: it is restarted at each stage (connect, write, every read),
    // not counted over the whole exchange.
    m_timer->start(m_request.timeout);
    if (m_reused) {
        onEncrypted();
        return;
    }
    m_socket->setProxy(proxyFor(url));
    m_socket->setSslConfiguration(ServiceSettings::tlsConfiguration());
    m_socket->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
}

void OneShotExchange::onEncrypted()
{
    if (m_done)
        return;
    m_timer->start(m_request.timeout);
    // Keep-alive is asked for only when a pool exists that could take the connection afterwards.
    m_socket->write(serialize(m_request, m_pool != nullptr));
}

void OneShotExchange::onReadyRead()
{
    if (m_done)
        return;
    m_timer->start(m_request.timeout);
    m_parser.feed(m_socket->readAll());
    if (m_parser.state() == HttpResponseParser::State::failed)
        fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::badServerResponse)));
    else if (m_parser.state() == HttpResponseParser::State::complete)
        complete();
}

void OneShotExchange::onDisconnected()
{
    if (m_done)
        return;
    // Bytes still buffered must reach the parser before closed(), or the end of a close-delimited
    // answer would be lost.
    if (m_socket->bytesAvailable() > 0)
        m_parser.feed(m_socket->readAll());
    m_parser.closed();
    if (m_parser.state() == HttpResponseParser::State::complete)
        complete();
    else if (m_parser.state() == HttpResponseParser::State::failed)
        fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::badServerResponse)));
    else
        fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::networkConnectionLost)));
}

void OneShotExchange::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    // The end of a close-delimited answer arrives as "remote host closed".
    if (error == QAbstractSocket::RemoteHostClosedError && m_socket->isEncrypted()) {
        onDisconnected();
        return;
    }
    fail(std::make_exception_ptr(networkFailures::fromSocket(error)));
}

void OneShotExchange::onTimeout()
{
    if (!m_done)
        fail(std::make_exception_ptr(networkFailures::make(TransportError::Code::timedOut)));
}

void OneShotExchange::fail(std::exception_ptr error)
{
    m_error = error;
    finish();
}

void OneShotExchange::complete()
{
    m_response = m_parser.response();
    finish();
}

void OneShotExchange::finish()
{
    if (m_done)
        return;
    m_done = true;
    m_timer->stop();
    // Cutting all socket signals to this exchange keeps a pooled socket, or late events, from
    // reaching these handlers again.
    m_socket->disconnect(this);
    // The connection goes back to the pool only when there is an answer, the parser allows reuse
    // and the socket is still connected; in every other case it is aborted.
    if (m_pool && m_response && m_parser.keepsConnection() && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_pool->give(m_request.url, m_socket);
        m_socket = nullptr;
    } else {
        m_socket->abort();
    }
    // Queued, so run() resumes from the event loop and never from inside a socket or timer slot.
    QMetaObject::invokeMethod(this, &OneShotExchange::finished, Qt::QueuedConnection);
}

} // namespace korvel
