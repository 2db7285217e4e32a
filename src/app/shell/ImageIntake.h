#pragma once

#include "Features.h"
#include "model/ImageTask.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace korvel {

class Library;

// How images enter the open library: the file chooser, drops on the window
// and on the home page, and the import itself. The importer reads files on a
// pool thread; everything else runs on the main thread.
class ImageIntake : public QObject
{
    Q_OBJECT

public:
    // The blocking reader of files, folders and PDF documents (tests replace
    // it to make a whole import fail).
    using Importer = std::function<QList<ImageTask>(const QList<QUrl> &, const QString &importFolder)>;

    explicit ImageIntake(AppContext &context, Importer importer = {}, QObject *parent = nullptr);
    ~ImageIntake() override;

    // The menu item and the add buttons: shows the chooser and imports what it
    // gives. Nothing happens during an account change.
    void chooseImages();
    // The same, awaitable.
    QCoro::Task<void> chooseAndImport();

    // Starts importing the addresses and returns at once (drops, the chooser).
    void beginImport(QList<QUrl> urls);
    // A drop on the window's main pane: taken only on the home page with no
    // modal open, and only while a library is open.
    void dropOnWindow(QList<QUrl> urls);

    // Imports the addresses into the open library with the default settings,
    // saves it once and redraws the home page. Reports a failure as a toast.
    QCoro::Task<void> importURLs(QList<QUrl> urls);

    // The same for files a later start handed over, which has ended counting
    // them as taken: they must reach the library even when the program quits
    // before the import ends.
    void beginHandedImport(QList<QUrl> urls);
    // For the quit: waits for every handed import still running and puts its
    // tasks into its library, unsaved (the quit saves it next). Blocking.
    void finishHandedImports();

    // data root + "imports": where copies of formats other than PNG, JPEG and WebP go.
    QString importFolder() const;

private:
    struct Import;

    QCoro::Task<void> runImport(QList<QUrl> urls, bool handed);
    void add(Library &library, QList<ImageTask> tasks) const;
    void toast(const QString &message);

    AppContext &m_context;
    Importer m_importer;
    QThreadPool m_pool;
    // Handed imports whose tasks are not in the library yet.
    QList<std::shared_ptr<Import>> m_handed;
};

} // namespace korvel
