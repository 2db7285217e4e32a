#pragma once

#include "RawValue.h"

namespace korvel {

// The file format of a result written out. `original` keeps the source's format,
// decided when the result is saved.
enum class OutputFormat {
    original,
    webp, // lossy WebP
    jpg,
    png,
};

QString rawValue(OutputFormat value);
template<>
std::optional<OutputFormat> fromRawValue<OutputFormat>(QStringView text);
template<>
const QList<OutputFormat> &allCases<OutputFormat>();

} // namespace korvel
