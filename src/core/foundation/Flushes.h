#pragma once

#include <QCoroTask>
#include <QString>

class QThreadPool;

namespace korvel::files {

// The pool the awaited flushes (and other short looks at the disk) run on:
// each waits for the disk, which the main thread never does.
QThreadPool &flushPool();

// files::flushFile and files::flushFolder on the flush pool; the awaiting
// coroutine resumes on its own thread with their outcome.
QCoro::Task<void> flushFileInBackground(QString path);
QCoro::Task<void> flushFolderInBackground(QString path);

} // namespace korvel::files
