#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include <QCoroTask>
#include <QObject>

#include <exception>
#include <memory>

namespace korvel {

class LocalRuns;

// Carries one queued task: online it is uploaded (with one second attempt
// through the other storage) and created at the service exactly once; locally
// it goes to the engine. Every failure ends in one handler that settles the
// task's state and error text; a creation whose outcome is unknown leaves the
// task `uncertain`, never to be sent again by itself.
class OnlinePipeline : public QObject
{
    Q_OBJECT

public:
    OnlinePipeline(AppContext &context, SchedulerState &state, LocalRuns &localRuns);

    // Never throws. `owner` is the library the drain captured.
    QCoro::Task<void> processQueuedTask(QString id, std::shared_ptr<Library> owner);

private:
    QCoro::Task<void> online(ImageTask task, std::shared_ptr<Library> owner);
    QCoro::Task<void> local(ImageTask task, std::shared_ptr<Library> owner);
    void handleError(const ImageTask &task, Library &owner, std::exception_ptr error);

    AppContext &m_context;
    SchedulerState &m_state;
    LocalRuns &m_localRuns;
};

} // namespace korvel
