/*
 * Parses the service's price comparison document into paid plans, row labels and table columns,
 * and keeps the raw document on disk between visits. Each helper either returns nullopt or throws
 * a KorvelError with one of four fixed messages, and the constructor stops at the first bad
 * member. Prices always come from the Chinese and English blocks, while shown titles, labels and
 * cells come from the block for the requested language. PriceCatalogCache wraps the constructor so
 * that any failure becomes an absent catalog.
 */
#include "PriceCatalog.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include <sys/stat.h>

namespace korvel {

namespace {
// unavailable covers a missing envelope or required block, incomplete a missing title or a list of
// the wrong size, and the other two a bad cell or price.
const QString unavailable = QStringLiteral("套餐价格暂不可用，请重新获取");
const QString incomplete = QStringLiteral("套餐比较信息不完整");
const QString invalidCell = QStringLiteral("套餐比较信息无效");
const QString invalidPrice = QStringLiteral("套餐金额或币种无效");

// Each block holds four plans, free at index 0, then basic, std and pro, each with nine feature
// rows.
constexpr int rowCount = 9;
constexpr int planCount = 4;

std::optional<QJsonObject> objectMember(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    // A missing key and a value of any other type both give nullopt.
    return value.toObject();
}

// A list of exactly `count` values.
std::optional<QJsonArray> listMember(const QJsonObject &object, const QString &key, int count)
{
    const QJsonValue value = object.value(key);
    // A wrong length refuses the list; element types are left to the callers.
    if (!value.isArray() || value.toArray().size() != count)
        return std::nullopt;
    return value.toArray();
}

// Exactly `count` objects.
std::optional<QList<QJsonObject>> objectList(const QJsonObject &object, const QString &key, int count)
{
    const std::optional<QJsonArray> array = listMember(object, key, count);
    if (!array)
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue &value : *array) {
        // A single non-object element refuses the whole list.
        if (!value.isObject())
            return std::nullopt;
        objects.append(value.toObject());
    }
    return objects;
}

// Exactly `count` texts, optionally none of them empty.
std::optional<QStringList> textList(const QJsonObject &object, const QString &key, int count, bool nonEmpty)
{
    const std::optional<QJsonArray> array = listMember(object, key, count);
    if (!array)
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue &value : *array) {
        // With nonEmpty, an empty string refuses the list just as a non-string does.
        if (!value.isString() || (nonEmpty && value.toString().isEmpty()))
            return std::nullopt;
        texts.append(value.toString());
    }
    return texts;
}

template<typename T>
T require(std::optional<T> value, const QString &message)
{
    if (!value)
        throw KorvelError(message);
    return std::move(*value);
}

QString requireText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // A missing key or any non-string value, null included, throws; an empty string is accepted.
    if (!value.isString())
        throw KorvelError(incomplete);
    return value.toString();
}

PriceCell cellOf(const QJsonValue &value)
{
    // An empty string is not a text cell; it throws as a number or null would.
    if (value.isString() && !value.toString().isEmpty())
        return PriceCell::text(value.toString());
    if (value.isBool())
        return value.toBool() ? PriceCell::yes() : PriceCell::no();
    throw KorvelError(invalidCell);
}

// The price at the end of a title: the pattern must match exactly once and
// the amount must be above zero.
double price(const QString &title, const QRegularExpression &pattern)
{
    QRegularExpressionMatchIterator matches = pattern.globalMatch(title);
    if (!matches.hasNext())
        throw KorvelError(invalidPrice);
    const QRegularExpressionMatch match = matches.next();
    if (matches.hasNext())
        throw KorvelError(invalidPrice);
    bool ok = false;
    // The C locale always reads "." as the decimal point: "12.50" gives 12.5 whatever the system
    // locale.
    const double amount = QLocale::c().toDouble(match.captured(1), &ok);
    // A zero amount such as "0.00" is refused.
    if (!ok || !(amount > 0))
        throw KorvelError(invalidPrice);
    return amount;
}

