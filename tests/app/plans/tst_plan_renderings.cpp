/*
 * Renders the price page and then the purchase sheet against a fake service, once per row of
 * dark/light look and language, and saves each image. It also checks a few pixels and positions in
 * those images. initTestCase starts the service and prepares rendering once with the shared clock.
 * Each row then applies its look, resets the service and builds a fresh harness, so routes and
 * sign-in from one row don't reach the next. The sheet half must sign in and register three routes
 * before showPurchase, because the QR picture arrives asynchronously and the test waits for its
 * load signal.
 */
#include "Renderings.h"
#include "PlansHarness.h"
#include "ServiceTestCase.h"

#include "plans/ComparisonTable.h"
#include "plans/QRPictureView.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);

// Builds a 132×132 PNG of 4-pixel black modules on white, placed by a fixed arithmetic rule so
// every run yields the same bytes. Module indexes 1..31 leave a white margin of 4 pixels on the
// top and left and 8 on the right and bottom. For example x=2, y=1 gives (10+11+2)%7 = 2 < 3, so
// pixels 8..11 by 4..7 turn black, while x=1, y=1 gives 17%7 = 3 and stays white.
QByteArray qrPicture()
{
    QImage image(132, 132, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 1; y < 32; ++y)
        for (int x = 1; x < 32; ++x)
            if ((x * 5 + y * 11 + x * y) % 7 < 3)
                for (int d = 0; d < 16; ++d)
                    image.setPixel(x * 4 + d % 4, y * 4 + d / 4, qRgb(0, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Callers use a tolerance of 8 for the highlight colour and 2 for the black/white check; others
// get 6.
bool near(const QColor &a, const QColor &b, int tolerance = 6) { return colorsNear(a, b, tolerance); }
} // namespace

class PlanRenderingsTest : public ServiceTestCase
{
    Q_OBJECT

    static void save(const QImage &image, const QString &name) { QVERIFY(saveRendering(image, name)); }

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
        // If this check fails in initTestCase, Qt Test runs none of the test functions.
        QVERIFY(prepareRenderings(m_clock));
    }
    // Undoes the look that applyLook set for the last row.
    void cleanupTestCase() { restoreLook(); }

    void pageAndSheet_data()
    {
        // Supplies the dark and language columns that pageAndSheet fetches.
        addLookRows(true);
    }
    void pageAndSheet()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        applyLook(dark, language);
        // Reset comes before the harness is built so it starts with no routes or state left by an
        // earlier row.
        resetService();
        PlansHarness h(*m_api, m_clock);
        h.state.page = QStringLiteral("price");
        // The catalog is set directly from catalogDocument, so the page renders without any fetch.
        h.state.priceCatalog = PriceCatalog(catalogDocument(), language);
        h.pages.makeWindow(QSize(920, 1060));
        h.pages.render();

        // The page: the "pro" panel sits under its column on either side.
        const QImage page = grabShown(h.pages.window());
        save(page, QStringLiteral("price-page"));
        auto *table = h.pages.window()->findChild<ComparisonTable *>();
        QVERIFY(table);
        const QPoint panel = table->highlight()->mapTo(h.pages.window(), table->highlight()->rect().center());
        // The pixel 330 below the panel's centre must match the theme's highlight colour resolved
        // for this look, within 8.
        QVERIFY(near(page.pixelColor(panel.x(), panel.y() + 330), UITheme::planHighlight().resolve(dark), 8));
        // Arabic reverses the columns: "pro" then stands right of "std".
        auto *standard = table->findChild<QWidget *>(QStringLiteral("header-std"));
        const bool proRightOfStd = panel.x() > standard->mapTo(h.pages.window(), standard->rect().center()).x();
        QCOMPARE(proRightOfStd, language == QLatin1String("ar"));
        // Payment buttons are as wide as their column.
        auto *pay = table->findChild<ActionButton *>(QStringLiteral("pay-pro-stripe"));
        // Each payment button is 16 pixels narrower than the pro header.
        QCOMPARE(pay->width(), table->proHeader()->width() - 16);

        // The sheet with its code, then its help view.
        h.signIn();
        m_fake->route(site, "GET", QStringLiteral("/user"),
                      FakeReply::json({{"status", "ok"}, {"user", QJsonObject{{"username", "alice"}}}}));
        m_fake->route(site, "GET", QStringLiteral("/xorpay_order"),
                      FakeReply::json({{"status", "ok"}, {"qr", "https://storage.korvel.test/qr.png"}, {"qr_url", "weixin://pay"}}));
        FakeReply picture = FakeReply::text(qrPicture());
        // Clearing whatever headers text() set leaves image/png as the only Content-Type on the
        // picture reply.
        picture.headers.clear();
        picture.header("Content-Type", "image/png");
        m_fake->route(QString::fromLatin1(FakeService::storageHost), "GET", QStringLiteral("/qr.png"), picture);
        // The spy is created before showPurchase so a load that finishes during that call is still
        // counted.
        QSignalSpy loaded(&h.feature.purchaseSheet(), &PurchaseSheet::qrLoadFinished);
        h.feature.showPurchase(QStringLiteral("pro"), PaymentMethod::wechat);
        QVERIFY(loaded.wait(20000));
        QVERIFY(h.modal.card()->findChild<QRPictureView *>());
        // The card's own style sheet is dropped and its window filled with the theme background
        // for this look, so the grab has an opaque, look-matched background.
        h.modal.card()->setStyleSheet(QString());
        h.modal.card()->setAutoFillBackground(true);
        QPalette palette = h.modal.card()->palette();
        palette.setColor(QPalette::Window, UITheme::background().resolve(dark));
        h.modal.card()->setPalette(palette);
        h.modal.card()->adjustSize();
        h.modal.card()->resize(PurchaseSheet::sheetWidth, h.modal.card()->sizeHint().height());
        const QImage qr = grabShown(h.modal.card());
        save(qr, QStringLiteral("purchase-qr"));
        // The code is drawn with hard module edges: only black and white inside it.
        auto *code = h.modal.card()->findChild<QRPictureView *>();
        const QPoint c = code->mapTo(h.modal.card(), code->rect().center());
        const QColor centre = qr.pixelColor(c);
        // A tolerance of 2 leaves almost no room for grey, so blended module edges at the centre
        // would fail.
        QVERIFY(near(centre, Qt::black, 2) || near(centre, Qt::white, 2));

        // The help button is found by its localized title and clicked.
        for (ActionButton *button : h.modal.card()->findChildren<ActionButton *>())
            if (button->title() == L(QStringLiteral("无法支付")))
                button->click();
        // Flushes widgets scheduled for deferred deletion before the card is resized and grabbed
        // again.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h.modal.card()->resize(PurchaseSheet::sheetWidth, h.modal.card()->sizeHint().height());
        save(grabShown(h.modal.card()), QStringLiteral("purchase-help"));
        h.modal.closeModal(false);
    }
};

QTEST_MAIN(PlanRenderingsTest)
#include "tst_plan_renderings.moc"
