/*
 * Tests PriceCatalog, which reads the lng_dict.price_compare blocks of a "conf" answer into
 * feature labels, plans and columns; it also tests the catalog's file cache and its fetch through
 * the API. document() builds a valid answer with zh, en and jp blocks, each holding nine labels
 * and four plans with "free" first. with() copies that answer with one value replaced or removed
 * at a dotted path, so each malformed case differs by a single change. Display text comes from the
 * block for the requested language, or English if that block is missing, while prices are always
 * parsed from the zh and en titles.
 */
#include "Await.h"
#include "FakeService.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"
#include "commerce/PriceCatalog.h"
#include "i18n/Localization.h"
#include "service/API.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <sys/time.h>

using namespace korvel;
using namespace korvel::test;

namespace {
const QString site = QString::fromLatin1(FakeService::siteHost);
const QString api = QString::fromLatin1(FakeService::apiHost);

// Nine labels numbered from 1, the count the catalog requires; eight is refused below.
QJsonArray labels(const QString &prefix)
{
    QJsonArray array;
    for (int row = 1; row <= 9; ++row)
        array.append(prefix + QString::number(row));
    return array;
}

// Nine cells: the given first cell, then true and false, then the strings "v4" to "v9".
QJsonArray cells(const QJsonValue &first)
{
    QJsonArray array{first, true, false};
    for (int row = 4; row <= 9; ++row)
        array.append(QStringLiteral("v%1").arg(row));
    return array;
}

QJsonObject block(const QString &prefix, const QStringList &titles)
{
    // The free plan comes first with the duration "<prefix>forever"; every titled plan that
    // follows uses "<prefix>month".
    QJsonArray plans{QJsonObject{{"title", prefix + "free"}, {"cells", cells(prefix + "forever")}}};
    for (const QString &title : titles)
        plans.append(QJsonObject{{"title", title}, {"cells", cells(prefix + "month")}});
    return QJsonObject{{"features", labels(prefix)}, {"plans", plans}};
}

// A complete "conf" answer with Chinese, English and Japanese blocks.
QJsonObject document()
{
    const QJsonObject compare{
        {"zh", block(QStringLiteral("行"), {QStringLiteral("基础版 ￥39"), QStringLiteral("标准版 ¥ 59.9 "),
                                            QStringLiteral("专业版￥99")})},
        {"en", block(QStringLiteral("Row"), {QStringLiteral("Basic $5.99 USD"), QStringLiteral("Standard $ 8.9  USD"),
                                             QStringLiteral("Pro $14 USD ")})},
        {"jp", block(QStringLiteral("行J"), {QStringLiteral("ベーシック"), QStringLiteral("スタンダード"), QStringLiteral("プロ")})},
    };
    return QJsonObject{{"status", "ok"}, {"lng_dict", QJsonObject{{"price_compare", compare}}}};
}

// Replaces the value at a path of object keys and array indexes.
QJsonValue replaced(const QJsonValue &value, QStringList path, const QJsonValue &replacement)
{
    // Reaching the end of the path returns the replacement itself.
    if (path.isEmpty())
        return replacement;
    const QString key = path.takeFirst();
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        // In an array the key is read as a number, so "plans.2" walks to the third plan.
        const int index = key.toInt();
        array[index] = replaced(array.at(index), path, replacement);
        return array;
    }
    QJsonObject object = value.toObject();
    // An undefined replacement at the last key removes the member instead of setting it. Example:
    // "lng_dict.price_compare.en.plans.2.title" with Undefined deletes that title.
    if (replacement.isUndefined() && path.isEmpty())
        object.remove(key);
    else
        object[key] = replaced(object.value(key), path, replacement);
    return object;
}

QJsonObject with(const QString &path, const QJsonValue &replacement)
{
    // Rebuilds the full document each time, so cases never share an edited copy.
    return replaced(document(), path.split(u'.'), replacement).toObject();
}