const QRegularExpression &yuanPattern()
{
    // A yuan or yen sign, optional spaces, an amount with at most two decimals, then only spaces
    // to the end: "Pro ¥ 98.00" gives 98, while "¥98.001" does not match.
    static const QRegularExpression pattern(QStringLiteral("[\uFFE5\u00A5]\\s*([0-9]+(?:\\.[0-9]{1,2})?)\\s*$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

const QRegularExpression &dollarPattern()
{
    // A dollar sign, the amount, at least one space and "USD" at the end: "Pro $ 14.99 USD" gives
    // 14.99, while "$14.99" alone does not match.
    static const QRegularExpression pattern(QStringLiteral("\\$\\s*([0-9]+(?:\\.[0-9]{1,2})?)\\s+USD\\s*$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}
} // namespace

QString PriceCell::display() const
{
    switch (m_kind) {
    case Kind::text: return m_text;
    case Kind::yes: return QStringLiteral("\u2713");
    case Kind::no: return QStringLiteral("\u00D7");
    }
    // Reached only for a Kind outside the enum.
    return m_text;
}

QString PriceColumn::duration() const
{
    if (cells.isEmpty())
        return {};
    if (cells.first().kind() == PriceCell::Kind::text)
        return cells.first().display();
    return QStringLiteral("\u2014");
}

// Validates in order the blocks prices depend on, the shown block, each paid plan and then each
// column; the first failure throws, so no partly filled catalog is ever built.
PriceCatalog::PriceCatalog(const QJsonObject &json, const QString &language)
{
    // The envelope and the two blocks every document must carry.
    const QJsonObject dictionary = require(objectMember(json, QStringLiteral("lng_dict")), unavailable);
    const QJsonObject compare = require(objectMember(dictionary, QStringLiteral("price_compare")), unavailable);
    const QJsonObject zh = require(objectMember(compare, QStringLiteral("zh")), unavailable);
    const QJsonObject en = require(objectMember(compare, QStringLiteral("en")), unavailable);
    // The Chinese labels must be present and non-empty whatever language is shown; the list is
    // only checked, not kept.
    require(textList(zh, QStringLiteral("features"), rowCount, true), unavailable);
    const QList<QJsonObject> zhPlans = require(objectList(zh, QStringLiteral("plans"), planCount), unavailable);
    const QList<QJsonObject> enPlans = require(objectList(en, QStringLiteral("plans"), planCount), unavailable);

    // The block shown: the interface language's, else English.
    const QJsonObject display = objectMember(compare, language).value_or(en);
    // Labels of the shown block may be empty strings, unlike the Chinese ones.
    m_labels = require(textList(display, QStringLiteral("features"), rowCount, false), incomplete);
    const QList<QJsonObject> displayPlans = require(objectList(display, QStringLiteral("plans"), planCount), incomplete);

    static const QStringList paidGoods{QStringLiteral("basic"), QStringLiteral("std"), QStringLiteral("pro")};
    // Indexes 1 to 3 are the paid plans; index 0, the free plan, only gets a column below.
    for (int index = 1; index <= 3; ++index) {
        const QString zhTitle = requireText(zhPlans.at(index), QStringLiteral("title"));
        const QString enTitle = requireText(enPlans.at(index), QStringLiteral("title"));
        // The Chinese and English cell lists must have nine entries even though only the shown
        // block's cells are read.
        require(listMember(zhPlans.at(index), QStringLiteral("cells"), rowCount), incomplete);
        require(listMember(enPlans.at(index), QStringLiteral("cells"), rowCount), incomplete);
        const QString title = requireText(displayPlans.at(index), QStringLiteral("title"));
        const QJsonArray cells = require(listMember(displayPlans.at(index), QStringLiteral("cells"), rowCount), incomplete);

        QStringList features;
        for (int row = 0; row < rowCount; ++row) {
            const QJsonValue cell = cells.at(row);
            QString value;
            // Booleans become fixed Chinese words whatever the shown language, while the columns
            // below keep them as marks.
            if (cell.isString() && !cell.toString().isEmpty())
                value = cell.toString();
            else if (cell.isBool())
                value = cell.toBool() ? QStringLiteral("支持") : QStringLiteral("不支持");
            else
                throw KorvelError(invalidCell);
            // A label "Devices" and a cell "3" give the feature "Devices：3", joined by a
            // full-width colon.
            features.append(m_labels.at(row) + QStringLiteral("：") + value);
        }
        // The shown title needs no price of its own, since prices are read only from the Chinese
        // and English titles.
        const double cny = price(zhTitle, yuanPattern());
        const double usd = price(enTitle, dollarPattern());
        // englishTitle is always the English block's title; paidGoods maps index 1 to basic, 2 to
        // std and 3 to pro.
        m_plans.append(PricePlan{paidGoods.at(index - 1), title, enTitle, cny, usd, features});
    }

    // Columns run free, pro, std, basic, taken from the shown block's plans 0, 3, 2 and 1.
    static const QList<QPair<int, QString>> columnOrder{
        {0, QStringLiteral("free")}, {3, QStringLiteral("pro")}, {2, QStringLiteral("std")}, {1, QStringLiteral("basic")}};
    for (const auto &[index, goods] : columnOrder) {
        // The free plan's cells are first checked here, so a bad free column throws only after all
        // paid plans have passed.
        const QJsonArray cells = require(listMember(displayPlans.at(index), QStringLiteral("cells"), rowCount), incomplete);
        PriceColumn column{goods, {}};
        for (const QJsonValue &cell : cells)
            column.cells.append(cellOf(cell));
        m_columns.append(column);
    }
}

std::optional<PricePlan> PriceCatalog::plan(const QString &goods) const
{
    for (const PricePlan &plan : m_plans) {
        // Only paid plans are kept, so "free" or any unknown code gives nullopt.
        if (plan.goods == goods)
            return plan;
    }
    return std::nullopt;
}

std::optional<PriceColumn> PriceCatalog::column(const QString &goods) const
{
    // Only the four column codes are found; any other code gives nullopt.
    for (const PriceColumn &column : m_columns) {
        if (column.goods == goods)
            return column;
    }
    return std::nullopt;
}

namespace PriceCatalogCache {

std::optional<PriceCatalog> load(const QString &path, const QString &language)
{
    try {
        // An exception from reading the file or from the constructor is caught below; unparseable
        // JSON gives a non-object document and returns early.
        const QJsonDocument document = QJsonDocument::fromJson(files::readAll(path));
        if (!document.isObject())
            return std::nullopt;
        // The language is applied on loading, so one cached file can give a different catalog for
        // each interface language.
        return PriceCatalog(document.object(), language);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

void save(const QJsonObject &json, const QString &path)
{
    try {
        // The raw document is kept rather than the parsed catalog, so each load validates it again
        // and may pick another language.
        files::writeAtomically(path, QJsonDocument(json).toJson(QJsonDocument::Compact));
    } catch (const std::exception &) {
        // A cache that cannot be written only costs a fetch next time.
    }
}

std::optional<double> age(const QString &path, double nowUnixSeconds)
{
    struct stat status{};
    // stat reports the modification time down to nanoseconds; a missing or unreadable file gives
    // nullopt.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // Seconds plus nanoseconds: 100 s and 250000000 ns give 100.25.
    const double modified = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
    // A file modified after nowUnixSeconds gives a negative age.
    return nowUnixSeconds - modified;
}

std::optional<double> age(const QString &path)
{
    // Milliseconds since the epoch become fractional seconds, to match the modification time
    // above.
    return age(path, QDateTime::currentMSecsSinceEpoch() / 1000.0);
}

} // namespace PriceCatalogCache

} // namespace korvel
