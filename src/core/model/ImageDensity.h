#pragma once

#include <cmath>

namespace korvel {

// Pixels per inch, horizontally and vertically.
struct ImageDensity
{
    double x = 0;
    double y = 0;

    // Both components finite and greater than zero.
    bool valid() const { return std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0; }

    bool operator==(const ImageDensity &) const = default;
};

} // namespace korvel
