/*
 * Decides the syntax first with isDecimal, then converts with strtof and keeps only values from 0
 * to 100 inclusive; every other input gives nullopt.
 */
#include "Quality.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace korvel::vellup {

namespace {

bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Checks the decimal syntax by hand: strtof alone would also take leading
// spaces, hexadecimal numbers, "inf" and "nan".
bool isDecimal(const char *p)
{
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false;
    while (isDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    // A lone "." or sign has no digits and is refused, while ".5" and "5." are accepted.
    if (!digits)
        return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent needs at least one digit, so "1e" and "1e+" are refused.
        if (!isDigit(*p))
            return false;
        while (isDigit(*p))
            ++p;
    }
    return *p == '\0';
}

} // namespace

std::optional<float> parseQuality(const char *text)
{
    if (!text || !isDecimal(text))
        return std::nullopt;
    char *end = nullptr;
    const float value = std::strtof(text, &end);
    // "1e3" passes the syntax check but is 1000, so it is refused here; "-0" gives -0.0, which is
    // not below 0 and is accepted.
    if (end == text || *end != '\0' || std::isnan(value) || value < 0.0f || value > 100.0f)
        return std::nullopt;
    return value;
}

} // namespace korvel::vellup
