#pragma once

#include "foundation/Json.h"

#include <QList>
#include <QString>

#include <optional>

// Closed sets of cases are stored as their case names. Each enum declares
// specialisations of these templates next to its own definition.
namespace korvel {

// The case for a stored text; std::nullopt for any text that is not a case name.
template<typename E>
std::optional<E> fromRawValue(QStringView text);

// Every case, in declaration order.
template<typename E>
const QList<E> &allCases();

namespace json {
// Reads a required case text; a missing key, a non-text value or an unknown text
// fails the read.
template<typename E>
E caseValue(const ObjectReader &reader, const QString &key)
{
    const QString text = reader.string(key);
    const std::optional<E> value = fromRawValue<E>(text);
    if (!value)
        reader.fail(key, QStringLiteral("unknown case \"%1\"").arg(text));
    return *value;
}

template<typename E>
std::optional<E> optionalCaseValue(const ObjectReader &reader, const QString &key)
{
    if (!reader.isPresent(key))
        return std::nullopt;
    return caseValue<E>(reader, key);
}
} // namespace json

} // namespace korvel
