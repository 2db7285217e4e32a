/*
 * Maps FileCollisionPolicy cases to and from their stored names through one table, which also
 * gives the list of all cases in table order. A case without a row here gets an empty name from
 * rawValue and is never returned by fromRawValue.
 */
#include "FileCollisionPolicy.h"

#include <utility>

namespace korvel {

namespace {
const std::pair<FileCollisionPolicy, QLatin1String> names[] = {
    {FileCollisionPolicy::keepBoth, QLatin1String("keepBoth")},
    {FileCollisionPolicy::overwrite, QLatin1String("overwrite")},
};
} // namespace

QString rawValue(FileCollisionPolicy value)
{
    for (const auto &[item, text] : names)
        if (item == value)
            return text;
    return {};
}

template<>
std::optional<FileCollisionPolicy> fromRawValue<FileCollisionPolicy>(QStringView text)
{
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    // Matching is exact and case-sensitive; an unknown name gives nullopt.
    return std::nullopt;
}

template<>
const QList<FileCollisionPolicy> &allCases<FileCollisionPolicy>()
{
    static const QList<FileCollisionPolicy> cases = [] {
        QList<FileCollisionPolicy> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

} // namespace korvel