// Catalog errors compared below: structure faults in lng_dict, zh or en give "unavailable", faults
// in the display block give "incomplete", bad cells give "invalid cell" and bad title prices give
// "invalid price".
const QString unavailable = QStringLiteral("套餐价格暂不可用，请重新获取");
const QString incomplete = QStringLiteral("套餐比较信息不完整");
const QString invalidCell = QStringLiteral("套餐比较信息无效");
const QString invalidPrice = QStringLiteral("套餐金额或币种无效");

void setModified(const QString &path, double unixSeconds)
{
    // Sets both access and modification times to whole seconds; any fraction of unixSeconds is
    // dropped.
    const timeval times[2] = {{static_cast<time_t>(unixSeconds), 0}, {static_cast<time_t>(unixSeconds), 0}};
    QVERIFY(::utimes(QFile::encodeName(path).constData(), times) == 0);
}
} // namespace

class PriceCatalogTest : public ServiceTestCase
{
    Q_OBJECT

private:

private Q_SLOTS:
    void initTestCase()
    {
        startFakeService();
    }

    void init()
    {
        resetService();
        // The catalog's messages are compared in Chinese although en is active here.
        Localization::setLanguage(QStringLiteral("en"));
    }

    void readsTheDisplayBlock()
    {
        const PriceCatalog english(document(), QStringLiteral("ru")); // no Russian block: English
        QCOMPARE(english.labels().first(), QStringLiteral("Row1"));
        QCOMPARE(english.plans().size(), 3);
        // Plans are keyed basic, std and pro in title order.
        const PricePlan basic = *english.plan(QStringLiteral("basic"));
        QCOMPARE(basic.title, QStringLiteral("Basic $5.99 USD"));
        QCOMPARE(basic.englishTitle, QStringLiteral("Basic $5.99 USD"));
        // cny comes from the zh title and usd from the en title. Example: "标准版 ¥ 59.9 " gives 59.9
        // and "Standard $ 8.9  USD" gives 8.9, so spaces after the sign and at the end are
        // allowed.
        QCOMPARE(basic.cny, 39.0);
        QCOMPARE(basic.usd, 5.99);
        QCOMPARE(english.plan(QStringLiteral("std"))->cny, 59.9);
        QCOMPARE(english.plan(QStringLiteral("std"))->usd, 8.9);
        QCOMPARE(english.plan(QStringLiteral("pro"))->usd, 14.0);
        // Each feature joins a label and that plan's cell with a full-width colon, and the true
        // and false cells appear as fixed Chinese words even under English.
        QCOMPARE(basic.features.mid(0, 3), (QStringList{QStringLiteral("Row1：Rowmonth"), QStringLiteral("Row2：支持"),
                                                        QStringLiteral("Row3：不支持")}));

        QStringList order;
        for (const PriceColumn &column : english.columns())
            order.append(column.goods);
        // Columns put free first and then the plans in reverse title order.
        QCOMPARE(order, (QStringList{"free", "pro", "std", "basic"}));
        const PriceColumn free = *english.column(QStringLiteral("free"));
        // A column's duration is the text of its first cell.
        QCOMPARE(free.duration(), QStringLiteral("Rowforever"));
        QCOMPARE(free.cells.at(1), PriceCell::yes());
        // The true and false cells display as ✓ and ×.
        QCOMPARE(free.cells.at(1).display(), QStringLiteral("✓"));
        QCOMPARE(free.cells.at(2).display(), QStringLiteral("×"));

        const PriceCatalog chinese(document(), QStringLiteral("zh"));
        QCOMPARE(chinese.labels().first(), QStringLiteral("行1"));
        QCOMPARE(chinese.plan(QStringLiteral("pro"))->title, QStringLiteral("专业版￥99"));
        // englishTitle always comes from the en block, whatever the display language.
        QCOMPARE(chinese.plan(QStringLiteral("pro"))->englishTitle, QStringLiteral("Pro $14 USD "));

        // Titles of the display block need no price; prices come from zh and en.
        const PriceCatalog japanese(document(), QStringLiteral("jp"));
        // Display titles without any price are accepted, because prices are taken from zh and en.
        QCOMPARE(japanese.plan(QStringLiteral("basic"))->title, QStringLiteral("ベーシック"));
        QCOMPARE(japanese.plan(QStringLiteral("basic"))->usd, 5.99);

        // A language member that is not an object falls back to English.
        QCOMPARE(PriceCatalog(with("lng_dict.price_compare.jp", "x"), "jp").labels().first(), QStringLiteral("Row1"));
        PriceColumn marked{QStringLiteral("pro"), {PriceCell::no()}};
        // A first cell that is not text gives "—", and a column with no cells gives an empty
        // string.
        QCOMPARE(marked.duration(), QStringLiteral("—"));
        QCOMPARE(PriceColumn{}.duration(), QString());
    }

