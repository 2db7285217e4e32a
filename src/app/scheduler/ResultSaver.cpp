#include "ResultSaver.h"

#include "SchedulerSupport.h"

#include "foundation/Async.h"
#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "foundation/FileNames.h"
#include "foundation/Files.h"
#include "foundation/Flushes.h"
#include "images/ImageFiles.h"
#include "library/LibraryJournal.h"
#include "service/API.h"
#include "session/SessionGate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <cerrno>
#include <sys/stat.h>

namespace korvel {

using namespace schedulerSupport;

namespace {
QString noTask()
{
    return QStringLiteral("记录不存在");
}

QString notFinished()
{
    return QStringLiteral("图片尚未完成");
}

QString resultGone()
{
    return QStringLiteral("结果地址不存在或已到期");
}

QString targetIsSource()
{
    return QStringLiteral("目标文件是已添加的原图，请更换文件名或选择保留两个文件");
}

QString autosavePrefix()
{
    return QStringLiteral("自动保存未完成：{0}");
}

QString downloadFailed()
{
    return QStringLiteral("结果已到期或下载失败");
}

// A result recorded on this machine that is gone or cut short, with no copy at
// the service: the task can only be run again, so it fails and offers Retry.
// The damaged file, named by no task any more, goes with the next opening's
// sweep of the results folder. A write that fails keeps the change in memory;
// the caller records its error next, which writes it again.
void loseResult(Library &library, const QString &id)
{
    try {
        library.update(id, [](ImageTask &t) {
            t.status = TaskStatus::failed;
            t.result.reset();
            t.error = resultGone();
        });
    } catch (const Error &) {
    }
}

// The proposed path with the format's extension in place of its own.
QString withExtension(const QString &path, OutputFormat format)
{
    const QFileInfo info(path);
    const QString stem = filenames::deletingExtension(info.fileName());
    return QDir(info.path()).filePath(stem + QLatin1Char('.') + rawValue(format));
}

QString absolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// `path`, or "stem (n).ext" with the smallest n that is not among `taken`.
QString unclaimedName(const QString &path, const QSet<QString> &taken)
{
    if (!taken.contains(path))
        return path;
    const QFileInfo info(path);
    const QString stem = filenames::deletingExtension(info.fileName());
    const QString extension = filenames::extension(info.fileName());
    for (int n = 1;; ++n) {
        const QString candidate =
            QDir(info.path()).filePath(stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(").") + extension);
        if (!taken.contains(candidate))
            return candidate;
    }
}

// Recorded before the step that makes it true (the download, the move into
// place), in memory and in the library's journal: a kill right after the step
// leaves the record with it, and a kill before it leaves a record that the
// next opening ignores or that names a file every reader looks for first. A
// record that cannot be written does not stop the step, since the file is
// still worth having: a polling pass reports the failure after the task, and
// other saves meet it again when they write the library after the step.
void announce(Library &library, const QString &id, const std::function<void(ImageTask &)> &change,
              const std::optional<FileClaim> &claim, const std::shared_ptr<SavePass> &pass)
{
    try {
        library.journal(id, change, claim);
    } catch (const Error &) {
        if (pass && pass->journaled && !pass->writeFailure)
            pass->writeFailure = std::current_exception();
    }
}

// After the step: a polling pass writes the library once, at its end; other
// saves write it now. Throws what saving throws.
void confirm(Library &library, const QString &id, const std::function<void(ImageTask &)> &change,
             const std::shared_ptr<SavePass> &pass)
{
    if (!pass || !pass->journaled)
        library.update(id, change);
}

// What a save records in its task, as it was before the save: put back in
// memory when the file does not end up saved.
struct SaveRecord
{
    std::optional<QUrl> savedURL;
    std::optional<QString> error;

