/*
 * Drives the purchase sheet through a fake service and a test clock, checking what the sheet
 * shows, which requests it makes, and when it gives back its lease and the gate's operation. init
 * rebuilds a PlansHarness for every test with a price catalog, the price page and a signed-in
 * account, and it routes the user endpoint. cleanup drops the harness so that no sheet outlives
 * its test. The helpers read the sheet's labels, buttons and spinners through findChildren, so the
 * assertions rest on object names and displayed titles rather than on layout.
 */
#include "PlansHarness.h"
#include "ServiceTestCase.h"

#include "commerce/WebCopy.h"
#include "plans/QRPictureView.h"
#include "toolkit/ActionButton.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

// Registers FakeReply as a metatype so QTest::addColumn<FakeReply> can carry whole replies in
// data-driven rows.
Q_DECLARE_METATYPE(korvel::test::FakeReply)

namespace {
// The hosts as QStrings, because route and requestsTo take the host as a QString.
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString storage = QString::fromLatin1(FakeService::storageHost);

// A QR-like picture: 29 modules of 4 pixels.
QByteArray qrPicture()
{
    // The image is 116 pixels wide because 29 modules of 4 pixels make 116. A module is dark when
    // (7x + 3y) mod 5 is below 2. For example, x=0, y=0 gives 0 and is dark, while x=1, y=0 gives
    // 2 and is light. This darkens two of every five modules in each row.
    QImage image(116, 116, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 29; ++x)
            if ((x * 7 + y * 3) % 5 < 2)
                for (int dy = 0; dy < 4; ++dy)
                    for (int dx = 0; dx < 4; ++dx)
                        image.setPixel(x * 4 + dx, y * 4 + dy, qRgb(0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG bytes written into the in-memory buffer are the body the storage route serves.
    image.save(&buffer, "PNG");
    return bytes;
}

FakeReply png(const QByteArray &bytes)
{
    FakeReply reply = FakeReply::text(bytes);
    // Clears the text reply's headers so that image/png is its only content type.
    reply.headers.clear();
    reply.header("Content-Type", "image/png");
    return reply;
}

QJsonObject order(const QString &qr)
{
    // Both fields are set and valid here; the failure rows below empty qr_url or make qr a
    // non-HTTPS or credential-bearing address.
    return QJsonObject{{"status", "ok"}, {"qr", qr}, {"qr_url", "weixin://wxpay/bizpayurl?pr=k7"}};
}

QStringList texts(QWidget *root)
{
    QStringList result;
    // A null root yields an empty list instead of being dereferenced.
    if (root)
        for (ThemedLabel *label : root->findChildren<ThemedLabel *>())
            result << label->text();
    return result;
}

ActionButton *buttonTitled(QWidget *root, const QString &source)
{
    // The first button whose title equals L(source) wins; nullptr comes back when none matches,
    // and callers click the result without checking it.
    for (ActionButton *button : root->findChildren<ActionButton *>())
        if (button->title() == L(source))
            return button;
    return nullptr;
}

int spinners(QWidget *root)
{
    // Counts only spinners named purchase-spinner; other spinners in the view are ignored.
    return int(root->findChildren<BusySpinner *>(QStringLiteral("purchase-spinner")).size());
}
} // namespace

class PurchaseSheetTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<PlansHarness> m_h;

    PurchaseSheet &sheet() { return m_h->feature.purchaseSheet(); }
    QWidget *view() { return sheet().sheet(); }
    // Sheet content is rebuilt with deleteLater: let the old rows go.
    void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The number of recorded requests to the site host at this path, used to prove that an order
    // was created exactly once.
    int orders(const QString &path) const { return int(m_fake->requestsTo(site, path).size()); }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
        // Set once for the class so that every Chinese string compared below matches the sheet's
        // text.
        Localization::setLanguage(QStringLiteral("zh"));
    }
    void init()
    {
        resetService();
        // Every test gets a fresh harness on the shared API and test clock, so its timers move
        // only through m_clock.advance.
        m_h = std::make_unique<PlansHarness>(*m_api, m_clock);
        m_h->state.priceCatalog = PriceCatalog(catalogDocument(), QStringLiteral("zh"));
        m_h->state.page = QStringLiteral("price");
        m_h->signIn(QStringLiteral("alice"));
        m_fake->route(site, "GET", QStringLiteral("/user"),
                      FakeReply::json({{"status", "ok"}, {"user", QJsonObject{{"username", "alice"}}}}));
    }
    void cleanup() { m_h.reset(); }

