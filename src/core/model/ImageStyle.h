#pragma once

#include "RawValue.h"

namespace korvel {

// The kind of picture; it selects the enlargement model.
enum class ImageStyle {
    photo,
    art, // cartoon or illustration
};

QString rawValue(ImageStyle value);
template<>
std::optional<ImageStyle> fromRawValue<ImageStyle>(QStringView text);
template<>
const QList<ImageStyle> &allCases<ImageStyle>();

} // namespace korvel
