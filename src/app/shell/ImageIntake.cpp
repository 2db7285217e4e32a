#include "ImageIntake.h"

#include "EnlargeSettingsDialog.h"
#include "foundation/Async.h"
#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "images/ImageFiles.h"
#include "library/Library.h"
#include "session/SessionGate.h"

#include <QFuture>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace korvel {

ImageIntake::ImageIntake(AppContext &context, Importer importer, QObject *parent)
    : QObject(parent), m_context(context), m_importer(std::move(importer))
{
    if (!m_importer)
        m_importer = [](const QList<QUrl> &urls, const QString &folder) { return ImageFiles::importURLs(urls, folder); };
    // Several imports may overlap (a drop while the chooser's import still
    // runs); two threads keep them from queueing behind one large PDF.
    m_pool.setMaxThreadCount(2);
}

ImageIntake::~ImageIntake() { m_pool.waitForDone(); }

QString ImageIntake::importFolder() const { return m_context.importFolder(); }

void ImageIntake::toast(const QString &message)
{
    if (m_context.notices)
        m_context.notices->showToast(message, PageNotice::Kind::error);
}

void ImageIntake::chooseImages() { detach(chooseAndImport()); }

QCoro::Task<void> ImageIntake::chooseAndImport()
{
    if (m_context.sessionGate.changing() || !m_context.dialogs)
        co_return;
    QPointer<ImageIntake> self(this);
    QWidget *parent = m_context.pages ? m_context.pages->window() : nullptr;
    const QList<QUrl> urls = co_await m_context.dialogs->chooseImages(parent);
    if (!self || urls.isEmpty())
        co_return;
    co_await importURLs(urls);
}

void ImageIntake::beginImport(QList<QUrl> urls)
{
    if (urls.isEmpty())
        return;
    detach(importURLs(std::move(urls)));
}

void ImageIntake::dropOnWindow(QList<QUrl> urls)
{
    // Dropping on another page, under a dialog or while no library could be
    // opened (the start-failure page) adds nothing.
    if (m_context.state.page != QLatin1String("home") || (m_context.modal && m_context.modal->isOpen()) ||
        !m_context.state.library)
        return;
    beginImport(std::move(urls));
}

struct ImageIntake::Import
{
    QFuture<background::Outcome<QList<ImageTask>>> work;
    std::shared_ptr<Library> library;
    bool added = false; // its tasks are in the library
};

QCoro::Task<void> ImageIntake::importURLs(QList<QUrl> urls) { return runImport(std::move(urls), false); }

void ImageIntake::beginHandedImport(QList<QUrl> urls)
{
    if (urls.isEmpty())
        return;
    detach(runImport(std::move(urls), true));
}

void ImageIntake::finishHandedImports()
{
    const QList<std::shared_ptr<Import>> handed = std::exchange(m_handed, {});
    for (const std::shared_ptr<Import> &import : handed) {
        import->work.waitForFinished();
        import->added = true;
        // An import that failed as a whole adds nothing, as at any other time.
        background::Outcome<QList<ImageTask>> outcome = import->work.result();
        if (!outcome.error && outcome.value)
            add(*import->library, std::move(*outcome.value));
    }
}

// New tasks start from the last-used settings, not the importer's defaults.
void ImageIntake::add(Library &library, QList<ImageTask> tasks) const
{
    const TaskSettings defaults = EnlargeSettingsDialog::configurationDefaults(m_context);
    for (ImageTask &task : tasks) {
        task.parameters = defaults.parameters;
        task.output = defaults.output;
    }
    library.tasks().append(tasks);
}

QCoro::Task<void> ImageIntake::runImport(QList<QUrl> urls, bool handed)
{
    if (m_context.sessionGate.changing())
        co_return;
    OperationToken token(m_context.sessionGate);
    if (!token)
        co_return;
    const std::shared_ptr<Library> library = m_context.state.library;
    if (!library)
        co_return;

    QPointer<ImageIntake> self(this);
    auto import = std::make_shared<Import>();
    import->library = library;
    import->work = QtConcurrent::run(&m_pool, [importer = m_importer, urls, folder = importFolder()] {
        QThread::currentThread()->setPriority(QThread::HighPriority);
        background::Outcome<QList<ImageTask>> outcome;
        try {
            outcome.value.emplace(importer(urls, folder));
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    if (handed)
        m_handed.append(import);
    QList<ImageTask> added;
    try {
        added = co_await background::awaitOutcome(import->work);
    } catch (const std::exception &error) {
        if (self && !import->added) {
            self->m_handed.removeOne(import);
            self->toast(errorMessage(error));
        }
        co_return;
    }
    // A quit has taken the tasks in meanwhile and saves them itself.
    if (!self || import->added)
        co_return;
    import->added = true;
    m_handed.removeOne(import);

    add(*library, std::move(added));
    try {
        library->save();
    } catch (const std::exception &error) {
        // The tasks stay in memory and reach the file with the next good save.
        toast(errorMessage(error));
        co_return;
    }
    if (m_context.pages && m_context.state.page == QLatin1String("home") && !(m_context.modal && m_context.modal->isOpen()))
        m_context.pages->render();
}

} // namespace korvel
