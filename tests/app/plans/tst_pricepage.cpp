/*
 * Drives the price page through PlansHarness and a fake service. It covers loading the plan
 * catalog from a cache file or from /conf, rendering the comparison table in each language, and
 * reporting refused or failed fetches. init builds a fresh harness in Chinese on the price page
 * before each test, and cleanup destroys it before setting the language back. Catalog variants
 * come from catalogDocument with one dotted path swapped by replaced(), and writeCache ages the
 * cache file against the test clock, which decides whether loadPrices asks /conf. Assertions read
 * widgets by object name, label texts and Qt's accessibility interfaces.
 */
#include "PlansHarness.h"
#include "ServiceTestCase.h"

#include "plans/ComparisonTable.h"
#include "plans/PlanTitle.h"
#include "plans/PriceStatus.h"
#include "toolkit/ActionButton.h"
#include "toolkit/ThemedLabel.h"

#include <QAccessible>
#include <QJsonArray>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
// Replaces the value at a dotted path of keys and array indexes (a missing
// replacement removes the key).
QJsonValue replaced(const QJsonValue &value, QStringList path, const QJsonValue &replacement)
{
    // Recursion ends when the path is used up: the replacement becomes the value at that spot.
    if (path.isEmpty())
        return replacement;
    const QString key = path.takeFirst();
    // On an array the key is read as an index, so in "plans.3.title" the 3 picks element 3 of
    // plans.
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        array[key.toInt()] = replaced(array.at(key.toInt()), path, replacement);
        return array;
    }
    QJsonObject object = value.toObject();
    // Removal happens only when the last key names an object member; anywhere else an undefined
    // replacement is assigned like any other value.
    if (replacement.isUndefined() && path.isEmpty())
        object.remove(key);
    else
        object[key] = replaced(object.value(key), path, replacement);
    return object;
}

QJsonObject catalogWith(const QString &path, const QJsonValue &replacement)
{
    // "lng_dict.price_compare.en" splits into three keys; with an undefined value it drops the en
    // block.
    return replaced(catalogDocument(), path.split(u'.'), replacement).toObject();
}

QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    // findChildren searches all descendants, so labels nested in cells and headers are included.
    for (ThemedLabel *label : root->findChildren<ThemedLabel *>())
        texts << label->text();
    return texts;
}
} // namespace

class PricePageTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<PlansHarness> m_h;

    // A cache file whose modification time lies `age` seconds before the clock's now.
    void writeCache(const QByteArray &bytes, double age)
    {
        // The file is opened before setFileTime, and its time is the clock's now minus age: age 60
        // makes it one minute old by m_clock.
        writeFile(m_h->cacheFile(), bytes);
        QFile file(m_h->cacheFile());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime((m_clock.now() + -age).toDateTime(), QFileDevice::FileModificationTime));
    }
    QByteArray catalogBytes(const QJsonObject &object = catalogDocument())
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // Counts /conf requests to the site host; tests use it to tell whether loadPrices fetched.
    int confRequests() const { return int(m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/conf")).size()); }
    // Returns null until the page stack exists, so tests can check whether a table is shown.
    ComparisonTable *table() const { return m_h->pages.stack ? m_h->pages.stack->findChild<ComparisonTable *>() : nullptr; }
    ThemedLabel *status() const { return m_h->pages.stack ? m_h->pages.stack->findChild<ThemedLabel *>(QStringLiteral("price-status")) : nullptr; }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }
    void init()
    {
        // Set before resetService and the harness so everything built here starts in zh.
        Localization::setLanguage(QStringLiteral("zh"));
        resetService();
        m_h = std::make_unique<PlansHarness>(*m_api, m_clock);
        m_h->pages.makeWindow(QSize(900, 1000));
        m_h->state.page = QStringLiteral("price");
    }
    void cleanup()
    {
        // The harness and its widgets go first, then the language is restored for the next test.
        m_h.reset();
        Localization::setLanguage(QStringLiteral("zh"));
    }

    void tableFollowsTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QStringList>("methods");
        // Each row gives the expected one-month duration label and the payment methods in
        // top-to-bottom order.
        QTest::newRow("zh") << "zh" << "1 个月" << QStringList{"wechat", "alipay", "stripe", "payssion"};
        QTest::newRow("en") << "en" << "1 month" << QStringList{"stripe", "wechat", "alipay", "payssion"};
        // No Russian block: the English one is shown, and YooMoney leads.
        QTest::newRow("ru") << "ru" << "1 month" << QStringList{"yoomoney", "stripe", "wechat", "alipay", "payssion"};
    }
    void tableFollowsTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, duration);
        QFETCH(QStringList, methods);
        Localization::setLanguage(language);
        writeCache(catalogBytes(), 60);
        m_h->feature.loadPrices(false);
        // The cache is 60 seconds old, so it counts as young and loadPrices makes no /conf
        // request.
        QCOMPARE(confRequests(), 0); // a young cache is shown without asking
        ComparisonTable *shown = table();
        QVERIFY(shown);

        // Prices in yuan in every language, titles and durations translated.
        const QStringList texts = labelTexts(shown);
        for (const QString &price : {QStringLiteral("¥39"), QStringLiteral("¥59.9"), QStringLiteral("¥99")})
            QVERIFY2(texts.contains(price), qPrintable(texts.join(u'|')));
        for (const char *goods : {"free", "basic", "std", "pro"})
            QVERIFY(texts.contains(L(planTitle(QString::fromLatin1(goods)))));
        QVERIFY(texts.contains(L(QStringLiteral("免费"))));
        // The duration appears three times, once under each paid plan.
        QCOMPARE(texts.count(duration), 3);
        // The free column's name and price, said once where they are one word ("Free").
        const QStringList freeHeader = labelTexts(shown->findChild<QWidget *>(QStringLiteral("header-free")));
        QCOMPARE(freeHeader.count(L(QStringLiteral("免费"))), 1);
        // In English the free column's name and price are one word, so its header holds 2 labels
        // instead of 3.
        QCOMPARE(freeHeader.size(), language == QLatin1String("en") ? 2 : 3);
        QVERIFY(texts.contains(L(QStringLiteral("最大上传大小"))));

        // Marks: three "no" for the free plan, one for basic; the rest "yes".
        int yes = 0, no = 0;
        for (PriceStatus *mark : shown->findChildren<PriceStatus *>()) {
            (mark->kind() == PriceStatus::Kind::yes ? yes : no) += 1;
            // Each mark's accessible name follows its kind, so a screen reader hears the yes or no
            // text.
            QCOMPARE(mark->accessibleName(), L(mark->kind() == PriceStatus::Kind::yes ? QStringLiteral("支持") : QStringLiteral("不支持")));
        }
        // 8 yes and 4 no make the 12 marks in the table.
        QCOMPARE(yes, 8);
        QCOMPARE(no, 4);

        // One button per method under each paid plan, in the language's order.
        for (const char *goods : {"basic", "std", "pro"}) {
            QList<int> tops;
            for (const QString &method : methods) {
                auto *button = shown->findChild<ActionButton *>(QStringLiteral("pay-%1-%2").arg(QString::fromLatin1(goods), method));
                QVERIFY2(button, qPrintable(method));
                QVERIFY(!button->image().isNull()); // our pictures, the globe and the drawn letter
                tops << button->mapTo(shown, QPoint()).y();
            }
            // Sorted tops mean the buttons are stacked in the same order as the row's methods.
            QVERIFY(std::is_sorted(tops.begin(), tops.end()));
        }
        // Three paid plans times the method count: 12 buttons in zh and en, 15 in ru.
        QCOMPARE(shown->findChildren<ActionButton *>().size(), 3 * methods.size());
        auto *first = shown->findChild<ActionButton *>(QStringLiteral("pay-pro-") + methods.first());
        // The box three parents up grows with the methods: 168 for four, 208 for five.
        QCOMPARE(first->parentWidget()->parentWidget()->parentWidget()->height(), methods.size() == 5 ? 208 : 168);
        if (language == QLatin1String("ru"))
            QCOMPARE(first->title(), QStringLiteral("ЮMoney"));

        // To a screen reader it is a table of benefits (rows) by plan
        // (columns) with their headers, and each pay button names its plan.
        QAccessibleInterface *grid = QAccessible::queryAccessibleInterface(shown);
        QCOMPARE(grid->role(), QAccessible::Table);
        // Named as the page is headed (the purchases table is named too).
        QCOMPARE(grid->text(QAccessible::Name), L(QStringLiteral("套餐购买")));
        QAccessibleTableInterface *cells = grid->tableInterface();
        QVERIFY(cells);
        // Ten rows: the plan header row, eight benefit rows and the payment row; five columns.
        QCOMPARE(cells->rowCount(), 10); // the plans, eight benefits, the payment row
        QCOMPARE(cells->columnCount(), 5);
        QCOMPARE(grid->childCount(), 10);
        QCOMPARE(grid->child(4)->role(), QAccessible::Row);
        QCOMPARE(grid->child(4)->childCount(), 5);
        // Row 0 holds column headers; column 4's description begins with the basic plan's title.
        QCOMPARE(cells->cellAt(0, 4)->role(), QAccessible::ColumnHeader);
        QVERIFY(cells->columnDescription(4).startsWith(L(planTitle(QStringLiteral("basic")))));
        QCOMPARE(cells->cellAt(4, 0)->role(), QAccessible::RowHeader);
        QCOMPARE(cells->cellAt(4, 0)->text(QAccessible::Name), L(QStringLiteral("最大上传大小")));
        // Cell (6,1) reports its own indexes, its table, and header cells that match row 0 and the
        // row's label.
        QAccessibleTableCellInterface *offline = cells->cellAt(6, 1)->tableCellInterface();
        QCOMPARE(offline->rowIndex(), 6);
        QCOMPARE(offline->columnIndex(), 1);
        QCOMPARE(offline->table()->object(), shown);
        QCOMPARE(offline->columnHeaderCells().first()->text(QAccessible::Name), cells->cellAt(0, 1)->text(QAccessible::Name));
        QCOMPARE(offline->rowHeaderCells().first()->text(QAccessible::Name), L(QStringLiteral("本机离线放大")));
        QVERIFY((QStringList{L(QStringLiteral("支持")), L(QStringLiteral("不支持"))}).contains(cells->cellAt(6, 1)->text(QAccessible::Name)));
        // A cell's accessible parent is the row child with the same index, tying the cell and row
        // views together.
        QCOMPARE(cells->cellAt(6, 1)->parent()->object(), grid->child(6)->object());
        for (const char *goods : {"basic", "pro"}) {
            auto *button = shown->findChild<ActionButton *>(QStringLiteral("pay-%1-%2").arg(QString::fromLatin1(goods), methods.first()));
            // Each pay button's accessible name joins its method title and its plan title with a
            // dash.
            QCOMPARE(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name),
                     L(QStringLiteral("{0} — {1}"), button->title(), L(planTitle(QString::fromLatin1(goods)))));
        }

        // The highlight panel stands under the "pro" column.
        m_h->pages.window()->show();
        // Geometry is settled only after the window is shown and exposed, so the panel check waits
        // for it.
        QVERIFY(QTest::qWaitForWindowExposed(m_h->pages.window()));
        QWidget *panel = shown->highlight();
        QWidget *pro = shown->proHeader();
        QVERIFY(panel && pro && pro->width() > 0);
        QCOMPARE(panel->geometry().center().x(), pro->mapTo(shown, pro->rect().center()).x());
        // The panel is centred on the pro header and 4 pixels narrower.
        QCOMPARE(panel->width(), pro->width() - 4);

        // A payment button asks for that plan and method; signed out, that
        // means the account page with the purchase remembered.
        shown->findChild<ActionButton *>(QStringLiteral("pay-std-stripe"))->click();
        // Signed out, the click shows only the account page and keeps the chosen plan and method
        // as the purchase intent.
        QCOMPARE(m_h->pages.shown, QStringList{QStringLiteral("account")});
        QVERIFY(m_h->state.purchaseIntent);
        QCOMPARE(m_h->state.purchaseIntent->first, QStringLiteral("std"));
        QCOMPARE(m_h->state.purchaseIntent->second, PaymentMethod::stripe);
        // No operation is started through the gate while signed out.
        QCOMPARE(m_h->gate.operationsOut(), 0);
    }

    // Prices are plain decimal text in every language, however large: a
    // price of 100,000 yuan is never written "¥1e+05".
    void pricesAreDecimal_data()
    {
        QTest::addColumn<QString>("language");
        // One row per language; the expected text is the same in each.
        for (const char *language : {"zh", "en", "de", "ar", "hi", "th"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }
    void pricesAreDecimal()
    {
        QFETCH(QString, language);
        Localization::setLanguage(language);
        const QList<std::pair<double, QString>> cases{
            {39, "¥39"},          {59.9, "¥59.9"},         {0.01, "¥0.01"},           {100000, "¥100000"},
            {1000000, "¥1000000"}, {123456.78, "¥123456.78"}, {120000.5, "¥120000.5"}, {1e9, "¥1000000000"},
        };
        for (const auto &[amount, text] : cases)
            QCOMPARE(ComparisonTable::yuan(amount), text);

        // As the page shows a catalog that asks this much.
        writeCache(catalogBytes(catalogWith(QStringLiteral("lng_dict.price_compare.zh.plans.3.title"),
                                            QStringLiteral("高级版 ￥100000"))),
                   60);
        m_h->feature.loadPrices(false);
        QVERIFY(table());
        const QStringList texts = labelTexts(table());
        QVERIFY2(texts.contains(QStringLiteral("¥100000")), qPrintable(texts.join(u'|')));
    }

    // Only a catalog actually held from a young cache file spares the fetch.
    void cacheAgeDecidesTheFetch_data()
    {
        QTest::addColumn<bool>("validCache");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("fetches");
        // The boundary: 23 hours old is still young, and exactly 24 hours already triggers a
        // fetch.
        QTest::newRow("23 hours") << true << 23 * 3600.0 << false;
        QTest::newRow("24 hours") << true << 24 * 3600.0 << true;
        QTest::newRow("young but broken") << false << 60.0 << true;
    }
    void cacheAgeDecidesTheFetch()
    {
        QFETCH(bool, validCache);
        QFETCH(double, age);
        QFETCH(bool, fetches);
        // The broken cache is truncated JSON, so nothing is held from it despite its young age.
        writeCache(validCache ? catalogBytes() : QByteArray("{\"status\":\"ok\",\"lng_dict\":"), age);
        const QJsonObject newer = catalogWith(QStringLiteral("lng_dict.price_compare.zh.plans.3.title"), QStringLiteral("高级版 ￥129"));
        m_fake->route(QString::fromLatin1(FakeService::siteHost), "GET", QStringLiteral("/conf"), FakeReply::json(newer));

        m_h->feature.loadPrices(false);
        // While the fetch runs, a held catalog stays on screen; a second call starts nothing.
        QCOMPARE(table() != nullptr, validCache);
        m_h->feature.loadPrices(false);
        QTRY_VERIFY(!m_h->feature.pricePage().loading());
        // The second loadPrices started no request, so there is at most one.
        QCOMPARE(confRequests(), fetches ? 1 : 0);
        QVERIFY(table());
        // ¥129 exists only in the catalog served by /conf, so it shows exactly when a fetch
        // happened.
        QCOMPARE(labelTexts(table()).contains(QStringLiteral("¥129")), fetches);
        QVERIFY(m_h->notices.toasts.isEmpty());
        if (fetches) // the good answer replaces the cache
            QVERIFY(readFile(m_h->cacheFile()).contains("129"));
    }

    void refusedCatalogOffersRetry_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("message");
        // Each row breaks the catalog in a different way, and the page refuses it with its own
        // error message.
        QTest::newRow("no English block") << "zh" << "lng_dict.price_compare.en" << QJsonValue(QJsonValue::Undefined)
                                          << "套餐价格暂不可用，请重新获取";
        QTest::newRow("features not a list") << "en" << "lng_dict.price_compare.en.features" << QJsonValue("Rows")
                                             << "套餐比较信息不完整";
        QTest::newRow("cell a list") << "en" << "lng_dict.price_compare.en.plans.2.cells.3" << QJsonValue(QJsonArray{1})
                                     << "套餐比较信息无效";
        QTest::newRow("price with three decimals") << "zh" << "lng_dict.price_compare.zh.plans.1.title"
                                                   << QJsonValue("基础版 ￥39.999") << "套餐金额或币种无效";
    }
    void refusedCatalogOffersRetry()
    {
        QFETCH(QString, language);
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(QString, message);
        Localization::setLanguage(language);
        const QString site = QString::fromLatin1(FakeService::siteHost);
        m_fake->route(site, "GET", QStringLiteral("/conf"), FakeReply::json(catalogWith(path, value)));

        m_h->feature.loadPrices(false);
        QVERIFY(status());
        // While the fetch runs, the status label shows the loading text.
        QCOMPARE(status()->text(), L(QStringLiteral("正在获取实时价格…")));
        QTRY_VERIFY(!m_h->feature.pricePage().loading());
        QCOMPARE(m_h->notices.messages(), QStringList{message});
        QCOMPARE(m_h->notices.toasts.first().kind, PageNotice::Kind::error);
        QCOMPARE(status()->text(), L(QStringLiteral("暂时无法获取套餐价格")));
        // A refused catalog leaves no cache file behind.
        QVERIFY(!QFile::exists(m_h->cacheFile())); // a refused document is never cached

        m_fake->route(site, "GET", QStringLiteral("/conf"), FakeReply::json(catalogDocument()));
        auto *retry = m_h->pages.stack->findChild<ActionButton *>(QStringLiteral("price-retry"));
        QVERIFY(retry);
        retry->click();
        QTRY_VERIFY(table());
        // Two /conf requests: the refused one and the retry.
        QCOMPARE(confRequests(), 2);
        // The successful retry adds no toast, so only the first error remains.
        QCOMPARE(m_h->notices.toasts.size(), 1);
    }

    void failedFetchLeavesShownCatalog()
    {
        // Two days old makes the cache stale, so loadPrices both shows it and tries to fetch.
        writeCache(catalogBytes(), 2 * 86400.0);
        // Both hosts refuse connections, so every fetch fails.
        m_fake->refuseConnections(QString::fromLatin1(FakeService::siteHost));
        m_fake->refuseConnections(QString::fromLatin1(FakeService::apiHost));
        m_h->feature.loadPrices(false);
        QTRY_VERIFY(!m_h->feature.pricePage().loading());
        QVERIFY(table());
        // With a catalog still on screen, the failure adds no toast.
        QVERIFY(m_h->notices.toasts.isEmpty());

        // Without a catalog, the same failure is told.
        m_h->state.priceCatalog.reset();
        QFile::remove(m_h->cacheFile());
        m_h->feature.loadPrices(true);
        QTRY_VERIFY(!m_h->feature.pricePage().loading());
        QCOMPARE(m_h->notices.toasts.size(), 1);
        // With nothing shown, the failure yields one toast and a retry button.
        QVERIFY(m_h->pages.stack->findChild<ActionButton *>(QStringLiteral("price-retry")));
    }
};

QTEST_MAIN(PricePageTest)
#include "tst_pricepage.moc"