    void refusesMalformedDocuments()
    {
        const QString zh = QStringLiteral("lng_dict.price_compare.zh");
        const QString en = QStringLiteral("lng_dict.price_compare.en");
        const struct
        {
            const char *name;
            QJsonObject json;
            QString message;
        } cases[] = {
            {"no lng_dict", with("lng_dict", QJsonValue::Undefined), unavailable},
            {"lng_dict an array", with("lng_dict", QJsonArray{}), unavailable},
            {"no en block", with(en, QJsonValue::Undefined), unavailable},
            {"zh with 8 features", with(zh + ".features", QJsonArray::fromVariantList(labels("行").toVariantList().mid(0, 8))), unavailable},
            {"an empty zh feature", with(zh + ".features.4", ""), unavailable},
            {"en with 3 plans", with(en + ".plans", QJsonArray{QJsonObject{}, QJsonObject{}, QJsonObject{}}), unavailable},
            {"a zh plan that is not an object", with(zh + ".plans.2", "std"), unavailable},
            {"display with 8 labels", with(en + ".features", QJsonArray::fromVariantList(labels("Row").toVariantList().mid(0, 8))), incomplete},
            {"a display label that is a number", with(en + ".features.0", 1), incomplete},
            {"a display title missing", with(en + ".plans.2.title", QJsonValue::Undefined), incomplete},
            {"zh cells counted", with(zh + ".plans.3.cells", QJsonArray{1, 2}), incomplete},
            {"free column without cells", with(en + ".plans.0.cells", QJsonValue::Undefined), incomplete},
            {"an empty display cell", with(en + ".plans.1.cells.5", ""), invalidCell},
            {"a null display cell", with(en + ".plans.2.cells.8", QJsonValue::Null), invalidCell},
            {"an object in the free column", with(en + ".plans.0.cells.3", QJsonObject{}), invalidCell},
            {"three decimals", with(zh + ".plans.1.title", QStringLiteral("基础版 ￥39.999")), invalidPrice},
            {"price of zero", with(zh + ".plans.1.title", QStringLiteral("基础版 ￥0")), invalidPrice},
            {"dollars without USD", with(en + ".plans.3.title", QStringLiteral("Pro $14")), invalidPrice},
            {"no currency sign", with(zh + ".plans.2.title", QStringLiteral("标准版 59")), invalidPrice},
        };
        // Every case is built for "en", so the en block is the display block here. A constructor
        // that returns is a failure, and only KorvelError is caught, so any other exception fails
        // the slot.
        for (const auto &testCase : cases) {
            try {
                PriceCatalog catalog(testCase.json, QStringLiteral("en"));
                QFAIL(testCase.name);
            } catch (const KorvelError &error) {
                QVERIFY2(error.message() == testCase.message, testCase.name);
            }
        }
    }

