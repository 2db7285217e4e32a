#include "SchedulerSupport.h"

#include "engine/LocalEngine.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "library/Library.h"

namespace korvel::schedulerSupport {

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

} // namespace korvel::schedulerSupport
