#include "PollingLoop.h"

#include "ResultSaver.h"
#include "SchedulerSupport.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "library/Library.h"
#include "service/API.h"
#include "session/SessionGate.h"

#include <QPointer>

#include <utility>

namespace korvel {

using namespace schedulerSupport;

namespace {
QString serverFailed()
{
    return QStringLiteral("服务器处理失败，可用原参数重试");
}

QString saveFailedPrefix()
{
    return QStringLiteral("放大完成，保存失败：{0}");
}

QString pollFailedPrefix()
{
    return QStringLiteral("等待更新任务状态：{0}");
}

bool onPage(const AppContext &context, const char *page)
{
    return context.state.page == QLatin1String(page);
}

// The task as the service's report leaves it.
ImageTask reported(ImageTask task, const RemoteState &state, bool autosave)
{
    task.status = state.status;
    task.remoteResult = state.output;
    if (state.status == TaskStatus::failed)
        task.error = serverFailed();
    else
        task.error.reset();
    if (state.status == TaskStatus::complete)
        task.autosaveEligible = autosave;
    return task;
}
} // namespace

PollingLoop::PollingLoop(AppContext &context, SchedulerState &state, ResultSaver &saver)
    : m_context(context), m_state(state), m_saver(saver)
{
}

void PollingLoop::start()
{
    m_stopped = false;
    if (m_running)
        return;
    m_running = true;
    detach(loop());
}

void PollingLoop::stop()
{
    m_stopped = true;
}

QCoro::Task<void> PollingLoop::loop()
{
    QPointer<PollingLoop> self(this);
    for (;;) {
        if (!self)
            co_return;
        if (m_stopped) {
            m_running = false;
            co_return;
        }
        co_await pass();
        if (!self)
            co_return;
        Q_EMIT passEnded();
        if (!self)
            co_return;
        if (m_stopped) {
            m_running = false;
            co_return;
        }
        co_await m_context.clock.sleep(interval);
    }
}

void PollingLoop::write(Library &library)
{
    try {
        library.flush();
    } catch (...) {
        m_writeFailed = true;
        throw;
    }
}

void PollingLoop::retryWrite(const std::shared_ptr<Library> &library)
{
    if (m_unwritten && m_unwritten->library.lock() != library)
        m_unwritten.reset(); // the account changed: those tasks are not shown any more
    if (!library->hasUnsavedChanges() && !m_unwritten)
        return;
    // The texts go with the same write, and come back if it fails again.
    QHash<QString, QString> cleared;
    if (m_unwritten) {
        for (auto it = m_unwritten->texts.cbegin(); it != m_unwritten->texts.cend(); ++it) {
            const ImageTask *task = library->task(it.key());
            if (task && task->error == it.value()) {
                library->change(it.key(), [](ImageTask &t) { t.error.reset(); });
                cleared.insert(it.key(), it.value());
            }
        }
    }
    try {
        library->flush();
    } catch (const Error &) {
        for (auto it = cleared.cbegin(); it != cleared.cend(); ++it)
            library->change(it.key(), [text = it.value()](ImageTask &t) { t.error = text; });
        return;
    }
    m_unwritten.reset();
    if (!cleared.isEmpty())
        refreshTaskRows(m_context);
}

void PollingLoop::saveMissedAutosaves(const std::shared_ptr<Library> &library)
{
    if (m_failuresOf.lock() != library) {
        m_failuresOf = library;
        m_failuresSeen = 0;
    }
    // A write has failed since the last look, and the last write succeeded.
    if (library->failedSaves() == m_failuresSeen || library->hasUnsavedChanges())
        return;
    if (m_saver.reconcileAutosaves())
        m_failuresSeen = library->failedSaves();
}

QCoro::Task<void> PollingLoop::pass()
{
    QPointer<PollingLoop> self(this);
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library)
        co_return;
    retryWrite(library);
    saveMissedAutosaves(library);
    QList<ImageTask> candidates;
    QStringList serverIDs;
    for (const ImageTask &task : library->tasks()) {
        if (task.origin == TaskOrigin::online && isActive(task.status) && task.serverID
            && !m_state.retrying.contains(task.id)) {
            candidates.append(task);
            serverIDs.append(*task.serverID);
        }
    }
    if (candidates.isEmpty())
        co_return;
    const std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        co_return;
    m_state.pollBusy = true;

