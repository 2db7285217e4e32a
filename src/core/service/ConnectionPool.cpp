/*
 * Keeps idle TLS sockets per host and port, oldest first. give parents a socket to the pool and
 * routes its disconnect, read and error signals to drop; take pops the newest, undoes both and
 * checks it is still fit. Every socket leaving the pool any other way is aborted and deleted
 * later.
 */
#include "ConnectionPool.h"

namespace korvel {

ConnectionPool::ConnectionPool(QObject *parent) : QObject(parent) {}

ConnectionPool::~ConnectionPool()
{
    clear();
}

QString ConnectionPool::keyOf(const QUrl &url)
{
    // With no port in the URL 443 is used, so "Host" and "host:443" share the key "host:443".
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(443));
}

QSslSocket *ConnectionPool::take(const QUrl &url)
{
    QList<Idle> &list = m_idle[keyOf(url)];
    // The most recently used first: the least likely to have been closed.
    while (!list.isEmpty()) {
        const Idle idle = list.takeLast();
        QSslSocket *socket = idle.socket;
        // A QPointer reads null once its socket was destroyed, and such entries are skipped.
        if (!socket)
            continue;
        socket->disconnect(this);
        // Unread bytes mean the server spoke unasked, and a socket idle past 30 seconds may close
        // at any moment; either way it is closed here and the next one tried.
        const bool usable = socket->state() == QAbstractSocket::ConnectedState && socket->isEncrypted()
            && socket->bytesAvailable() == 0 && idle.since.elapsed() < idleLifetimeMs;
        if (!usable) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(nullptr);
        return socket;
    }
    return nullptr;
}

void ConnectionPool::give(const QUrl &url, QSslSocket *socket)
{
    socket->setParent(this);
    QList<Idle> &list = m_idle[keyOf(url)];
    // At four idle sockets the front, oldest one is closed, so a list never grows past
    // idlePerHost.
    if (list.size() >= idlePerHost) {
        const Idle oldest = list.takeFirst();
        if (oldest.socket) {
            oldest.socket->disconnect(this);
            oldest.socket->abort();
            oldest.socket->deleteLater();
        }
    }
    Idle idle{socket, {}};
    idle.since.start();
    list.append(idle);
    // Closed by the server, or talking out of turn: not reusable.
    connect(socket, &QSslSocket::disconnected, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { drop(socket); });
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] { drop(socket); });
}

void ConnectionPool::drop(QSslSocket *socket)
{
    for (QList<Idle> &list : m_idle)
        list.removeIf([socket](const Idle &idle) { return idle.socket == socket; });
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void ConnectionPool::clear()
{
    for (QList<Idle> &list : m_idle) {
        for (const Idle &idle : list) {
            if (!idle.socket)
                continue;
            idle.socket->disconnect(this);
            idle.socket->abort();
            idle.socket->deleteLater();
        }
    }
    m_idle.clear();
}

int ConnectionPool::idleCount() const
{
    int count = 0;
    for (const QList<Idle> &list : m_idle)
        count += static_cast<int>(list.size());
    return count;
}

} // namespace korvel