    static SaveRecord of(const Library &library, const QString &id)
    {
        const ImageTask *task = library.task(id);
        return task ? SaveRecord{task->savedURL, task->error} : SaveRecord{};
    }
    void restore(Library &library, const QString &id) const
    {
        library.change(id, [record = *this](ImageTask &t) {
            t.savedURL = record.savedURL;
            t.error = record.error;
        });
    }
};

// Moves the prepared file into place as ImageFiles::commitResult does, with
// the saved file announced before each try of the move under the very name it
// takes. Returns the final path.
QString commit(Library &library, const QString &id, const QString &prepared, const QString &proposed,
               FileCollisionPolicy policy, const std::shared_ptr<SavePass> &pass, const SaveRecord &before)
{
    try {
        return ImageFiles::commitResult(prepared, proposed, policy, [&](const QString &name) {
            const QString finalPath = absolutePath(name);
            const QUrl saved = QUrl::fromLocalFile(finalPath);
            announce(library, id, [saved](ImageTask &t) {
                t.savedURL = saved;
                t.error.reset();
            }, FileClaim::of(prepared, finalPath), pass);
        });
    } catch (...) {
        // Nothing was moved: memory goes back to what it was (a journal record
        // of the name claims a file that is not there, so it never counts).
        before.restore(library, id);
        throw;
    }
}

bool isRegularFile(const std::optional<QUrl> &url)
{
    return url && url->isLocalFile() && QFileInfo(url->toLocalFile()).isFile();
}

// A result that could not be looked at: nothing is known to be wrong with it,
// so it is kept, its task with it, and the save fails with the real reason.
FileSystemError unreadable(const QString &path, int error)
{
    return FileSystemError(QStringLiteral("无法读取文件"), path, error);
}

// The file a save has just moved into place, by identity: what is removed
// again is that file, never one that has taken its name since.
struct PlacedFile
{
    QString path;
    dev_t device = 0;
    ino_t inode = 0;

