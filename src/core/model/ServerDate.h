#pragma once

#include "foundation/Timestamp.h"

#include <QString>

#include <optional>

// The service's date texts. It writes either an internet date-time with a zone
// ("2024-03-01T08:30:00Z", "…+08:00") or a Beijing-time text without a zone
// ("2024-03-01 16:30:00" or just "2024-03-01").
namespace korvel::ServerDate {

// Absent for an absent, empty or unreadable text; never fails.
std::optional<Timestamp> parse(const std::optional<QString> &text);

} // namespace korvel::ServerDate
