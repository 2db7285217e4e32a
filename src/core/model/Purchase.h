#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

namespace json {
class ObjectReader;
}

// One order of the account.
struct Purchase
{
    QString id;
    QString name; // product code bought
    QString paid; // payment time exactly as the service wrote it; never parsed
    std::optional<QUrl> receipt;

    QJsonObject toJson() const;
    static Purchase fromJson(const json::ObjectReader &reader);

    bool operator==(const Purchase &) const = default;
};

} // namespace korvel
