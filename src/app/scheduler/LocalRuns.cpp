#include "LocalRuns.h"

#include "ResultSaver.h"
#include "SchedulerSupport.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"

#include <QPointer>

namespace korvel {

using namespace schedulerSupport;

namespace {
QString engineMissing()
{
    return QStringLiteral("本机引擎尚未下载，请先在设置中下载");
}

QString saveFailedPrefix()
{
    return QStringLiteral("放大完成，保存失败：{0}");
}
} // namespace

LocalRuns::LocalRuns(AppContext &context, SchedulerState &state, ResultSaver &saver)
    : m_context(context), m_state(state), m_saver(saver)
{
}

void LocalRuns::unregister(const QString &id, const std::shared_ptr<LocalEngine::Cancellation> &cancellation)
{
    const auto it = m_state.localRuns.constFind(id);
    if (it != m_state.localRuns.constEnd() && it->cancellation == cancellation)
        m_state.localRuns.erase(it);
}

QCoro::Task<void> LocalRuns::runLocal(ImageTask task, std::shared_ptr<Library> library)
{
    QPointer<LocalRuns> self(this);
    auto cancellation = std::make_shared<LocalEngine::Cancellation>();
    const std::shared_ptr<LocalEngine> engine = schedulerSupport::engine(m_context);
    if (!engine)
        throw KorvelError(engineMissing());
    m_state.localRuns.insert(task.id, LocalRun{library, cancellation});

    QUrl result;
    try {
        library->update(task.id, [](ImageTask &t) { t.status = TaskStatus::processing; });
        renderUnlessModal(m_context);
        result = library->newResultURL(task.id);
    } catch (...) {
        unregister(task.id, cancellation);
        throw;
    }

    std::exception_ptr failure;
    try {
        // Looked at once the task shows as processing: the drain's order of
        // local runs and uploads stays as it is.
        co_await checkSource(m_context, task);
        co_await LocalEngine::enlargeInBackground(engine, task.source.toLocalFile(), result.toLocalFile(),
                                                  task.parameters, cancellation);
        // A removal that came while the run was finishing still wins.
        cancellation->checkCancellation();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        files::removeQuietly(result.toLocalFile());
        if (self)
            unregister(task.id, cancellation);
        // A run stopped because the application quits is not the user's
        // cancellation: the task stays as the quit's final save wrote it
        // (processing), so the next start offers it as interrupted, to be
        // retried with the same settings, as the quit question promised.
        if (self && m_state.shuttingDown && cancellation->isCancelled())
            co_return;
        std::rethrow_exception(failure);
    }
    if (!self)
        throw CancelledError();

    try {
        const bool eligible = library->preferences().autosave;
        library->update(task.id, [result, eligible](ImageTask &t) {
            t.result = result;
            t.status = TaskStatus::complete;
            t.autosaveEligible = eligible;
        });
    } catch (...) {
        // The completion stays in memory and reaches the file with the next
        // save, so the result file it names is kept.
        unregister(task.id, cancellation);
        throw;
    }

    std::exception_ptr saveFailure;
    try {
        co_await m_saver.autosave(task.id, library, m_state.drainPass);
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (!self)
        co_return;
    if (saveFailure && !isCancellation(saveFailure))
        taskError(m_context, task.id, compose(saveFailedPrefix(), describe(saveFailure)), *library);
    unregister(task.id, cancellation);
}

void LocalRuns::removeHomeTasks(const QStringList &ids)
{
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library)
        return;
    const QList<ImageTask> kept = library->tasks();
    QStringList cancelled;
    for (ImageTask &task : library->tasks()) {
        if (!ids.contains(task.id) || !task.inHome)
            continue;
        task.inHome = false;
        if (task.origin == TaskOrigin::local
            && (task.status == TaskStatus::waiting || task.status == TaskStatus::processing)) {
            cancelled.append(task.id);
            task.status = TaskStatus::cancelled;
            task.error.reset();
        }
    }
    try {
        library->save();
    } catch (const std::exception &error) {
        library->tasks() = kept;
        toast(m_context, errorMessage(error));
        return;
    }
    for (const QString &id : cancelled)
        m_state.queue.removeAll(id);
    for (const QString &id : cancelled) {
        const auto it = m_state.localRuns.constFind(id);
        if (it != m_state.localRuns.constEnd() && it->owner == library)
            it->cancellation->cancel();
    }
    refreshTaskRows(m_context);
}

void LocalRuns::cancelAll()
{
    for (const LocalRun &run : std::as_const(m_state.localRuns))
        run.cancellation->cancel();
    if (const std::shared_ptr<LocalEngine> engine = schedulerSupport::engine(m_context))
        engine->cancel();
}

} // namespace korvel
