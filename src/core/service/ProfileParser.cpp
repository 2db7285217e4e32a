/*
 * Turns the service's profile answer into a ProfileResponse. parse() reads the user object and its
 * plans, the orders, the "logs" history rows and the next-page cursor. Each field goes through
 * lenient readers that give a default instead of failing, so only a missing user object or user
 * name throws. A plan without both dates is left out, and so is a history row without a usable
 * input address. Receipt and result addresses that do not validate are left absent, but their
 * elements are kept.
 */
#include "ProfileParser.h"

#include "API.h"
#include "foundation/Json.h"
#include "model/ServerDate.h"

#include <algorithm>
#include <cmath>

namespace korvel::ProfileParser {

namespace {
QString textOr(const QJsonObject &object, const char *key, const QString &fallback = {})
{
    return lenient::text(object.value(QLatin1String(key))).value_or(fallback);
}

// Absent or ill-typed values read as 0.
qint64 number(const QJsonObject &object, const char *key)
{
    return lenient::integerOr(object.value(QLatin1String(key)), 0);
}

std::optional<Timestamp> date(const QJsonValue &value)
{
    return ServerDate::parse(lenient::text(value));
}

// A number, or a text of an optional sign and digits; `fallback` for anything
// else (an ill-typed, non-finite or out-of-range value).
qint64 wholeNumber(const QJsonValue &value, qint64 fallback)
{
    // Text such as "3" is read as decimal digits; any other type goes through the lenient integer
    // reader.
    if (value.isString())
        return lenient::decimalInteger(value.toString()).value_or(fallback);
    return lenient::integer(value).value_or(fallback);
}

std::optional<Plan> plan(const QJsonObject &element)
{
    const std::optional<Timestamp> start = date(element.value(QLatin1String("start_date")));
    const std::optional<Timestamp> end = date(element.value(QLatin1String("end_date")));
    // A plan needs both its start and its end; the next reset time is optional.
    if (!start || !end)
        return std::nullopt;
    Plan result;
    result.id = textOr(element, "id");
    result.name = textOr(element, "goods");
    result.quota = number(element, "monthly_quota");
    result.remaining = number(element, "current_remain");
    result.start = *start;
    result.end = *end;
    result.nextReset = date(element.value(QLatin1String("next_reset_time")));
    return result;
}

// The order id in whatever form the service sent it: a text as it is, a whole
// number as its digits. Anything else reads like a missing id.
QString orderID(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        // A whole number such as 12345.0 becomes "12345"; a fractional one such as 1.5 becomes
        // "1.5", in its shortest form.
        if (const std::optional<qint64> whole = json::exactInteger(value))
            return QString::number(*whole);
        const double d = value.toDouble();
        if (std::isfinite(d))
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    return {};
}

std::optional<QUrl> receipt(const QJsonValue &value, const QUrl &base)
{
    const std::optional<QString> text = lenient::text(value);
    // Absent, non-text or empty text gives no receipt.
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl reference(*text, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    // A relative reference such as "/r/7" takes its scheme and host from `base`. The result must
    // still be valid and absolute to be kept.
    const QUrl absolute = base.resolved(reference);
    if (!absolute.isValid() || absolute.isRelative())
        return std::nullopt;
    return absolute;
}

Purchase purchase(const QJsonObject &element, const QUrl &base)
{
    Purchase result;
    // Every order object becomes a purchase, even with all its fields missing.
    result.id = orderID(element.value(QLatin1String("oid")));
    result.name = textOr(element, "goods");
    result.paid = textOr(element, "pay_time");
    result.receipt = receipt(element.value(QLatin1String("receipt_url")), base);
    return result;
}

// Every element an array; otherwise none at all.
QList<QJsonArray> rows(const QJsonValue &value)
{
    QList<QJsonArray> result;
    if (!value.isArray())
        return result;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        // A single non-array element discards the whole list, not just that element.
        if (!element.isArray())
            return {};
        result.append(element.toArray());
    }
    return result;
}
} // namespace

Parameters parameters(const QJsonObject &description)
{
    // "x2" counts doublings, clamped to 1 through 4, and the scale is 2 to that power. A missing
    // value gives 1, so scale 2; "3" gives 8; 10 is clamped to 4, so 16.
    const qint64 passes = std::clamp<qint64>(wholeNumber(description.value(QLatin1String("x2")), 1), 1, 4);
    const qint64 scale = qint64(1) << passes;
    // Only the exact string "art" selects the art style; anything else, including a missing value,
    // means photo.
    const ImageStyle style = description.value(QLatin1String("style")) == QJsonValue(QStringLiteral("art"))
        ? ImageStyle::art
        : ImageStyle::photo;
    const qint64 noise = wholeNumber(description.value(QLatin1String("noise")), 0);
    if (!Parameters::isValid(scale, noise))
        return Parameters::defaults();
    return Parameters(scale, style, noise);
}

std::optional<ImageTask> historyRow(const QJsonArray &row, Timestamp now)
{
    // A row needs at least five elements: a description object first and the server id as text
    // fifth.
    if (row.size() < 5 || !row.at(0).isObject() || !row.at(4).isString())
        return std::nullopt;
    const QJsonObject description = row.at(0).toObject();
    const std::optional<QString> input = lenient::text(description.value(QLatin1String("input")));
    if (!input)
        return std::nullopt;
    QUrl source;
    try {
        // An input address that API::safeRemoteURL rejects drops the whole row.
        source = API::safeRemoteURL(*input);
    } catch (const KorvelError &) {
        return std::nullopt;
    }

    const QString serverID = row.at(4).toString();
    ImageTask task;
    task.id = QStringLiteral("server-") + serverID;
    // Without a file name, the server id serves as the task's name.
    task.name = textOr(description, "file_name", serverID);
    task.source = source;
    task.width = number(description, "file_width");
    task.height = number(description, "file_height");
    task.bytes = number(description, "files_size");
    task.parameters = parameters(description);
    // A missing status is passed to API::status as "error".
    task.status = API::status(lenient::text(row.at(3)).value_or(QStringLiteral("error")));
    task.origin = TaskOrigin::online;
    task.serverID = serverID;
    // An empty or rejected result address only leaves remoteResult unset; the row is kept.
    if (const std::optional<QString> result = lenient::text(row.at(1)); result && !result->isEmpty()) {
        try {
            task.remoteResult = API::safeRemoteURL(*result);
        } catch (const KorvelError &) {
        }
    }
    task.created = date(row.at(2)).value_or(now);
    task.inHome = false;
    task.hiddenHistory = false;
    return task;
}

ProfileResponse parse(const QJsonObject &answer, const QUrl &base, Timestamp now)
{
    const QJsonValue userValue = answer.value(QLatin1String("user"));
    const QJsonObject user = userValue.toObject();
    const std::optional<QString> username = lenient::text(user.value(QLatin1String("username")));
    // Both checks are needed: toObject() on a non-object gives an empty object, whose missing
    // username is caught by the second test.
    if (!userValue.isObject() || !username)
        throw KorvelError(QStringLiteral("账户响应缺少用户名"));

    ProfileResponse response;
    Account &account = response.account;
    account.username = *username;
    account.total = number(user, "total");
    account.remain = number(user, "remain");
    if (const auto elements = lenient::objectArray(user.value(QLatin1String("plans")))) {
        for (const QJsonObject &element : *elements) {
            if (std::optional<Plan> parsed = plan(element))
                account.plans.append(std::move(*parsed));
        }
    }
    account.verifiedAt = now;
    if (const auto elements = lenient::objectArray(answer.value(QLatin1String("orders")))) {
        for (const QJsonObject &element : *elements)
            account.purchases.append(purchase(element, base));
    }

    for (const QJsonArray &row : rows(answer.value(QLatin1String("logs")))) {
        if (std::optional<ImageTask> task = historyRow(row, now))
            response.tasks.append(std::move(*task));
    }

    // The cursor is read only when "has_next" is true; otherwise both parts stay absent.
    if (lenient::flag(answer.value(QLatin1String("has_next"))).value_or(false)) {
        response.nextTime = lenient::text(answer.value(QLatin1String("next_cursor_time")));
        response.nextID = lenient::text(answer.value(QLatin1String("next_cursor_fid")));
    }
    return response;
}

} // namespace korvel::ProfileParser
