/*
 * Maps each processing mode to its stored text through one two-row table: rawValue and
 * fromRawValue scan it in either direction, and allCases lists its rows in table order, built once
 * on the first call.
 */
#include "ProcessingMode.h"

#include <utility>

namespace korvel {

namespace {
// Row order sets the order allCases returns; matching against these names is exact and
// case-sensitive, so Online finds no case.
const std::pair<ProcessingMode, QLatin1String> names[] = {
    {ProcessingMode::online, QLatin1String("online")},
    {ProcessingMode::offline, QLatin1String("offline")},
};
} // namespace

QString rawValue(ProcessingMode value)
{
    for (const auto &[item, text] : names)
        if (item == value)
            return text;
    return {};
}

template<>
std::optional<ProcessingMode> fromRawValue<ProcessingMode>(QStringView text)
{
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    return std::nullopt;
}

template<>
const QList<ProcessingMode> &allCases<ProcessingMode>()
{
    static const QList<ProcessingMode> cases = [] {
        QList<ProcessingMode> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

} // namespace korvel
