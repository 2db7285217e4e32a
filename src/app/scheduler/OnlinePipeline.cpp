#include "OnlinePipeline.h"

#include "LocalRuns.h"
#include "SchedulerSupport.h"

#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "foundation/Flushes.h"
#include "images/ImageFiles.h"
#include "model/OutputLimits.h"
#include "service/API.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <sys/stat.h>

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

QString copyDamaged()
{
    return QStringLiteral("{0} 的转换副本为空或不完整，请重新添加这张图片");
}

QString emptyFile()
{
    return QStringLiteral("{0} 是空文件，请重新选择图片");
}

enum class SourceDamage { none, copyCutShort, empty };

// What is wrong with a source before it is sent anywhere. A copy of our own
// (what import made of a BMP, a HEIC, a PDF page, …) must be whole: one that
// is empty or cut short (what a power cut left of a copy an older version
// never flushed) is not the user's image. A user's own file is sent as it is,
// whatever follows its end, but never when it is empty. A file that could not
// be looked at is not known to be damaged: the upload or the engine meets it.
SourceDamage damageOf(const QString &path, bool ownCopy)
{
    if (ownCopy)
        return ImageFiles::looksWhole(path).verdict == ImageFiles::Wholeness::Verdict::cutShort ? SourceDamage::copyCutShort
                                                                                               : SourceDamage::none;
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0
        ? SourceDamage::empty
        : SourceDamage::none;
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
        co_await checkSource(task);
        // Removed from the home list (or changed otherwise) meanwhile: as if
        // it had been before it was taken off the queue.
        const ImageTask *current = self ? owner->task(id) : nullptr;
        if (!current || current->status != TaskStatus::waiting)
            co_return;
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

QCoro::Task<void> OnlinePipeline::checkSource(ImageTask task)
{
    if (!task.source.isLocalFile())
        co_return;
    const QString path = task.source.toLocalFile();
    const bool ownCopy = QFileInfo(path).absolutePath() == QDir::cleanPath(m_context.importFolder());
    // A look at the disk, which the main thread never waits for.
    auto look = [path, ownCopy] { return damageOf(path, ownCopy); };
    const SourceDamage damage = co_await runInPool(files::flushPool(), std::move(look));
    if (damage == SourceDamage::copyCutShort)
        throw KorvelError(compose(copyDamaged(), task.name));
    if (damage == SourceDamage::empty)
        throw KorvelError(compose(emptyFile(), task.name));
}

QCoro::Task<void> OnlinePipeline::online(ImageTask task, std::shared_ptr<Library> owner)
{
    QPointer<OnlinePipeline> self(this);
    API &api = m_context.api;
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
