#pragma once

#include "model/OutputSettings.h"
#include "model/Parameters.h"

#include <QString>

namespace korvel {

// The enlargement parameters and output settings last confirmed in the
// enlarge-settings dialog, kept in "last-task-settings.json" in the data root and
// shared by the guest and every account on this machine.
struct TaskSettings
{
    Parameters parameters;
    OutputSettings output;

    static QString filePath(const QString &root);

    // The stored value, or `fallback` when there is no file. A file that exists but
    // cannot be used throws (DecodingError, KorvelError "放大参数无效" or
    // "输出质量无效", FileSystemError); it is left as it is.
    static TaskSettings load(const QString &root, const TaskSettings &fallback);
    // Checks the value (parameters first, then the quality), creates the data root
    // when missing and replaces the file atomically with compact JSON. Nothing is
    // written when a check fails.
    void save(const QString &root) const;
    // Writes `legacy` only when there is no file yet.
    static void migrate(const QString &root, const TaskSettings &legacy);

    bool operator==(const TaskSettings &) const = default;
};

} // namespace korvel
