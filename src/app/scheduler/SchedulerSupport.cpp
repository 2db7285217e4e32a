#include "SchedulerSupport.h"

#include "engine/LocalEngine.h"
#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "foundation/Flushes.h"
#include "i18n/Localization.h"
#include "images/ImageFiles.h"
#include "library/Library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace korvel::schedulerSupport {

namespace {
// Texts live outside the coroutines: GCC 12 cannot keep QStringLiteral's
// static data in a coroutine frame.
QString copyDamaged()
{
    return QStringLiteral("{0} 的转换副本为空或不完整，请重新添加这张图片");
}

QString emptyFile()
{
    return QStringLiteral("{0} 是空文件，请重新选择图片");
}

// A user's own file is sent as it is, whatever follows its end, but never
// when it is empty. One that cannot be looked at is not known to be empty.
bool isEmptyFile(const QString &path)
{
    struct stat info{};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}
} // namespace

bool modalOpen(const AppContext &context)
{
    return context.modal && context.modal->isOpen();
}

void renderUnlessModal(AppContext &context)
{
    if (context.pages && !modalOpen(context))
        context.pages->render();
}

void renderIfWindow(AppContext &context)
{
    if (context.pages && context.pages->window())
        context.pages->render();
}

QWidget *dialogParent(AppContext &context)
{
    return context.pages ? context.pages->window() : nullptr;
}

QCoro::Task<std::optional<QString>> chooseFolder(AppContext &context)
{
    if (!context.dialogs)
        co_return std::nullopt;
    co_return co_await context.dialogs->chooseDirectory(dialogParent(context), QStringLiteral("选择目录"));
}

void refreshTaskRows(AppContext &context)
{
    if (context.pages)
        context.pages->refreshTaskRows();
}

void taskError(AppContext &context, const QString &id, const QString &message, Library &library)
{
    if (context.pages) {
        context.pages->taskError(id, message, library);
        return;
    }
    // Without the rows' owner (never the case in the running application) the
    // text is still recorded, keeping an uncertain task's note.
    const ImageTask *task = library.task(id);
    if (!task || (task->status == TaskStatus::uncertain && task->error))
        return;
    try {
        library.update(id, [&](ImageTask &t) { t.error = message; });
    } catch (const std::exception &error) {
        toast(context, errorMessage(error));
    }
}

void toast(AppContext &context, const QString &message, PageNotice::Kind kind)
{
    if (context.notices)
        context.notices->showToast(message, kind);
}

std::shared_ptr<LocalEngine> engine(AppContext &context)
{
    return context.engines ? context.engines->engine() : nullptr;
}

bool engineAvailable(AppContext &context)
{
    const std::shared_ptr<LocalEngine> local = engine(context);
    return local && local->available();
}

bool localEngineSupported(const AppContext &context)
{
    return context.engines ? context.engines->localEngineSupported() : LocalEngine::supported();
}

QString compose(const QString &pattern, const QString &message)
{
    return QString(pattern).replace(QLatin1String("{0}"), message);
}

QString describe(std::exception_ptr error)
{
    return errorMessage(error);
}

bool isCancellation(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return true;
    } catch (...) {
        return false;
    }
}

QCoro::Task<ImageFiles::Wholeness> lookInBackground(const QString &path)
{
    auto look = [path] { return ImageFiles::looksWhole(path); };
    return runInPool(files::flushPool(), std::move(look));
}

QCoro::Task<void> checkSource(AppContext &context, ImageTask task)
{
    if (!task.source.isLocalFile())
        co_return;
    const QString path = task.source.toLocalFile();
    if (QFileInfo(path).absolutePath() != QDir::cleanPath(context.importFolder())) {
        if (isEmptyFile(path))
            throw KorvelError(compose(emptyFile(), task.name));
        co_return;
    }
    // A copy of our own (what import made of a BMP, a HEIC, a PDF page, …)
    // must be whole: one that is empty or cut short (what a power cut left of
    // a copy an older version never flushed) is not the user's image.
    const ImageFiles::Wholeness wholeness = co_await lookInBackground(path);
    if (wholeness.verdict == ImageFiles::Wholeness::Verdict::cutShort)
        throw KorvelError(compose(copyDamaged(), task.name));
}

} // namespace korvel::schedulerSupport