    // Back from the payment page, the account is checked under a notice that
    // belongs to the sheet: it goes when the check ends, or with the sheet,
    // and never stays for the dialogs opened later.
    void theCheckingNoticeLastsAsLongAsItsCheck()
    {
        // The stalled order keeps the sheet open and its lease held while the return checks run.
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"), FakeReply::stall());
        sheet().showPurchase(QStringLiteral("pro"), PaymentMethod::wechat);
        QVERIFY(sheet().leaseHeld());
        const PageNotice checking{QStringLiteral("正在核对账户和购买记录，请以服务器返回的套餐为准。"),
                                  PageNotice::Kind::info};

        sheet().verifyPurchaseReturn();
        QCOMPARE(m_h->notices.notice(), std::optional(checking));
        // Another return page while the check runs: the notice stays until the check has ended.
        sheet().verifyPurchaseReturn();
        // A second return starts a second account sync, yet the one notice stays and is not
        // replaced.
        QCOMPARE(m_h->account.syncs, 2);
        QCOMPARE(m_h->notices.notice(), std::optional(checking));
        // Ending the sync takes the notice down but leaves the sheet open.
        m_h->account.endSync();
        QVERIFY(!m_h->notices.notice());
        QVERIFY(sheet().leaseHeld()); // the sheet itself stays open

        // Closed in the middle of a check: the notice goes with the sheet, and the
        // check's end later takes down nothing raised since.
        sheet().verifyPurchaseReturn();
        QVERIFY(m_h->notices.notice());
        // The notice is removed together with the sheet even though the sync is still running.
        m_h->modal.closeModal(false);
        QVERIFY(!m_h->notices.notice());
        const PageNotice later{QStringLiteral("其他通知"), PageNotice::Kind::error};
        m_h->notices.setNotice(later);
        // The late end of that sync must leave alone the notice raised after the sheet closed.
        m_h->account.endSync();
        QCOMPARE(m_h->notices.notice(), std::optional(later));
        // The order that never answered ends before the test does.
        m_fake->releaseStalled();
        // Once the stalled order is released and answered, the gate's count falls to zero; QTRY
        // waits for that.
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);
    }

    void qrPurchaseRunsToExpiry()
    {
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"),
                      FakeReply::json(order(QStringLiteral("https://storage.korvel.test/qr/k7.png"))));
        // The one-shot 503 answers the first picture download, and the route below serves every
        // later one, so the reload succeeds.
        m_fake->routeOnce(storage, "GET", QStringLiteral("/qr/k7.png"), FakeReply::withStatus(503));
        m_fake->route(storage, "GET", QStringLiteral("/qr/k7.png"), png(qrPicture()));
        QSignalSpy loads(&sheet(), &PurchaseSheet::qrLoadFinished);

        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::wechat);
        QCOMPARE(m_h->modal.shows, 1);
        QCOMPARE(m_h->modal.modalView(), view());
        QCOMPARE(sheet().title(), QStringLiteral("高级版 · 微信支付"));
        QVERIFY(texts(view()).contains(QStringLiteral("正在创建支付订单…")));
        // One gate operation is out for the order while the sheet is creating it.
        QCOMPARE(m_h->gate.operationsOut(), 1);

        // The first picture download fails: the sheet offers a reload.
        QVERIFY(loads.wait(20000));
        settle();
        QCOMPARE(m_h->notices.messages(), QStringList{QStringLiteral("结果已到期或下载失败")});
        QVERIFY(texts(view()).contains(QStringLiteral("正在加载二维码…")));
        QVERIFY(texts(view()).contains(WebCopy::text(QStringLiteral("pay_wechat_mobile"))));
        // Exactly one timer runs, the expiry, started when the first load ended and not when the
        // order was made.
        QCOMPARE(m_clock.activeTimers(), 1); // the expiry runs from the end of the first load

        // The times add up from the first load's end: 100 s, then 199 s (299 s), then 1 s,
        // reaching 300 s, the five-minute expiry.
        m_clock.advance(100s);
        auto *reload = view()->findChild<ActionButton *>(QStringLiteral("purchase-reload"));
        QVERIFY(reload);
        reload->click();
        QVERIFY(loads.wait(20000));
        settle();
        auto *picture = view()->findChild<QRPictureView *>(QStringLiteral("purchase-qr"));
        QVERIFY(picture);
        QCOMPARE(picture->height(), 220);
        QCOMPARE(picture->sizeHint(), QSize(220, 220));
        // With the picture shown, no purchase spinner remains.
        QCOMPARE(spinners(view()), 0);

        // Help and back, still in time.
        m_clock.advance(199s);
        buttonTitled(view(), QStringLiteral("无法支付"))->click();
        settle();
        QVERIFY(texts(view()).contains(QStringLiteral("无法支付")));
        // The help page's joined text contains the sheet's WeChat service identifier.
        QVERIFY(texts(view()).join(QString()).contains(QString::fromLatin1(PurchaseSheet::serviceWeChat)));
        buttonTitled(view(), QStringLiteral("返回支付"))->click();
        settle();
        QVERIFY(view()->findChild<QRPictureView *>());

        // Five minutes after the code was made, it is gone.
        m_clock.advance(1s);
        settle();
        // At exactly 300 s the picture is removed and the expiry text replaces it.
        QVERIFY(!view()->findChild<QRPictureView *>());
        QVERIFY(texts(view()).contains(QStringLiteral("二维码已过期，请关闭后重新获取。")));
        // Neither the reload nor the expiry created a new order; the single order's form carried
        // only goods=pro.
        QCOMPARE(orders(QStringLiteral("/xorpay_order")), 1);
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/xorpay_order")).first().form(),
                 (QMap<QString, QString>{{"goods", "pro"}}));

        // "Paid": to the account page, which synchronises; the token goes back.
        buttonTitled(view(), QStringLiteral("已支付，刷新套餐"))->click();
        // Paying leads to the account page and one sync, closes the modal, and returns both the
        // lease and the gate operation.
        QCOMPARE(m_h->pages.shown, QStringList{QStringLiteral("account")});
        QVERIFY(!m_h->modal.isOpen());
        QCOMPARE(m_h->account.syncs, 1);
        QVERIFY(!sheet().leaseHeld());
        QCOMPARE(m_h->gate.operationsOut(), 0);
    }

    // The rows cover a refused order, an empty payment address, a plain-HTTP picture, a picture
    // address with credentials, and a dropped connection. The last row has an empty message, so it
    // checks only the frame of the toast.
    void failedOrderIsShownAndNeverRepeated_data()
    {
        QTest::addColumn<FakeReply>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << FakeReply::json({{"status", "fail"}}) << "创建支付二维码未完成，请核对购买记录";
        QTest::newRow("no payment address") << FakeReply::json({{"status", "ok"}, {"qr", "https://storage.korvel.test/q.png"}, {"qr_url", ""}})
                                            << "创建支付二维码未完成，请核对购买记录";
        QTest::newRow("plain http picture") << FakeReply::json(order(QStringLiteral("http://storage.korvel.test/q.png")))
                                            << "服务器返回了无效的 HTTPS 文件地址";
        QTest::newRow("picture with credentials") << FakeReply::json(order(QStringLiteral("https://u:p@storage.korvel.test/q.png")))
                                                  << "服务器返回了无效的 HTTPS 文件地址";
        QTest::newRow("connection dropped") << FakeReply::drop() << QString();
    }
    void failedOrderIsShownAndNeverRepeated()
    {
        QFETCH(FakeReply, reply);
        QFETCH(QString, message);
        // This Alipay purchase orders through /bill, the path counted below.
        m_fake->route(site, "GET", QStringLiteral("/bill"), reply);
        QSignalSpy finished(&sheet(), &PurchaseSheet::orderFinished);
        m_h->feature.showPurchase(QStringLiteral("basic"), PaymentMethod::alipay);
        QVERIFY(finished.wait(20000));
        settle();

        QCOMPARE(m_h->notices.toasts.size(), 1);
        const QString shown = m_h->notices.toasts.first().message;
        QVERIFY2(shown.startsWith(QStringLiteral("支付请求未完成：")) && shown.endsWith(QStringLiteral("。请先核对购买记录；不会自动重新创建订单。")),
                 qPrintable(shown));
        // A non-empty row message must be the exact text inside the frame.
        if (!message.isEmpty())
            QCOMPARE(shown, L(QStringLiteral("支付请求未完成：{0}。请先核对购买记录；不会自动重新创建订单。"), message));
        // The sheet tells the failure instead of spinning; nothing is downloaded or re-ordered.
        QCOMPARE(spinners(view()), 0);
        QVERIFY(texts(view()).contains(shown));
        QVERIFY(!texts(view()).contains(QStringLiteral("正在创建支付订单…")));
        // 600 s of test clock plus 50 ms of real event time give any timer-driven retry a chance
        // to fire before the counts are checked.
        m_clock.advance(600s);
        QTest::qWait(50);
        QCOMPARE(orders(QStringLiteral("/bill")), 1);
        QCOMPARE(m_fake->requestsTo(storage).size(), 0);
        // After a failure the operation stays out as long as the sheet is open, and closing the
        // sheet returns it.
        QCOMPARE(m_h->gate.operationsOut(), 1);

        view()->findChild<ActionButton *>(QStringLiteral("purchase-close"))->click();
        QVERIFY(!m_h->modal.isOpen());
        QCOMPARE(m_h->gate.operationsOut(), 0);
    }

    // Closing during the order gives back the sheet's lease at once. The gate operation stays with
    // the running order until it answers, and its late answer raises no toast and downloads no
    // picture.
    void closingWhileOrderingLeavesTokenToTheOrder()
    {
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"), FakeReply::stall());
        QSignalSpy finished(&sheet(), &PurchaseSheet::orderFinished);
        m_h->feature.showPurchase(QStringLiteral("std"), PaymentMethod::wechat);
        QTRY_COMPARE(orders(QStringLiteral("/xorpay_order")), 1);
        m_h->modal.closeModal(true);
        QVERIFY(!sheet().leaseHeld());
        QCOMPARE(m_h->gate.operationsOut(), 1); // still out with the running order

        m_fake->releaseStalled();
        QVERIFY(finished.wait(20000));
        QCOMPARE(m_h->gate.operationsOut(), 0);
        QVERIFY(m_h->notices.toasts.isEmpty());
        QCOMPARE(m_fake->requestsTo(storage).size(), 0);
    }

    void requestsThatOpenNoSheet_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("goods");
        QTest::addColumn<QStringList>("toasts");
        QTest::addColumn<bool>("remembered");
        // Only a signed-out request remembers the purchase and goes to the account page. An
        // account change also raises a toast. An unknown plan or a missing catalog does nothing
        // visible.
        QTest::newRow("signed out") << "signed out" << "pro" << QStringList{} << true;
        QTest::newRow("account change") << "changing" << "pro" << QStringList{"正在切换账户，请稍后再试"} << false;
        QTest::newRow("unknown plan") << "" << "gold" << QStringList{} << false;
        QTest::newRow("no catalog") << "no catalog" << "pro" << QStringList{} << false;
    }
    void requestsThatOpenNoSheet()
    {
        QFETCH(QString, situation);
        QFETCH(QString, goods);
        QFETCH(QStringList, toasts);
        QFETCH(bool, remembered);
        // An empty situation, the unknown-plan row, changes nothing in the setup; only goods
        // differs.
        if (situation == QLatin1String("signed out"))
            m_h->state.account.reset();
        else if (situation == QLatin1String("changing"))
            QVERIFY(m_h->gate.beginChange(false));
        else if (situation == QLatin1String("no catalog"))
            m_h->state.priceCatalog.reset();

        m_h->feature.showPurchase(goods, PaymentMethod::stripe);
        QCOMPARE(m_h->modal.shows, 0);
        QCOMPARE(m_h->gate.operationsOut(), 0);
        QCOMPARE(m_h->notices.messages(), toasts);
        QCOMPARE(m_h->state.purchaseIntent.has_value(), remembered);
        QCOMPARE(m_h->pages.shown, remembered ? QStringList{QStringLiteral("account")} : QStringList{});
        // No row may send any request to the fake service.
        QCOMPARE(m_fake->requests().size(), 0);
    }

    void oneSheetAtATime()
    {
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"), FakeReply::stall());
        m_h->feature.showPurchase(QStringLiteral("pro"), PaymentMethod::wechat);
        // While the first sheet is open, a second request is ignored: one show, the first title,
        // one operation.
        m_h->feature.showPurchase(QStringLiteral("basic"), PaymentMethod::alipay);
        QCOMPARE(m_h->modal.shows, 1);
        QCOMPARE(sheet().title(), QStringLiteral("高级版 · 微信支付"));
        QCOMPARE(m_h->gate.operationsOut(), 1);
        m_h->modal.closeModal(false);
        m_fake->releaseStalled();
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);
    }
};

QTEST_MAIN(PurchaseSheetTest)
#include "tst_purchasesheet.moc"
