#pragma once

#include "engine/LocalEngine.h"
#include "library/Library.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

class QWidget;

namespace korvel {

class ActionButton;

// The output paths one export or automatic-save pass has already written. Under
// the "overwrite" policy a later task of the same pass that resolves to one of
// them is given a collision name instead of replacing its neighbour's file.
struct SavePass
{
    QSet<QString> written;
    // Set by a polling pass, which writes the library once, at its end. Until
    // then a task's result and saved file are recorded in the library's
    // journal, each before the step that makes it true (the download, the
    // move into place): a kill at any moment leaves either the file with its
    // record or neither, so the next start neither loses the result nor saves
    // it a second time. Other saves write the library after each step.
    bool journaled = false;
    // A record of the pass that could not be written. The save goes on (the
    // file is still worth having) and the pass, which stops after the task,
    // reports it.
    std::exception_ptr writeFailure;
};

// One local engine run: the library it belongs to and its stop switch.
struct LocalRun
{
    std::shared_ptr<Library> owner;
    std::shared_ptr<LocalEngine::Cancellation> cancellation;
};

// The one batch export in progress.
struct BatchDownloadProgress
{
    QString scope;
    int total = 1;
    int processed = 0;
    // "3/8 · 37%".
    QString caption() const;
};

// A registered batch-export button; the page may drop the button at any time.
struct BatchDownloadButtonReference
{
    QPointer<ActionButton> button;
    QString caption;
};

// The state the scheduler classes share. Main thread only; each group is
// written by the class named beside it.
struct SchedulerState
{
    // TaskQueue (appends), RetryService (appends), LocalRuns (purges cancelled ids).
    QStringList queue;
    // TaskQueue: a drain is in progress.
    bool running = false;
    // TaskQueue: what the drain's local runs share when they save automatically.
    std::shared_ptr<SavePass> drainPass;
    // LocalRuns.
    QHash<QString, LocalRun> localRuns;
    // PollingLoop.
    bool pollBusy = false;
    // RetryService.
    QSet<QString> retrying;
    // ResultSaver.
    QSet<QString> autosaving;
    // BatchExport.
    std::shared_ptr<BatchDownloadProgress> batchDownload;
    QHash<QString, BatchDownloadButtonReference> batchDownloadButtons;
    // Set once the application quits: nothing new starts afterwards.
    bool shuttingDown = false;
};

} // namespace korvel
