#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace korvel::test {

// A plain-HTTP file server on loopback for download tests, driven by the
// test's own event loop. Each path answers as scripted; anything else is 404.
class MirrorServer : public QObject
{
    Q_OBJECT

public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        bool contentLength = true; // else the body ends when the connection closes
        qint64 stallAfter = -1;    // send this many body bytes, then nothing more
    };

    MirrorServer();

    // "http://127.0.0.1:<port>"
    QString origin() const;
    void setRoute(const QString &path, const Route &route);
    int hits(const QString &path) const { return m_hits.value(path); }

Q_SIGNALS:
    void requested(const QString &path);

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_hits;
};

} // namespace korvel::test
