/*
 * Fetches one page of the account's profile with a GET on "user", asking for up to 100 entries,
 * and hands the answer to ProfileParser with the API's base address and the clock's current time.
 */
#include "API.h"

#include "ProfileParser.h"

namespace korvel {

namespace {
constexpr int pageSize = 100;

// The first page unless both cursors are known.
FormFields profileFields(const std::optional<QString> &cursorTime, const std::optional<QString> &cursorID)
{
    // page_size goes with every request, so a later page asks for the same count as the first.
    FormFields fields{{QStringLiteral("page_size"), QString::number(pageSize)}};
    if (cursorTime && cursorID) {
        fields.insert(QStringLiteral("cursor_time"), *cursorTime);
        fields.insert(QStringLiteral("cursor_fid"), *cursorID);
        fields.insert(QStringLiteral("direction"), QStringLiteral("next"));
    }
    return fields;
}
} // namespace

QCoro::Task<ProfileResponse> API::profile(std::optional<QString> cursorTime, std::optional<QString> cursorID)
{
    const QJsonObject answer = co_await request(QString::fromLatin1("user"), QString::fromLatin1("GET"),
                                                profileFields(cursorTime, cursorID), true);
    co_return ProfileParser::parse(answer, m_base, m_clock.now());
}

} // namespace korvel
