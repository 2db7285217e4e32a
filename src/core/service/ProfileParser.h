#pragma once

#include "ProfileResponse.h"
#include "foundation/Timestamp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include <optional>

// Turns the service's loosely typed answer to "user" into our records. Only a
// missing user name fails; every other missing or ill-typed member takes its
// default, and a plan or history row that cannot be used is left out. Numbers
// are read whole (fraction cut off) and range-checked: a non-finite or
// out-of-range number counts as ill-typed.
namespace korvel::ProfileParser {

// Throws KorvelError "账户响应缺少用户名". `base` resolves relative receipt
// addresses; `now` stands in for missing or unreadable times.
ProfileResponse parse(const QJsonObject &answer, const QUrl &base, Timestamp now);

// One element of "logs"; absent when the row cannot be used.
std::optional<ImageTask> historyRow(const QJsonArray &row, Timestamp now);

// The enlarge parameters of a task description; the defaults when the values
// the service reports are out of range.
Parameters parameters(const QJsonObject &description);

} // namespace korvel::ProfileParser
