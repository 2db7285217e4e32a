#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include <QCoroTask>
#include <QObject>

namespace korvel {

class ResultSaver;
class TaskQueue;

// The user's own exports: one result through the save dialog, or every
// finished task of a list into a chosen folder while the list's button shows
// the progress. One batch export at a time; while it runs every batch button
// is disabled.
class BatchExport : public QObject
{
    Q_OBJECT

public:
    BatchExport(AppContext &context, SchedulerState &state, ResultSaver &saver, TaskQueue &queue);

    ActionButton *batchDownloadButton(const QString &scope, const QString &caption, const QStringList &ids);
    void updateBatchDownloadButtons();
    void saveMany(QStringList ids, QString scope);
    void saveOne(QString id);

Q_SIGNALS:
    // A save-one or batch export has ended and given its token back.
    void exportEnded();

private:
    QCoro::Task<void> runSaveMany(QStringList ids, std::shared_ptr<Library> library,
                                  std::shared_ptr<BatchDownloadProgress> progress, QString token);
    QCoro::Task<void> runSaveOne(QString id, std::shared_ptr<Library> library, QString proposedName, QString token);
    // Saves one result; a failure other than a cancellation is noted on the
    // task. False when the exporter went away meanwhile: the caller stops.
    QCoro::Task<bool> saveNotingFailure(QString id, QUrl target, std::shared_ptr<Library> library,
                                        std::shared_ptr<SavePass> pass = {});

    AppContext &m_context;
    SchedulerState &m_state;
    ResultSaver &m_saver;
    TaskQueue &m_queue;
};

} // namespace korvel
