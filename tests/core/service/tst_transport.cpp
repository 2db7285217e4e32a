/*
 * Tests the client's HTTP transport against an in-process fake HTTPS service. The fake serves
 * scripted replies per host and path, and records every request and opened tunnel. Each slot runs
 * after `init`, which resets the fake and sets the injected clock to the current UTC time, so each
 * test starts with no routes, no recorded requests and real-epoch timestamps. The slots drive
 * `m_api` through the `send`/`sendFailure` helpers or `storageTransfer`. They then check the
 * recorded requests, the thrown error types and codes, and the cookie store's exported JSON.
 * Data-driven slots pair with a `_data` slot whose rows `QFETCH` reads by column name.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"
#include "service/API.h"
#include "service/NetworkFailures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Registers `FakeReply` with Qt's metatype system, which `QTest::addColumn<FakeReply>` needs
// before `answers_data` can put replies in table rows.
Q_DECLARE_METATYPE(korvel::test::FakeReply)

using namespace korvel;
using namespace korvel::test;

namespace {
// The default endpoint of both helpers. Its root is also the Referer every API request must carry,
// whichever endpoint is used.
const QUrl site(QStringLiteral("https://site.korvel.test"));
// A second trusted API endpoint, used to check that cookies and headers are handled per host.
const QUrl apiHost(QStringLiteral("https://api.korvel.test"));
// Bare host names, matching the names the fake routes by and records in `RecordedRequest::host`.
const QString siteName = QString::fromLatin1(FakeService::siteHost);
const QString apiName = QString::fromLatin1(FakeService::apiHost);
const QString storageName = QString::fromLatin1(FakeService::storageHost);
// A second storage host, used only as a redirect target in `storageRedirects`.
const QString filesName = QString::fromLatin1(FakeService::otherStorageHost);

// The smallest valid answer, serving both as a scripted reply body and as the value the decoded
// answer must equal.
QJsonObject okObject()
{
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}};
}
} // namespace

// Data-driven and single-case tests of the transport: request encoding, answer decoding, failure
// classification, cookies and storage transfers.
class TransportTest : public ServiceTestCase
{
    Q_OBJECT

private:

    // Waits for the send to finish and returns the decoded object. A failure leaves `await` as an
    // exception, as `oneShotReadsOnlyWellFormedAnswers` relies on. The path is given without a
    // leading slash; the fake sees it as "/" plus the path.
    QJsonObject send(const QString &path, const QString &method, const FormFields &fields = {},
                     API::Delivery delivery = API::Delivery::once, const QUrl &endpoint = site)
    {
        return await(m_api->send(path, endpoint, method, fields, delivery));
    }
    // Same call as `send` but captures the outcome as an `exception_ptr`. A null pointer means the
    // send succeeded, which `answers` checks for its "object" rows.
    std::exception_ptr sendFailure(const QString &path, const QString &method,
                                   API::Delivery delivery = API::Delivery::once, const QUrl &endpoint = site)
    {
        return failureOf(m_api->send(path, endpoint, method, {}, delivery));
    }
    // Returns one entry per recorded request, in the order recorded. A request with no Cookie
    // header yields an empty string, so positions line up with requests, as
    // `cookiesExpireWithTheClock` expects.
    QStringList cookieHeaders()
    {
        QStringList headers;
        for (const RecordedRequest &request : m_fake->requests())
            headers.append(QString::fromUtf8(request.header("Cookie")));
        return headers;
    }

private Q_SLOTS:
    // Starts the fake service once for every slot; per-test state is reset in `init`.
    void initTestCase()
    {
        startFakeService();
    }

    // Runs before each slot. Tests that count requests or export cookies rely on this starting
    // from nothing.
    void init()
    {
        resetService();
        // Cookie expiry is judged by this clock, so it must hold a real timestamp before any
        // Max-Age or expires value is compared.
        m_clock.setNow(Timestamp::fromDateTime(QDateTime::currentDateTimeUtc()));
    }

    // Rows show the encoding rules: names sorted by byte value, so "B" (0x42) precedes "a b"
    // (0x61…) and "b"; space as %20 rather than +; UTF-8 percent-encoded, so é becomes %C3%A9.
    // Only ~ - . _ and alphanumerics stay literal, while + / = & are escaped. No fields give an
    // empty array.
    void formEncoding_data()
    {
        QTest::addColumn<FormFields>("fields");
        QTest::addColumn<QByteArray>("form");
        QTest::newRow("none") << FormFields{} << QByteArray();
        QTest::newRow("utf-8 and space")
            << FormFields{{"b", "x y"}, {"a", QStringLiteral("é")}} << QByteArray("a=%C3%A9&b=x%20y");
        QTest::newRow("unreserved kept, plus encoded")
            << FormFields{{"k", "a~b-c.d_e+f/g=h&i"}} << QByteArray("k=a~b-c.d_e%2Bf%2Fg%3Dh%26i");
        QTest::newRow("names encoded and sorted by byte")
            << FormFields{{"b", "1"}, {"B", "2"}, {"a b", "3"}} << QByteArray("B=2&a%20b=3&b=1");
    }
    void formEncoding()
    {
        QFETCH(FormFields, fields);
        QFETCH(QByteArray, form);
        // Checks the static encoder directly, without a request; the same bytes must appear as
        // query or body in `requestShape`.
        QCOMPARE(API::form(fields), form);
    }

    // "trusted" needs https in lower case, exactly the site or API host, the default port (an
    // explicit 443 counts), and no user info. "safeRemote" accepts any host and port but still
    // demands lower-case https, a host and no user info. A host that merely ends like a trusted
    // one is only safeRemote.
    void addressRules_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("safeRemote");
        QTest::newRow("site") << "https://site.korvel.test" << true << true;
        QTest::newRow("api with port 443") << "https://api.korvel.test:443/x" << true << true;
        QTest::newRow("port 8443") << "https://site.korvel.test:8443" << false << true;
        QTest::newRow("http") << "http://site.korvel.test" << false << false;
        QTest::newRow("upper-case scheme") << "HTTPS://site.korvel.test" << false << false;
        QTest::newRow("mixed-case scheme") << "Https://site.korvel.test/x" << false << false;
        QTest::newRow("user") << "https://me@site.korvel.test" << false << false;
        QTest::newRow("user and password") << "https://me:pw@site.korvel.test" << false << false;
        QTest::newRow("other host") << "https://storage.korvel.test/a.png?sig=1" << false << true;
        QTest::newRow("suffix of a trusted host") << "https://evil-site.korvel.test" << false << true;
        QTest::newRow("ftp") << "ftp://site.korvel.test/a" << false << false;
        QTest::newRow("relative") << "/a.png" << false << false;
        QTest::newRow("no host") << "https:///a.png" << false << false;
    }
    void addressRules()
    {
        QFETCH(QString, address);
        QFETCH(bool, trusted);
        QFETCH(bool, safeRemote);
        QCOMPARE(API::trusted(address), trusted);
        // QUrl lower-cases the scheme, so only text can show an upper-case one.
        if (address.section(':', 0, 0) == address.section(':', 0, 0).toLower())
            QCOMPARE(API::trusted(QUrl(address)), trusted);
        // `passed` stays true unless `safeRemoteURL` throws a `KorvelError`. Any rejection must
        // carry that exact message; other exception types escape and fail the test.
        bool passed = true;
        try {
            API::safeRemoteURL(address);
        } catch (const KorvelError &error) {
            passed = false;
            QCOMPARE(error.message(), QStringLiteral("服务器返回了无效的 HTTPS 文件地址"));
        }
        QCOMPARE(passed, safeRemote);
    }

    // GET and DELETE carry fields in the query with no Content-Type. Any other method string
    // carries them as a form body, including the lower-case "get", since the method is matched
    // case-sensitively. Delivery never changes the shape, and an empty POST still gets the form
    // Content-Type.
    void requestShape_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<FormFields>("fields");
        QTest::addColumn<bool>("replaySafe");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("formType");
        const FormFields two{{"b", "x y"}, {"a", QStringLiteral("é")}};
        QTest::newRow("GET, fields in the query") << "GET" << two << true << "a=%C3%A9&b=x%20y" << QByteArray() << false;
        QTest::newRow("GET once") << "GET" << two << false << "a=%C3%A9&b=x%20y" << QByteArray() << false;
        QTest::newRow("GET without fields") << "GET" << FormFields{} << true << "" << QByteArray() << false;
        QTest::newRow("DELETE, fields in the query") << "DELETE" << two << false << "a=%C3%A9&b=x%20y" << QByteArray() << false;
        QTest::newRow("POST, fields in the body") << "POST" << two << false << "" << QByteArray("a=%C3%A9&b=x%20y") << true;
        QTest::newRow("POST without fields") << "POST" << FormFields{} << false << "" << QByteArray() << true;
        QTest::newRow("PUT replay-safe") << "PUT" << two << true << "" << QByteArray("a=%C3%A9&b=x%20y") << true;
        QTest::newRow("lower-case get is not GET") << "get" << two << false << "" << QByteArray("a=%C3%A9&b=x%20y") << true;
    }
    void requestShape()
    {
        QFETCH(QString, method);
        QFETCH(FormFields, fields);
        QFETCH(bool, replaySafe);
        QFETCH(QString, query);
        QFETCH(QByteArray, body);
        QFETCH(bool, formType);
        // An empty method in `route` answers whatever method arrives, so one route serves every
        // row.
        m_fake->route(apiName, {}, QStringLiteral("/api/sign_upload"), FakeReply::json(okObject()));

        const QJsonObject answer = send(QStringLiteral("api/sign_upload"), method, fields,
                                        replaySafe ? API::Delivery::replaySafe : API::Delivery::once, apiHost);
        QCOMPARE(answer, okObject());

        // Exactly one request even for replaySafe rows: a successful send is not repeated.
        QCOMPARE(m_fake->requests().size(), 1);
        const RecordedRequest request = m_fake->requests().first();
        QCOMPARE(request.host, apiName);
        QCOMPARE(request.method, method.toUtf8());
        QCOMPARE(request.path, QStringLiteral("/api/sign_upload"));
        QCOMPARE(request.query, query);
        QCOMPARE(request.body, body);
        // Always the site address, whichever endpoint answers.
        QCOMPARE(request.header("Referer"), QByteArray("https://site.korvel.test/"));
        QCOMPARE(request.header("User-Agent"), QByteArray("KorvelDesktop/0.2"));
        // Nothing is stored after the reset, so the header must be absent rather than sent empty.
        QCOMPARE(request.hasHeader("Cookie"), false);
        QCOMPARE(request.header("Content-Type"),
                 formType ? QByteArray("application/x-www-form-urlencoded; charset=utf-8") : QByteArray());
        // For a fieldless POST the body is empty, so Content-Length must be "0".
        if (formType)
            QCOMPARE(request.header("Content-Length"), QByteArray::number(body.size()));
    }

    // Outcomes: "object" succeeds; "http N" is an `HTTPFailure` with status N; "format" is valid
    // JSON that is not an object; "decoding" is anything that fails to decode as a JSON object,
    // including a bare number. Any 2xx, such as 201, succeeds, but a 500 fails even with a valid
    // JSON body. Every framing must decode alike.
    void answers_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("outcome");
        const QByteArray object = "{\"status\":\"ok\",\"n\":1}";
        QTest::newRow("object") << FakeReply::rawJson(object) << "object";
        QTest::newRow("object, chunked") << FakeReply::rawJson(object).framed(FakeReply::Framing::chunked) << "object";
        QTest::newRow("object, up to the close")
            << FakeReply::rawJson(object).framed(FakeReply::Framing::closeDelimited) << "object";
        QTest::newRow("201 object") << FakeReply::rawJson(object, 201) << "object";
        QTest::newRow("array") << FakeReply::rawJson("[1,2]") << "format";
        QTest::newRow("text") << FakeReply::text("<html>busy</html>") << "decoding";
        QTest::newRow("empty") << FakeReply::text("") << "decoding";
        QTest::newRow("bare number") << FakeReply::rawJson("3") << "decoding";
        QTest::newRow("302 is not followed") << FakeReply::redirect(302, "https://site.korvel.test/other") << "http 302";
        QTest::newRow("500 with a JSON body") << FakeReply::rawJson(object, 500) << "http 500";
        QTest::newRow("404") << FakeReply::withStatus(404) << "http 404";
    }
    void answers()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, outcome);
        m_fake->route(siteName, {}, QStringLiteral("/user"), reply);
        m_fake->route(siteName, {}, QStringLiteral("/other"), FakeReply::json(okObject()));
        // Both delivery modes must classify each reply the same way.
        for (const API::Delivery delivery : {API::Delivery::once, API::Delivery::replaySafe}) {
            const std::exception_ptr failure = sendFailure(QStringLiteral("user"), QStringLiteral("GET"), delivery);
            if (outcome == QLatin1String("object")) {
                QVERIFY(!failure);
            } else if (outcome.startsWith(QLatin1String("http "))) {
                const auto http = as<HTTPFailure>(failure);
                QVERIFY(http);
                // `mid(5)` drops the "http " prefix, so "http 302" compares status 302.
                QCOMPARE(http->status(), outcome.mid(5).toInt());
                QCOMPARE(http->message(), QStringLiteral("服务器请求失败，请稍后核对任务状态"));
            } else if (outcome == QLatin1String("format")) {
                QCOMPARE(as<KorvelError>(failure)->message(), QStringLiteral("服务器响应格式无效"));
            } else {
                QVERIFY(as<DecodingError>(failure));
            }
        }
        // Proves the 302 in that row was surfaced as a failure, not followed to the Location
        // target.
        QCOMPARE(m_fake->requestsTo(siteName, QStringLiteral("/other")).size(), 0);
    }

    // One limit for answers kept in memory, whichever way the request went.
    void oversizedAnswersFailAlike()
    {
        // The padding alone is `maximumAnswerBytes`, and the JSON wrapper pushes the total past
        // the limit by a few bytes.
        const QByteArray big = "{\"status\":\"ok\",\"pad\":\"" + QByteArray(maximumAnswerBytes, 'x') + "\"}";
        // Covers a length known from the headers and one only discovered while reading chunks;
        // both must hit the same limit.
        for (const FakeReply::Framing framing : {FakeReply::Framing::contentLength, FakeReply::Framing::chunked}) {
            m_fake->route(siteName, {}, QStringLiteral("/user"), FakeReply::rawJson(big).framed(framing));
            for (const API::Delivery delivery : {API::Delivery::once, API::Delivery::replaySafe}) {
                const std::exception_ptr failure = sendFailure(QStringLiteral("user"), QStringLiteral("GET"), delivery);
                QVERIFY2(as<TransportError>(failure), qPrintable(errorMessage(failure)));
                QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::badServerResponse);
            }
            // Storage answers kept in memory (not streamed to a file) too.
            m_fake->route(storageName, "GET", QStringLiteral("/big"), FakeReply::rawJson(big).framed(framing));
            // No `downloadFile` is set, so the body would be held in memory and the limit applies.
            StorageTransfer transfer;
            transfer.url = QUrl(QStringLiteral("https://storage.korvel.test/big"));
            const std::exception_ptr failure = failureOf(m_api->storageTransfer(transfer));
            QVERIFY2(as<TransportError>(failure), qPrintable(errorMessage(failure)));
            QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::badServerResponse);
        }
    }

    // The one-shot exchange reads HTTP itself: broken answers are errors, never data.
    void oneShotReadsOnlyWellFormedAnswers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("code"); // -1: the object {"a":1}
        // Codes are compared as ints so the table columns stay plain types.
        const int bad = int(TransportError::Code::badServerResponse);
        const int lost = int(TransportError::Code::networkConnectionLost);
        // Malformed framing or headers give `badServerResponse`; a stream that ends before its
        // declared or chunked body is complete gives `networkConnectionLost`. For example, "body
        // cut short" declares 70 bytes, but only 4 arrive before the close.
        QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << bad;
        QTest::newRow("status without digits") << QByteArray("HTTP/1.1 2x0 OK\r\n\r\n") << bad;
        QTest::newRow("header line without colon") << QByteArray("HTTP/1.1 200 OK\r\nbroken\r\n\r\n{}") << bad;
        QTest::newRow("conflicting lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n{\"a\":1}") << bad;
        QTest::newRow("bad chunk size") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << bad;
        QTest::newRow("body cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 70\r\n\r\n{\"a\"") << lost;
        QTest::newRow("chunks cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7\r\n{\"a\":1}\r\n") << lost;
        QTest::newRow("headers cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << lost;
        // Without a length or chunking, the body runs to the connection close and is accepted.
        QTest::newRow("body up to the close") << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"a\":1}") << -1;
        // An interim 100 Continue must be skipped, and the final 200 read as the answer.
        QTest::newRow("after 100 Continue")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n{\"a\":1}") << -1;
    }
    void oneShotReadsOnlyWellFormedAnswers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, code);
        m_fake->route(siteName, "POST", QStringLiteral("/task"), FakeReply::raw(bytes));
        // The optional tells "no answer" apart from an answer equal to an empty object.
        std::optional<QJsonObject> object;
        std::exception_ptr failure;
        try {
            object = send(QStringLiteral("task"), QStringLiteral("POST"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (code < 0) {
            QCOMPARE(object, QJsonObject({{"a", 1}}));
        } else {
            QCOMPARE(int(as<TransportError>(failure)->code()), code);
        }
        // One request in every row: a failed one-shot POST is not sent again.
        QCOMPARE(m_fake->requests().size(), 1);
    }

    // Each endpoint fails `API::trusted`: wrong port, wrong scheme, user info, or a host outside
    // the API pair.
    void untrustedEndpointsSendNothing_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("port 8443") << "https://site.korvel.test:8443";
        QTest::newRow("http") << "http://site.korvel.test";
        QTest::newRow("user") << "https://me@site.korvel.test";
        QTest::newRow("third host") << "https://storage.korvel.test";
    }
    void untrustedEndpointsSendNothing()
    {
        QFETCH(QString, endpoint);
        const std::exception_ptr failure =
            sendFailure(QStringLiteral("user"), QStringLiteral("GET"), API::Delivery::once, QUrl(endpoint));
        QCOMPARE(as<KorvelError>(failure)->message(), QStringLiteral("无效的 HTTPS API 地址"));
        // The endpoint is rejected before any tunnel to its host is opened, so no bytes leave the
        // client.
        QCOMPARE(m_fake->tunnelsTo(QUrl(endpoint).host()), 0);
        QVERIFY(m_fake->requests().isEmpty());
    }

    // A state-changing request whose connection drops after the server read it
    // must not reach the server a second time.
    void dropAfterReadIsNotRepeated()
    {
        // `drop` closes the connection after the request is read, the case where the server may
        // have acted on it.
        m_fake->route(siteName, "POST", QStringLiteral("/task"), FakeReply::drop());
        const std::exception_ptr failure =
            failureOf(m_api->send(QStringLiteral("task"), site, QStringLiteral("POST"), {{"conf", "{}"}}));
        QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::networkConnectionLost);
        // A lost connection counts as an availability failure, as unreachable hosts do below.
        QVERIFY(API::availabilityFailure(failure));
        QCOMPARE(m_fake->requestsTo(siteName, QStringLiteral("/task")).size(), 1);
        // One tunnel too: the client did not reconnect to try again.
        QCOMPARE(m_fake->tunnelsTo(siteName), 1);
    }

    void stalledAnswerTimesOut()
    {
        // When a reply stalls, the fake advances the injected clock by 61 s, so the timeout fires
        // without real waiting.
        m_fake->advanceClockOnStall(&m_clock, std::chrono::seconds(61));
        m_fake->route(siteName, {}, QStringLiteral("/task"), FakeReply::stall());
        for (const API::Delivery delivery : {API::Delivery::once, API::Delivery::replaySafe}) {
            const std::exception_ptr failure = sendFailure(QStringLiteral("task"), QStringLiteral("POST"), delivery);
            QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::timedOut);
            QCOMPARE(as<TransportError>(failure)->message(), QStringLiteral("连接服务器超时"));
        }
        // Two requests for two delivery modes: a timeout is not retried even when replay-safe.
        QCOMPARE(m_fake->requestsTo(siteName, QStringLiteral("/task")).size(), 2);
        // Lets the fake free the held connections so they do not carry into the next test.
        m_fake->releaseStalled();
    }

    void unreachableAndUntrustedHosts_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("code");
        // A certificate the client rejects and a refused connection map to different codes, yet
        // both are availability failures.
        QTest::newRow("untrusted certificate") << false << int(TransportError::Code::secureConnectionFailed);
        QTest::newRow("connection refused") << true << int(TransportError::Code::cannotConnectToHost);
    }
    void unreachableAndUntrustedHosts()
    {
        QFETCH(bool, refuse);
        QFETCH(int, code);
        if (refuse)
            m_fake->refuseConnections(siteName);
        else
            m_fake->useUntrustedCertificate(siteName);
        m_fake->route(siteName, {}, QStringLiteral("/user"), FakeReply::json(okObject()));
        for (const API::Delivery delivery : {API::Delivery::once, API::Delivery::replaySafe}) {
            const std::exception_ptr failure = sendFailure(QStringLiteral("user"), QStringLiteral("GET"), delivery);
            QVERIFY(as<TransportError>(failure));
            QCOMPARE(int(as<TransportError>(failure)->code()), code);
            QVERIFY(API::availabilityFailure(failure));
        }
        // Neither failure lets a request reach the fake's handler.
        QVERIFY(m_fake->requests().isEmpty());
    }

    void cookiesOfAnswers()
    {
        // A Set-Cookie on an error answer is still taken.
        m_fake->routeOnce(apiName, {}, QStringLiteral("/login"),
                          FakeReply::withStatus(401)
                              .setCookie("korvel_sid=s1; Path=/; HttpOnly")
                              .setCookie("pref=a; Path=/")
                              .setCookie("wide=w; Domain=korvel.test; Path=/")
                              .setCookie("third=t; Domain=storage.korvel.test; Path=/"));
        m_fake->route(siteName, {}, QStringLiteral("/user"), FakeReply::json(okObject()));
        m_fake->route(apiName, {}, QStringLiteral("/user"), FakeReply::json(okObject()));
        // The login answers 401, so the send fails, yet its cookies are still stored.
        QVERIFY(as<HTTPFailure>(failureOf(m_api->send(QStringLiteral("login"), apiHost, QStringLiteral("POST"), {}))));

        send(QStringLiteral("user"), QStringLiteral("GET"), {}, API::Delivery::replaySafe, site);
        send(QStringLiteral("user"), QStringLiteral("GET"), {}, API::Delivery::once, apiHost);
        // The session cookie goes to both hosts, the other cookie only to the host that set it.
        QCOMPARE(cookieHeaders().mid(1), (QStringList{"korvel_sid=s1", "korvel_sid=s1; pref=a"}));
        // Every stored cookie is marked secure and held under a bare domain with no leading dot.
        for (const QNetworkCookie &cookie : m_api->cookies().cookies()) {
            QVERIFY(cookie.isSecure());
            QVERIFY(!cookie.domain().startsWith(u'.'));
        }

        // Max-Age=0 deletes the session cookie on both hosts and stores nothing.
        m_fake->routeOnce(siteName, {}, QStringLiteral("/logout"),
                          FakeReply::json(okObject()).setCookie("korvel_sid=; Path=/; Max-Age=0"));
        send(QStringLiteral("logout"), QStringLiteral("GET"), {}, API::Delivery::replaySafe, site);
        // Only "pref" remains: the session cookie was deleted and the two cookies with foreign
        // domains were never stored.
        const QJsonArray left = QJsonDocument::fromJson(m_api->exportCookies()).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.at(0).toObject().value("name").toString(), QStringLiteral("pref"));
    }

    void cookieNormalisation()
    {
        // No secure flag and a domain with a leading dot: stored secure, under the bare host.
        m_fake->routeOnce(siteName, {}, QStringLiteral("/a"),
                          FakeReply::json(okObject()).setCookie("theme=dark; Domain=.site.korvel.test; Path=/"));
        send(QStringLiteral("a"), QStringLiteral("GET"));
        const QJsonArray exported = QJsonDocument::fromJson(m_api->exportCookies()).array();
        QCOMPARE(exported.size(), 1);
        const QJsonObject record = exported.at(0).toObject();
        QCOMPARE(record.value("domain").toString(), siteName);
        QCOMPARE(record.value("secure").toBool(), true);
        QCOMPARE(record.value("path").toString(), QStringLiteral("/"));
        // Neither Max-Age nor Expires was given, so the cookie exports with no expiry.
        QVERIFY(!record.contains("expires"));
    }

    // With no absolute Path attribute, the path is the request path up to its last slash. For
    // example, "a/b/c" is requested as "/a/b/c" and gets "/a/b"; a top-level path gets "/". A
    // relative Path=x is ignored, while an explicit "/api/" is kept with its trailing slash.
    void cookieDefaultPath_data()
    {
        QTest::addColumn<QString>("requestPath");
        QTest::addColumn<QByteArray>("setCookie");
        QTest::addColumn<QString>("path");
        QTest::newRow("nested") << "api/login" << QByteArray("c=1") << "/api";
        QTest::newRow("deeper") << "a/b/c" << QByteArray("c=1") << "/a/b";
        QTest::newRow("top level") << "login" << QByteArray("c=1") << "/";
        QTest::newRow("relative path attribute") << "api/login" << QByteArray("c=1; Path=x") << "/api";
        QTest::newRow("explicit path") << "api/login" << QByteArray("c=1; Path=/api/") << "/api/";
    }
    void cookieDefaultPath()
    {
        QFETCH(QString, requestPath);
        QFETCH(QByteArray, setCookie);
        QFETCH(QString, path);
        // `routeOnce` scripts the single request this row makes.
        m_fake->routeOnce(siteName, {}, '/' + requestPath, FakeReply::json(okObject()).setCookie(setCookie));
        send(requestPath, QStringLiteral("GET"));
        const QJsonArray exported = QJsonDocument::fromJson(m_api->exportCookies()).array();
        QCOMPARE(exported.size(), 1);
        QCOMPARE(exported.at(0).toObject().value("path").toString(), path);
    }

    // A cookie that expires while stored stays in the store but is no longer sent.
    void cookiesExpireWithTheClock()
    {
        m_fake->routeOnce(siteName, {}, QStringLiteral("/login"),
                          FakeReply::json(okObject()).setCookie("korvel_sid=s; Path=/; Max-Age=60"));
        m_fake->route(siteName, {}, QStringLiteral("/user"), FakeReply::json(okObject()));
        send(QStringLiteral("login"), QStringLiteral("POST"));
        send(QStringLiteral("user"), QStringLiteral("GET"));
        m_clock.advance(std::chrono::seconds(61));
        send(QStringLiteral("user"), QStringLiteral("GET"));
        // Login carried none, the first /user carried the cookie, and the /user after expiry
        // carried none again.
        QCOMPARE(cookieHeaders(), (QStringList{"", "korvel_sid=s", ""}));
    }

    void cookieExportAndRestore()
    {
        // An empty store exports as an empty JSON array, not an empty string.
        QCOMPARE(m_api->exportCookies(), QByteArray("[]"));
        // One hour past the injected clock, so this cookie stays live for the whole test.
        const double future = m_clock.now().sinceReference + 3600;
        const QByteArray stored = QJsonDocument(QJsonArray{
            QJsonObject{{"name", "b"}, {"value", "2"}, {"domain", apiName}, {"path", "/"}, {"secure", false}},
            QJsonObject{{"name", "b"}, {"value", "1"}, {"domain", siteName}, {"path", "/"}, {"secure", true},
                        {"expires", future}},
            QJsonObject{{"name", "a"}, {"value", "x"}, {"domain", "storage.korvel.test"}, {"path", "/"}, {"secure", true}},
            QJsonObject{{"name", "korvel_sid"}, {"value", "s"}, {"domain", siteName}, {"path", "/"}, {"secure", true}},
        }).toJson(QJsonDocument::Compact);
        // Four records in: an insecure "b" on the API host, an expiring "b" on the site, "a" on
        // the storage host, and the session cookie on the site.
        m_api->restoreCookies(stored);

        const QJsonArray exported = QJsonDocument::fromJson(m_api->exportCookies()).array();
        QStringList order;
        for (const QJsonValue &value : exported) {
            const QJsonObject record = value.toObject();
            order.append(record.value("name").toString() + u'@' + record.value("domain").toString());
            QCOMPARE(record.value("secure").toBool(), true);
        }
        // The output is sorted by name, then by domain. The storage-host record is dropped, the
        // session cookie is duplicated onto the API host, and the insecure "b" comes back marked
        // secure.
        QCOMPARE(order, (QStringList{"b@api.korvel.test", "b@site.korvel.test", "korvel_sid@api.korvel.test",
                                     "korvel_sid@site.korvel.test"}));
        // Index 1 is "b" on the site, the only record given an expiry, which survives the round
        // trip exactly.
        QCOMPARE(exported.at(1).toObject().value("expires").toDouble(), future);
        QVERIFY(!exported.at(0).toObject().contains("expires"));

        // A record that has expired deletes the stored cookie of that name and path.
        m_api->restoreCookies(QJsonDocument(QJsonArray{QJsonObject{{"name", "b"}, {"value", ""}, {"domain", siteName},
                                                                   {"path", "/"}, {"secure", true},
                                                                   {"expires", m_clock.now().sinceReference - 1}}})
                                  .toJson(QJsonDocument::Compact));
        // Four records become three: only "b" on the site was removed.
        QCOMPARE(QJsonDocument::fromJson(m_api->exportCookies()).array().size(), 3);

        // Anything but an array of complete records fails and changes nothing.
        const QByteArray before = m_api->exportCookies();
        // Bad inputs: a bare object, non-JSON, a non-object element, a record without "secure",
        // and a valid record followed by a broken one. The last shows the whole input is checked
        // before any record is applied.
        for (const QByteArray &bad : {QByteArray("{}"), QByteArray("not json"), QByteArray("[1]"),
                                      QByteArray("[{\"name\":\"n\",\"value\":\"v\",\"domain\":\"site.korvel.test\",\"path\":\"/\"}]"),
                                      QByteArray("[{\"name\":\"n\",\"value\":\"v\",\"domain\":\"site.korvel.test\",\"path\":\"/\","
                                                 "\"secure\":true},{\"name\":1}]")}) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, m_api->restoreCookies(bad));
            QCOMPARE(m_api->exportCookies(), before);
        }

        // Clearing empties the store completely, back to the "[]" state.
        m_api->clearCookies();
        QCOMPARE(m_api->exportCookies(), QByteArray("[]"));
    }

    void restoredCookiesCannotInjectHeaders()
    {
        // The first value contains CR LF followed by a header line; the second record is ordinary.
        m_api->restoreCookies(QJsonDocument(QJsonArray{QJsonObject{{"name", "a"}, {"value", "1\r\nX-Evil: 1"},
                                                                   {"domain", siteName}, {"path", "/"}, {"secure", true}},
                                                       QJsonObject{{"name", "ok"}, {"value", "1"}, {"domain", siteName},
                                                                   {"path", "/"}, {"secure", true}}})
                                  .toJson(QJsonDocument::Compact));
        m_fake->route(siteName, {}, QStringLiteral("/user"), FakeReply::json(okObject()));
        send(QStringLiteral("user"), QStringLiteral("GET"));
        // Only the ordinary cookie is sent, so the CR LF value never reaches the request as text
        // or as an extra header.
        QCOMPARE(m_fake->requests().first().header("Cookie"), QByteArray("ok=1"));
        QVERIFY(!m_fake->requests().first().hasHeader("X-Evil"));
    }

    // Refused locations (plain http, user info) are not errors: the 302 is returned as the
    // response. An https location on any host, or a relative one resolved against the storage
    // host, is followed to a 200.
    void storageRedirects_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<int>("status");
        QTest::newRow("plain http is refused") << QByteArray("http://files.korvel.test/r.png") << 302;
        QTest::newRow("a user is refused") << QByteArray("https://me@files.korvel.test/r.png") << 302;
        QTest::newRow("another https host is followed") << QByteArray("https://files.korvel.test/r.png") << 200;
        QTest::newRow("a relative address is followed") << QByteArray("/moved.png") << 200;
    }
    void storageRedirects()
    {
        QFETCH(QByteArray, location);
        QFETCH(int, status);
        m_fake->route(storageName, "GET", QStringLiteral("/r.png"), FakeReply::redirect(302, location));
        m_fake->route(filesName, "GET", QStringLiteral("/r.png"), FakeReply::text("image"));
        m_fake->route(storageName, "GET", QStringLiteral("/moved.png"), FakeReply::text("image"));

        StorageTransfer transfer;
        transfer.url = QUrl(QStringLiteral("https://storage.korvel.test/r.png?sig=1"));
        // Credentials set on the first request, which must not travel to the redirect target.
        transfer.headers = {{"Cookie", "korvel_sid=secret"}, {"Authorization", "Bearer x"}};
        const HttpResponse response = await(m_api->storageTransfer(transfer));
        QCOMPARE(response.status, status);
        if (status == 200) {
            QCOMPARE(response.body, QByteArray("image"));
            const RecordedRequest followed = m_fake->requests().last();
            QVERIFY(!followed.hasHeader("Cookie"));
            QVERIFY(!followed.hasHeader("Authorization"));
        }
        // Two requests when followed (original plus target), one when refused.
        QCOMPARE(m_fake->requestsTo(filesName).size() + m_fake->requestsTo(storageName).size(), status == 200 ? 2 : 1);
    }

    void storageRedirectLoopEnds()
    {
        // The location points back at itself, so following never ends on its own.
        m_fake->route(storageName, "GET", QStringLiteral("/loop"), FakeReply::redirect(307, "/loop"));
        StorageTransfer transfer;
        transfer.url = QUrl(QStringLiteral("https://storage.korvel.test/loop"));
        const std::exception_ptr failure = failureOf(m_api->storageTransfer(transfer));
        QCOMPARE(as<TransportError>(failure)->code(), TransportError::Code::tooManyRedirects);
        // The first request plus one per followed redirect before the limit stops it with
        // `tooManyRedirects`.
        QCOMPARE(m_fake->requests().size(), API::maximumStorageRedirects + 1);
    }

    void storageDownloadAndUpload()
    {
        QTemporaryDir folder;
        const QString source = folder.filePath(QStringLiteral("in.png"));
        writeFile(source, QByteArray("png-bytes"));
        // Upload and download use separate routes and methods on the storage host; "/gone" answers
        // 404 with a body.
        m_fake->route(storageName, "PUT", QStringLiteral("/up"), FakeReply::withStatus(204));
        m_fake->route(storageName, "GET", QStringLiteral("/down"), FakeReply::text("result").framed(FakeReply::Framing::chunked));
        m_fake->route(storageName, "GET", QStringLiteral("/gone"), FakeReply::text("expired", 404));

        StorageTransfer upload;
        upload.url = QUrl(QStringLiteral("https://storage.korvel.test/up"));
        upload.method = "PUT";
        upload.bodyFile = source;
        upload.headers = {{"Content-Type", "image/png"}};
        QCOMPARE(await(m_api->storageTransfer(upload)).status, 204);
        // The PUT body is read from `bodyFile` on disk, not from memory.
        QCOMPARE(m_fake->requests().last().body, QByteArray("png-bytes"));
        // Storage requests carry no Referer, unlike API sends.
        QVERIFY(!m_fake->requests().last().hasHeader("Referer"));

        StorageTransfer download;
        download.url = QUrl(QStringLiteral("https://storage.korvel.test/down"));
        download.downloadFile = folder.filePath(QStringLiteral("out.png"));
        // The chunked body is written to `downloadFile`, and the response reports it was saved
        // there.
        QVERIFY(await(m_api->storageTransfer(download)).savedToFile);
        QCOMPARE(readFile(download.downloadFile), QByteArray("result"));

        download.url = QUrl(QStringLiteral("https://storage.korvel.test/gone"));
        download.downloadFile = folder.filePath(QStringLiteral("gone.png"));
        // A 404 comes back as a response with its status, not as a thrown failure.
        const HttpResponse gone = await(m_api->storageTransfer(download));
        QCOMPARE(gone.status, 404);
        // The error body is not written, so no file is left at the download path.
        QVERIFY(!QFile::exists(download.downloadFile));
    }
};

// Runs the test class under a non-GUI application, which still provides the event loop `await`
// needs.
QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
