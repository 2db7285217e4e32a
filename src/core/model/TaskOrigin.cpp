/*
 * Maps each task origin to its stored text through one two-row table; rawValue and fromRawValue
 * scan it in either direction, and allCases lists its rows in table order, built once on the first
 * call.
 */
#include "TaskOrigin.h"

#include <utility>

namespace korvel {

namespace {
const std::pair<TaskOrigin, QLatin1String> names[] = {
    {TaskOrigin::local, QLatin1String("local")},
    {TaskOrigin::online, QLatin1String("online")},
};
} // namespace

QString rawValue(TaskOrigin value)
{
    for (const auto &[item, text] : names)
        if (item == value)
            return text;
    return {};
}

template<>
std::optional<TaskOrigin> fromRawValue<TaskOrigin>(QStringView text)
{
    // Matching is exact and case-sensitive, so Local or LOCAL finds no case.
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    return std::nullopt;
}

template<>
const QList<TaskOrigin> &allCases<TaskOrigin>()
{
    static const QList<TaskOrigin> cases = [] {
        QList<TaskOrigin> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

} // namespace korvel
