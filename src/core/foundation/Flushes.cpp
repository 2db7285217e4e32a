#include "Flushes.h"

#include "Background.h"
#include "Files.h"

#include <QThreadPool>

namespace korvel::files {

QThreadPool &flushPool()
{
    // A few threads: flushes of different files overlap at the disk, and a
    // short one never waits behind a long one (a large result's data).
    static QThreadPool *pool = newDedicatedPool(4);
    return *pool;
}

QCoro::Task<void> flushFileInBackground(QString path)
{
    auto work = [path] { flushFile(path); };
    return runInPool(flushPool(), std::move(work));
}

QCoro::Task<void> flushFolderInBackground(QString path)
{
    auto work = [path] { flushFolder(path); };
    return runInPool(flushPool(), std::move(work));
}

} // namespace korvel::files
