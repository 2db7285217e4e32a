#include "OnlinePipeline.h"

#include "LocalRuns.h"
#include "SchedulerSupport.h"

#include "foundation/Errors.h"
#include "model/OutputLimits.h"
#include "service/API.h"

#include <QPointer>

namespace korvel {

using namespace schedulerSupport;

namespace {
// Texts live outside the coroutines: GCC 12 cannot keep QStringLiteral's
// static data in a coroutine frame.
QString notConverted()
{
    return QStringLiteral("文件尚未成功转换，请修复原文件后重新添加");
}

QString unconfirmedNote()
{
    return QStringLiteral("任务提交未确认，请核对网页记录。不会自动重发。");
}

QString otherStorage(const QString &storage)
{
    return storage == QLatin1String("r2") ? QStringLiteral("oss_acc") : QStringLiteral("r2");
}

void setStatus(Library &owner, const QString &id, TaskStatus status)
{
    owner.update(id, [status](ImageTask &task) { task.status = status; });
}

// The state a failed creation leaves: refused or never sent is a failure the
// user may retry; anything else may have created the task at the service.
void recordCreationFailure(Library &owner, const QString &id, std::exception_ptr error)
{
    bool definite = false;
    try {
        std::rethrow_exception(error);
    } catch (const MutationPreflightFailure &) {
        definite = true;
    } catch (const APIRejection &) {
        definite = true;
    } catch (...) {
    }
    const QString text = definite ? errorMessage(error) : unconfirmedNote();
    owner.update(id, [definite, text](ImageTask &task) {
        task.status = definite ? TaskStatus::failed : TaskStatus::uncertain;
        task.error = text;
    });
}
} // namespace

OnlinePipeline::OnlinePipeline(AppContext &context, SchedulerState &state, LocalRuns &localRuns)
    : m_context(context), m_state(state), m_localRuns(localRuns)
{
}

QCoro::Task<void> OnlinePipeline::processQueuedTask(QString id, std::shared_ptr<Library> owner)
{
    QPointer<OnlinePipeline> self(this);
    const ImageTask *found = owner->task(id);
    if (!found || found->status != TaskStatus::waiting)
        co_return;
    const ImageTask task = *found;
    std::exception_ptr failure;
    try {
        if (task.width <= 0 || task.height <= 0)
            throw KorvelError(notConverted());
        if (task.origin == TaskOrigin::online)
            co_await online(task, owner);
        else
            co_await local(task, owner);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self)
        handleError(task, *owner, failure);
}

QCoro::Task<void> OnlinePipeline::online(ImageTask task, std::shared_ptr<Library> owner)
{
    QPointer<OnlinePipeline> self(this);
    API &api = m_context.api;
    co_await checkSource(m_context, task);
    // Changed meanwhile (taken off the home list, say): as if it had been
    // before it was taken off the queue.
    const ImageTask *current = self ? owner->task(task.id) : nullptr;
    if (!current || current->status != TaskStatus::waiting)
        co_return;
    // Shown, not saved: after a crash an upload that was under way is
    // interrupted whether or not the file says so. The state written before
    // the creation request is the one that must be on disk.
    owner->change(task.id, [](ImageTask &t) { t.status = TaskStatus::uploading; });
    renderUnlessModal(m_context);

    UploadSignature signature = co_await api.signUpload(task, std::nullopt);
    bool uploaded = false;
    try {
        co_await api.upload(task.source, signature);
        uploaded = true;
    } catch (...) {
        // Whatever went wrong, one more attempt through the other storage.
    }
    if (!uploaded) {
        signature = co_await api.signUpload(task, otherStorage(signature.storage));
        co_await api.upload(task.source, signature);
    }
    if (!self)
        co_return;

    setStatus(*owner, task.id, TaskStatus::submitting);
    renderUnlessModal(m_context);

    std::exception_ptr creationFailure;
    try {
        const QString serverID = co_await api.createTask(task, signature.input, signature.storage);
        owner->update(task.id, [serverID](ImageTask &t) {
            t.serverID = serverID;
            t.status = TaskStatus::waiting;
        });
    } catch (...) {
        creationFailure = std::current_exception();
    }
    if (creationFailure) {
        // A save error here replaces the error that was to be recorded.
        recordCreationFailure(*owner, task.id, creationFailure);
        std::rethrow_exception(creationFailure);
    }
    if (self)
        renderUnlessModal(m_context);
}

QCoro::Task<void> OnlinePipeline::local(ImageTask task, std::shared_ptr<Library> owner)
{
    QPointer<OnlinePipeline> self(this);
    const OutputSettings output = owner->outputSettings(task);
    if (OutputLimits::exceedsWebP(task.width, task.height, task.parameters.scale(), output))
        throw KorvelError(OutputLimits::webPMessage());
    co_await m_localRuns.runLocal(task, owner);
    if (self)
        renderUnlessModal(m_context);
}

void OnlinePipeline::handleError(const ImageTask &task, Library &owner, std::exception_ptr error)
{
    const bool local = task.origin == TaskOrigin::local;
    if (isCancellation(error) && local) {
        try {
            owner.update(task.id, [](ImageTask &t) {
                t.status = TaskStatus::cancelled;
                t.error.reset();
            });
        } catch (const std::exception &saveError) {
            toast(m_context, errorMessage(saveError));
        }
        renderUnlessModal(m_context);
        return;
    }
    const ImageTask *current = owner.task(task.id);
    if (local && current && current->status == TaskStatus::cancelled)
        return;
    const QString message = describe(error);
    if (current && current->status != TaskStatus::uncertain && current->status != TaskStatus::complete) {
        try {
            owner.update(task.id, [message](ImageTask &t) {
                t.status = TaskStatus::failed;
                t.error = message;
            });
        } catch (const std::exception &saveError) {
            toast(m_context, errorMessage(saveError));
        }
    }
    taskError(m_context, task.id, message, owner);
    renderUnlessModal(m_context);
}

} // namespace korvel
