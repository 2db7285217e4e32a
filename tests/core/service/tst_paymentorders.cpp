/*
 * Tests the payment-order side of the API against a fake service: how payment methods are ordered
 * and titled per language, the URL rules PaymentNavigation applies to a web view, QR-code orders,
 * web order entries, and the cookie copies handed to a web view. Before every slot, the "/user"
 * route is made to answer as user "ann", so the preflight read that precedes each order succeeds.
 * orders() drops those reads, so the counts cover only order requests. cleanup releases held
 * replies and puts the language back to "zh", which the Chinese expectations rely on.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "commerce/PaymentMethod.h"
#include "commerce/PaymentNavigation.h"
#include "i18n/Localization.h"
#include "service/API.h"

#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

using Fields = QMap<QString, QString>;
using Methods = QList<PaymentMethod>;
Q_DECLARE_METATYPE(Fields)
Q_DECLARE_METATYPE(Methods)
Q_DECLARE_METATYPE(korvel::PaymentMethod)

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString api = QString::fromLatin1(FakeService::apiHost);

// Answer to the preflight read. An order only passes the preflight when the username given to it
// equals this name exactly.
FakeReply account(const QString &name = QStringLiteral("ann"))
{
    return FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", name}}}});
}

// Wraps an order endpoint's JSON answer as a reply, so routes and data rows can pass plain
// objects.
FakeReply order(const QJsonObject &object)
{
    return FakeReply::json(object);
}
} // namespace

// The fake service is started once for the whole run, and init resets the API state before each
// slot, so routes, recorded requests and the clock set in one slot do not carry over.
class PaymentOrdersTest : public ServiceTestCase
{
    Q_OBJECT

private:

    // Requests other than the preflight reads.
    QList<RecordedRequest> orders() const
    {
        QList<RecordedRequest> list;
        for (const RecordedRequest &request : m_fake->requests()) {
            // Filters on path only, so preflight reads sent to either host are left out.
            if (request.path != QLatin1String("/user"))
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
        // Re-added after each reset, so every slot begins signed in as ann on the site host.
        m_fake->route(site, "GET", QStringLiteral("/user"), account());
    }

    void cleanup()
    {
        // Lets go of any replies the fake still holds, so a slot that stalled one cannot block the
        // next.
        m_fake->releaseStalled();
        // methodTexts switches to en and ru, and the later slots compare Chinese messages, so zh
        // must be active again before the next slot.
        Localization::setLanguage(QStringLiteral("zh"));
    }

    // Only the exact code "zh" puts wechat first, and only "ru" adds yoomoney, in first place.
    // "zh-Hans" and "tw" get the same order as "en", so the match is on the whole code, not on a
    // prefix.
    void methods_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Methods>("order");
        using M = PaymentMethod;
        QTest::newRow("zh") << "zh" << Methods{M::wechat, M::alipay, M::stripe, M::payssion};
        QTest::newRow("ru") << "ru" << Methods{M::yoomoney, M::stripe, M::wechat, M::alipay, M::payssion};
        QTest::newRow("en") << "en" << Methods{M::stripe, M::wechat, M::alipay, M::payssion};
        QTest::newRow("zh-Hans") << "zh-Hans" << Methods{M::stripe, M::wechat, M::alipay, M::payssion};
        QTest::newRow("tw") << "tw" << Methods{M::stripe, M::wechat, M::alipay, M::payssion};
    }
    void methods()
    {
        QFETCH(QString, language);
        QFETCH(Methods, order);
        // ordered reads the language from its argument, not from Localization, so no language
        // needs setting here.
        QCOMPARE(PaymentMethods::ordered(language), order);
    }

    void methodTexts()
    {
        // Five methods in all, and raw values match case-sensitively: "payssion" parses but
        // "WeChat" gives nullopt.
        QCOMPARE(allCases<PaymentMethod>().size(), 5);
        QCOMPARE(fromRawValue<PaymentMethod>(u"payssion"), std::optional<PaymentMethod>(PaymentMethod::payssion));
        QCOMPARE(fromRawValue<PaymentMethod>(u"WeChat"), std::nullopt);
        QCOMPARE(PaymentMethods::title(PaymentMethod::wechat), QStringLiteral("微信支付"));
        QCOMPARE(PaymentMethods::title(PaymentMethod::payssion), QStringLiteral("更多支付"));
        QCOMPARE(PaymentMethods::buttonTitle(PaymentMethod::wechat), QStringLiteral("微信"));
        QCOMPARE(PaymentMethods::buttonTitle(PaymentMethod::payssion), QStringLiteral("更多"));
        // nativeQR marks the methods createQRCode accepts; nothingOrdered shows stripe being
        // refused there as an invalid method.
        QVERIFY(PaymentMethods::nativeQR(PaymentMethod::alipay));
        QVERIFY(!PaymentMethods::nativeQR(PaymentMethod::stripe));
        // The yoomoney title follows the active language, with an English form under en and a
        // Cyrillic form under ru for both title and buttonTitle.
        Localization::setLanguage(QStringLiteral("en"));
        QCOMPARE(PaymentMethods::title(PaymentMethod::yoomoney), QStringLiteral("YooMoney"));
        Localization::setLanguage(QStringLiteral("ru"));
        QCOMPARE(PaymentMethods::title(PaymentMethod::yoomoney), QStringLiteral("ЮMoney"));
        QCOMPARE(PaymentMethods::buttonTitle(PaymentMethod::yoomoney), QStringLiteral("ЮMoney"));
    }

    // canNavigate needs the literal lower-case "https", no user info, and accepts any host or
    // port. isOrderEntry needs an exact lower-case order path on any host. isTrustedReturn needs a
    // service host on the default port and a path that is not an order entry.
    void navigation_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("canNavigate");
        QTest::addColumn<bool>("orderEntry");
        QTest::addColumn<bool>("trustedReturn");
        QTest::newRow("site root") << "https://site.korvel.test/" << true << false << true;
        QTest::newRow("site without path") << "https://site.korvel.test" << true << false << true;
        // An explicit :443 counts as the default port, but :8443 on the next row loses trust.
        QTest::newRow("api page, port 443") << "https://api.korvel.test:443/paid?x=1" << true << false << true;
        QTest::newRow("site on 8443") << "https://site.korvel.test:8443/" << true << false << false;
        QTest::newRow("plain http site") << "http://site.korvel.test/" << false << false << false;
        QTest::newRow("site with user") << "https://u@site.korvel.test/" << false << false << false;
        QTest::newRow("site bill") << "https://site.korvel.test/bill" << true << true << false;
        QTest::newRow("bill with slash") << "https://api.korvel.test/bill/" << true << true << false;
        // Repeated and trailing slashes around the order segment are tolerated, and the host need
        // not be a service host.
        QTest::newRow("stripe order, two slashes") << "https://pay.example//stripe_order//?goods=pro" << true << true << false;
        QTest::newRow("stripe order bare") << "https://pay.example/stripe_order" << true << true << false;
        QTest::newRow("xorpay order") << "https://site.korvel.test/xorpay_order?goods=std" << true << true << false;
        QTest::newRow("payssion order") << "https://site.korvel.test/payssion_order" << true << true << false;
        // Path matching is case-sensitive, so this is no order entry; being on the site, it is a
        // trusted return.
        QTest::newRow("capital letters") << "https://site.korvel.test/STRIPE_ORDER" << true << false << true;
        // Only the bare "/bill" is an entry; a deeper path such as "/bill/1" is an ordinary
        // trusted page.
        QTest::newRow("below bill") << "https://site.korvel.test/bill/1" << true << false << true;
        QTest::newRow("provider") << "https://checkout.stripe.example/pay" << true << false << false;
        QTest::newRow("blank page") << "about:blank" << false << false << false;
        // A host that only begins with the site's name is allowed for navigation but never
        // trusted.
        QTest::newRow("site look-alike") << "https://site.korvel.test.evil.example/" << true << false << false;
        QTest::newRow("upper-case scheme") << "HTTPS://site.korvel.test/" << false << false << false;
        QTest::newRow("mixed-case scheme, provider") << "Https://checkout.stripe.example/pay" << false << false << false;
    }
    void navigation()
    {
        QFETCH(QString, address);
        QFETCH(bool, canNavigate);
        QFETCH(bool, orderEntry);
        QFETCH(bool, trustedReturn);
        const QUrl url(address);
        QCOMPARE(PaymentNavigation::canNavigate(address), canNavigate);
        QCOMPARE(PaymentNavigation::isOrderEntry(url), orderEntry);
        QCOMPARE(PaymentNavigation::isTrustedReturn(address), trustedReturn);
        // QUrl lower-cases the scheme, so only text can show an upper-case one.
        if (url.toString(QUrl::FullyEncoded).startsWith(address.left(6))) {
            QCOMPARE(PaymentNavigation::canNavigate(url), canNavigate);
            QCOMPARE(PaymentNavigation::isTrustedReturn(url), trustedReturn);
        }
    }

    void qrOrderRequests_data()
    {
        QTest::addColumn<PaymentMethod>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Fields>("fields");
        QTest::newRow("wechat") << PaymentMethod::wechat << "/xorpay_order" << Fields{{"goods", "std"}};
        // alipay orders go to "/bill" and carry the username as "u", while wechat orders go to
        // "/xorpay_order" and carry only the goods.
        QTest::newRow("alipay") << PaymentMethod::alipay << "/bill" << Fields{{"a", "1"}, {"g", "std"}, {"u", "ann"}};
    }
    void qrOrderRequests()
    {
        QFETCH(PaymentMethod, method);
        QFETCH(QString, path);
        QFETCH(Fields, fields);
        m_fake->route(site, "GET", path,
                      order({{"status", "ok"}, {"qr", "https://storage.korvel.test/qr.png"}, {"qr_url", "weixin://pay/1"}}));
        const PaymentQRCode code = await(m_api->createQRCode(QStringLiteral("std"), method, QStringLiteral("ann")));
        QCOMPARE(code.imageURL, QUrl(QStringLiteral("https://storage.korvel.test/qr.png")));
        QCOMPARE(code.payURL, QStringLiteral("weixin://pay/1"));
        // The expiry is 300 seconds after the test clock's current time.
        QCOMPARE(code.expires, m_clock.now() + 300);
        // Exactly one order request goes out besides the preflight reads, as a GET whose form
        // fields match the data row.
        QCOMPARE(orders().size(), 1);
        QCOMPARE(orders().first().method, QByteArray("GET"));
        QCOMPARE(orders().first().path, path);
        QCOMPARE(orders().first().form(), fields);
    }

    // Every malformed answer gives the same "incomplete" message. A missing or empty qr_url, a
    // status other than "ok", a missing status and a qr that is not text are all treated alike;
    // only a picture URL over plain http gets the distinct HTTPS-address error.
    void qrOrderAnswers_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("error");
        const QString incomplete = QStringLiteral("创建支付二维码未完成，请核对购买记录");
        QTest::newRow("empty pay address") << QJsonObject{{"status", "ok"}, {"qr", "https://s.example/q.png"}, {"qr_url", ""}} << incomplete;
        QTest::newRow("no pay address") << QJsonObject{{"status", "ok"}, {"qr", "https://s.example/q.png"}} << incomplete;
        QTest::newRow("refused") << QJsonObject{{"status", "no_login"}, {"qr", "https://s.example/q.png"}, {"qr_url", "x"}} << incomplete;
        QTest::newRow("no status") << QJsonObject{{"qr", "https://s.example/q.png"}, {"qr_url", "x"}} << incomplete;
        QTest::newRow("qr not text") << QJsonObject{{"status", "ok"}, {"qr", 1}, {"qr_url", "x"}} << incomplete;
        QTest::newRow("plain http picture") << QJsonObject{{"status", "ok"}, {"qr", "http://s.example/q.png"}, {"qr_url", "x"}}
                                            << "服务器返回了无效的 HTTPS 文件地址";
    }
    void qrOrderAnswers()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, error);
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"), order(answer));
        QCOMPARE(errorMessage(failureOf(m_api->createQRCode(QStringLiteral("pro"), PaymentMethod::wechat, QStringLiteral("ann")))), error);
        // The order was sent once before its answer was rejected, so these checks run on the
        // reply, not up front.
        QCOMPARE(orders().size(), 1);
    }

    // Refusals before anything is ordered.
    void nothingOrdered()
    {
        // Plan names are matched exactly, so "free" and "Pro" are refused as invalid plans.
        // Methods are checked per call: stripe is refused for QR and alipay for web entries. None
        // of these even reach the preflight, as the empty request list shows.
        QCOMPARE(errorMessage(failureOf(m_api->createQRCode(QStringLiteral("free"), PaymentMethod::wechat, QStringLiteral("ann")))),
                 QStringLiteral("套餐无效"));
        QCOMPARE(errorMessage(failureOf(m_api->paymentEntry(QStringLiteral("Pro"), PaymentMethod::stripe, QStringLiteral("ann")))),
                 QStringLiteral("套餐无效"));
        QCOMPARE(errorMessage(failureOf(m_api->createQRCode(QStringLiteral("pro"), PaymentMethod::stripe, QStringLiteral("ann")))),
                 QStringLiteral("支付方式无效"));
        QCOMPARE(errorMessage(failureOf(m_api->paymentEntry(QStringLiteral("pro"), PaymentMethod::alipay, QStringLiteral("ann")))),
                 QStringLiteral("支付方式无效"));
        QVERIFY(m_fake->requests().isEmpty());

        // Another user is signed in on the service.
        QVERIFY(as<MutationPreflightFailure>(
            failureOf(m_api->createQRCode(QStringLiteral("pro"), PaymentMethod::wechat, QStringLiteral("Ann")))));
        // "Ann" differs from the signed-in "ann" only in case, yet it fails the preflight just as
        // "bob" does.
        QVERIFY(as<MutationPreflightFailure>(
            failureOf(m_api->paymentEntry(QStringLiteral("pro"), PaymentMethod::stripe, QStringLiteral("bob")))));

        // Cancelled while the endpoint was being chosen.
        auto cancel = CancelToken::make();
        // Owning the connection through guard cuts it when guard goes out of scope at the end of
        // the slot.
        QObject guard;
        // The direct connection cancels the token inside the handler for the "/user" read, before
        // its reply comes back, so the call stops between preflight and order.
        connect(m_fake.get(), &FakeService::requestReceived, &guard, [cancel](const RecordedRequest &) { cancel->cancel(); },
                Qt::DirectConnection);
        QVERIFY(as<CancelledError>(
            failureOf(m_api->createQRCode(QStringLiteral("pro"), PaymentMethod::alipay, QStringLiteral("ann"), cancel))));
        QVERIFY(orders().isEmpty());
        // Three reads: one each for the two other-user refusals and one for the cancelled call.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/user")).size(), 3);
    }

    void qrOrderSentOnce()
    {
        // The "/bill" reply is dropped, so the order fails after it was sent.
        m_fake->route(site, "GET", QStringLiteral("/bill"), FakeReply::drop());
        const std::exception_ptr failure =
            failureOf(m_api->createQRCode(QStringLiteral("basic"), PaymentMethod::alipay, QStringLiteral("ann")));
        // The failure comes from the order itself, not the preflight, and the single recorded
        // order shows it was not sent again.
        QVERIFY(failure && !as<MutationPreflightFailure>(failure));
        QCOMPARE(orders().size(), 1);
    }

    void webEntries_data()
    {
        QTest::addColumn<PaymentMethod>("method");
        QTest::addColumn<QString>("address");
        QTest::newRow("stripe") << PaymentMethod::stripe << "https://site.korvel.test/stripe_order?goods=std";
        QTest::newRow("payssion") << PaymentMethod::payssion << "https://site.korvel.test/payssion_order?goods=std";
        // yoomoney reuses the payssion_order page and adds "pm_id=yamoney" after the goods.
        QTest::newRow("yoomoney") << PaymentMethod::yoomoney << "https://site.korvel.test/payssion_order?goods=std&pm_id=yamoney";
    }
    void webEntries()
    {
        QFETCH(PaymentMethod, method);
        QFETCH(QString, address);
        // paymentEntry only builds the address after the preflight; no order endpoint is called.
        const QUrl entry = await(m_api->paymentEntry(QStringLiteral("std"), method, QStringLiteral("ann")));
        QCOMPARE(entry.toString(QUrl::FullyEncoded), address);
        QVERIFY(PaymentNavigation::isOrderEntry(entry));
        QVERIFY(orders().isEmpty()); // the page itself places the order

        // On the endpoint that answered the preflight.
        m_fake->route(site, "GET", QStringLiteral("/user"), FakeReply::withStatus(503));
        m_fake->route(api, "GET", QStringLiteral("/user"), account());
        // With the site's "/user" answering 503, the preflight succeeds on the api host, and the
        // entry is built on that host; passing no username still runs the preflight.
        QCOMPARE(await(m_api->paymentEntry(QStringLiteral("std"), method, std::nullopt)).host(), api);
    }

    // Copies for a web view: host-only, secure, HTTP-only, live ones only.
    void browserCookies()
    {
        QNetworkCookie session("korvel_sid", "sid");
        session.setDomain(QStringLiteral(".api.korvel.test"));
        session.setPath(QStringLiteral("/"));
        // Its dotted domain matches both the site and the api host.
        m_api->cookies().store(session); // kept for both hosts
        QNetworkCookie shortLived("pref", "1");
        shortLived.setDomain(QStringLiteral("site.korvel.test"));
        shortLived.setPath(QStringLiteral("/"));
        // Expires 10 seconds after the test clock's time.
        shortLived.setExpirationDate(m_clock.now().toDateTime().addSecs(10));
        m_api->cookies().store(shortLived);
        QNetworkCookie other("x", "1");
        other.setDomain(QStringLiteral("storage.korvel.test"));
        m_api->cookies().store(other); // never stored: not a service host

        QList<BrowserCookie> copies = m_api->browserCookies();
        // Three copies: the session cookie once per service host and the short-lived one for the
        // site only.
        QCOMPARE(copies.size(), 3);
        QStringList origins;
        for (const BrowserCookie &copy : copies) {
            // The domain is cleared so each copy is host-only, and secure and HTTP-only are set
            // whatever the stored cookie had.
            QVERIFY(copy.cookie.domain().isEmpty());
            QVERIFY(copy.cookie.isSecure());
            QVERIFY(copy.cookie.isHttpOnly());
            QCOMPARE(copy.origin.scheme(), QStringLiteral("https"));
            QVERIFY(API::trustedHosts().contains(copy.origin.host()));
            origins.append(QString::fromUtf8(copy.cookie.name()) + QLatin1Char('@') + copy.origin.host());
        }
        origins.sort();
        QCOMPARE(origins, (QStringList{"korvel_sid@api.korvel.test", "korvel_sid@site.korvel.test", "pref@site.korvel.test"}));

        // With the clock exactly at pref's expiry, its copy is dropped, so a cookie expiring at
        // the current instant counts as dead.
        m_clock.setNow(m_clock.now() + 10);
        copies = m_api->browserCookies();
        QCOMPARE(copies.size(), 2);
        // The jar keeps its own cookies as they were.
        QCOMPARE(m_api->cookies().cookies().size(), 3);
        // The stored cookie is still not HTTP-only, so the flags are set only on the copies.
        QVERIFY(!m_api->cookies().cookies().first().isHttpOnly());
    }
};

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(PaymentOrdersTest)
#include "tst_paymentorders.moc"
