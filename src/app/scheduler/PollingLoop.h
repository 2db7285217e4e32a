#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace korvel {

class ResultSaver;

// Follows submitted service tasks: every 5 seconds after the previous pass,
// one request for all online tasks in progress, each reported state written
// into its task and new results saved automatically.
class PollingLoop : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds interval{5000};

    PollingLoop(AppContext &context, SchedulerState &state, ResultSaver &saver);

    // Starts the loop; its first pass runs at once. A loop already running is kept.
    void start();
    // Ends the loop; a sleeping loop ends when it wakes, without another request.
    void stop();
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    // One pass has ended (whether or not it sent a request).
    void passEnded();

private:
    QCoro::Task<void> loop();
    QCoro::Task<void> pass();
    // Writes what the library holds unsaved; a failure is the pass's own.
    void write(Library &library);
    // A write that failed is tried again at every pass until one succeeds,
    // which also takes the failure's text off the tasks that show it.
    void retryWrite(const std::shared_ptr<Library> &library);
    // Tasks that completed while the library could not be written could not
    // be saved either (their results go into the library's folder), and
    // nothing follows a completed task any more. Once a write succeeds again,
    // the reconciliation the launch runs saves them, or records why not.
    void saveMissedAutosaves(const std::shared_ptr<Library> &library);

    // The tasks that show a failed write of the pass, with the text shown.
    struct UnwrittenPass
    {
        std::weak_ptr<Library> library;
        QHash<QString, QString> texts;
    };

    AppContext &m_context;
    SchedulerState &m_state;
    ResultSaver &m_saver;
    bool m_running = false;
    bool m_stopped = false;
    bool m_writeFailed = false;
    std::optional<UnwrittenPass> m_unwritten;
    // The library's failed saves the last reconciliation followed.
    std::weak_ptr<Library> m_failuresOf;
    quint64 m_failuresSeen = 0;
};

} // namespace korvel
