#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include "library/TaskSettings.h"

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <memory>
#include <optional>

namespace korvel {

class OnlinePipeline;

// The entry of the scheduler: checks a confirmed request, writes the chosen
// settings into its tasks, queues them and drains the queue. A drain takes
// online tasks one at a time and awaits each where it stands; local tasks run
// side by side up to the library's parallelism setting, and the drain ends
// only once its last local run has ended.
class TaskQueue : public QObject
{
    Q_OBJECT

public:
    TaskQueue(AppContext &context, SchedulerState &state, OnlinePipeline &pipeline);

    // A user operation's token; tells the user why there is none.
    std::optional<QString> operation();
    bool routeLocal() const;
    void enqueue(QStringList ids, Parameters parameters, std::optional<OutputSettings> output);
    // Starts a drain unless one runs, the queue is empty or no token is to be had.
    void drainQueue();
    // The settings a new choice starts from: the last confirmed ones, else the library's.
    TaskSettings configurationDefaults() const;

Q_SIGNALS:
    // A drain has ended (running is false again).
    void drained();

private:
    class JobEnded;
    QCoro::Task<void> drain(std::shared_ptr<Library> library, QString token);
    QCoro::Task<void> executeQueue(std::shared_ptr<Library> library);
    QCoro::Task<void> localJob(QString id, std::shared_ptr<Library> library);
    void jobEnded();
    void fail(const QStringList &ids, const QString &message);

    AppContext &m_context;
    SchedulerState &m_state;
    OnlinePipeline &m_pipeline;
    // The running drain's bookkeeping of its local jobs.
    int m_active = 0;
    int m_ended = 0; // jobs that ended and were not collected yet
    std::coroutine_handle<> m_waiter;
};

} // namespace korvel