    static PlacedFile at(const QString &path)
    {
        struct stat info{};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return {path};
        return {path, info.st_dev, info.st_ino};
    }
    void removeIfStillThere() const
    {
        struct stat info{};
        if (inode != 0 && ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_dev == device
            && info.st_ino == inode)
            files::removeQuietly(path);
    }
};
} // namespace

ResultSaver::ResultSaver(AppContext &context, SchedulerState &state) : m_context(context), m_state(state) {}

ResultSaver::~ResultSaver()
{
    // A save whose conversion was under way will never resume (the event loop
    // has ended or its coroutine is gone): its file would stay behind under a
    // random name in the user's folder. Stopped, it ends at once.
    cancelConversions();
    preparationPool().waitForDone();
    const QMutexLocker locker(&m_prepared->mutex);
    for (const QString &path : std::as_const(m_prepared->paths))
        files::removeQuietly(path);
    m_prepared->paths.clear();
}

void ResultSaver::cancelConversions()
{
    m_conversions->cancel();
}

QThreadPool &ResultSaver::preparationPool()
{
    static QThreadPool *pool = newDedicatedPool(std::max(2, QThread::idealThreadCount() / 2));
    return *pool;
}

bool ResultSaver::lostItsResult(const ImageTask &task)
{
    // The reason is the last part of the error text, after the prefix of the
    // save that found it ("自动保存未完成：", "保存失败：", …).
    return task.origin == TaskOrigin::local && task.status == TaskStatus::failed && !task.result && task.error
        && task.error->endsWith(resultGone());
}

QString ResultSaver::outputName(const ImageTask &task, const Library &library) const
{
    OutputFormat format = library.outputSettings(task).format;
    if (format == OutputFormat::original) {
        std::optional<OutputFormat> found;
        if (isRegularFile(task.result)) {
            try {
                found = ImageFiles::resultFormat(task.result->toLocalFile());
            } catch (const std::exception &) {
            }
        }
        if (!found && task.remoteResult) {
            const QString extension = filenames::extension(filenames::lastComponent(task.remoteResult->path())).toLower();
            found = fromRawValue<OutputFormat>(extension);
            if (found == OutputFormat::original)
                found.reset();
        }
        format = found.value_or(OutputFormat::png);
    }
    const QString stem = filenames::deletingExtension(filenames::lastComponent(task.name));
    return stem + QLatin1Char('_') + QString::number(task.parameters.scale()) + QStringLiteral("x.") + rawValue(format);
}

QCoro::Task<QUrl> ResultSaver::resultFile(QString id, std::shared_ptr<Library> library, std::shared_ptr<SavePass> pass)
{
    QPointer<ResultSaver> self(this);
    const ImageTask *task = library->task(id);
    if (!task || task->status != TaskStatus::complete)
        throw KorvelError(notFinished());
    // A result that is missing, empty or cut short (what a power cut leaves of
    // a file whose data never reached the disk) is no result: it is fetched
    // again while the service has it, and is never copied anywhere as a saved
    // file. One that could not be looked at is not known to be any of these.
    const std::optional<QUrl> recorded = task->result;
    if (recorded && recorded->isLocalFile()) {
        const QString path = recorded->toLocalFile();
        const ImageFiles::Wholeness look = co_await lookInBackground(path);
        if (!self)
            throw CancelledError();
        if (look.isWhole())
            co_return *recorded;
        if (!look.isGone())
            throw unreadable(path, look.error);
        task = library->task(id);
        if (!task || task->status != TaskStatus::complete)
            throw KorvelError(notFinished());
        // Another save fetched a new result meanwhile: that one is looked at.
        if (task->result != recorded)
            co_return co_await resultFile(id, library, pass);
    }
    if (!task->remoteResult) {
        if (task->result)
            loseResult(*library, id);
        throw KorvelError(resultGone());
    }
    const QUrl remote = *task->remoteResult;
    const std::optional<QUrl> before = task->result;
    const QUrl destination = library->newResultURL(id);
    const auto recordResult = [destination](ImageTask &t) { t.result = destination; };
    announce(*library, id, recordResult, std::nullopt, pass);
    std::exception_ptr failure;
    try {
        co_await m_context.api.download(remote, destination);
    } catch (...) {
        failure = std::current_exception();
    }
    // The service's copy may be cut short as well: nothing is recorded then.
    if (!failure) {
        const ImageFiles::Wholeness look = co_await lookInBackground(destination.toLocalFile());
        if (!look.isWhole()) {
            files::removeQuietly(destination.toLocalFile());
            failure = look.isGone() ? std::make_exception_ptr(KorvelError(downloadFailed()))
                                    : std::make_exception_ptr(unreadable(destination.toLocalFile(), look.error));
        }
    }
    if (failure) {
        library->change(id, [destination, before](ImageTask &t) {
            if (t.result == destination)
                t.result = before;
        });
        std::rethrow_exception(failure);
    }
    confirm(*library, id, recordResult, pass);
    co_return destination;
}

QCoro::Task<void> ResultSaver::save(QString id, QUrl proposed, std::shared_ptr<Library> library,
                                    std::shared_ptr<SavePass> pass)
{
    QPointer<ResultSaver> self(this);
    const ImageTask *task = library->task(id);
    if (!task)
        throw KorvelError(noTask());
    // Read before the waits below: later changes do not affect this save.
    OutputSettings options = library->outputSettings(*task);
    const FileCollisionPolicy policy = library->preferences().collisionPolicy.value_or(FileCollisionPolicy::keepBoth);

    const QUrl result = co_await resultFile(id, library, pass);
    if (!self)
        throw CancelledError();
    const QString resultPath = result.toLocalFile();
    if (options.format == OutputFormat::original)
        options.format = ImageFiles::resultFormat(resultPath);
    const QString proposedPath = proposed.toLocalFile();
    const QString target = absolutePath(withExtension(proposedPath, options.format));

    const std::shared_ptr<PreparedFiles> registry = m_prepared;
    auto work = [resultPath, proposedPath, options, registry, cancel = m_conversions] {
        QString written = ImageFiles::prepareResult(resultPath, proposedPath, options, cancel.get());
        const QMutexLocker locker(&registry->mutex);
        registry->paths.insert(written);
        return written;
    };
    const QString prepared = co_await runInPool(preparationPool(), std::move(work));

    std::exception_ptr failure;
    QString finalPath;
    const SaveRecord before = SaveRecord::of(*library, id);
    try {
        if (!self)
            throw CancelledError();
        QString destination = target;
        if (policy == FileCollisionPolicy::overwrite) {
            // Two tasks of one pass that resolve to the same name are both
            // kept: the later one takes the first collision name this pass
            // has not written yet (replacing a file of an earlier pass).
            if (pass)
                destination = unclaimedName(target, pass->written);
            const QUrl targetURL = QUrl::fromLocalFile(destination);
            for (const ImageTask &other : library->tasks())
                if (ImageFiles::sameFile(targetURL, other.source))
                    throw KorvelError(targetIsSource());
        }
        finalPath = absolutePath(
            commit(*library, id, prepared, destination == target ? proposedPath : destination, policy, pass, before));
        if (pass)
            pass->written.insert(finalPath);
    } catch (...) {
        failure = std::current_exception();
    }
    files::removeQuietly(prepared);
    {
        const QMutexLocker locker(&registry->mutex);
        registry->paths.remove(prepared);
    }
    if (failure)
        std::rethrow_exception(failure);

    // The file's data went to disk with its preparation; its name does now,
    // before the library's write records it. A folder that cannot be opened
    // for that (a drop box) is done with as it is: the file is in place.
    const PlacedFile placed = PlacedFile::at(finalPath);
    try {
        co_await files::flushFolderInBackground(QFileInfo(finalPath).path());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The flush itself failed: the file's name may not survive a power
        // cut. It is not left behind unrecorded either, or every later pass
        // would save a copy of it beside it.
        placed.removeIfStillThere();
        if (pass)
            pass->written.remove(finalPath);
        SaveRecord record = before;
        if (record.savedURL == QUrl::fromLocalFile(finalPath))
            record.savedURL.reset();
        record.restore(*library, id);
        std::rethrow_exception(failure);
    }

    const QUrl saved = QUrl::fromLocalFile(finalPath);
    confirm(*library, id, [saved](ImageTask &t) {
        t.savedURL = saved;
        t.error.reset();
    }, pass);
}

QCoro::Task<void> ResultSaver::autosave(QString id, std::shared_ptr<Library> library, std::shared_ptr<SavePass> pass)
{
    QPointer<ResultSaver> self(this);
    const Preferences &preferences = library->preferences();
    if (!preferences.autosave || !preferences.outputDirectory)
        co_return;
    const ImageTask *task = library->task(id);
    if (!task || task->savedURL || m_state.autosaving.contains(id))
        co_return;
    m_state.autosaving.insert(id);
    const QUrl proposed =
        QUrl::fromLocalFile(QDir(preferences.outputDirectory->toLocalFile()).filePath(outputName(*task, *library)));
    std::exception_ptr failure;
    try {
        co_await save(id, proposed, library, pass);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_state.autosaving.remove(id);
    if (failure)
        std::rethrow_exception(failure);
}

bool ResultSaver::reconcileAutosaves()
{
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library || !library->preferences().autosave || m_state.shuttingDown)
        return true;
    const std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        return false;
    detach(reconcile(library, *token));
    return true;
}

QCoro::Task<void> ResultSaver::reconcile(std::shared_ptr<Library> library, QString token)
{
    QPointer<ResultSaver> self(this);
    auto pass = std::make_shared<SavePass>();
    const QList<ImageTask> pending = library->autosaveQueue();
    for (const ImageTask &task : pending) {
        std::exception_ptr failure;
        try {
            co_await autosave(task.id, library, pass);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure)
            taskError(m_context, task.id, compose(autosavePrefix(), describe(failure)), *library);
    }
    refreshTaskRows(m_context);
    m_context.sessionGate.endOperation(token);
    Q_EMIT reconciled();
}

} // namespace korvel
