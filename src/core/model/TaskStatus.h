#pragma once

#include "RawValue.h"

namespace korvel {

// The state of a task. The five from `waiting` to `processing` are active: the
// task is somewhere in the queue, at the service or in the engine.
enum class TaskStatus {
    ready,       // imported, not yet queued
    waiting,     // queued; an online task also while the service works on it
    uploading,   // the source is being uploaded to the service's storage
    submitting,  // the service task is being created
    uncertain,   // a request was sent but its outcome never confirmed; never resent
    processing,  // being enlarged, here or at the service
    complete,
    failed,
    interrupted, // was active when the application stopped
    cancelled,   // a local task the user removed while it waited or ran
};

QString rawValue(TaskStatus status);
template<>
std::optional<TaskStatus> fromRawValue<TaskStatus>(QStringView text);
template<>
const QList<TaskStatus> &allCases<TaskStatus>();

bool isActive(TaskStatus status);
// The state's name as a source string; translate it where it is shown.
QString title(TaskStatus status);

} // namespace korvel
