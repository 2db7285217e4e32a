/*
 * Serves scripted plain-HTTP answers on a loopback port, one request per connection. Each
 * readyRead appends bytes to a "request" property on the socket until the end of the headers shows
 * up. Then the path is counted, requested() is emitted and the route's answer is written. Request
 * bodies are never read.
 */
#include "MirrorServer.h"

#include <QTcpSocket>

#include <stdexcept>

namespace korvel::test {

MirrorServer::MirrorServer()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on loopback");
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QString MirrorServer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void MirrorServer::setRoute(const QString &path, const Route &route)
{
    m_routes.insert(path, route);
}

void MirrorServer::serve(QTcpSocket *socket)
{
    // Once a connection has been answered, any later bytes on it are ignored.
    if (socket->property("answered").toBool())
        return;
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> requestLine = request.left(request.indexOf("\r\n")).split(' ');
    // The path is the raw request target, query included and not decoded.
    const QString path = QString::fromUtf8(requestLine.value(1));
    m_hits[path] += 1;
    Q_EMIT requested(path);

    Route route;
    if (m_routes.contains(path))
        route = m_routes.value(path);
    else
        route.status = 404;
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(route.status) + " Scripted\r\n";
    if (route.contentLength)
        answer += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
    answer += "Content-Type: application/zip\r\nConnection: close\r\n\r\n";
    // With stallAfter set, only that many body bytes go out and the socket stays open.
    if (route.stallAfter >= 0) {
        socket->write(answer + route.body.left(route.stallAfter));
        return; // the connection stays open and silent
    }
    socket->write(answer + route.body);
    socket->disconnectFromHost();
}

} // namespace korvel::test
