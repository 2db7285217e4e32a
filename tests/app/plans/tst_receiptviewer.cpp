/*
 * Opens receipts in a web document window over HTTPS against the fake service. It checks saving as
 * PDF, failed and cancelled saves, navigation limits, load errors and timeouts, and accessibility.
 * initTestCase skips the whole class when the web views cannot trust the test authority. init
 * routes the user endpoint with a session cookie and awaits selectMutationEndpoint, so the cookie
 * exists before any receipt opens. openReceipt, shared by every test, opens receipt 7, collects
 * alerts into m_alerts, and waits for the download button to become enabled as the sign that the
 * page is ready.
 */
#include "Await.h"
#include "PlansHarness.h"
#include "ServiceTestCase.h"
#include "WebEngineTesting.h"

#include "plans/ReceiptViewer.h"
#include "plans/WebDocumentWindow.h"
#include "plans/WebPane.h"
#include "toolkit/ActionButton.h"

#include <QAccessible>
#include <QPdfDocument>
#include <QSignalSpy>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
// Thirty seconds bound every wait on the web engine.
constexpr int webWait = 30000;

// The text and the dark total box put ink on the printed page. The button posts to the korvelPrint
// handler, which the "page hook" row clicks.
const QByteArray receiptPage =
    "<html><head><style>body{font:18px sans-serif;margin:40px} .total{background:#1f4fd1;color:#fff;padding:16px}</style></head>"
    "<body><h1>Receipt 7</h1><p>Plan: Pro, one month</p><div class='total'>Total: 99.00 CNY</div>"
    "<button onclick=\"window.webkit.messageHandlers.korvelPrint.postMessage('')\">Print</button></body></html>";

// Dark pixels on page 1 of the PDF: a blank page has none.
int inkOnFirstPage(const QString &path)
{
    QPdfDocument pdf;
    // -1 for a PDF that cannot be loaded or has no pages, which fails the > 100 check.
    if (pdf.load(path) != QPdfDocument::Error::None || pdf.pageCount() < 1)
        return -1;
    const QImage page = pdf.render(0, QSize(600, 800));
    int ink = 0;
    // Sampling every second pixel of the 600×800 render checks at most 300 × 400 = 120000 points;
    // each with gray below 160 counts as ink.
    for (int y = 0; y < page.height(); y += 2)
        for (int x = 0; x < page.width(); x += 2)
            if (qGray(page.pixel(x, y)) < 160)
                ++ink;
    return ink;
}

// Every name, value and description in an accessible tree.
QStringList accessibleTexts(QAccessibleInterface *node, int depth = 0)
{
    QStringList texts;
    // A null node yields nothing, and the depth cap of 40 stops recursion in an unexpectedly deep
    // tree.
    if (!node || depth > 40)
        return texts;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
        if (!node->text(kind).isEmpty())
            texts << node->text(kind);
    for (int i = 0; i < node->childCount(); ++i)
        texts << accessibleTexts(node->child(i), depth + 1);
    return texts;
}
} // namespace

class ReceiptViewerTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<PlansHarness> m_h;
    // One folder for the class; each row writes a file named after its trigger, so the rows do not
    // collide.
    QTemporaryDir m_out;
    QStringList m_alerts;

    WebDocumentWindow *receipt() { return m_h->feature.receiptViewer().receiptWindow(); }

    void openReceipt()
    {
        m_h->feature.openReceipt(QUrl(QStringLiteral("https://site.korvel.test/receipt/7")));
        QVERIFY(receipt());
        // Each alert appends its title and then its detail, so m_alerts grows in pairs.
        receipt()->setAlert([this](const QString &title, const QString &detail) { m_alerts << title << detail; });
        QVERIFY(!receipt()->downloadButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(receipt()->downloadButton()->isEnabled(), webWait);
    }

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
        m_alerts.clear();
        m_h = std::make_unique<PlansHarness>(*m_api, m_clock);
        m_fake->route(site, "GET", QStringLiteral("/user"),
                      FakeReply::json({{"status", "ok"}, {"user", QJsonObject{{"username", "alice"}}}})
                          .setCookie("sid=r3ceipt; Path=/; Secure; HttpOnly"));
        m_fake->route(site, "GET", QStringLiteral("/receipt/7"), htmlPage(receiptPage));
        m_fake->route(site, "GET", QStringLiteral("/receipt/8"), htmlPage(receiptPage));
        // The session cookie the receipt window is handed.
        await(m_api->selectMutationEndpoint());
    }
    void cleanup() { m_h.reset(); }

    void receiptSavesAsPdf_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::newRow("page hook") << "hook";
        QTest::newRow("window.print") << "print";
        QTest::newRow("download button") << "button";
    }
    void receiptSavesAsPdf()
    {
        QFETCH(QString, trigger);
        openReceipt();
        const RecordedRequest request = m_fake->requestsTo(site, QStringLiteral("/receipt/7")).first();
        // The receipt request carried the session cookie that init set.
        QVERIFY(request.header("Cookie").contains("sid=r3ceipt"));

        // The chosen name has no suffix, and the save itself appends .pdf, which is the path read
        // below.
        const QString chosen = m_out.filePath(trigger); // no suffix: the file still becomes a PDF
        m_h->dialogs.saveAnswer = chosen;
        QSignalSpy finished(receipt(), &WebDocumentWindow::saveFinished);
        if (trigger == QLatin1String("hook"))
            receipt()->content()->runJavaScript(QStringLiteral("document.querySelector('button').click()"));
        else if (trigger == QLatin1String("print"))
            receipt()->content()->runJavaScript(QStringLiteral("window.print()"));
        else
            receipt()->downloadButton()->click();
        QVERIFY(finished.wait(webWait));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(m_h->dialogs.proposed.size(), 1);
        // The chooser was asked once, proposing a file name ending in the receipt name with .pdf.
        QVERIFY(m_h->dialogs.proposed.first().endsWith(QStringLiteral("/购买收据.pdf")));
        QCOMPARE(m_h->dialogs.suffixes, QStringList{QStringLiteral("pdf")}); // the chooser offers PDF only

        const QString path = chosen + QStringLiteral(".pdf");
        QVERIFY(readFile(path).startsWith("%PDF"));
        // Over 100 ink samples tells a rendered receipt from a blank page.
        QVERIFY2(inkOnFirstPage(path) > 100, "page 1 is blank");
        QVERIFY(m_alerts.isEmpty());
    }

    void failedSaveTellsAndWritesNothing()
    {
        openReceipt();
        // A regular file where the folder should be: the write cannot happen.
        QTemporaryDir out;
        const QString blocker = out.filePath(QStringLiteral("blocker"));
        writeFile(blocker, "x");
        // The folder part of this path is a regular file, so the write must fail.
        m_h->dialogs.saveAnswer = blocker + QStringLiteral("/receipt.pdf");
        QSignalSpy finished(receipt(), &WebDocumentWindow::saveFinished);
        receipt()->downloadButton()->click();
        QVERIFY(finished.wait(webWait));
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(m_alerts.value(0), QStringLiteral("无法保存收据 PDF"));
        QVERIFY(!m_alerts.value(1).isEmpty());
        // Nothing was written beside the blocker.
        QCOMPARE(QDir(out.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("blocker")});

        // A cancelled chooser does nothing at all.
        m_h->dialogs.saveAnswer.reset();
        receipt()->downloadButton()->click();
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished.last().first().toBool(), false);
        QCOMPARE(m_alerts.size(), 2);
    }

    void navigationStaysOnSafeAddresses()
    {
        openReceipt();
        WebContent *content = receipt()->content();
        // The plain-HTTP and credential-bearing addresses must be refused, and only the delayed
        // HTTPS load may land.
        content->runJavaScript(QStringLiteral("location.href='http://site.korvel.test/receipt/8'"));
        content->runJavaScript(QStringLiteral("location.href='https://u:p@site.korvel.test/receipt/8'"));
        content->runJavaScript(QStringLiteral("setTimeout(function(){location.href='https://site.korvel.test/receipt/8'},50)"));
        QTRY_COMPARE_WITH_TIMEOUT(content->url(), QUrl(QStringLiteral("https://site.korvel.test/receipt/8")), webWait);
        // The refused addresses never reached the server, so receipt/8 was requested once, and no
        // request carried an Authorization header.
        QCOMPARE(m_fake->requestsTo(site, QStringLiteral("/receipt/8")).size(), 1);
        for (const RecordedRequest &request : m_fake->requestsTo(site, QStringLiteral("/receipt/8")))
            QVERIFY(!request.header("Authorization").size());

        // Closing runs the owner's callback once and lets the window go.
        QPointer<WebDocumentWindow> window = receipt();
        window->window()->close();
        QVERIFY(!receipt());
        QTRY_VERIFY(!window);
    }

    // A receipt the server answers with an error status is still a document
    // that can be saved; one that never comes stops after 60 seconds without
    // progress, and the window says why.
    void errorStatusAndStall()
    {
        // Served with status 404, the page still loads and enables download.
        m_fake->route(site, "GET", QStringLiteral("/receipt/7"), htmlPage(receiptPage, 404));
        openReceipt();

        m_fake->route(site, "GET", QStringLiteral("/receipt/8"), FakeReply::stall());
        m_h->feature.openReceipt(QUrl(QStringLiteral("https://site.korvel.test/receipt/8")));
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->requestsTo(site, QStringLiteral("/receipt/8")).size(), 1, webWait);
        // One second short of the timeout nothing is shown yet.
        m_clock.advance(WebDocumentWindow::loadTimeout - 1s);
        QCoreApplication::processEvents();
        QCOMPARE(receipt()->pane()->shownText(), QString());
        // The comma expression advances the clock by a whole timeout on every retry, so the timer
        // is crossed even if it was armed late.
        QTRY_VERIFY_WITH_TIMEOUT((m_clock.advance(WebDocumentWindow::loadTimeout), !receipt()->pane()->shownText().isEmpty()),
                                 webWait);
        QCOMPARE(receipt()->pane()->shownText(), QStringLiteral("连接服务器超时"));
        // A timed-out window offers nothing to download.
        QVERIFY(!receipt()->downloadButton()->isEnabled());
        m_fake->releaseStalled();
    }

    // Screen readers reach the receipt's content once one becomes active.
    void receiptContentIsAccessible()
    {
        openReceipt();
        // Accessibility is switched on only for this test and off again afterward, so the other
        // tests run without it.
        QAccessible::setActive(true);
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(receipt()->window());
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(accessibleTexts(window).join(u'\n').contains(QStringLiteral("Receipt 7")), webWait);
        QAccessible::setActive(false);
    }
};

QTEST_MAIN(ReceiptViewerTest)
#include "tst_receiptviewer.moc"
