#pragma once

#include "foundation/Clock.h"

#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <optional>

class QSslSocket;

namespace korvel::test {

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the fake service read it.
struct RecordedRequest
{
    QString host;       // the host the client asked for (from CONNECT), lower case
    QByteArray method;
    QString path;       // decoded, with its leading "/"
    QString query;      // as sent (percent-encoded), without "?"
    FakeHeaders headers;
    QByteArray body;
    int connection = 0; // serial number of the TLS connection it came on

    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Decoded form fields: of the query for GET and DELETE, of the body otherwise.
    QMap<QString, QString> form() const;
};

// What the fake does with one request.
struct FakeReply
{
    enum class Action {
        respond, // send the answer
        stall,   // read the request and never answer (the connection stays open)
        drop,    // read the request, then close the connection without answering
        raw,     // write `body` as it is (no status line or headers of ours), then close
    };
    enum class Framing { contentLength, chunked, closeDelimited };

    int status = 200;
    FakeHeaders headers;
    QByteArray body;
    Action action = Action::respond;
    Framing framing = Framing::contentLength;

    static FakeReply json(const QJsonObject &object, int status = 200);
    // Any bytes labelled as JSON: malformed documents, arrays, bare values.
    static FakeReply rawJson(const QByteArray &text, int status = 200);
    static FakeReply text(const QByteArray &body, int status = 200);
    static FakeReply withStatus(int status);
    static FakeReply redirect(int status, const QByteArray &location);
    static FakeReply stall();
    static FakeReply drop();
    // Bytes written verbatim, for answers that are not well-formed HTTP.
    static FakeReply raw(const QByteArray &bytes);

    FakeReply &header(const QByteArray &name, const QByteArray &value);
    // Adds a Set-Cookie header with this exact value ("name=value; Path=/; Max-Age=0", …).
    FakeReply &setCookie(const QByteArray &value);
    FakeReply &framed(Framing framing);
};

// An HTTPS service on loopback, driven by the test's own event loop.
//
// Wiring: the fake is an HTTP CONNECT proxy on 127.0.0.1. install() makes it
// the application proxy and trusts the test certificate authority, so clients
// keep their production rules unchanged (https://site.korvel.test/…, port 443
// implied, certificate verification on) while every byte goes to the fake. It
// then plays the TLS server for whichever host the client asked for, with a
// certificate for "*.korvel.test".
//
// Scripting, per route (host, method, path):
//   fake.route(FakeService::siteHost, "GET", "/user", FakeReply::json({...}));   // every time
//   fake.routeOnce(FakeService::siteHost, "POST", "/task", FakeReply::drop());   // next request only
// One-time replies are used first, in the order queued, then the standing
// route. An empty method matches every method. A handler set with
// setHandler() is asked before the routes and may decline with std::nullopt.
// Requests nobody scripted get 404 with a JSON body {"status":"not_found"}.
// Per host: refuseConnections() (the CONNECT is refused, as an unreachable
// host) and useUntrustedCertificate() (the TLS handshake presents a
// certificate of an authority nobody trusts).
//
// Every request is logged (requests(), requestsTo()); requestReceived() fires
// as each one is read, before the answer goes out.
class FakeService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *siteHost = "site.korvel.test";
    static constexpr const char *apiHost = "api.korvel.test";
    static constexpr const char *storageHost = "storage.korvel.test";
    static constexpr const char *otherStorageHost = "files.korvel.test";
    static constexpr const char *updateHost1 = "update1.korvel.test";
    static constexpr const char *updateHost2 = "update2.korvel.test";

    // Listens on 127.0.0.1 (any free port when `port` is 0).
    explicit FakeService(QObject *parent = nullptr, quint16 port = 0,
                         const TestCertificates &certificates = TestCertificates::instance());
    ~FakeService() override;

    // Points the process's service addresses at the fake hosts (the
    // KORVEL_* environment variables). Call before anything reads them.
    static void configureEnvironment();
    // Makes this fake the application proxy and trusts the test authority.
    void install();

    quint16 port() const;

    void route(const QString &host, const QByteArray &method, const QString &path, const FakeReply &reply);
    void routeOnce(const QString &host, const QByteArray &method, const QString &path, const FakeReply &reply);
    void setHandler(std::function<std::optional<FakeReply>(const RecordedRequest &)> handler);
    void refuseConnections(const QString &host, bool refuse = true);
    void useUntrustedCertificate(const QString &host, bool untrusted = true);
    // Forgets every route, handler, host setting and logged request.
    void reset();

    const QList<RecordedRequest> &requests() const { return m_requests; }
    QList<RecordedRequest> requestsTo(const QString &host, const QString &path = {}) const;
    // CONNECT tunnels asked for, per host (refused ones included).
    int tunnelsTo(const QString &host) const { return m_tunnels.value(host.toLower()); }
    void clearLog();
    // Closes every connection held by a stalled request.
    void releaseStalled();
    // While set, every request the fake leaves unanswered moves `clock` on by
    // `by` as soon as the event loop is back, so the client's time-out fires
    // without any real waiting. reset() clears it.
    void advanceClockOnStall(ManualClock *clock, std::chrono::milliseconds by);

Q_SIGNALS:
    void requestReceived(const korvel::test::RecordedRequest &request);

private:
    class Connection;
    friend class Connection;
    class Server;

    void accept(qintptr descriptor);
    FakeReply replyFor(const RecordedRequest &request);
    void record(const RecordedRequest &request);

    const TestCertificates &m_certificates;
    Server *m_server;
    QHash<QString, FakeReply> m_routes;
    QHash<QString, std::deque<FakeReply>> m_once;
    std::function<std::optional<FakeReply>(const RecordedRequest &)> m_handler;
    QSet<QString> m_refused;
    QSet<QString> m_untrusted;
    QList<RecordedRequest> m_requests;
    QHash<QString, int> m_tunnels;
    QList<QPointer<QSslSocket>> m_stalled;
    ManualClock *m_stallClock = nullptr;
    std::chrono::milliseconds m_stallAdvance{0};
    int m_connections = 0;
};

} // namespace korvel::test
