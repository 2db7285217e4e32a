/*
 * Gives tasks that ended failed, interrupted or cancelled another run. A task the service already
 * knows is marked uncertain with its result cleared, then gets one retry request: on success it is
 * set waiting; on a definite refusal its old result comes back and it is marked failed; on any
 * other error it stays uncertain. Any other task is checked (converted size, WebP limit when
 * local, source file, engine) and then reset to waiting and appended to the shared queue.
 * retryTasks does this one task at a time under a session operation, then starts a drain;
 * m_state.retrying keeps two retries of one id from overlapping.
 */
#include "RetryService.h"

#include "SchedulerSupport.h"
#include "TaskQueue.h"

#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "model/OutputLimits.h"
#include "service/API.h"
#include "session/SessionGate.h"

#include <QFileInfo>
#include <QPointer>

namespace korvel {

using namespace schedulerSupport;

namespace {
QString checkingNote()
{
    return QStringLiteral("正在核对重试状态");
}

QString unconfirmedNote()
{
    return QStringLiteral("重试响应未确认，正在核对服务器状态");
}

QString notConverted()
{
    return QStringLiteral("文件尚未成功转换，请修复原文件后重新添加");
}

QString sourceGone()
{
    return QStringLiteral("原图已移动或不存在，请重新选择图片");
}

QString engineMissing()
{
    return QStringLiteral("本机引擎尚未下载，请先在设置中下载");
}

// Built outside the coroutine: GCC 12 cannot keep an initializer list in its frame.
QStringList oneID(const QString &id)
{
    return QStringList{id};
}

// Only these three end states can be retried; ready, waiting or finished tasks are left alone.
bool retriable(TaskStatus status)
{
    return status == TaskStatus::failed || status == TaskStatus::interrupted || status == TaskStatus::cancelled;
}

// A refusal, or a request that never left: the service did not take the retry.
bool definite(std::exception_ptr error)
{
    // Rethrows to sort by type: only a preflight failure or an API rejection proves the service
    // did not act. Anything else, such as a dropped connection, may have reached it and counts as
    // not definite.
    try {
        std::rethrow_exception(error);
    } catch (const MutationPreflightFailure &) {
        return true;
    } catch (const APIRejection &) {
        return true;
    } catch (...) {
        return false;
    }
}

// retryOne cleared result, remoteResult and savedURL before the request. A definite refusal puts
// the snapshot's values back, so the earlier output is not lost. Otherwise the fields stay cleared
// and the task stays uncertain.
void applyOutcome(Library &library, const ImageTask &snapshot, std::exception_ptr error)
{
    if (definite(error)) {
        const QString message = errorMessage(error);
        library.update(snapshot.id, [&snapshot, message](ImageTask &t) {
            t.status = TaskStatus::failed;
            t.result = snapshot.result;
            t.remoteResult = snapshot.remoteResult;
            t.savedURL = snapshot.savedURL;
            t.error = message;
        });
    } else {
        library.update(snapshot.id, [](ImageTask &t) {
            t.status = TaskStatus::uncertain;
            t.error = unconfirmedNote();
        });
    }
}
} // namespace

RetryService::RetryService(AppContext &context, SchedulerState &state, TaskQueue &queue)
    : m_context(context), m_state(state), m_queue(queue)
{
}

void RetryService::retry(QStringList ids)
{
    detach(retryTasks(std::move(ids)));
}

QCoro::Task<void> RetryService::retryTasks(QStringList ids)
{
    QPointer<RetryService> self(this);
    // Null while an account change is in progress (a toast says so); then nothing is retried and
    // no operation needs ending.
    const std::optional<QString> token = m_queue.operation();
    if (!token)
        co_return;
    // Held as a shared_ptr, so the library stays alive across the awaits even if another one is
    // opened meanwhile.
    const std::shared_ptr<Library> library = m_context.state.library;
    if (library) {
        for (const QString &id : std::as_const(ids)) {
            // Awaited in turn, so each task sends its own single request and the next one starts
            // only after it.
            co_await retryOne(id, library);
            if (!self)
                co_return;
        }
    }
    renderIfWindow(m_context);
    // Picks up ids the local retries appended. If a drain is already running this returns at once,
    // and that drain's loop takes them instead.
    m_queue.drainQueue();
    m_context.sessionGate.endOperation(*token);
    Q_EMIT finished();
}

QCoro::Task<void> RetryService::retryOne(QString id, std::shared_ptr<Library> library)
{
    QPointer<RetryService> self(this);
    // A retry of this id is already under way; a second one would send a duplicate request.
    if (m_state.retrying.contains(id))
        co_return;
    const ImageTask *found = library->task(id);
    if (!found || !retriable(found->status))
        co_return;
    // Copied because update may invalidate the pointer, and because applyOutcome needs the result
    // from before it was cleared.
    const ImageTask snapshot = *found;
    std::exception_ptr failure;

    if (snapshot.serverID) {
        m_state.retrying.insert(id);
        try {
            // Marked uncertain and cleared before the request, so a request whose outcome is
            // unknown leaves the task waiting on a server check, not showing a stale result.
            library->update(id, [](ImageTask &t) {
                t.status = TaskStatus::uncertain;
                t.result.reset();
                t.remoteResult.reset();
                t.savedURL.reset();
                t.error = checkingNote();
            });
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            std::exception_ptr requestFailure;
            try {
                co_await m_context.api.retry(oneID(*snapshot.serverID));
                library->update(id, [](ImageTask &t) {
                    t.status = TaskStatus::waiting;
                    t.error.reset();
                });
            } catch (...) {
                requestFailure = std::current_exception();
            }
            if (!self)
                co_return;
            if (requestFailure) {
                failure = requestFailure;
                try {
                    // Recording the outcome can itself throw; that error then becomes the one
                    // reported.
                    applyOutcome(*library, snapshot, requestFailure);
                } catch (...) {
                    failure = std::current_exception();
                }
            }
        }
    } else {
        // A size below 1 in either dimension means the source was never converted, so a run cannot
        // succeed. The task fails before it is added to retrying.
        if (snapshot.width < 1 || snapshot.height < 1) {
            taskError(m_context, id, notConverted(), *library);
            co_return;
        }
        // Local or online is decided from the current mode, not from the task's earlier origin.
        // For example, a task first run online is queued as local if offline mode is now chosen.
        const bool local =
            library->preferences().mode == ProcessingMode::offline && localEngineSupported(m_context);
        if (local && OutputLimits::exceedsWebP(snapshot.width, snapshot.height, snapshot.parameters.scale(),
                                               library->outputSettings(snapshot))) {
            taskError(m_context, id, OutputLimits::webPMessage(), *library);
            co_return;
        }
        m_state.retrying.insert(id);
        try {
            // The source must still be a regular local file; otherwise the retry fails with a note
            // to choose the image again.
            if (!snapshot.source.isLocalFile() || !QFileInfo(snapshot.source.toLocalFile()).isFile())
                throw KorvelError(sourceGone());
            if (local && !engineAvailable(m_context))
                throw KorvelError(engineMissing());
            library->update(id, [local](ImageTask &t) {
                t.status = TaskStatus::waiting;
                t.origin = local ? TaskOrigin::local : TaskOrigin::online;
                t.result.reset();
                t.remoteResult.reset();
                t.savedURL.reset();
                t.error.reset();
            });
            // Only appended here; retryTasks starts the drain after all ids are handled.
            m_state.queue.append(id);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        taskError(m_context, id, describe(failure), *library);
    // Reached on every path that inserted the id. The early returns above never inserted it.
    m_state.retrying.remove(id);
}

} // namespace korvel
