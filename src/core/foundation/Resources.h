#pragma once

#include <QString>

namespace korvel::resources {

// The folder of the application's resources: "resources" beside the folder of
// the running executable (build/bin → build/resources; the same on install).
QString directory();
// A path inside it.
QString path(const QString &relative);
// The folder of the running executable.
QString executableDirectory();

} // namespace korvel::resources
