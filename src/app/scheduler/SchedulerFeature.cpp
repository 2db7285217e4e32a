/*
 * Builds the scheduler's parts around one shared SchedulerState and forwards the Scheduler
 * interface to them. Parts are built in member declaration order, and each receives references to
 * members declared before it. For example, the queue gets the pipeline, which gets the local runs,
 * which get the saver, so reordering the members would break this. shutdown marks the state, then
 * stops polling, local runs and conversions; the destructor calls it.
 */
#include "SchedulerFeature.h"

namespace korvel {

// The initializer order matches the members' declared order, which is the order C++ uses to build
// them.
SchedulerFeature::SchedulerFeature(AppContext &context)
    : m_context(context),
      m_saver(context, m_state),
      m_localRuns(context, m_state, m_saver),
      m_pipeline(context, m_state, m_localRuns),
      m_queue(context, m_state, m_pipeline),
      m_polling(context, m_state, m_saver),
      m_retry(context, m_state, m_queue),
      m_export(context, m_state, m_saver, m_queue),
      m_autosave(context, m_queue, m_saver)
{
}

SchedulerFeature::~SchedulerFeature()
{
    // No engine process may outlive the scheduler that started it.
    shutdown();
}

std::optional<QString> SchedulerFeature::operation()
{
    return m_queue.operation();
}

bool SchedulerFeature::routeLocal() const
{
    return m_queue.routeLocal();
}

void SchedulerFeature::enqueue(QStringList ids, Parameters parameters, std::optional<OutputSettings> output)
{
    m_queue.enqueue(std::move(ids), parameters, std::move(output));
}

void SchedulerFeature::retry(QStringList ids)
{
    m_retry.retry(std::move(ids));
}

void SchedulerFeature::removeHomeTasks(QStringList ids)
{
    m_localRuns.removeHomeTasks(ids);
}

void SchedulerFeature::saveOne(QString id)
{
    m_export.saveOne(std::move(id));
}

void SchedulerFeature::saveMany(QStringList ids, QString scope)
{
    m_export.saveMany(std::move(ids), std::move(scope));
}

ActionButton *SchedulerFeature::batchDownloadButton(QString scope, QString caption, QStringList ids)
{
    return m_export.batchDownloadButton(scope, caption, ids);
}

void SchedulerFeature::setAutosave(bool on)
{
    m_autosave.setAutosave(on);
}

void SchedulerFeature::reconcileAutosaves()
{
    // The saver's result (false during an account change) is dropped here.
    m_saver.reconcileAutosaves();
}

void SchedulerFeature::startPolling()
{
    // After shutdown no new polling starts.
    if (!m_state.shuttingDown)
        m_polling.start();
}

bool SchedulerFeature::running() const
{
    return m_state.running;
}

bool SchedulerFeature::pollBusy() const
{
    return m_state.pollBusy;
}

bool SchedulerFeature::busyWith(const QString &id) const
{
    // True while the id is being saved automatically or retried.
    return m_state.autosaving.contains(id) || m_state.retrying.contains(id);
}

void SchedulerFeature::clearQueue()
{
    // Only forgets pending ids. Local jobs already started go on, and a running drain ends once it
    // finds the queue empty.
    m_state.queue.clear();
}

bool SchedulerFeature::localRunsActive() const { return !m_state.localRuns.isEmpty(); }

void SchedulerFeature::shutdown()
{
    // Set first, so a drain stops taking ids and startPolling refuses before the parts are
    // stopped.
    m_state.shuttingDown = true;
    m_polling.stop();
    m_localRuns.cancelAll();
    m_saver.cancelConversions();
}

} // namespace korvel
