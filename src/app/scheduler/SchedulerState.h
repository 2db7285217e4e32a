#pragma once

#include "engine/LocalEngine.h"
#include "library/Library.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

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
    // Set by a polling pass. A task's result and saved file are written as
    // soon as each is recorded either way (after a crash the next start would
    // otherwise download and save the result a second time); here a save also
    // goes on when that write fails, because the file is still worth having.
    // The record stays in memory, and the pass, which writes the library
    // again before it goes on, reports the failure.
    bool passReportsWriteFailures = false;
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
