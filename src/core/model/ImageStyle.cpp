/*
 * Maps ImageStyle cases to and from their stored names through one table, which also yields all
 * cases in table order. A case missing from the table gets an empty name and cannot be read back.
 */
#include "ImageStyle.h"

#include <utility>

namespace korvel {

namespace {
const std::pair<ImageStyle, QLatin1String> names[] = {
    {ImageStyle::photo, QLatin1String("photo")},
    {ImageStyle::art, QLatin1String("art")},
};
} // namespace

QString rawValue(ImageStyle value)
{
    for (const auto &[item, text] : names)
        if (item == value)
            return text;
    return {};
}

template<>
std::optional<ImageStyle> fromRawValue<ImageStyle>(QStringView text)
{
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    // Any other text, including different letter case, gives nullopt.
    return std::nullopt;
}

template<>
const QList<ImageStyle> &allCases<ImageStyle>()
{
    static const QList<ImageStyle> cases = [] {
        QList<ImageStyle> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

} // namespace korvel
