/*
 * Accepts ready tasks, pins their parameters and output, saves the library, appends the ids to the
 * shared queue and starts a drain. Only one drain runs at a time (m_state.running); it holds a
 * session operation and a fresh SavePass for its local runs' automatic saves. executeQueue takes
 * ids from the head: online tasks are awaited one by one, while local tasks become detached jobs,
 * up to the parallelism limit. The jobs and the drain coordinate through m_active, m_ended and the
 * single m_waiter handle; jobEnded resumes the waiting drain from the event loop.
 */
#include "TaskQueue.h"

#include "OnlinePipeline.h"
#include "SchedulerSupport.h"

#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "model/OutputLimits.h"
#include "session/SessionGate.h"

#include <QPointer>

#include <cmath>

namespace korvel {

using namespace schedulerSupport;

// Suspends the drain until one local job has ended; returns at once when one
// already has.
class TaskQueue::JobEnded
{
public:
    explicit JobEnded(TaskQueue &queue) : m_queue(queue) {}
    // A job that ended with no one waiting left m_ended above zero, so the next wait does not
    // suspend.
    bool await_ready() const noexcept { return m_queue.m_ended > 0; }
    // Holds one handle, since only the drain waits.
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_queue.m_waiter = handle; }
    void await_resume() noexcept
    {
        // Each resume uses up one ended job and frees its slot. For example, with a limit of 2 and
        // two jobs running, a third local id waits; one job ends (m_ended 1), and after the resume
        // m_ended is 0 and m_active is 1, so that id starts.
        --m_queue.m_ended;
        --m_queue.m_active;
    }

private:
    TaskQueue &m_queue;
};

TaskQueue::TaskQueue(AppContext &context, SchedulerState &state, OnlinePipeline &pipeline)
    : m_context(context), m_state(state), m_pipeline(pipeline)
{
}

std::optional<QString> TaskQueue::operation()
{
    // Null during an account change; the user is told to try again later.
    std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        toast(m_context, QStringLiteral("正在切换账户，请稍后再试"));
    return token;
}

bool TaskQueue::routeLocal() const
{
    const std::shared_ptr<Library> &library = m_context.state.library;
    return library && library->preferences().mode == ProcessingMode::offline && localEngineSupported(m_context);
}

// The remembered settings, or the library's current ones if loading throws any std::exception.
TaskSettings TaskQueue::configurationDefaults() const
{
    const Library &library = *m_context.state.library;
    const TaskSettings fallback{library.preferences().parameters, library.defaultOutputSettings()};
    try {
        return TaskSettings::load(m_context.root, fallback);
    } catch (const std::exception &) {
        return fallback;
    }
}

// Marks every given id, accepted or not, then closes the dialog and re-renders.
void TaskQueue::fail(const QStringList &ids, const QString &message)
{
    Library &library = *m_context.state.library;
    for (const QString &id : ids)
        taskError(m_context, id, message, library);
    if (m_context.modal)
        m_context.modal->closeModal(true);
    renderIfWindow(m_context);
}

void TaskQueue::enqueue(QStringList ids, Parameters parameters, std::optional<OutputSettings> output)
{
    // Silently ignored during an account change or with no library open.
    if (m_context.sessionGate.changing() || !m_context.state.library)
        return;
    const std::shared_ptr<Library> library = m_context.state.library;
    const bool local = routeLocal();

    if (local && !engineAvailable(m_context)) {
        // Offers the engine download; once it is done the same arguments go through enqueue again,
        // unless the queue is gone. Without an installer this fails at once.
        if (m_context.engines && m_context.engines->engineInstaller() && m_context.account) {
            QPointer<TaskQueue> self(this);
            m_context.account->showEngineDownload([self, ids, parameters, output] {
                if (self)
                    self->enqueue(ids, parameters, output);
            });
            return;
        }
        fail(ids, QStringLiteral("本机引擎尚未下载，请先在设置中下载"));
        return;
    }
    if (library->preferences().autosave && !library->preferences().outputDirectory) {
        fail(ids, QStringLiteral("请先在设置中选择自动保存目录"));
        return;
    }

    QStringList accepted;
    for (const QString &id : ids) {
        const ImageTask *task = library->task(id);
        // Only ready tasks are taken, each once even if listed twice.
        if (task && task->status == TaskStatus::ready && !accepted.contains(id))
            accepted.append(id);
    }
    if (accepted.isEmpty())
        return;

    const OutputSettings chosen = output ? *output : configurationDefaults().output;
    // Quality must be finite and within 0 to 1; NaN, -0.1 and 1.2 all fail the whole batch.
    if (!std::isfinite(chosen.quality) || chosen.quality < 0 || chosen.quality > 1) {
        fail(ids, QStringLiteral("输出质量无效"));
        return;
    }
    if (local) {
        // One accepted task over the WebP limit fails every id, so none are queued.
        for (const ImageTask &task : library->tasks()) {
            if (accepted.contains(task.id)
                && OutputLimits::exceedsWebP(task.width, task.height, parameters.scale(), chosen)) {
                fail(ids, OutputLimits::webPMessage());
                return;
            }
        }
    }

    // Copies kept to roll back if saving the library fails.
    const QList<ImageTask> keptTasks = library->tasks();
    const Preferences keptPreferences = library->preferences();
    // Tasks that relied on the default keep the one they were shown with,
    // although the default moves to the chosen output below.
    const OutputSettings defaultOutput = library->defaultOutputSettings();
    const Timestamp now = m_context.clock.now();
    for (ImageTask &task : library->tasks()) {
        // Every task without its own output gets the current default pinned, including tasks that
        // are not accepted.
        if (!task.output)
            task.output = defaultOutput;
        if (!accepted.contains(task.id))
            continue;
        task.parameters = parameters;
        task.output = chosen;
        task.status = TaskStatus::waiting;
        task.origin = local ? TaskOrigin::local : TaskOrigin::online;
        task.created = now;
        task.error.reset();
    }
    library->preferences().lastOutput = chosen;
    library->preferences().parameters = parameters;
    // If the save fails, tasks and preferences are restored and nothing is queued.
    try {
        library->save();
    } catch (const std::exception &error) {
        library->tasks() = keptTasks;
        library->preferences() = keptPreferences;
        fail(ids, errorMessage(error));
        return;
    }

    // Appended only after the save, so each queued task is already recorded as waiting.
    m_state.queue.append(accepted);
    try {
        // Failing to remember the settings does not stop the run; each accepted task just gets a
        // note.
        TaskSettings{parameters, chosen}.save(m_context.root);
    } catch (const std::exception &error) {
        for (const QString &id : accepted)
            taskError(m_context, id, compose(QStringLiteral("无法记住本次设置：{0}"), errorMessage(error)), *library);
    }
    if (m_context.modal)
        m_context.modal->closeModal(true);
    if (m_context.pages)
        m_context.pages->render();
    drainQueue();
}

