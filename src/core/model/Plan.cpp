/*
 * Converts Plan to and from JSON. The six keys other than nextReset are required; nextReset is
 * written only when set and read as an optional number.
 */
#include "Plan.h"

#include "foundation/Json.h"

namespace korvel {

QJsonObject Plan::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("quota"), quota},
        {QStringLiteral("remaining"), remaining},
        {QStringLiteral("start"), start.sinceReference},
        {QStringLiteral("end"), end.sinceReference},
    };
    if (nextReset)
        object.insert(QStringLiteral("nextReset"), nextReset->sinceReference);
    return object;
}

Plan Plan::fromJson(const json::ObjectReader &reader)
{
    Plan plan;
    plan.id = reader.string(QStringLiteral("id"));
    plan.name = reader.string(QStringLiteral("name"));
    plan.quota = reader.integer(QStringLiteral("quota"));
    plan.remaining = reader.integer(QStringLiteral("remaining"));
    // Timestamps are stored as their sinceReference numbers and rebuilt from them.
    plan.start = Timestamp{reader.number(QStringLiteral("start"))};
    plan.end = Timestamp{reader.number(QStringLiteral("end"))};
    // A missing nextReset leaves the field absent rather than producing a zero timestamp.
    if (const auto reset = reader.optionalNumber(QStringLiteral("nextReset")))
        plan.nextReset = Timestamp{*reset};
    return plan;
}

} // namespace korvel
