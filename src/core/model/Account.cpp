/*
 * Converts an Account to and from its stored JSON object and compares two accounts without their
 * verifiedAt. fromJson reads every key through the reader, and readList turns each element of the
 * "plans" and "purchases" arrays into a Plan or Purchase with a reader that carries that element's
 * own path for error messages.
 */
#include "Account.h"

#include "foundation/Json.h"

#include <QJsonArray>

namespace korvel {

// Purchases are not a parameter and start empty; fromJson and direct assignment fill them.
Account::Account(QString username, qint64 total, qint64 remain, QList<Plan> plans, Timestamp verifiedAt)
    : username(std::move(username)), total(total), remain(remain), plans(std::move(plans)), verifiedAt(verifiedAt)
{
}

bool Account::sameReport(const Account &other) const
{
    // Only these five fields count. A field added to Account must be added here too, or a change
    // to it alone would not be seen as a new report.
    return username == other.username && total == other.total && remain == other.remain && plans == other.plans
           && purchases == other.purchases;
}

QJsonObject Account::toJson() const
{
    QJsonArray planArray;
    for (const Plan &plan : plans)
        planArray.append(plan.toJson());
    QJsonArray purchaseArray;
    for (const Purchase &purchase : purchases)
        purchaseArray.append(purchase.toJson());
    return QJsonObject{
        {QStringLiteral("username"), username},
        {QStringLiteral("total"), total},
        {QStringLiteral("remain"), remain},
        {QStringLiteral("plans"), planArray},
        {QStringLiteral("verifiedAt"), verifiedAt.sinceReference},
        {QStringLiteral("purchases"), purchaseArray},
    };
}

namespace {
// The element path is the key's path followed by the index, e.g. element 2 of "plans" gets "<path
// of plans>[2]".
template<typename T>
QList<T> readList(const json::ObjectReader &reader, const QString &key)
{
    const QJsonArray array = reader.array(key);
    QList<T> list;
    list.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString path = QStringLiteral("%1[%2]").arg(reader.pathOf(key), QString::number(i));
        // A non-object element throws DecodingError naming that path; nothing is skipped, so one
        // bad entry fails the whole account.
        if (!array.at(i).isObject())
            throw DecodingError(QStringLiteral("%1: expected object").arg(path));
        list.append(T::fromJson(json::ObjectReader(array.at(i).toObject(), path)));
    }
    return list;
}
} // namespace

Account Account::fromJson(const json::ObjectReader &reader)
{
    Account account;
    account.username = reader.string(QStringLiteral("username"));
    account.total = reader.integer(QStringLiteral("total"));
    account.remain = reader.integer(QStringLiteral("remain"));
    account.plans = readList<Plan>(reader, QStringLiteral("plans"));
    // verifiedAt is stored as its sinceReference number and rebuilt from it.
    account.verifiedAt = Timestamp{reader.number(QStringLiteral("verifiedAt"))};
    account.purchases = readList<Purchase>(reader, QStringLiteral("purchases"));
    return account;
}

} // namespace korvel
