/*
 * Tries three fixed text patterns in turn, strictest first, and turns the first match into a
 * Timestamp through make, which rejects dates and times that do not exist. Texts without a zone
 * get the fixed Beijing offset, so the result never depends on the machine's zone.
 */
#include "ServerDate.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <QTimeZone>

namespace korvel::ServerDate {

namespace {
// The service's texts without a zone are Beijing time, whatever the machine's zone.
constexpr int beijingOffset = 8 * 3600;

int number(const QRegularExpressionMatch &match, int group)
{
    // Only called for groups the match captured, and the patterns admit only digits there, so the
    // conversion never meets other text.
    return match.capturedView(group).toInt();
}

std::optional<Timestamp> make(const QDate &date, const QTime &time, int offsetSeconds)
{
    // Digits that pass a pattern can still name no real day or time, such as 2023-02-30 or
    // 24:00:00; these give absent, not an error.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime dateTime(date, time, QTimeZone(offsetSeconds));
    if (!dateTime.isValid())
        return std::nullopt;
    return Timestamp::fromDateTime(dateTime);
}

// Full date, "T", whole seconds and a zone (Z or ±hh:mm); no fractional seconds.
std::optional<Timestamp> internetDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    int offset = 0;
    // Group 7 is the literal Z and means offset 0; otherwise groups 8 to 10 hold the sign and
    // offset, so +05:30 gives 19800 seconds and -05:30 gives -19800.
    if (!match.hasCaptured(7)) {
        const int hours = number(match, 9);
        const int minutes = number(match, 10);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (match.capturedView(8) == QLatin1String("-") ? -1 : 1);
    }
    return make(QDate(number(match, 1), number(match, 2), number(match, 3)),
                QTime(number(match, 4), number(match, 5), number(match, 6)), offset);
}

std::optional<Timestamp> beijingDateTime(const QString &text)
{
    // Fields after the year may have one or two digits, so 2024-3-1 8:5:0 reads the same as
    // 2024-03-01 08:05:00.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}) ([0-9]{1,2}):([0-9]{1,2}):([0-9]{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return make(QDate(number(match, 1), number(match, 2), number(match, 3)),
                QTime(number(match, 4), number(match, 5), number(match, 6)), beijingOffset);
}

std::optional<Timestamp> beijingDate(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // A bare date stands for midnight Beijing time, which is 16:00 UTC on the day before.
    return make(QDate(number(match, 1), number(match, 2), number(match, 3)), QTime(0, 0), beijingOffset);
}
} // namespace

std::optional<Timestamp> parse(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    if (auto value = internetDateTime(*text))
        return value;
    if (auto value = beijingDateTime(*text))
        return value;
    return beijingDate(*text);
}

} // namespace korvel::ServerDate
