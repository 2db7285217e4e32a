#pragma once

#include <QDateTime>

#include <compare>

namespace korvel {

// A point in time as seconds since 2001-01-01 00:00:00 UTC, the form every time
// in our records is written in. Kept as the double itself so that a value read
// from a file is written back unchanged (QDateTime would round to milliseconds).
struct Timestamp
{
    double sinceReference = 0;

    static constexpr double referenceToUnix = 978307200.0;

    static Timestamp fromUnix(double secondsSince1970) { return {secondsSince1970 - referenceToUnix}; }
    static Timestamp fromDateTime(const QDateTime &dateTime);
    double unixSeconds() const { return sinceReference + referenceToUnix; }
    QDateTime toDateTime() const;

    Timestamp operator+(double seconds) const { return {sinceReference + seconds}; }
    double operator-(const Timestamp &other) const { return sinceReference - other.sinceReference; }
    auto operator<=>(const Timestamp &) const = default;
};

} // namespace korvel
