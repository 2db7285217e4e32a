/*
 * Exercises API's failover between a primary and a secondary endpoint against a fake service that
 * answers for both hosts. The test clock inherited from ServiceTestCase drives time-outs and the
 * length of a preference. Reads made through safeRequest check which answers send a request to the
 * other endpoint, how an answering alternate becomes preferred for a window of uptime, and how
 * clearing cookies forgets it. Mutations made through request(..., false) are checked to pass a
 * GET /user preflight that picks the endpoint, and then to be sent once and never repeated.
 * checkServiceOutcome is called directly to sort status values into success, APIRejection and
 * other errors.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "service/API.h"

#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

// Registers FakeReply so it can be a QTest data column.
Q_DECLARE_METATYPE(korvel::test::FakeReply)

namespace {
// While primary is preferred, site is asked first and api is the alternate.
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString api = QString::fromLatin1(FakeService::apiHost);
const QString userPath = QStringLiteral("/user");

// A successful /user answer carrying a user name; the default "ann" is the name the preflight
// tests expect.
FakeReply account(const QString &name = QStringLiteral("ann"))
{
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", name}}}});
}
} // namespace

class FailoverTest : public ServiceTestCase
{
    Q_OBJECT

private:

    // A request left unanswered times out on the test's clock: the fake moves
    // it past the 60-second time-out as soon as the request is stalled.
    void shortTimeouts() { m_fake->advanceClockOnStall(&m_clock, 61s); }

    // A read of /user with page_size 1; the caller inspects which endpoint answered.
    EndpointAnswer safeUser()
    {
        return await(m_api->safeRequest(QStringLiteral("user"), QStringLiteral("GET"), {{"page_size", "1"}}));
    }
    // Fails primary over to a recognised answer of secondary.
    void preferSecondary()
    {
        // Primary answers 503 and secondary a valid account, which moves the preference to
        // secondary; the log is then cleared so callers count only their own requests.
        m_fake->routeOnce(site, "GET", userPath, FakeReply::withStatus(503));
        m_fake->routeOnce(api, "GET", userPath, account());
        QCOMPARE(safeUser().endpoint, API::secondary());
        QCOMPARE(m_api->preferredEndpoint(), API::secondary());
        m_fake->clearLog();
    }
    // Each request as host + path in arrival order, for example api + "/user".
    QStringList hostsAsked() const
    {
        QStringList hosts;
        for (const RecordedRequest &request : m_fake->requests())
            hosts.append(request.host + request.path);
        return hosts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
    }

    void init()
    {
        // Each test starts from fresh service state at 1000 seconds of uptime, so clock advances
        // are measured from a known point.
        resetService();
        m_clock.setUptime(1000s);
    }

    // Releases any stalled request so it cannot answer during the next test.
    void cleanup() { m_fake->releaseStalled(); }

    void availability_data()
    {
        QTest::addColumn<FakeReply>("primaryReply");
        // Marks failures at the connection level rather than a reply: the fake refuses the
        // connection or presents a certificate the client does not trust.
        QTest::addColumn<QString>("primaryHost"); // "refuse", "untrusted" or empty
        QTest::addColumn<bool>("failsOver");
        QTest::newRow("503") << FakeReply::withStatus(503) << "" << true;
        // A 500 fails over even though its JSON body says ok, so the status code decides before
        // the body.
        QTest::newRow("500 with JSON") << FakeReply::rawJson("{\"status\":\"ok\"}", 500) << "" << true;
        QTest::newRow("408") << FakeReply::withStatus(408) << "" << true;
        QTest::newRow("time-out") << FakeReply::stall() << "" << true;
        QTest::newRow("dropped connection") << FakeReply::drop() << "" << true;
        QTest::newRow("connection refused") << account() << "refuse" << true;
        QTest::newRow("untrusted certificate") << account() << "untrusted" << true;
        // These answers end the request with a failure from primary alone: client errors, a
        // redirect (refused, not followed), and bodies that are not a JSON object.
        QTest::newRow("404") << FakeReply::withStatus(404) << "" << false;
        QTest::newRow("401") << FakeReply::withStatus(401) << "" << false;
        QTest::newRow("302") << FakeReply::redirect(302, "https://api.korvel.test/user") << "" << false;
        QTest::newRow("text body") << FakeReply::text("maintenance") << "" << false;
        QTest::newRow("JSON array") << FakeReply::rawJson("[]") << "" << false;
    }
    void availability()
    {
        QFETCH(FakeReply, primaryReply);
        QFETCH(QString, primaryHost);
        QFETCH(bool, failsOver);
        // Only a stall needs the clock pushed past the time-out.
        if (primaryReply.action == FakeReply::Action::stall)
            shortTimeouts();
        m_fake->route(site, "GET", userPath, primaryReply);
        if (primaryHost == QLatin1String("refuse"))
            m_fake->refuseConnections(site);
        if (primaryHost == QLatin1String("untrusted"))
            m_fake->useUntrustedCertificate(site);
        m_fake->route(api, "GET", userPath, account());

        const std::exception_ptr failure = failureOf(
            m_api->safeRequest(QStringLiteral("user"), QStringLiteral("GET"), {{"page_size", "1"}}));
        // On failover secondary is asked exactly once, the read succeeds and the preference moves;
        // otherwise secondary is never asked and a failure is returned.
        QCOMPARE(m_fake->requestsTo(api).size(), failsOver ? 1 : 0);
        QCOMPARE(!failure, failsOver);
        QCOMPARE(m_api->preferredEndpoint(), failsOver ? API::secondary() : API::primary());
    }

    // Reads share an idle connection; a read whose connection then drops
    // without an answer reaches that host once and goes to the other once.
    void droppedReadGoesToTheOtherEndpointOnce()
    {
        m_fake->route(site, "GET", userPath, account());
        QCOMPARE(safeUser().endpoint, API::primary());
        QCOMPARE(safeUser().endpoint, API::primary());
        // The two reads to primary shared one tunnel.
        QCOMPARE(m_fake->tunnelsTo(site), 1);

        m_fake->route(site, "GET", userPath, FakeReply::drop());
        m_fake->route(api, "GET", userPath, account());
        QCOMPARE(safeUser().endpoint, API::secondary());
        // Three requests to site: the two earlier successes plus the one dropped attempt, which is
        // not retried there.
        QCOMPARE(m_fake->requestsTo(site, userPath).size(), 3);
        QCOMPARE(m_fake->requestsTo(api, userPath).size(), 1);
        // Still one tunnel, so the dropped read was not retried on a new connection to site.
        QCOMPARE(m_fake->tunnelsTo(site), 1);

        // A fresh connection that drops is not repeated either.
        m_clock.advance(61s);
        // After 61 seconds the preference for secondary has lapsed, so site is asked first again
        // and its single drop sends the read to secondary.
        m_fake->clearLog();
        QCOMPARE(safeUser().endpoint, API::secondary());
        QCOMPARE(m_fake->requestsTo(site, userPath).size(), 1);
    }

    // A recognised refusal from secondary makes it preferred for 60 seconds of
    // uptime; a further success there does not lengthen the window.
    void preferenceWindow()
    {
        // The stall on site ends by time-out, which the fake reaches by moving the clock 61
        // seconds, putting the refusal at 1061 seconds of uptime.
        shortTimeouts();
        m_fake->route(site, "GET", userPath, FakeReply::stall());
        m_fake->route(api, "GET", userPath, FakeReply::json(QJsonObject{{"status", "no_login"}}));
        // A no_login answer from secondary is returned as an APIRejection, yet still makes
        // secondary preferred because the answer is recognised.
        const std::exception_ptr failure =
            failureOf(m_api->request(QStringLiteral("user"), QStringLiteral("GET"), {}, true));
        QCOMPARE(as<APIRejection>(failure)->code(), QStringLiteral("no_login"));
        QCOMPARE(as<APIRejection>(failure)->message(), QStringLiteral("请先登录"));
        QCOMPARE(m_api->preferredEndpoint(), API::secondary());

        // Thirty seconds into the window only api is asked.
        m_clock.advance(30s);
        m_fake->route(api, "GET", userPath, account());
        m_fake->clearLog();
        QCOMPARE(safeUser().endpoint, API::secondary());
        QCOMPARE(hostsAsked(), QStringList{api + userPath});

        // Worked window: the refusal at 1061 s keeps secondary preferred through 1120 s and hands
        // back to primary at 1121 s; the success at 1091 s did not move the end to 1151 s.
        m_clock.advance(29s);
        QCOMPARE(m_api->preferredEndpoint(), API::secondary());
        m_clock.advance(1s);
        QCOMPARE(m_api->preferredEndpoint(), API::primary());
    }

    void unrecognisedAnswerIsReturnedButNotPreferred()
    {
        // Primary's 502 fails over; secondary's object is handed back to the caller but does not
        // move the preference.
        m_fake->route(site, "GET", QStringLiteral("/free"), FakeReply::withStatus(502));
        m_fake->route(api, "GET", QStringLiteral("/free"),
                      FakeReply::json(QJsonObject{{"f1", QJsonArray{"success", "https://x"}}, {"f2", "text"}}));
        const EndpointAnswer answer = await(m_api->safeRequest(QStringLiteral("free"), QStringLiteral("GET"), {}));
        QCOMPARE(answer.endpoint, API::secondary());
        QCOMPARE(answer.object.value("f2").toString(), QStringLiteral("text"));
        QCOMPARE(m_api->preferredEndpoint(), API::primary());
    }

    void secondaryFailingReturnsToPrimary()
    {
        // With secondary preferred and now dropping, api is asked first and site second; the 503
        // from site is the error reported, and the preference returns to primary.
        preferSecondary();
        m_fake->route(api, "GET", userPath, FakeReply::drop());
        m_fake->route(site, "GET", userPath, FakeReply::withStatus(503));
        const std::exception_ptr failure = failureOf(
            m_api->safeRequest(QStringLiteral("user"), QStringLiteral("GET"), {{"page_size", "1"}}));
        // Both failed: the error of the second one asked.
        QCOMPARE(as<HTTPFailure>(failure)->status(), 503);
        QCOMPARE(hostsAsked().first(), api + userPath);
        QCOMPARE(hostsAsked().last(), site + userPath);
        QCOMPARE(m_api->preferredEndpoint(), API::primary());
    }

    void clearingCookiesForgetsTheAlternate()
    {
        preferSecondary();
        // After clearCookies the next read asks site alone, so the secondary preference is gone.
        m_api->clearCookies();
        m_fake->route(site, "GET", userPath, account());
        QCOMPARE(safeUser().endpoint, API::primary());
        QCOMPARE(hostsAsked(), QStringList{site + userPath});
    }

    void serviceOutcome_data()
    {
        // A QJsonValue column allows a numeric status and an absent one (Undefined) alongside
        // strings.
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QString>("kind"); // "", "rejection" or "error"
        QTest::addColumn<QString>("message");
        QTest::newRow("ok") << QJsonValue("ok") << "" << "";
        // A numeric status or none at all passes as success; only the listed strings raise errors.
        QTest::newRow("numeric") << QJsonValue(3) << "" << "";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "" << "";
        // busy becomes a plain error whose message carries the raw status text.
        QTest::newRow("busy") << QJsonValue("busy") << "error" << QStringLiteral("操作未完成：busy");
        QTest::newRow("no_login") << QJsonValue("no_login") << "rejection" << QStringLiteral("请先登录");
        QTest::newRow("not_exist") << QJsonValue("not_exist") << "error" << QStringLiteral("用户不存在");
        QTest::newRow("password_error") << QJsonValue("password_error") << "error" << QStringLiteral("密码错误");
        QTest::newRow("month_limit") << QJsonValue("month_limit") << "rejection" << QStringLiteral("您这个月放大的图片数量已达上限");
        QTest::newRow("param_error") << QJsonValue("param_error") << "rejection" << QStringLiteral("服务器不支持当前放大参数");
        QTest::newRow("parallel_limit") << QJsonValue("parallel_limit") << "rejection" << QStringLiteral("免费版同时只能放大两张图片");
        QTest::newRow("max_parallel_limit") << QJsonValue("max_parallel_limit") << "rejection" << QStringLiteral("只能同时放大 100 张哦");
        QTest::newRow("size_limit") << QJsonValue("size_limit") << "rejection" << QStringLiteral("图片大小/尺寸操过限制");
        QTest::newRow("type_error") << QJsonValue("type_error") << "error" << QStringLiteral("图片格式异常");
    }
    void serviceOutcome()
    {
        QFETCH(QJsonValue, status);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QJsonObject object{{"info", 1}};
        if (!status.isUndefined())
            object.insert("status", status);
        std::exception_ptr failure;
        // checkServiceOutcome throws synchronously; the exception is captured as an exception_ptr
        // so as<> can inspect it as it does asynchronous failures.
        try {
            API::checkServiceOutcome(object);
        } catch (...) {
            failure = std::current_exception();
        }
        if (kind.isEmpty()) {
            QVERIFY(!failure);
        } else if (kind == QLatin1String("rejection")) {
            QCOMPARE(as<APIRejection>(failure)->code(), status.toString());
            QCOMPARE(as<APIRejection>(failure)->message(), message);
        } else {
            // An error kind must not be an APIRejection, but must still be a KorvelError with the
            // expected message.
            QVERIFY(!as<APIRejection>(failure));
            QCOMPARE(as<KorvelError>(failure)->message(), message);
        }
    }

    void mutationAfterNoLoginPreflightIsSentOnce()
    {
        // Both the preflight and the login answer no_login.
        m_fake->route(site, "GET", userPath, FakeReply::json(QJsonObject{{"status", "no_login"}}));
        m_fake->route(site, "POST", QStringLiteral("/login"), FakeReply::json(QJsonObject{{"status", "no_login"}}));
        const std::exception_ptr failure = failureOf(
            m_api->request(QStringLiteral("login"), QStringLiteral("POST"), {{"username", "ann"}}, false));
        QCOMPARE(as<APIRejection>(failure)->code(), QStringLiteral("no_login"));
        // The preflight's no_login does not stop the mutation: it goes to site once, and nothing
        // goes to api.
        QCOMPARE(hostsAsked(), (QStringList{site + userPath, site + QStringLiteral("/login")}));
        // The form field reaches the fake intact.
        QCOMPARE(m_fake->requests().last().form().value("username"), QStringLiteral("ann"));
    }

    void mutationGoesWhereThePreflightAnswered()
    {
        // With site refusing connections, the preflight answers from api and the POST follows it
        // there, exactly once.
        m_fake->refuseConnections(site);
        m_fake->route(api, "GET", userPath, account());
        m_fake->route(api, "POST", QStringLiteral("/task"), FakeReply::json(QJsonObject{{"status", "ok"}, {"info", "9"}}));
        const QJsonObject answer = await(m_api->request(QStringLiteral("task"), QStringLiteral("POST"), {{"conf", "{}"}}, false));
        QCOMPARE(answer.value("info").toString(), QStringLiteral("9"));
        QCOMPARE(m_fake->requestsTo(api, QStringLiteral("/task")).size(), 1);
    }

    void failedPreflightSendsNothing_data()
    {
        QTest::addColumn<FakeReply>("preflight");
        QTest::addColumn<QString>("expected"); // expected user name, "-" for none
        QTest::addColumn<QString>("message");
        QTest::newRow("both endpoints down") << FakeReply::withStatus(503) << "-"
                                             << QStringLiteral("服务器请求失败，请稍后核对任务状态");
        QTest::newRow("neither user nor status") << FakeReply::json(QJsonObject{{"status", 1}}) << "-"
                                                 << QStringLiteral("服务器账户响应格式无效");
        // Ann against the expected ann counts as another user, so the name comparison is
        // case-sensitive.
        QTest::newRow("another user") << account(QStringLiteral("Ann")) << "ann" << QStringLiteral("账户已变化，请重新登录");
        QTest::newRow("no user while one is expected") << FakeReply::json(QJsonObject{{"status", "no_login"}}) << "ann"
                                                       << QStringLiteral("账户已变化，请重新登录");
    }
    void failedPreflightSendsNothing()
    {
        QFETCH(FakeReply, preflight);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        m_fake->route(site, "GET", userPath, preflight);
        m_fake->route(api, "GET", userPath, preflight);
        // "-" means no user is expected.
        const std::optional<QString> name = expected == QLatin1String("-") ? std::nullopt : std::optional<QString>(expected);
        const std::exception_ptr failure = failureOf(m_api->selectMutationEndpoint(name));
        const auto preflightFailure = as<MutationPreflightFailure>(failure);
        QVERIFY(preflightFailure);
        QCOMPARE(preflightFailure->message(), message);
        // The underlying error carries the same message as the wrapper.
        QCOMPARE(errorMessage(preflightFailure->underlying()), message);

        // With no expected user, a real mutation must also fail at the preflight and send nothing
        // to /task on either host.
        if (!name) {
            m_fake->clearLog();
            const std::exception_ptr requestFailure =
                failureOf(m_api->request(QStringLiteral("task"), QStringLiteral("POST"), {}, false));
            QVERIFY(as<MutationPreflightFailure>(requestFailure));
            QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/task")).size(), 0);
            QCOMPARE(m_fake->requestsTo(api, QStringLiteral("/task")).size(), 0);
        }
    }

    // After the preflight the mutation is sent once; a lost or unanswered
    // request is reported as such, never retried and never sent elsewhere.
    void unconfirmedMutationIsNotRepeated_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<int>("code");
        // A drop maps to networkConnectionLost and a stall to timedOut.
        QTest::newRow("dropped after reading") << FakeReply::drop() << int(TransportError::Code::networkConnectionLost);
        QTest::newRow("no answer in time") << FakeReply::stall() << int(TransportError::Code::timedOut);
    }
    void unconfirmedMutationIsNotRepeated()
    {
        QFETCH(FakeReply, reply);
        QFETCH(int, code);
        if (reply.action == FakeReply::Action::stall)
            shortTimeouts();
        // The preflight succeeds on site, so the POST goes there; api's /task route would succeed
        // but must stay unused.
        m_fake->route(site, "GET", userPath, account());
        m_fake->route(site, "POST", QStringLiteral("/task"), reply);
        m_fake->route(api, "POST", QStringLiteral("/task"), FakeReply::json(QJsonObject{{"status", "ok"}}));
        const std::exception_ptr failure =
            failureOf(m_api->request(QStringLiteral("task"), QStringLiteral("POST"), {{"conf", "{}"}}, false));
        QVERIFY(!as<MutationPreflightFailure>(failure));
        QCOMPARE(int(as<TransportError>(failure)->code()), code);
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/task")).size(), 1);
        // Nothing at all reaches api: neither a preflight nor a retried POST.
        QCOMPARE(m_fake->requestsTo(api).size(), 0);
    }
};

QTEST_GUILESS_MAIN(FailoverTest)
#include "tst_failover.moc"
