/*
 * Tests the account requests that API sends against FakeService, using the helpers of
 * ServiceTestCase such as await, failureOf, errorMessage and as. init resets the service before
 * each test and routes GET /user to a signed-in account, which is the preflight read each
 * state-changing POST depends on. changes() leaves the GET requests out, so the tests can count
 * exactly the POSTs that would change something. Further tests cover the form fields of each
 * operation, how failures come through without the password, the region toggle that may need a
 * second POST, and logout asking the primary and then the secondary host once each before clearing
 * cookies.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "service/API.h"

#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

using Fields = QMap<QString, QString>;
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(QJsonValue)

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString api = QString::fromLatin1(FakeService::apiHost);
// Contains a space and a plus sign, so the form encoding must escape them, and the tests can
// search error texts for it.
const QString secret = QStringLiteral("s3cret pass+word");

FakeReply account()
{
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", "ann"}}}});
}

FakeReply ok()
{
    return FakeReply::json(QJsonObject{{"status", "ok"}});
}

// The region flag after a toggle, or no "info" at all for an undefined value.
FakeReply region(const QJsonValue &info)
{
    QJsonObject object{{"status", "ok"}};
    if (!info.isUndefined())
        object.insert("info", info);
    return FakeReply::json(object);
}

// A cookie export in JSON form, given to restoreCookies so that logout has a session cookie to
// send.
QByteArray sessionCookieExport()
{
    return "[{\"name\":\"korvel_sid\",\"value\":\"sid-1\",\"domain\":\"site.korvel.test\",\"path\":\"/\",\"secure\":true}]";
}
} // namespace

class AccountEndpointsTest : public ServiceTestCase
{
    Q_OBJECT

private:

    // Names other than the four matched here fall through to deleteAccount, and the "delete
    // account" row depends on that.
    QCoro::Task<void> run(const QString &operation)
    {
        if (operation == QLatin1String("sign in"))
            return m_api->login(QStringLiteral("ann@example.com"), secret, false);
        if (operation == QLatin1String("sign up"))
            return m_api->login(QStringLiteral("ann@example.com"), secret, true);
        if (operation == QLatin1String("reset"))
            return m_api->resetPassword(QStringLiteral("ann@example.com"));
        if (operation == QLatin1String("change password"))
            return m_api->changePassword(secret);
        return m_api->deleteAccount();
    }

    // The state-changing requests the service saw (the preflight reads left out).
    QList<RecordedRequest> changes() const
    {
        QList<RecordedRequest> list;
        for (const RecordedRequest &request : m_fake->requests()) {
            if (request.method != "GET")
                list.append(request);
        }
        return list;
    }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
    }

    void init()
    {
        resetService(61s);
        // With this route the preflight read succeeds by default; tests that need it to fail route
        // it again.
        m_fake->route(site, "GET", QStringLiteral("/user"), account());
    }

    // Releases stalled replies so that a request held by one test cannot finish during the next
    // one.
    void cleanup() { m_fake->releaseStalled(); }

    void formFields_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Fields>("fields");
        const QString mail = QStringLiteral("ann@example.com");
        QTest::newRow("sign in") << "sign in" << "/login"
                                 << Fields{{"username", mail}, {"password", secret}, {"not_reg", "1"}};
        QTest::newRow("sign up") << "sign up" << "/login" << Fields{{"username", mail}, {"password", secret}};
        QTest::newRow("reset") << "reset" << "/reset" << Fields{{"username", mail}};
        QTest::newRow("change password") << "change password" << "/user" << Fields{{"new", secret}};
        QTest::newRow("delete account") << "delete account" << "/user" << Fields{{"delete", "1"}};
    }
    // Each operation is one POST after one preflight read, with exactly its fields.
    void formFields()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(Fields, fields);
        m_fake->route(site, "POST", path, ok());
        await(run(operation));
        QCOMPARE(changes().size(), 1);
        QCOMPARE(changes().first().method, QByteArray("POST"));
        QCOMPARE(changes().first().path, path);
        QCOMPARE(changes().first().form(), fields);
        // When the operation posts to /user, that POST also appears among the /user requests and
        // is subtracted, leaving exactly one preflight read.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/user")).size() - (path == QLatin1String("/user") ? 1 : 0), 1);
    }

    // The service's refusals and a failed preflight come through as they are,
    // and no error text carries the password.
    void failures()
    {
        m_fake->route(site, "POST", QStringLiteral("/login"), FakeReply::json(QJsonObject{{"status", "password_error"}}));
        std::exception_ptr failure = failureOf(m_api->login(QStringLiteral("ann"), secret, false));
        QVERIFY(as<KorvelError>(failure));
        // The password_error status comes through as that error type with a fixed message.
        QCOMPARE(errorMessage(failure), QStringLiteral("密码错误"));

        m_fake->route(site, "POST", QStringLiteral("/user"), FakeReply::json(QJsonObject{{"status", "no_login"}}));
        failure = failureOf(m_api->changePassword(secret));
        QCOMPARE(as<APIRejection>(failure)->code(), QStringLiteral("no_login"));

        // Clears the log, so that changes() afterwards shows only what this login sent.
        m_fake->clearLog();
        m_fake->route(site, "GET", QStringLiteral("/user"), FakeReply::withStatus(404));
        failure = failureOf(m_api->login(QStringLiteral("ann"), secret, true));
        QVERIFY(as<MutationPreflightFailure>(failure));
        QVERIFY(!errorMessage(failure).contains(secret));
        // A failed preflight means the POST is never sent.
        QVERIFY(changes().isEmpty());

        m_fake->route(site, "GET", QStringLiteral("/user"), account());
        // The POST reaches the service but the connection is then dropped; the call fails without
        // a retry, so the form goes out only once.
        m_fake->route(site, "POST", QStringLiteral("/login"), FakeReply::drop());
        failure = failureOf(m_api->login(QStringLiteral("ann"), secret, false));
        QVERIFY(failure);
        QVERIFY(!as<MutationPreflightFailure>(failure));
        QVERIFY(!errorMessage(failure).contains(secret));
        QCOMPARE(changes().size(), 1); // sent once, never repeated
    }

    // Each POST with oss_us=1 toggles the region, and the reply's info reports the new flag as a
    // bool or as 1 or 0. A first reply that is already the wanted value ends the call after one
    // POST, a reply that is the other value leads to a second toggle, and any other first reply is
    // an error. A second reply that is not the wanted value is an error as well.
    void regionToggle_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<QJsonValue>("first");
        QTest::addColumn<QJsonValue>("second"); // undefined: no "info"
        QTest::addColumn<int>("toggles");
        QTest::addColumn<QString>("error"); // empty: success
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("already there") << true << QJsonValue(true) << none << 1 << "";
        QTest::newRow("numeric flag") << true << QJsonValue(1) << none << 1 << "";
        QTest::newRow("second toggle") << true << QJsonValue(false) << QJsonValue(true) << 2 << "";
        QTest::newRow("second toggle, numbers") << false << QJsonValue(1) << QJsonValue(0) << 2 << "";
        QTest::newRow("first is text") << true << QJsonValue("true") << none << 1 << "服务器区域响应无效";
        QTest::newRow("first missing") << false << none << none << 1 << "服务器区域响应无效";
        QTest::newRow("first is 2") << false << QJsonValue(2) << none << 1 << "服务器区域响应无效";
        QTest::newRow("still the other") << true << QJsonValue(false) << QJsonValue(false) << 2 << "服务器区域没有切换成功";
        QTest::newRow("second missing") << true << QJsonValue(false) << none << 2 << "服务器区域没有切换成功";
        QTest::newRow("second is text") << false << QJsonValue(true) << QJsonValue("false") << 2 << "服务器区域没有切换成功";
    }
    void regionToggle()
    {
        QFETCH(bool, wanted);
        QFETCH(QJsonValue, first);
        QFETCH(QJsonValue, second);
        QFETCH(int, toggles);
        QFETCH(QString, error);
        m_fake->routeOnce(site, "POST", QStringLiteral("/user"), region(first));
        m_fake->routeOnce(site, "POST", QStringLiteral("/user"), region(second));
        // A third POST would succeed, so a call that kept toggling would report success and fail
        // the toggles count.
        m_fake->route(site, "POST", QStringLiteral("/user"), region(QJsonValue(wanted))); // a third would succeed
        const std::exception_ptr failure = failureOf(m_api->setRegion(wanted));
        if (error.isEmpty())
            QVERIFY(!failure);
        else
            QCOMPARE(errorMessage(failure), error);
        QCOMPARE(changes().size(), toggles);
        for (const RecordedRequest &request : changes())
            QCOMPARE(request.form(), (Fields{{"oss_us", "1"}}));
    }

    // Primary, then secondary, each once, with the session cookie and our
    // Referer but without our User-Agent; the answers are not read.
    void logoutOrder()
    {
        m_api->restoreCookies(sessionCookieExport());
        // The primary answers with HTTP 500 and the secondary with no_login, yet logout still
        // completes and clears the cookies.
        m_fake->route(site, "GET", QStringLiteral("/logout"), FakeReply::withStatus(500));
        m_fake->route(api, "GET", QStringLiteral("/logout"), FakeReply::json(QJsonObject{{"status", "no_login"}}));
        await(m_api->logout());
        const QList<RecordedRequest> requests = m_fake->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].host + requests[0].path, QStringLiteral("site.korvel.test/logout"));
        QCOMPARE(requests[1].host + requests[1].path, QStringLiteral("api.korvel.test/logout"));
        for (const RecordedRequest &request : requests) {
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.header("Cookie"), QByteArray("korvel_sid=sid-1"));
            QCOMPARE(request.header("Referer"), QByteArray("https://site.korvel.test/"));
            // The user agent may be sent, but it must not contain the app's own user agent text.
            QVERIFY(!request.header("User-Agent").contains("KorvelDesktop"));
            QVERIFY(request.query.isEmpty());
        }
        QVERIFY(m_api->cookies().cookies().isEmpty());
    }

    // A host that reads the sign-out and drops the connection is not asked
    // again: the other host comes next, and each sees the request once.
    void logoutAsksEachHostOnce()
    {
        m_api->restoreCookies(sessionCookieExport());
        m_fake->route(site, "GET", QStringLiteral("/logout"), FakeReply::drop());
        m_fake->route(api, "GET", QStringLiteral("/logout"), FakeReply::drop());
        await(m_api->logout());
        const QList<RecordedRequest> requests = m_fake->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].host, site);
        QCOMPARE(requests[1].host, api);
        // One connection to each host shows that the dropped request was not retried on a new
        // connection.
        QCOMPARE(m_fake->tunnelsTo(site), 1);
        QCOMPARE(m_fake->tunnelsTo(api), 1);
        QVERIFY(m_api->cookies().cookies().isEmpty());
    }

    void logoutWithBothEndpointsDown()
    {
        m_api->restoreCookies(sessionCookieExport());
        // The secondary host is remembered as preferred before logout, and logout sets the
        // preference back to the primary.
        m_api->rememberEndpoint(API::secondary());
        // The primary refuses connections and the secondary never answers, yet logout must still
        // return and clear the cookies.
        m_fake->refuseConnections(site);
        m_fake->route(api, "GET", QStringLiteral("/logout"), FakeReply::stall());
        await(m_api->logout());
        QCOMPARE(m_fake->tunnelsTo(site), 1);
        QCOMPARE(m_fake->requestsTo(api, QStringLiteral("/logout")).size(), 1);
        QVERIFY(m_api->cookies().cookies().isEmpty());
        // After logout the cookie export is an empty JSON array.
        QCOMPARE(m_api->exportCookies(), QByteArray("[]"));
        QCOMPARE(m_api->preferredEndpoint(), API::primary());
    }
};

QTEST_GUILESS_MAIN(AccountEndpointsTest)
#include "tst_accountendpoints.moc"
