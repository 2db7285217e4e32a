/*
 * Implements a loopback HTTP CONNECT proxy that ends TLS itself and sends scripted HTTP/1.1
 * answers. Server hands each accepted descriptor to FakeService::accept, which creates a
 * Connection. The Connection parses the CONNECT, applies the per-host refuse and untrusted
 * settings, and starts server-side TLS. It then parses requests, logs each through record() and
 * asks replyFor() what to send. replyFor() tries the handler, then one-time queues, then standing
 * routes, then a 404 JSON fallback. FakeReply is a plain value built by static factories and
 * chained setters, and RecordedRequest offers header and form lookups over what was parsed.
 */
#include "FakeService.h"

#include <QTimer>

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QUrl>
#include <QUrlQuery>

namespace korvel::test {

// ---- recorded requests and replies -------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    // The first header whose name matches, ignoring case, wins, so later repeats are ignored; a
    // missing header gives an empty array, which the Content-Length parse in readRequest reads as
    // 0.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Unlike header(), this tells an absent header apart from one sent with an empty value.
bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &pair : headers) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QMap<QString, QString> RecordedRequest::form() const
{
    // Only GET and DELETE take their fields from the query string; every other method, HEAD
    // included, parses the body.
    const bool inQuery = method == "GET" || method == "DELETE";
    const QByteArray text = inQuery ? query.toUtf8() : body;
    QMap<QString, QString> fields;
    if (text.isEmpty())
        return fields;
    // Each '&'-separated piece splits at its first '='. A piece with no '=' becomes a field with
    // an empty value, and an empty piece (as in "a=1&&b=2") becomes an empty-named one.
    // QMap::insert replaces, so a repeated name keeps its last value, and fromPercentEncoding
    // leaves '+' as it is.
    for (const QByteArray &pair : text.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray name = equals < 0 ? pair : pair.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        fields.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                      QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return fields;
}

FakeReply FakeReply::json(const QJsonObject &object, int status)
{
    // Compact, so the body carries no newlines or indentation.
    return rawJson(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

FakeReply FakeReply::rawJson(const QByteArray &text, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = text;
    // header() appends, so a later header("Content-Type", …) adds a second Content-Type line
    // instead of replacing this one.
    reply.header("Content-Type", "application/json");
    return reply;
}

FakeReply FakeReply::text(const QByteArray &body, int status)
{
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.header("Content-Type", "text/plain; charset=utf-8");
    return reply;
}

// No headers and an empty body; with the default framing serialize() still sends Content-Length:
// 0.
FakeReply FakeReply::withStatus(int status)
{
    FakeReply reply;
    reply.status = status;
    return reply;
}

// Only the status and Location are set; the body stays empty.
FakeReply FakeReply::redirect(int status, const QByteArray &location)
{
    FakeReply reply;
    reply.status = status;
    reply.header("Location", location);
    return reply;
}

// Status, headers and body are not used for stall and drop; readRequest acts on the action alone.
FakeReply FakeReply::stall()
{
    FakeReply reply;
    reply.action = Action::stall;
    return reply;
}

FakeReply FakeReply::drop()
{
    FakeReply reply;
    reply.action = Action::drop;
    return reply;
}

// These bytes are the whole answer; status, headers and framing are not used.
FakeReply FakeReply::raw(const QByteArray &bytes)
{
    FakeReply reply;
    reply.action = Action::raw;
    reply.body = bytes;
    return reply;
}

FakeReply &FakeReply::header(const QByteArray &name, const QByteArray &value)
{
    // Appends in order with no de-duplication, so several Set-Cookie values each go out on their
    // own header line.
    headers.append(qMakePair(name, value));
    return *this;
}

FakeReply &FakeReply::setCookie(const QByteArray &value)
{
    return header("Set-Cookie", value);
}

FakeReply &FakeReply::framed(Framing value)
{
    framing = value;
    return *this;
}

// ---- server and connections ----------------------------------------------------

class FakeService::Server : public QTcpServer
{
public:
    // Overriding incomingConnection skips QTcpServer's pending-connection queue and passes the raw
    // descriptor straight to the service.
    explicit Server(FakeService *owner) : QTcpServer(owner), m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    FakeService *m_owner;
};

// One client connection: first the proxy's CONNECT, then TLS as the asked-for
// host, then HTTP/1.1 requests until either side closes.
class FakeService::Connection : public QObject
{
public:
    // The socket starts in plain mode, and TLS begins only once readTunnel accepts the CONNECT.
    // The Connection is a child of the service and deletes itself when its socket disconnects, or
    // after an error that leaves it unconnected. Because of this, the service keeps no list of
    // live connections except stalled sockets.
    Connection(FakeService *owner, qintptr descriptor) : QObject(owner), m_owner(owner), m_socket(new QSslSocket(this))
    {
        m_socket->setSocketDescriptor(descriptor);
        connect(m_socket, &QSslSocket::readyRead, this, [this]() { onReadyRead(); });
        connect(m_socket, &QSslSocket::disconnected, this, [this]() { deleteLater(); });
        connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                deleteLater();
        });
        connect(m_socket, &QSslSocket::sslErrors, this, [](const QList<QSslError> &) {});
    }

private:
    enum class Stage { tunnel, tls, requests, done };

    // Reads go into one buffer and are parsed in a loop, so pipelined requests that arrive
    // together are all answered. readTunnel always returns false, so parsing stops after the
    // CONNECT and resumes on the next readyRead with decrypted bytes. readRequest returns true
    // only after a full answer on a kept-alive connection, and any other stage parses nothing.
    void onReadyRead()
    {
        m_buffer.append(m_socket->readAll());
        while (m_stage != Stage::done) {
            if (m_stage == Stage::tunnel) {
                if (!readTunnel())
                    return;
            } else if (m_stage == Stage::requests) {
                if (!readRequest())
                    return;
            } else {
                return;
            }
        }
    }

    bool readTunnel()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // The first line is expected as "CONNECT host:port HTTP/1.1", split on single spaces. The
        // whole header block is removed before validation, so a rejected CONNECT leaves nothing
        // behind in the buffer.
        const QList<QByteArray> parts = m_buffer.left(m_buffer.indexOf("\r\n")).split(' ');
        m_buffer.remove(0, end + 4);
        if (parts.size() < 3 || parts.at(0) != "CONNECT") {
            m_socket->write("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            finish();
            return false;
        }
        const QByteArray authority = parts.at(1);
        // lastIndexOf drops only the final ":port", so "Site.Korvel.Test:443" becomes
        // "site.korvel.test". Lower-casing matches how refuseConnections, useUntrustedCertificate
        // and tunnelsTo store host names.
        const qsizetype colon = authority.lastIndexOf(':');
        m_host = QString::fromUtf8(colon < 0 ? authority : authority.left(colon)).toLower();
        // Counted before the refusal check, so refused tunnels appear in tunnelsTo().
        m_owner->m_tunnels[m_host] += 1;
        // Qt reports a tunnel refused with 503 as "connection refused".
        if (m_owner->m_refused.contains(m_host)) {
            m_socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            finish();
            return false;
        }
        // Written while the socket is still unencrypted, before startServerEncryption, so the
        // client reads the proxy's reply in plain text ahead of its handshake.
        m_socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
        const TestCertificates::Identity &identity = m_owner->m_untrusted.contains(m_host)
            ? m_owner->m_certificates.untrusted
            : m_owner->m_certificates.trusted;
        m_socket->setLocalCertificate(identity.certificate);
        m_socket->setPrivateKey(identity.key);
        // The client's certificate, if any, is not asked for or checked.
        m_socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        m_stage = Stage::requests;
        // Serials start at 1 and go only to accepted tunnels. reset() does not zero the counter,
        // so serials stay unique for the life of the service.
        m_serial = ++m_owner->m_connections;
        // Bytes after the CONNECT block belong to the TLS handshake, so they leave the parse
        // buffer, which from now on holds decrypted data only.
        m_buffer.clear();
        m_socket->startServerEncryption();
        return false;
    }

    bool readRequest()
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Splitting on '\n' and trimming each line accepts both CRLF and bare LF. Header lines
        // with no colon, or with the colon first, are skipped.
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line that is not exactly method, target and version closes the connection
        // without logging anything.
        if (requestLine.size() != 3) {
            finish();
            return false;
        }
        RecordedRequest request;
        request.host = m_host;
        request.connection = m_serial;
        request.method = requestLine.at(0);
        const QByteArray target = requestLine.at(1);
        const qsizetype question = target.indexOf('?');
        // The path is percent-decoded for route matching, while the query keeps its encoding so
        // form() can decode each field on its own.
        request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(question < 0 ? target : target.left(question)));
        request.query = question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        const qint64 length = request.header("Content-Length").toLongLong();
        // If the body is not all buffered yet, nothing is consumed, and the headers are parsed
        // again on the next read.
        if (m_buffer.size() < end + 4 + length)
            return false;
        request.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);

        // Logged before a reply is chosen, so requestReceived fires and requests() already holds
        // this request before any handler runs or any answer is written.
        m_owner->record(request);
        const FakeReply reply = m_owner->replyFor(request);
        switch (reply.action) {
        case FakeReply::Action::stall:
            // Kept as a QPointer so releaseStalled() can close it later; with the stage set to
            // done, anything more the client sends is ignored.
            m_owner->m_stalled.append(m_socket);
            if (ManualClock *clock = m_owner->m_stallClock) {
                // A zero-delay timer moves the clock only once the event loop regains control. The
                // advance amount is captured now, so a later advanceClockOnStall call does not
                // change it.
                QTimer::singleShot(0, m_owner, [clock, by = m_owner->m_stallAdvance] { clock->advance(by); });
            }
            m_stage = Stage::done;
            return false;
        case FakeReply::Action::drop:
            // abort() discards pending output at once and leaves the socket unconnected, so
            // finish() only marks the stage.
            m_socket->abort();
            finish();
            return false;
        case FakeReply::Action::raw:
            m_socket->write(reply.body);
            // disconnectFromHost closes only after the written bytes have been sent.
            m_socket->disconnectFromHost();
            m_stage = Stage::done;
            return false;
        case FakeReply::Action::respond:
            break;
        }
        // The connection closes after this answer in two cases. Either the reply is
        // close-delimited, so its body can only end at close, or the client sent Connection: close
        // (compared in lower case).
        const bool closeAfter = reply.framing == FakeReply::Framing::closeDelimited
            || request.header("Connection").toLower() == "close";
        m_socket->write(serialize(reply, request.method == "HEAD", closeAfter));
        if (closeAfter) {
            m_socket->disconnectFromHost();
            m_stage = Stage::done;
            return false;
        }
        // Returning true lets onReadyRead parse the next pipelined request already in the buffer.
        return true;
    }

    static QByteArray serialize(const FakeReply &reply, bool head, bool closeAfter)
    {
        // Every status gets the reason phrase "Fake".
        QByteArray text = "HTTP/1.1 " + QByteArray::number(reply.status) + " Fake\r\n";
        for (const auto &[name, value] : reply.headers)
            text += name + ": " + value + "\r\n";
        if (closeAfter)
            text += "Connection: close\r\n";
        switch (reply.framing) {
        case FakeReply::Framing::contentLength:
            // For HEAD, Content-Length still reports the full body size while the body itself is
            // left out.
            text += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
            if (!head)
                text += reply.body;
            break;
        case FakeReply::Framing::chunked: {
            text += "Transfer-Encoding: chunked\r\n\r\n";
            // Uneven chunks, so a reader that assumes one chunk fails.
            qsizetype offset = 0;
            qsizetype size = 1;
            while (offset < reply.body.size()) {
                const QByteArray chunk = reply.body.mid(offset, size);
                text += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
                offset += chunk.size();
                // Chunk sizes grow 1, 4, 13, 40, …, and mid() cuts the last one short. A 10-byte
                // body goes out as chunks of 1, 4 and 5 bytes, sizes written in hex, then the
                // zero-length terminator.
                size = size * 3 + 1;
            }
            text += "0\r\n\r\n";
            break;
        }
        case FakeReply::Framing::closeDelimited:
            // No length header; the body ends when the socket closes, which closeAfter forces for
            // this framing.
            text += "\r\n";
            if (!head)
                text += reply.body;
            break;
        }
        return text;
    }

    // Stops all further parsing on this connection; disconnectFromHost still lets an error reply
    // already written go out first.
    void finish()
    {
        m_stage = Stage::done;
        if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->disconnectFromHost();
    }

    FakeService *m_owner;
    QSslSocket *m_socket;
    Stage m_stage = Stage::tunnel;
    QByteArray m_buffer;
    QString m_host;
    int m_serial = 0;
};

