#pragma once

#include "RawValue.h"

namespace korvel {

// What saving does when the output name is taken.
enum class FileCollisionPolicy {
    keepBoth, // the new file gets a free name derived from the taken one
    overwrite, // the existing file is replaced, never a task's source
};

QString rawValue(FileCollisionPolicy value);
template<>
std::optional<FileCollisionPolicy> fromRawValue<FileCollisionPolicy>(QStringView text);
template<>
const QList<FileCollisionPolicy> &allCases<FileCollisionPolicy>();

} // namespace korvel
