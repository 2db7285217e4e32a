/*
 * Maps OutputFormat cases to and from their stored names through one table, which also yields all
 * cases in table order. A case missing from the table gets an empty name and cannot be read back.
 */
#include "OutputFormat.h"

#include <utility>

namespace korvel {

namespace {
const std::pair<OutputFormat, QLatin1String> names[] = {
    {OutputFormat::original, QLatin1String("original")},
    {OutputFormat::webp, QLatin1String("webp")},
    {OutputFormat::jpg, QLatin1String("jpg")},
    {OutputFormat::png, QLatin1String("png")},
};
} // namespace

QString rawValue(OutputFormat value)
{
    for (const auto &[item, text] : names)
        if (item == value)
            return text;
    return {};
}

template<>
std::optional<OutputFormat> fromRawValue<OutputFormat>(QStringView text)
{
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    // Any other text, including different letter case, gives nullopt.
    return std::nullopt;
}

template<>
const QList<OutputFormat> &allCases<OutputFormat>()
{
    // Built once, on the first call, and shared by all later callers.
    static const QList<OutputFormat> cases = [] {
        QList<OutputFormat> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

} // namespace korvel
