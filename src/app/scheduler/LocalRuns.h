#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include <QCoroTask>
#include <QObject>

#include <memory>

namespace korvel {

class ResultSaver;

// Local engine runs and the removal of tasks from the home list. Each run has
// its own stop switch, registered for as long as the run lasts, so removing a
// running task or quitting stops its engine process.
class LocalRuns : public QObject
{
    Q_OBJECT

public:
    LocalRuns(AppContext &context, SchedulerState &state, ResultSaver &saver);

    // Succeeds once the task is complete, whether or not its automatic save worked.
    QCoro::Task<void> runLocal(ImageTask task, std::shared_ptr<Library> library);
    void removeHomeTasks(const QStringList &ids);
    // Quit: stops every run and the engine itself.
    void cancelAll();

private:
    void unregister(const QString &id, const std::shared_ptr<LocalEngine::Cancellation> &cancellation);

    AppContext &m_context;
    SchedulerState &m_state;
    ResultSaver &m_saver;
};

} // namespace korvel
