#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslSocket>
#include <QUrl>

namespace korvel {

// Idle TLS connections of finished exchanges, kept for the next request to the
// same host (polling and history pages ask the same host every few seconds,
// and a new TLS connection costs a handshake each time).
//
// A connection is only ever handed out idle: it has answered in full, nothing
// is left to read, and the server has not closed it. A connection the server
// closes while it is idle leaves the pool at once; one that has been idle for
// long is not handed out, since servers close those at any moment.
class ConnectionPool : public QObject
{
    Q_OBJECT

public:
    static constexpr int idlePerHost = 4;
    static constexpr qint64 idleLifetimeMs = 30'000;

    explicit ConnectionPool(QObject *parent = nullptr);
    ~ConnectionPool() override;

    // An idle, encrypted connection to the address's host and port, now owned
    // by the caller; nullptr when there is none.
    QSslSocket *take(const QUrl &url);
    // Takes back a connection whose exchange ended with a complete answer
    // and that may carry another request.
    void give(const QUrl &url, QSslSocket *socket);
    // Closes every idle connection.
    void clear();
    int idleCount() const;

private:
    struct Idle
    {
        QPointer<QSslSocket> socket;
        QElapsedTimer since;
    };

    static QString keyOf(const QUrl &url);
    void drop(QSslSocket *socket);

    QHash<QString, QList<Idle>> m_idle;
};

} // namespace korvel
