#pragma once

#include "AutosaveSwitch.h"
#include "BatchExport.h"
#include "LocalRuns.h"
#include "OnlinePipeline.h"
#include "PollingLoop.h"
#include "ResultSaver.h"
#include "RetryService.h"
#include "SchedulerState.h"
#include "TaskQueue.h"

#include "shell/Features.h"

namespace korvel {

// The scheduler as the rest of the window sees it: one object that owns the
// queue, the pipeline, the local runs, the polling loop, retry, saving, export
// and the automatic-save switch, and their shared state.
class SchedulerFeature : public Scheduler
{
public:
    explicit SchedulerFeature(AppContext &context);
    ~SchedulerFeature() override;

    std::optional<QString> operation() override;
    bool routeLocal() const override;
    void enqueue(QStringList ids, Parameters parameters, std::optional<OutputSettings> output) override;
    void retry(QStringList ids) override;
    void removeHomeTasks(QStringList ids) override;
    void saveOne(QString id) override;
    void saveMany(QStringList ids, QString scope) override;
    ActionButton *batchDownloadButton(QString scope, QString caption, QStringList ids) override;
    void setAutosave(bool on) override;
    void reconcileAutosaves() override;
    void startPolling() override;
    bool running() const override;
    bool pollBusy() const override;
    bool busyWith(const QString &id) const override;
    void clearQueue() override;
    void shutdown() override;
    bool localRunsActive() const override;

    // The parts, for the hub's own wiring and for tests.
    const SchedulerState &state() const { return m_state; }
    TaskQueue &queue() { return m_queue; }
    ResultSaver &saver() { return m_saver; }
    LocalRuns &localRuns() { return m_localRuns; }
    PollingLoop &polling() { return m_polling; }
    RetryService &retryService() { return m_retry; }
    BatchExport &batchExport() { return m_export; }
    AutosaveSwitch &autosaveSwitch() { return m_autosave; }

private:
    AppContext &m_context;
    SchedulerState m_state;
    ResultSaver m_saver;
    LocalRuns m_localRuns;
    OnlinePipeline m_pipeline;
    TaskQueue m_queue;
    PollingLoop m_polling;
    RetryService m_retry;
    BatchExport m_export;
    AutosaveSwitch m_autosave;
};

} // namespace korvel
