/*
 * Converts one order to and from its JSON object, using the keys id, name, paid and receipt in
 * both directions.
 */
#include "Purchase.h"

#include "foundation/Json.h"

namespace korvel {

QJsonObject Purchase::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("paid"), paid},
    };
    // An absent receipt leaves the key out altogether instead of writing an empty or null value.
    if (receipt)
        object.insert(QStringLiteral("receipt"), json::urlText(*receipt));
    return object;
}

Purchase Purchase::fromJson(const json::ObjectReader &reader)
{
    Purchase purchase;
    purchase.id = reader.string(QStringLiteral("id"));
    purchase.name = reader.string(QStringLiteral("name"));
    purchase.paid = reader.string(QStringLiteral("paid"));
    purchase.receipt = reader.optionalUrl(QStringLiteral("receipt"));
    return purchase;
}

} // namespace korvel