// ---- the service ---------------------------------------------------------------

namespace {
// Keys look like "site.korvel.test GET /user". An empty method gives "site.korvel.test  /user", a
// separate key that replyFor tries after the method-specific one. Only the host is lower-cased;
// method and path must match exactly.
QString routeKey(const QString &host, const QByteArray &method, const QString &path)
{
    return host.toLower() + u' ' + QString::fromLatin1(method) + u' ' + path;
}
} // namespace

FakeService::FakeService(QObject *parent, quint16 port, const TestCertificates &certificates)
    : QObject(parent), m_certificates(certificates), m_server(new Server(this))
{
    // Port 0 lets the system pick a free port; failing to listen ends the test process.
    if (!m_server->listen(QHostAddress::LocalHost, port))
        qFatal("fake service: cannot listen on 127.0.0.1:%u: %s", port, qPrintable(m_server->errorString()));
}

FakeService::~FakeService()
{
    // The application proxy is cleared only if it still points at this fake's port, so a proxy set
    // up by a fake on another port survives.
    if (QNetworkProxy::applicationProxy().port() == port())
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

void FakeService::configureEnvironment()
{
    // Code that has already read these variables is not affected. Both update URLs use the path
    // /model/update.json on different hosts.
    qputenv("KORVEL_SITE_URL", QByteArray("https://") + siteHost);
    qputenv("KORVEL_API_URL", QByteArray("https://") + apiHost);
    qputenv("KORVEL_UPDATE_URL_1", QByteArray("https://") + updateHost1 + "/model/update.json");
    qputenv("KORVEL_UPDATE_URL_2", QByteArray("https://") + updateHost2 + "/model/update.json");
}

void FakeService::install()
{
    TestCertificates::trustTestAuthority();
    // Process-wide: from here on, Qt network clients without their own proxy setting connect
    // through this fake.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port()));
}

quint16 FakeService::port() const
{
    return m_server->serverPort();
}

void FakeService::route(const QString &host, const QByteArray &method, const QString &path, const FakeReply &reply)
{
    // Replaces any standing reply for the same key.
    m_routes.insert(routeKey(host, method, path), reply);
}

void FakeService::routeOnce(const QString &host, const QByteArray &method, const QString &path, const FakeReply &reply)
{
    // Appends to a queue per key; each matching request takes one entry from the front.
    m_once[routeKey(host, method, path)].push_back(reply);
}

void FakeService::setHandler(std::function<std::optional<FakeReply>(const RecordedRequest &)> handler)
{
    // Passing an empty function removes the handler.
    m_handler = std::move(handler);
}

// Hosts are lower-cased to compare equal to the host readTunnel extracts; useUntrustedCertificate
// does the same.
void FakeService::refuseConnections(const QString &host, bool refuse)
{
    if (refuse)
        m_refused.insert(host.toLower());
    else
        m_refused.remove(host.toLower());
}

void FakeService::useUntrustedCertificate(const QString &host, bool untrusted)
{
    if (untrusted)
        m_untrusted.insert(host.toLower());
    else
        m_untrusted.remove(host.toLower());
}

// The connection serial counter and the stall advance amount are kept, but with the clock cleared
// no advance happens. Stalled sockets are aborted before the log is cleared.
void FakeService::reset()
{
    m_routes.clear();
    m_once.clear();
    m_handler = nullptr;
    m_refused.clear();
    m_untrusted.clear();
    m_stallClock = nullptr;
    releaseStalled();
    clearLog();
}

void FakeService::advanceClockOnStall(ManualClock *clock, std::chrono::milliseconds by)
{
    m_stallClock = clock;
    m_stallAdvance = by;
}

QList<RecordedRequest> FakeService::requestsTo(const QString &host, const QString &path) const
{
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests) {
        // The host argument is lower-cased for the comparison, and an empty path matches every
        // path on that host; results keep arrival order.
        if (request.host == host.toLower() && (path.isEmpty() || request.path == path))
            matching.append(request);
    }
    return matching;
}

