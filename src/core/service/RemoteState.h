#pragma once

#include "model/TaskStatus.h"

#include <QUrl>

#include <optional>

namespace korvel {

// One service task as a poll reports it.
struct RemoteState
{
    TaskStatus status = TaskStatus::failed;
    std::optional<QUrl> output; // the result's address, when the service gave a valid one

    bool operator==(const RemoteState &) const = default;
};

} // namespace korvel
