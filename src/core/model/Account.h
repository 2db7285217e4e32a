#pragma once

#include "Plan.h"
#include "Purchase.h"

#include <QList>

namespace korvel {

// The signed-in account as the service last reported it. Its JSON form is our
// own storage form (the account session file), not the service's answer.
struct Account
{
    Account() = default;
    Account(QString username, qint64 total, qint64 remain, QList<Plan> plans, Timestamp verifiedAt);

    QString username;
    qint64 total = 0;  // quota of the period
    qint64 remain = 0; // what is left of it
    QList<Plan> plans;
    Timestamp verifiedAt; // when the service's answer was read
    QList<Purchase> purchases;

    // Whether the service reports the same account: every field but verifiedAt.
    // The stored account is rewritten only when this changes.
    bool sameReport(const Account &other) const;

    QJsonObject toJson() const;
    // All six keys are required, "purchases" too.
    static Account fromJson(const json::ObjectReader &reader);

    bool operator==(const Account &) const = default;
};

} // namespace korvel
