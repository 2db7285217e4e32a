#pragma once

namespace korvel::app {
inline constexpr const char *applicationName = "Korvel";
// The desktop entry and AppStream id (resources/<id>.desktop, <id>.metainfo.xml).
inline constexpr const char *desktopId = "app.korvel.Korvel";
}
