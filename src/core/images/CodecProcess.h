#pragma once

#include "foundation/ChildProcess.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace korvel {

// The common run of a codec program: its output streams go to a fresh log file
// in the temporary folder that is removed unread afterwards; the caller blocks
// until the child has ended. An optional watchdog asks a child that runs too
// long to terminate and kills it if it is still there a little later.
namespace CodecProcess {

struct Watchdog
{
    std::chrono::milliseconds terminateAfter{120'000};
    std::chrono::milliseconds killAfter{5'000};
};

enum class Outcome { succeeded, failed, notStarted };

// Throws FileSystemError when the log cannot be created (nothing starts then).
Outcome run(const QString &program, const QStringList &arguments, std::optional<Watchdog> watchdog = std::nullopt);

} // namespace CodecProcess

} // namespace korvel
