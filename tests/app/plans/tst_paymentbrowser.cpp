#include "Await.h"
#include "PlansHarness.h"
#include "ServiceTestCase.h"
#include "WebEngineTesting.h"

#include "plans/PaymentBrowser.h"
#include "plans/PaymentWindow.h"
#include "plans/WebPane.h"
#include "toolkit/ActionButton.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"
#include "toolkit/ThemedLabel.h"

#include <QFileInfo>
#include <QNetworkCookie>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

#include <unistd.h>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
constexpr int webWait = 30000;

// The service's order page sends the user on to the provider, who sends the
// user back to the service's site when paid.
const QByteArray orderPage = "<html><body><h1>Order</h1><script>"
                             "setTimeout(function(){location.href='https://site.korvel.test/paid';},0);"
                             "</script></body></html>";
const QByteArray paidPage = "<html><body><h1>Paid</h1></body></html>";

QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (const ThemedLabel *label : root->findChildren<ThemedLabel *>())
        texts << label->text();
    return texts;
}

QStringList messages(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.first().toString();
    return list;
}

// True once the web engine's library is mapped into this process.
bool webEngineInProcess()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("cannot read /proc/self/maps");
    return maps.readAll().contains("libQt6WebEngineCore");
}

// Restores an environment variable when the test ends, however it ends.
struct EnvironmentGuard
{
    explicit EnvironmentGuard(const char *name) : name(name), set(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
    ~EnvironmentGuard()
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    const char *name;
    bool set;
    QByteArray value;
};
} // namespace

class PaymentBrowserTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<PlansHarness> m_h;

    PurchaseSheet &sheet() { return m_h->feature.purchaseSheet(); }
    int requests(const QString &path) const { return int(m_fake->requestsTo(site, path).size()); }
    static void run(PaymentWindow *window, const QString &script) { window->browser()->content()->runJavaScript(script); }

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

    // First, before anything has loaded the web engine: as root, with the
    // sandbox on, the engine would end the whole process; the sheet says why
    // instead, without loading it.
    void rootWithSandboxOnShowsAMessage()
    {
        QVERIFY(WebModule::sandboxRefusesToStart(true, QProcessEnvironment(), {}));
        QProcessEnvironment off;
        off.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        QVERIFY(!WebModule::sandboxRefusesToStart(true, off, {}));
        QProcessEnvironment flags;
        flags.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu --no-sandbox"));
        QVERIFY(!WebModule::sandboxRefusesToStart(true, flags, {}));
        QVERIFY(!WebModule::sandboxRefusesToStart(true, QProcessEnvironment(), {QStringLiteral("--no-sandbox")}));
        QVERIFY(!WebModule::sandboxRefusesToStart(false, QProcessEnvironment(), {}));

        if (::geteuid() != 0)
            QSKIP("the purchase as root needs a test run as root");
        EnvironmentGuard sandbox("QTWEBENGINE_DISABLE_SANDBOX");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::stripe);
        const QString message = QStringLiteral("以 root 身份运行时无法打开网页窗口，请以普通用户身份重新启动");
        QTRY_COMPARE_WITH_TIMEOUT(m_h->notices.messages(), QStringList{message}, webWait);
        // Said before anything of the engine was loaded: once loaded, it would
        // have ended the process. (Without an engine no payment window, and so
        // no request for the order page, can exist at all.)
        QVERIFY(!webEngineInProcess());
        QCOMPARE(sheet().orderFailure(), message);
        QVERIFY(labelTexts(sheet().sheet()).contains(message));
    }

    // Neither the program nor the interface library links the web engine: it
    // is in this process only once a web window has asked for the module.
    void webEngineLoadsOnlyWithTheFirstWebWindow()
    {
        QVERIFY(!webEngineInProcess());

        QProcess ldd;
        ldd.start(QStringLiteral("ldd"), {QStringLiteral(KORVEL_BIN_DIR "/Korvel")});
        QVERIFY(ldd.waitForFinished(60000));
        const QByteArray libraries = ldd.readAllStandardOutput();
        QVERIFY2(libraries.contains("libQt6Widgets"), libraries.constData());
        QVERIFY2(!libraries.contains("WebEngine"), libraries.constData());

        QVERIFY(QFileInfo::exists(WebModule::location()));
        QVERIFY(webEngine());
        QVERIFY(webEngineInProcess());
    }

    // A module that cannot be loaded is a message, not a crash.
    void missingModuleShowsAMessage()
    {
        WebModule::setLocation(QDir::temp().filePath(QStringLiteral("no-such-korvel-web.so")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("web engine module .* cannot be loaded")));
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::stripe);
        const QString message = QStringLiteral("网页组件缺失，请使用完整客户端");
        QTRY_COMPARE_WITH_TIMEOUT(m_h->notices.messages(), QStringList{message}, webWait);
        WebModule::setLocation(QString());
        QVERIFY(!sheet().paymentWindow());
        QVERIFY(labelTexts(sheet().sheet()).contains(message));
    }

    void webPurchaseReturnsThroughTheOrderPage()
    {
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::stripe);
        QCOMPARE(sheet().title(), QStringLiteral("高级版 · Stripe"));
        QTRY_VERIFY_WITH_TIMEOUT(sheet().paymentWindow(), webWait);
        PaymentWindow *window = sheet().paymentWindow();
        QSignalSpy shown(window, &PaymentWindow::errorShown);
        // The sheet tells the user where the page is, and it is there.
        QVERIFY(labelTexts(sheet().sheet()).contains(QStringLiteral("支付网页已在大窗口中打开，完成支付后点击下方按钮。")));
        QVERIFY(window->window()->isVisible());
        QCOMPARE(window->window()->windowTitle(), QStringLiteral("高级版 · Stripe"));

        // Entry, the provider, and back on the service's site: the account is checked.
        QTRY_COMPARE_WITH_TIMEOUT(m_h->account.syncs, 1, webWait);
        QCOMPARE(m_h->notices.notice()->message, QStringLiteral("正在核对账户和购买记录，请以服务器返回的套餐为准。"));
        QCOMPARE(requests(QStringLiteral("/stripe_order")), 1);
        const RecordedRequest entry = m_fake->requestsTo(site, QStringLiteral("/stripe_order")).first();
        QCOMPARE(entry.query, QStringLiteral("goods=pro"));
        // Asked for by the web view itself, with the session cookie it was handed.
        QVERIFY2(entry.header("User-Agent").contains("QtWebEngine"), entry.header("User-Agent").constData());
        QVERIFY2(entry.header("Cookie").contains("sid=s3cret"), entry.header("Cookie").constData());
        QVERIFY(m_h->modal.isOpen()); // the sheet stays for the user to finish
        QVERIFY(!window->pane()->loadingShown());

        // What a page may not do: enter the order again, leave https, carry
        // credentials, or open a window on an unsafe address. Each refusal is
        // told once, in the payment window; an allowed new window opens in
        // the same view.
        run(window, QStringLiteral("location.href='https://site.korvel.test/stripe_order?goods=pro'"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, webWait);
        run(window, QStringLiteral("location.href='http://site.korvel.test/paid'"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, webWait);
        run(window, QStringLiteral("location.href='https://user:pw@site.korvel.test/paid'"));
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 3, webWait);
        run(window, QStringLiteral("window.open('http://site.korvel.test/other')"));
        run(window, QStringLiteral("window.open('https://site.korvel.test/other')"));
        QTRY_COMPARE_WITH_TIMEOUT(m_h->account.syncs, 2, webWait);
        QCOMPARE(window->browser()->content()->url(), QUrl(QStringLiteral("https://site.korvel.test/other")));
        QCOMPARE(messages(shown),
                 (QStringList{QStringLiteral("订单入口已打开，请先核对购买记录"), QStringLiteral("支付页面地址无法在应用内打开"),
                              QStringLiteral("支付页面地址无法在应用内打开")}));
        QVERIFY(window->notices().toast());
        QCOMPARE(window->notices().toast()->parentWidget(), window->window());
        QVERIFY(m_h->notices.toasts.isEmpty()); // nothing hidden behind the payment window
        QCOMPARE(requests(QStringLiteral("/stripe_order")), 1);
        QCOMPARE(requests(QStringLiteral("/other")), 1);

        // The user closes the payment window: the sheet says so and keeps its buttons.
        window->window()->close();
        QVERIFY(!sheet().paymentWindow());
        QVERIFY(sheet().paymentAbandoned());
        QVERIFY(labelTexts(sheet().sheet()).contains(QStringLiteral("支付网页已关闭，支付结果请以账户记录为准。")));
        QStringList buttons;
        for (const ActionButton *button : sheet().sheet()->findChildren<ActionButton *>())
            buttons << button->title();
        QVERIFY2(buttons.contains(QStringLiteral("已支付，刷新套餐")) && buttons.contains(QStringLiteral("无法支付")),
                 qPrintable(buttons.join(u',')));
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
        m_clock.advance(PaymentBrowser::loadTimeout * 2);
        QCoreApplication::processEvents();
        QVERIFY(m_h->notices.toasts.isEmpty());
    }

    // A page that never comes: the window says it is loading, and after 60
    // seconds without progress the load stops and the window says why.
    void stalledPageTimesOut()
    {
        m_fake->route(site, "GET", QStringLiteral("/stripe_order"), FakeReply::stall());
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::stripe);
        QTRY_VERIFY_WITH_TIMEOUT(sheet().paymentWindow(), webWait);
        PaymentWindow *window = sheet().paymentWindow();
        QSignalSpy shown(window, &PaymentWindow::errorShown);
        QTRY_COMPARE_WITH_TIMEOUT(requests(QStringLiteral("/stripe_order")), 1, webWait);
        QTRY_VERIFY_WITH_TIMEOUT(window->pane()->loadingShown(), webWait);
        QCOMPARE(window->pane()->shownText(), QStringLiteral("正在加载支付页面…"));

        m_clock.advance(PaymentBrowser::loadTimeout - 1s);
        QCoreApplication::processEvents();
        QVERIFY(shown.isEmpty());
        QVERIFY(window->browser()->loading());
        QTRY_VERIFY_WITH_TIMEOUT((m_clock.advance(PaymentBrowser::loadTimeout), !shown.isEmpty()), webWait);
        QCOMPARE(messages(shown), QStringList{QStringLiteral("连接服务器超时")});
        QVERIFY(!window->browser()->loading());
        QVERIFY(!window->pane()->loadingShown());
        QVERIFY(m_h->notices.toasts.isEmpty());
        QCOMPARE(m_h->account.syncs, 0);
        m_fake->releaseStalled();
    }

    // The browser itself: an entry the rule refuses loads nothing and reports nothing.
    void refusedEntryLeavesTheBrowserBlank()
    {
        PaymentBrowser browser(*webEngine(), m_clock);
        int returns = 0, errors = 0;
        QSignalSpy requested(&browser, &PaymentBrowser::entryRequested);
        browser.open(QUrl(QStringLiteral("http://site.korvel.test/stripe_order?goods=pro")), {}, [&] { ++returns; },
                     [&](const QString &) { ++errors; });
        QVERIFY(!browser.loaded());
        QVERIFY(requested.isEmpty());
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

    // The service's own page counts as a return whatever status it came
    // with: a return page served as an error still shows the user is back.
    void returnPageWithAnErrorStatusStillReturns_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void returnPageWithAnErrorStatusStillReturns()
    {
        QFETCH(int, status);
        m_fake->route(site, "GET", QStringLiteral("/paid"), htmlPage(paidPage, status));
        PaymentBrowser browser(*webEngine(), m_clock);
        int returns = 0;
        QStringList errors;
        browser.open(QUrl(QStringLiteral("https://site.korvel.test/paid")), {}, [&] { ++returns; },
                     [&](const QString &message) { errors << message; });
        QTRY_COMPARE_WITH_TIMEOUT(returns, 1, webWait);
        QVERIFY(errors.isEmpty());
    }

    // Certificate checks stay on: a certificate of an unknown authority is a
    // load failure, told once, and the page never counts as a return. An
    // authority named by KORVEL_EXTRA_CA_FILE is trusted, as by the rest of the
    // program; naming another authority trusts nothing more.
    void certificateTrust_data()
    {
        QTest::addColumn<QString>("extraAuthorities");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("no extra authority") << QString() << false;
        QTest::newRow("another authority") << TestCertificates::instance().authorityFile << false;
        QTest::newRow("the signing authority") << strangerAuthorityFile() << true;
    }
    void certificateTrust()
    {
        QFETCH(QString, extraAuthorities);
        QFETCH(bool, trusted);
        EnvironmentGuard setting("KORVEL_EXTRA_CA_FILE");
        if (extraAuthorities.isEmpty())
            qunsetenv("KORVEL_EXTRA_CA_FILE");
        else
            qputenv("KORVEL_EXTRA_CA_FILE", QFile::encodeName(extraAuthorities));
        m_fake->useUntrustedCertificate(site);
        PaymentBrowser browser(*webEngine(), m_clock);
        int returns = 0;
        QStringList errors;
        browser.open(QUrl(QStringLiteral("https://site.korvel.test/paid")), {}, [&] { ++returns; },
                     [&](const QString &message) { errors << message; });
        if (trusted) {
            QTRY_COMPARE_WITH_TIMEOUT(returns, 1, webWait);
            QVERIFY(errors.isEmpty());
            QCOMPARE(requests(QStringLiteral("/paid")), 1);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, webWait);
            QCOMPARE(returns, 0);
            QCOMPARE(requests(QStringLiteral("/paid")), 0);
        }
    }

    // The session cookies go in host-only (bound to the one host they came
    // from) and HTTP-only; each browser has a private profile: what a page
    // stores is seen by no other browser and never written to disk.
    void cookiesAreHostOnlyAndProfilesPrivate()
    {
        await(m_api->selectMutationEndpoint()); // the session cookie
        const QList<BrowserCookie> cookies = m_api->browserCookies();
        QCOMPARE(cookies.size(), 1);

        PaymentBrowser first(*webEngine(), m_clock);
        auto *content = dynamic_cast<QObject *>(first.content());
        QVERIFY(content);
        // What the view's own cookie store holds, as the module reports it.
        QSignalSpy stored(content, SIGNAL(cookieStored(QNetworkCookie)));
        QVERIFY(stored.isValid());
        int returns = 0;
        first.open(QUrl(QStringLiteral("https://site.korvel.test/paid")), cookies, [&] { ++returns; }, [](const QString &) {});
        QTRY_COMPARE_WITH_TIMEOUT(returns, 1, webWait);
        QVERIFY(!stored.isEmpty());
        const auto sid = stored.first().first().value<QNetworkCookie>();
        QCOMPARE(sid.name(), QByteArray("sid"));
        QCOMPARE(sid.domain(), site); // a domain cookie would read ".site.korvel.test"
        QVERIFY(sid.isHttpOnly() && sid.isSecure());
        QVERIFY(m_fake->requestsTo(site, QStringLiteral("/paid")).first().header("Cookie").contains("sid=s3cret"));

        // A page stores a cookie of its own; the next browser does not see it.
        first.content()->runJavaScript(QStringLiteral("document.cookie='pagenote=1; Secure; Path=/; Max-Age=3600'"));
        QTRY_COMPARE_WITH_TIMEOUT(stored.size(), 2, webWait);
        PaymentBrowser second(*webEngine(), m_clock);
        int secondReturns = 0;
        second.open(QUrl(QStringLiteral("https://site.korvel.test/other")), {}, [&] { ++secondReturns; },
                    [](const QString &) {});
        QTRY_COMPARE_WITH_TIMEOUT(secondReturns, 1, webWait);
        QVERIFY(!m_fake->requestsTo(site, QStringLiteral("/other")).first().header("Cookie").contains("pagenote"));
        first.close();
        second.close();
        QCOMPARE(filesNamed(QDir::homePath(), QStringLiteral("Cookies")), QStringList());
        QCOMPARE(filesNamed(qEnvironmentVariable("XDG_DATA_HOME"), QStringLiteral("Cookies")), QStringList());
    }
};

QTEST_MAIN(PaymentBrowserTest)
#include "tst_paymentbrowser.moc"