    std::exception_ptr failure;
    m_writeFailed = false;
    // Reports of work still in progress are gathered and written once, at the
    // end of the pass: after a kill the next pass asks the service again. A
    // report that ends a task, and a completed task's result and saved file,
    // go to the library's journal as soon as each is recorded (the file steps
    // are announced before they happen), and the pass's one write at its end
    // takes them into the file: after a kill the next start neither saves a
    // result a second time nor loses one already downloaded.
    auto savePass = std::make_shared<SavePass>();
    savePass->journaled = true;
    try {
        const QHash<QString, RemoteState> answer = co_await m_context.api.poll(serverIDs);
        for (const ImageTask &candidate : std::as_const(candidates)) {
            if (!self)
                co_return;
            const ImageTask *current = library->task(candidate.id);
            if (!current || !isActive(current->status))
                continue;
            const auto state = answer.constFind(*candidate.serverID);
            if (state == answer.constEnd())
                continue;
            // A completion without a usable result address is still the
            // task's end: it becomes complete without a remote result, and its
            // automatic save below records why nothing could be saved. Polling
            // it again would keep it active, and every account change refused,
            // for as long as the service repeats the answer.
            const ImageTask changed = reported(*current, *state, library->preferences().autosave);
            const auto apply = [changed](ImageTask &t) {
                t.status = changed.status;
                t.remoteResult = changed.remoteResult;
                t.error = changed.error;
                t.autosaveEligible = changed.autosaveEligible;
            };
            if (isActive(state->status)) {
                // An unchanged report leaves the file as it is: a pass over many
                // tasks in progress would otherwise rewrite the library once per task.
                if (!(changed == *current))
                    library->change(candidate.id, apply);
                continue;
            }
            try {
                library->journal(candidate.id, apply);
            } catch (const Error &) {
                // The save below still goes on; the pass stops after it.
                savePass->writeFailure = std::current_exception();
            }
            if (state->status == TaskStatus::complete) {
                std::exception_ptr saveFailure;
                try {
                    co_await m_saver.autosave(candidate.id, library, savePass);
                } catch (...) {
                    saveFailure = std::current_exception();
                }
                if (!self)
                    co_return;
                if (saveFailure)
                    taskError(m_context, candidate.id, compose(saveFailedPrefix(), describe(saveFailure)), *library);
            }
            if (savePass->writeFailure) {
                m_writeFailed = true;
                std::rethrow_exception(std::exchange(savePass->writeFailure, nullptr));
            }
        }
        write(*library);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        const QString message = compose(pollFailedPrefix(), describe(failure));
        if (m_writeFailed && !(m_unwritten && m_unwritten->library.lock() == library))
            m_unwritten = UnwrittenPass{library, {}};
        for (const ImageTask &candidate : std::as_const(candidates)) {
            taskError(m_context, candidate.id, message, *library);
            const ImageTask *task = library->task(candidate.id);
            if (m_writeFailed && task && task->error == message)
                m_unwritten->texts.insert(candidate.id, message);
        }
        refreshTaskRows(m_context);
    } else if (!modalOpen(m_context) && !onPage(m_context, "settings") && m_context.pages) {
        // The history page refreshes its rows in place; other pages are rebuilt.
        if (onPage(m_context, "history"))
            m_context.pages->refreshTaskRows();
        else
            m_context.pages->render();
    }
    m_state.pollBusy = false;
    m_context.sessionGate.endOperation(*token);
}

} // namespace korvel
