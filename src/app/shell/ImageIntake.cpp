#include "ImageIntake.h"

#include "EnlargeSettingsDialog.h"
#include "foundation/Async.h"
#include "foundation/Background.h"
#include "foundation/Errors.h"
#include "images/ImageFiles.h"
#include "library/Library.h"
#include "session/SessionGate.h"

#include <QDir>
#include <QPointer>
#include <QThread>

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

QString ImageIntake::importFolder() const { return QDir(m_context.root).filePath(QStringLiteral("imports")); }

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

QCoro::Task<void> ImageIntake::importURLs(QList<QUrl> urls)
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
    QList<ImageTask> added;
    try {
        auto work = [importer = m_importer, urls, folder = importFolder()] {
            QThread::currentThread()->setPriority(QThread::HighPriority);
            return importer(urls, folder);
        };
        added = co_await runInPool(m_pool, std::move(work));
    } catch (const std::exception &error) {
        if (self)
            self->toast(errorMessage(error));
        co_return;
    }
    if (!self)
        co_return;

    // New tasks start from the last-used settings, not the importer's defaults.
    const TaskSettings defaults = EnlargeSettingsDialog::configurationDefaults(m_context);
    for (ImageTask &task : added) {
        task.parameters = defaults.parameters;
        task.output = defaults.output;
    }
    library->tasks().append(added);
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
