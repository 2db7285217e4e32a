#pragma once

#include <QString>

// Build constants, fixed when the application is built.
namespace korvel::AppVersion {

// The version shown on the settings page and in the update prompt.
inline constexpr QLatin1String value{"0.2"};
// The build number, compared by the update check.
inline constexpr int build = 3;
// The User-Agent of every request to the service and of the update check.
inline constexpr QLatin1String userAgent{"KorvelDesktop/0.2"};

} // namespace korvel::AppVersion
