#pragma once

#include "SchedulerState.h"
#include "shell/Features.h"

#include "foundation/CancelToken.h"

#include <QCoroTask>
#include <QMutex>
#include <QSet>
#include <QObject>
#include <QUrl>

#include <memory>

class QThreadPool;

namespace korvel {

// Turns a finished task's result into a file where the user wants it: names
// it, downloads the service's result when there is no local copy, converts it
// on a background thread, never replaces a task's source image, moves it into
// place under the collision policy and records it. Automatic saving and the
// reconciliation of pending automatic saves sit on top of that one save.
class ResultSaver : public QObject
{
    Q_OBJECT

public:
    ResultSaver(AppContext &context, SchedulerState &state);
    // Waits for the conversions under way and removes the files they wrote
    // that no save has moved into place or removed yet, so that quitting
    // during a save leaves no stray file in the user's folder.
    ~ResultSaver() override;

    // The default file name of the task's output, e.g. "photo_4x.jpg".
    QString outputName(const ImageTask &task, const Library &library) const;
    // A local file holding the task's result, downloaded first when needed.
    QCoro::Task<QUrl> resultFile(QString id, std::shared_ptr<Library> library, std::shared_ptr<SavePass> pass = {});
    // Writes the output file and records it in the task. Saves that belong to
    // one `pass` never replace each other's files, whatever the policy.
    QCoro::Task<void> save(QString id, QUrl proposed, std::shared_ptr<Library> library,
                           std::shared_ptr<SavePass> pass = {});
    // Saves into the automatic-save folder when automatic saving applies.
    QCoro::Task<void> autosave(QString id, std::shared_ptr<Library> library, std::shared_ptr<SavePass> pass = {});
    // Saves every pending automatic save of the open library, in the background.
    // False when it could not start now (an account change is in progress).
    bool reconcileAutosaves();

    // Stops the conversions under way and refuses later ones, for a quit: a
    // huge result would otherwise keep the program alive until it is written.
    // The saves they belong to end with CancelledError and leave no file.
    void cancelConversions();

    // Conversions run here, never on the main thread or the global pool.
    static QThreadPool &preparationPool();

    // A local task that failed because the result made for it was found gone
    // or cut short, with no copy at the service: only a retry mends it.
    static bool lostItsResult(const ImageTask &task);

Q_SIGNALS:
    void reconciled();

private:
    QCoro::Task<void> reconcile(std::shared_ptr<Library> library, QString token);

    // Converted files written by the pool and not yet taken over by their save.
    struct PreparedFiles
    {
        QMutex mutex;
        QSet<QString> paths;
    };

    AppContext &m_context;
    SchedulerState &m_state;
    std::shared_ptr<PreparedFiles> m_prepared = std::make_shared<PreparedFiles>();
    std::shared_ptr<CancelToken> m_conversions = CancelToken::make();
};

} // namespace korvel