void TaskQueue::drainQueue()
{
    // With a drain running this returns, and the running drain takes the new ids because
    // executeQueue rechecks the queue.
    if (m_state.running || m_state.queue.isEmpty() || m_state.shuttingDown || !m_context.state.library)
        return;
    const std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        return;
    m_state.running = true;
    // A new pass per drain, so one drain's automatic saves never replace each other's files.
    m_state.drainPass = std::make_shared<SavePass>();
    m_active = 0;
    m_ended = 0;
    detach(drain(m_context.state.library, *token));
}

QCoro::Task<void> TaskQueue::drain(std::shared_ptr<Library> library, QString token)
{
    QPointer<TaskQueue> self(this);
    co_await executeQueue(library);
    if (!self)
        co_return;
    // The same main-thread step in which executeQueue last found the queue
    // empty: an id appended before this point was taken by this drain.
    m_state.running = false;
    m_state.drainPass.reset();
    m_context.sessionGate.endOperation(token);
    Q_EMIT drained();
}

QCoro::Task<void> TaskQueue::executeQueue(std::shared_ptr<Library> library)
{
    QPointer<TaskQueue> self(this);
    // Read once: a change during the drain applies to the next one.
    const qint64 limit = library->preferences().offlineParallelismValue();
    for (;;) {
        // After shutdown no more ids are taken; those left stay in the queue.
        while (!m_state.queue.isEmpty() && !m_state.shuttingDown) {
            const QString head = m_state.queue.first();
            const ImageTask *task = library->task(head);
            // Ids whose task is gone or no longer waiting (cancelled, failed, already taken) are
            // dropped.
            if (!task || task->status != TaskStatus::waiting) {
                m_state.queue.removeFirst();
                continue;
            }
            // Awaited inline, so online tasks run one at a time, and no new local job starts until
            // each one finishes; local jobs already started keep running.
            if (task->origin == TaskOrigin::online) {
                m_state.queue.removeFirst();
                co_await m_pipeline.processQueuedTask(head, library);
                if (!self)
                    co_return;
                continue;
            }
            // The head stays in the queue while the drain waits, and it is looked at again
            // afterwards because its status may have changed.
            if (m_active >= limit) {
                co_await JobEnded(*this);
                if (!self)
                    co_return;
                continue;
            }
            m_state.queue.removeFirst();
            ++m_active;
            detach(localJob(head, library));
        }
        // Queue empty and no jobs running: the drain is finished.
        if (m_active == 0)
            co_return;
        // Waits for every job, then loops again, since jobs and retries may have appended ids
        // meanwhile.
        while (m_active > 0) {
            co_await JobEnded(*this);
            if (!self)
                co_return;
        }
    }
}

QCoro::Task<void> TaskQueue::localJob(QString id, std::shared_ptr<Library> library)
{
    QPointer<TaskQueue> self(this);
    QPointer<OnlinePipeline> pipeline(&m_pipeline);
    co_await pipeline->processQueuedTask(id, library);
    // Reports the end only if the queue still exists.
    if (self)
        jobEnded();
}

void TaskQueue::jobEnded()
{
    ++m_ended;
    // With no waiter the count stays raised, and the next wait returns at once.
    if (!m_waiter)
        return;
    // Resumed from the event loop, not from inside the job that just ended.
    std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
    // Resumed through a queued call, so the drain runs from the event loop rather than nested
    // inside the job's coroutine.
    QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

} // namespace korvel
