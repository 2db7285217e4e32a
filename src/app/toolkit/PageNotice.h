#pragma once

#include "ThemeColor.h"

#include <QString>

namespace korvel {

// A lasting message at the top of the current page and of an open modal.
struct PageNotice
{
    enum class Kind { info, success, error };

    // A source string, translated when shown.
    QString message;
    Kind kind = Kind::info;

    bool operator==(const PageNotice &) const = default;

    // The colours of a notice or toast of the kind.
    static const ThemeColor &fill(Kind kind);
    static const ThemeColor &textColor(Kind kind);
};

} // namespace korvel
