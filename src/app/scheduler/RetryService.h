#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include <QCoroTask>
#include <QObject>

namespace korvel {

class TaskQueue;

// Another run for tasks that ended badly: at the service for tasks it already
// knows (one request per task, never repeated), queued again from the source
// file otherwise.
class RetryService : public QObject
{
    Q_OBJECT

public:
    RetryService(AppContext &context, SchedulerState &state, TaskQueue &queue);

    // Starts retryTasks in the background and returns at once.
    void retry(QStringList ids);
    QCoro::Task<void> retryTasks(QStringList ids);

Q_SIGNALS:
    void finished();

private:
    QCoro::Task<void> retryOne(QString id, std::shared_ptr<Library> library);

    AppContext &m_context;
    SchedulerState &m_state;
    TaskQueue &m_queue;
};

} // namespace korvel
