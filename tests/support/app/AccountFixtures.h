#pragma once

#include "model/Account.h"
#include "foundation/Timestamp.h"

#include <QDateTime>

namespace korvel::test {

// Noon (or the given hour) of a day, UTC.
inline Timestamp at(int year, int month, int day, int hour = 12)
{
    return Timestamp::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC));
}

// A signed-in account with a running "pro" plan (12,000 images, 11,234 left)
// and a used-up "basic" plan of last year; purchases are the caller's.
inline Account twoPlanAccount(const QString &name, Timestamp now)
{
    Account account(name, 12000, 11234, {}, now);
    Plan pro;
    pro.id = QStringLiteral("p1");
    pro.name = QStringLiteral("pro");
    pro.quota = 12000;
    pro.remaining = 11234;
    pro.start = at(2024, 3, 1);
    pro.end = at(2025, 3, 1);
    pro.nextReset = at(2024, 4, 1);
    Plan basic = pro;
    basic.id = QStringLiteral("p2");
    basic.name = QStringLiteral("basic");
    basic.quota = 500;
    basic.remaining = 0;
    basic.start = at(2023, 1, 1);
    basic.end = at(2024, 1, 1);
    basic.nextReset.reset();
    account.plans = {pro, basic};
    return account;
}

} // namespace korvel::test