void FakeService::clearLog()
{
    m_requests.clear();
    m_tunnels.clear();
}

void FakeService::releaseStalled()
{
    // Entries become null once their Connection has deleted the socket, and those are skipped.
    for (const QPointer<QSslSocket> &socket : std::as_const(m_stalled)) {
        if (socket)
            socket->abort();
    }
    m_stalled.clear();
}

void FakeService::accept(qintptr descriptor)
{
    // Parented to the service and self-deleting, so the pointer is not kept.
    new Connection(this, descriptor);
}

void FakeService::record(const RecordedRequest &request)
{
    m_requests.append(request);
    Q_EMIT requestReceived(request);
}

FakeReply FakeService::replyFor(const RecordedRequest &request)
{
    // The order is handler, one-time replies, standing routes, then the 404 fallback. Within each
    // route stage the method-specific key comes before the any-method key. So a queued any-method
    // reply beats a standing method-specific one.
    if (m_handler) {
        if (std::optional<FakeReply> reply = m_handler(request))
            return *reply;
    }
    for (const QByteArray &method : {request.method, QByteArray()}) {
        const QString key = routeKey(request.host, method, request.path);
        auto once = m_once.find(key);
        if (once != m_once.end() && !once->empty()) {
            FakeReply reply = once->front();
            // Drained queues stay in m_once as empty deques, which the empty() check skips.
            once->pop_front();
            return reply;
        }
    }
    for (const QByteArray &method : {request.method, QByteArray()}) {
        const auto standing = m_routes.constFind(routeKey(request.host, method, request.path));
        if (standing != m_routes.constEnd())
            return *standing;
    }
    // Built with rawJson, so it carries Content-Type application/json and Content-Length framing.
    return FakeReply::rawJson("{\"status\":\"not_found\"}", 404);
}

} // namespace korvel::test
