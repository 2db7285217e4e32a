#pragma once

namespace korvel::app {
inline constexpr const char *applicationName = "Korvel";
}
