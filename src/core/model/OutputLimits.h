#pragma once

#include "OutputSettings.h"

#include <QString>

namespace korvel::OutputLimits {

// The largest side of a WebP output; the format's limit is 16383, not 16384.
inline constexpr qint64 webPMaxDimension = 16383;

// True when width × scale or height × scale is larger than webPMaxDimension.
bool exceedsWebP(qint64 width, qint64 height, qint64 scale);
// The same, but only for WebP output; `original` is never limited here.
bool exceedsWebP(qint64 width, qint64 height, qint64 scale, const OutputSettings &output);

// The refusal text in the current interface language.
QString webPMessage();

} // namespace korvel::OutputLimits
