/*
 * Converts timestamps to and from QDateTime by way of Unix seconds, at millisecond precision.
 */
#include "Timestamp.h"

#include <QTimeZone>

#include <cmath>

namespace korvel {

Timestamp Timestamp::fromDateTime(const QDateTime &dateTime)
{
    return fromUnix(static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0);
}

QDateTime Timestamp::toDateTime() const
{
    // Rounds to the nearest millisecond; the result is always a UTC date-time.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds() * 1000.0)), QTimeZone::utc());
}

} // namespace korvel