    void cacheFile()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QString::fromLatin1(PriceCatalogCache::fileName));
        // With no file, load gives nothing and age gives no value instead of throwing.
        QVERIFY(!PriceCatalogCache::load(path, "en"));
        QVERIFY(!PriceCatalogCache::age(path));

        PriceCatalogCache::save(document(), path);
        QCOMPARE(PriceCatalogCache::load(path, "en")->labels().first(), QStringLiteral("Row1"));
        QCOMPARE(QJsonDocument::fromJson(readFile(path)).object(), document());
        // The cache holds the same object written as compact JSON on a single line.
        QVERIFY(!readFile(path).contains('\n'));

        setModified(path, 1700000000);
        // Age is the given time minus the modification time: 1700000090.5 − 1700000000 = 90.5.
        QCOMPARE(*PriceCatalogCache::age(path, 1700000090.5), 90.5);

        writeFile(path, "{\"lng_dict\":{}}");
        // A file that is not a readable catalog, or not JSON at all, loads as nothing.
        QVERIFY(!PriceCatalogCache::load(path, "en"));
        writeFile(path, "not json");
        QVERIFY(!PriceCatalogCache::load(path, "en"));

        // Writing where a folder cannot be made is silently skipped.
        writeFile(root.filePath("file"), "x");
        // Passes only if save throws nothing when the parent path is a plain file.
        PriceCatalogCache::save(document(), root.filePath("file/price-catalog.json"));
    }

    void fetchWritesOnlyGoodAnswers()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("price-catalog.json"));
        // A fresh API instance, separate from m_api, that still talks to the fake service.
        API api;
        // routeOnce lets each fetch below get its own answer.
        m_fake->routeOnce(site, "GET", QStringLiteral("/conf"), FakeReply::json(document()));
        const PriceCatalog catalog = await(api.priceCatalog(path));
        QCOMPARE(catalog.plans().size(), 3);
        // The "conf" request carries no query.
        QCOMPARE(m_fake->requests().first().query, QString());
        // A fixed modification time lets the slot prove the failed fetches below leave the file
        // alone.
        setModified(path, 1700000000);
        const QByteArray good = readFile(path);

        m_fake->routeOnce(site, "GET", QStringLiteral("/conf"), FakeReply::json(with("lng_dict.price_compare.en.features.0", 5)));
        QCOMPARE(as<KorvelError>(failureOf(api.priceCatalog(path)))->message(), incomplete);
        m_fake->routeOnce(site, "GET", QStringLiteral("/conf"), FakeReply::withStatus(404));
        QCOMPARE(as<HTTPFailure>(failureOf(api.priceCatalog(path)))->status(), 404);
        QCOMPARE(readFile(path), good);
        // An age of exactly 1 second against 1700000001 shows the file was not rewritten after
        // either failure.
        QCOMPARE(*PriceCatalogCache::age(path, 1700000001), 1.0);

        m_fake->routeOnce(site, "GET", QStringLiteral("/conf"), FakeReply::json(document()));
        // With no path, the fetch skips the cache, and the result equals the first catalog.
        QCOMPARE(await(api.priceCatalog(std::nullopt)), catalog);
    }

    // A fall-back answer to "conf" counts as the service's only when it is a readable catalog.
    void failoverRecognisesCatalogs()
    {
        // The primary "conf" always answers 503, so each request falls over to the secondary
        // endpoint.
        m_fake->route(site, "GET", QStringLiteral("/conf"), FakeReply::withStatus(503));
        API api;
        // lng_dict as a number is not a readable catalog, so the request still completes but the
        // preferred endpoint stays primary.
        m_fake->routeOnce(api.secondary().host(), "GET", QStringLiteral("/conf"), FakeReply::json(with("lng_dict", 1)));
        await(api.safeRequest(QStringLiteral("conf"), QStringLiteral("GET")));
        QCOMPARE(api.preferredEndpoint(), API::primary());
        m_fake->routeOnce(api.secondary().host(), "GET", QStringLiteral("/conf"), FakeReply::json(document()));
        // A readable catalog from the secondary makes it the preferred endpoint.
        await(api.safeRequest(QStringLiteral("conf"), QStringLiteral("GET")));
        QCOMPARE(api.preferredEndpoint(), API::secondary());
    }
};

QTEST_GUILESS_MAIN(PriceCatalogTest)
#include "tst_pricecatalog.moc"
