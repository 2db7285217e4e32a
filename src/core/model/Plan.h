#pragma once

#include "foundation/Timestamp.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace korvel {

namespace json {
class ObjectReader;
}

// One plan of the account, as the service reports it.
struct Plan
{
    QString id;
    QString name; // product code, e.g. "pro"
    qint64 quota = 0;
    qint64 remaining = 0;
    Timestamp start;
    Timestamp end;
    std::optional<Timestamp> nextReset;

    QJsonObject toJson() const;
    static Plan fromJson(const json::ObjectReader &reader);

    bool operator==(const Plan &) const = default;
};

} // namespace korvel
