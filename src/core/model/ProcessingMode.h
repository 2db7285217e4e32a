#pragma once

#include "RawValue.h"

namespace korvel {

// How queued tasks are enlarged. Stored files may hold the older text "smart",
// which Preferences reads as online; fromRawValue accepts only the two names.
enum class ProcessingMode {
    online, // by the enlarging service
    offline, // by the local engine
};

QString rawValue(ProcessingMode value);
template<>
std::optional<ProcessingMode> fromRawValue<ProcessingMode>(QStringView text);
template<>
const QList<ProcessingMode> &allCases<ProcessingMode>();

} // namespace korvel
