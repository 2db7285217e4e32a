#pragma once

#include <optional>

namespace korvel::vellup {

// The quality argument: a plain decimal number (sign, digits, optional fraction
// and exponent; nothing before or after it) from 0 to 100. Anything else,
// including "nan", "inf" and hexadecimal forms, is refused.
std::optional<float> parseQuality(const char *text);

} // namespace korvel::vellup
