/*
 * Runs the user's exports through ResultSaver. saveOne asks for a file for one result, and
 * saveMany saves each complete task of a list into a chosen folder. Each export holds an operation
 * token from the queue, which it returns at its end together with exportEnded(). The shared
 * SchedulerState::batchDownload marks the one running batch; updateBatchDownloadButtons reads it
 * to show progress on that scope's button and to disable every batch button.
 */
#include "BatchExport.h"

#include "ResultSaver.h"
#include "SchedulerSupport.h"
#include "TaskQueue.h"

#include "foundation/Async.h"
#include "i18n/Localization.h"
#include "session/SessionGate.h"
#include "toolkit/ActionButton.h"

#include <QDir>
#include <QPointer>

namespace korvel {

using namespace schedulerSupport;

namespace {
QString saveFailedPrefix()
{
    return QStringLiteral("保存失败：{0}");
}
} // namespace

QString BatchDownloadProgress::caption() const
{
    // The percent is rounded down: 3 of 8 gives 300 / 8 = 37, shown as "3/8 · 37%"; with a total
    // of 0 it stays 0% rather than dividing by zero.
    const int percent = total > 0 ? processed * 100 / total : 0;
    return QString::number(processed) + QLatin1Char('/') + QString::number(total) + QStringLiteral(" · ")
           + QString::number(percent) + QLatin1Char('%');
}

BatchExport::BatchExport(AppContext &context, SchedulerState &state, ResultSaver &saver, TaskQueue &queue)
    : m_context(context), m_state(state), m_saver(saver), m_queue(queue)
{
}

ActionButton *BatchExport::batchDownloadButton(const QString &scope, const QString &caption, const QStringList &ids)
{
    const double height = scope == QLatin1String("history") ? 32 : 36;
    // The click handler holds a QPointer, so a button that outlives the exporter does nothing when
    // pressed.
    QPointer<BatchExport> self(this);
    auto *button = new ActionButton(caption, QStringLiteral("arrow.down.to.line"), false,
                                    ActionButton::Style::standard, height, [self, ids, scope] {
                                        if (self)
                                            self->saveMany(ids, scope);
                                    });
    button->setObjectName(QStringLiteral("batch-download.") + scope);
    m_state.batchDownloadButtons.insert(scope, BatchDownloadButtonReference{button, caption});
    // Updated at once, so a button made while a batch runs already shows as disabled, and with
    // progress if it is that batch's scope.
    updateBatchDownloadButtons();
    return button;
}

void BatchExport::updateBatchDownloadButtons()
{
    const std::shared_ptr<BatchDownloadProgress> &progress = m_state.batchDownload;
    for (auto it = m_state.batchDownloadButtons.cbegin(); it != m_state.batchDownloadButtons.cend(); ++it) {
        ActionButton *button = it->button;
        if (!button)
            continue;
        const QString caption = progress && progress->scope == it.key() ? progress->caption() : it->caption;
        const QString shown = Localization::text(caption);
        // Compared with the translated text so that the title is reset only when it would change;
        // the accessible label is refreshed every time.
        if (button->title() != shown)
            button->setTitle(caption);
        button->setAccessibilityLabel(shown);
        button->setEnabled(!progress);
    }
}

void BatchExport::saveMany(QStringList ids, QString scope)
{
    // A running batch blocks a second one. Only tasks still complete are kept, and an empty list
    // ends here before any token is taken.
    if (m_state.batchDownload || !m_context.state.library)
        return;
    const std::shared_ptr<Library> library = m_context.state.library;
    QStringList kept;
    for (const QString &id : ids) {
        const ImageTask *task = library->task(id);
        if (task && task->status == TaskStatus::complete)
            kept.append(id);
    }
    if (kept.isEmpty())
        return;
    const std::optional<QString> token = m_queue.operation();
    if (!token)
        return;
    auto progress = std::make_shared<BatchDownloadProgress>();
    progress->scope = scope;
    progress->total = static_cast<int>(kept.size());
    // Set before the folder chooser opens, so all batch buttons are disabled while the user
    // chooses.
    m_state.batchDownload = progress;
    updateBatchDownloadButtons();
    detach(runSaveMany(kept, library, progress, *token));
}

QCoro::Task<void> BatchExport::runSaveMany(QStringList ids, std::shared_ptr<Library> library,
                                           std::shared_ptr<BatchDownloadProgress> progress, QString token)
{
    QPointer<BatchExport> self(this);
    const std::optional<QString> folder = co_await chooseFolder(m_context);
    if (!self)
        co_return;
    if (folder) {
        auto pass = std::make_shared<SavePass>();
        for (const QString &id : std::as_const(ids)) {
            // Quitting stops the batch between files; the progress is still cleared and the token
            // returned below.
            if (m_state.shuttingDown)
                break;
            // A task gone from the library meanwhile is skipped but still counted, so the count
            // keeps pace with the list.
            if (const ImageTask *task = library->task(id)) {
                const QUrl proposed = QUrl::fromLocalFile(QDir(*folder).filePath(m_saver.outputName(*task, *library)));
                // False only when the exporter is gone. A failed save is noted on its task, and
                // the loop goes on to the next one.
                if (!co_await saveNotingFailure(id, proposed, library, pass))
                    co_return;
            }
            ++progress->processed;
            updateBatchDownloadButtons();
        }
        refreshTaskRows(m_context);
    }
    // Cleared only while the record is still this batch's, so a newer one is left alone.
    if (m_state.batchDownload == progress) {
        m_state.batchDownload.reset();
        updateBatchDownloadButtons();
    }
    m_context.sessionGate.endOperation(token);
    Q_EMIT exportEnded();
}

void BatchExport::saveOne(QString id)
{
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library)
        return;
    const ImageTask *task = library->task(id);
    if (!task)
        return;
    const std::optional<QString> token = m_queue.operation();
    if (!token)
        return;
    detach(runSaveOne(id, library, m_saver.outputName(*task, *library), *token));
}

QCoro::Task<void> BatchExport::runSaveOne(QString id, std::shared_ptr<Library> library, QString proposedName,
                                          QString token)
{
    QPointer<BatchExport> self(this);
    std::optional<QString> path;
    if (m_context.dialogs)
        path = co_await m_context.dialogs->chooseSaveFile(dialogParent(m_context), proposedName, QString());
    if (!self)
        co_return;
    // An empty path counts as cancelled, like no path; without dialogs nothing is asked. Either
    // way the token is simply given back.
    if (path && !path->isEmpty()) {
        if (!co_await saveNotingFailure(id, QUrl::fromLocalFile(*path), library))
            co_return;
        if (m_context.pages)
            m_context.pages->render();
    }
    m_context.sessionGate.endOperation(token);
    Q_EMIT exportEnded();
}

QCoro::Task<bool> BatchExport::saveNotingFailure(QString id, QUrl target, std::shared_ptr<Library> library,
                                                std::shared_ptr<SavePass> pass)
{
    QPointer<BatchExport> self(this);
    std::exception_ptr failure;
    try {
        co_await m_saver.save(id, target, library, pass);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked after the await because the save may outlive the exporter; a cancellation is not
    // reported as an error.
    if (!self)
        co_return false;
    if (failure && !isCancellation(failure))
        taskError(m_context, id, compose(saveFailedPrefix(), describe(failure)), *library);
    co_return true;
}

} // namespace korvel
