#include "PlansHarness.h"
#include "ServiceTestCase.h"
#include "WebEngineTesting.h"

#include "plans/GuardedWebPage.h"
#include "plans/PaymentBrowser.h"
#include "plans/PaymentWindow.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ThemedLabel.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

using namespace korvel;
using namespace korvel::test;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
constexpr int webWait = 30000;

// The service's order page sends the user on to the provider, who sends the
// user back to the service's site when paid.
const QByteArray orderPage = "<html><body><h1>Order</h1><script>"
                             "setTimeout(function(){location.href='https://site.korvel.test/paid';},0);"
                             "</script></body></html>";
const QByteArray paidPage = "<html><body><h1>Paid</h1></body></html>";
} // namespace

class PaymentBrowserTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<PlansHarness> m_h;

    PurchaseSheet &sheet() { return m_h->feature.purchaseSheet(); }
    int requests(const QString &path) const { return int(m_fake->requestsTo(site, path).size()); }
    void run(GuardedWebPage *page, const QString &script) { page->runJavaScript(script); }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
        QString why;
        if (!trustTestAuthorityInWebViews(&why))
            QSKIP(qPrintable(why));
        Localization::setLanguage(QStringLiteral("zh"));
    }
    void init()
    {
        resetService();
        m_h = std::make_unique<PlansHarness>(*m_api, m_clock);
        m_h->state.priceCatalog = PriceCatalog(catalogDocument(), QStringLiteral("zh"));
        m_h->signIn(QStringLiteral("alice"));
        // The account check before the order also hands out the session cookie.
        m_fake->route(site, "GET", QStringLiteral("/user"),
                      FakeReply::json({{"status", "ok"}, {"user", QJsonObject{{"username", "alice"}}}})
                          .setCookie("sid=s3cret; Path=/; Secure; HttpOnly"));
        m_fake->route(site, "GET", QStringLiteral("/stripe_order"), htmlPage(orderPage));
        m_fake->route(site, "GET", QStringLiteral("/paid"), htmlPage(paidPage));
        m_fake->route(site, "GET", QStringLiteral("/other"), htmlPage(paidPage));
    }
    void cleanup() { m_h.reset(); }

    void webPurchaseReturnsThroughTheOrderPage()
    {
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::stripe);
        QCOMPARE(sheet().title(), QStringLiteral("高级版 · Stripe"));
        QTRY_VERIFY_WITH_TIMEOUT(sheet().paymentWindow(), webWait);
        PaymentWindow *window = sheet().paymentWindow();
        QVERIFY(sheet().paymentOpened());
        QCOMPARE(window->window()->windowTitle(), QStringLiteral("高级版 · Stripe"));

        // Entry, the provider, and back on the service's site: the account is checked.
        QTRY_COMPARE_WITH_TIMEOUT(m_h->account.syncs, 1, webWait);
        QCOMPARE(m_h->notices.notice()->message, QStringLiteral("正在核对账户和购买记录，请以服务器返回的套餐为准。"));
        QCOMPARE(requests(QStringLiteral("/stripe_order")), 1);
        const RecordedRequest entry = m_fake->requestsTo(site, QStringLiteral("/stripe_order")).first();
        QCOMPARE(entry.query, QStringLiteral("goods=pro"));
        QVERIFY2(entry.header("Cookie").contains("sid=s3cret"), entry.header("Cookie").constData());
        QVERIFY(m_h->modal.isOpen()); // the sheet stays for the user to finish

        // What a page may not do: enter the order again, leave https, carry
        // credentials, or open a window on an unsafe address. Each refusal is
        // told once; an allowed new window opens in the same view.
        GuardedWebPage *page = window->browser()->page();
        run(page, QStringLiteral("location.href='https://site.korvel.test/stripe_order?goods=pro'"));
        QTRY_COMPARE_WITH_TIMEOUT(m_h->notices.toasts.size(), 1, webWait);
        run(page, QStringLiteral("location.href='http://site.korvel.test/paid'"));
        QTRY_COMPARE_WITH_TIMEOUT(m_h->notices.toasts.size(), 2, webWait);
        run(page, QStringLiteral("location.href='https://user:pw@site.korvel.test/paid'"));
        QTRY_COMPARE_WITH_TIMEOUT(m_h->notices.toasts.size(), 3, webWait);
        run(page, QStringLiteral("window.open('http://site.korvel.test/other')"));
        run(page, QStringLiteral("window.open('https://site.korvel.test/other')"));
        QTRY_COMPARE_WITH_TIMEOUT(m_h->account.syncs, 2, webWait);
        QCOMPARE(page->url(), QUrl(QStringLiteral("https://site.korvel.test/other")));
        QCOMPARE(m_h->notices.messages(),
                 (QStringList{QStringLiteral("订单入口已打开，请先核对购买记录"), QStringLiteral("支付页面地址无法在应用内打开"),
                              QStringLiteral("支付页面地址无法在应用内打开")}));
        QCOMPARE(requests(QStringLiteral("/stripe_order")), 1);
        QCOMPARE(requests(QStringLiteral("/other")), 1);
        QCOMPARE(m_fake->tunnelsTo(site) > 0, true);

        // The user closes the payment window: the sheet says so and keeps its buttons.
        window->window()->close();
        QVERIFY(!sheet().paymentWindow());
        QVERIFY(sheet().paymentAbandoned());
        QCOMPARE(sheet().sheet()->findChildren<ActionButton *>().size() >= 2, true);
        m_h->modal.closeModal(true);
        QCOMPARE(m_h->gate.operationsOut(), 0);
    }

    void closingTheSheetEndsTheBrowser()
    {
        m_fake->route(site, "GET", QStringLiteral("/stripe_order"), FakeReply::stall());
        m_h->feature.showPurchase(QStringLiteral("std"), PaymentMethod::stripe);
        QTRY_VERIFY_WITH_TIMEOUT(sheet().paymentWindow(), webWait);
        QPointer<PaymentWindow> window = sheet().paymentWindow();
        QPointer<PaymentBrowser> browser = window->browser();
        QTRY_COMPARE_WITH_TIMEOUT(requests(QStringLiteral("/stripe_order")), 1, webWait);
        m_h->modal.closeModal(true);
        QVERIFY(browser->closed());
        QTRY_VERIFY(!window); // released by the sheet
        QCOMPARE(m_h->gate.operationsOut(), 0);
        m_fake->releaseStalled();
        QTest::qWait(200);
        QVERIFY(m_h->notices.toasts.isEmpty());
    }

    // The browser itself: an entry the rule refuses loads nothing and reports nothing.
    void refusedEntryLeavesTheBrowserBlank()
    {
        PaymentBrowser browser;
        int returns = 0, errors = 0;
        QSignalSpy requested(&browser, &PaymentBrowser::entryRequested);
        browser.open(QUrl(QStringLiteral("http://site.korvel.test/stripe_order?goods=pro")), {}, [&] { ++returns; },
                     [&](const QString &) { ++errors; });
        QVERIFY(!browser.loaded());
        browser.open(QUrl(QStringLiteral("https://site.korvel.test/paid")), {}, [&] { ++returns; },
                     [&](const QString &) { ++errors; });
        QVERIFY(browser.loaded());
        QCOMPARE(requested.size(), 1);
        // A second open does nothing, whatever the address.
        browser.open(QUrl(QStringLiteral("https://site.korvel.test/other")), {}, [] {}, [](const QString &) {});
        QCOMPARE(requested.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(returns, 1, webWait);
        QCOMPARE(errors, 0);
        QCOMPARE(requests(QStringLiteral("/other")), 0);
    }

    // Certificate checks stay on: a certificate of an unknown authority is a
    // load failure, told once, and the page never counts as a return.
    void untrustedCertificateFailsTheLoad()
    {
        m_fake->useUntrustedCertificate(site);
        PaymentBrowser browser;
        int returns = 0;
        QStringList errors;
        browser.open(QUrl(QStringLiteral("https://site.korvel.test/paid")), {}, [&] { ++returns; },
                     [&](const QString &message) { errors << message; });
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, webWait);
        QTest::qWait(300);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(returns, 0);
        QCOMPARE(requests(QStringLiteral("/paid")), 0);
    }
};

QTEST_MAIN(PaymentBrowserTest)
#include "tst_paymentbrowser.moc"
