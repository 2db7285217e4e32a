#pragma once

#include "RawValue.h"

namespace korvel {

// Where a task is (or will be) enlarged.
enum class TaskOrigin {
    local, // the local engine on this machine
    online, // the enlarging service
};

QString rawValue(TaskOrigin value);
template<>
std::optional<TaskOrigin> fromRawValue<TaskOrigin>(QStringView text);
template<>
const QList<TaskOrigin> &allCases<TaskOrigin>();

} // namespace korvel
