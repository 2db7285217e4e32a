#pragma once

#include "Features.h"

#include <memory>

namespace korvel {

// The desktop's file choosers: Qt's own widget dialog (the same on every
// desktop, so the accept steps below always run), opened without a nested
// event loop (QDialog::open) and window-modal over `parent`; the answer
// reaches the awaiting coroutine.
class QtFileDialogs final : public FileDialogs
{
public:
    QtFileDialogs();

    // Files and folders in one dialog, several at once, no type filter: the
    // importer decides what it takes.
    QCoro::Task<QList<QUrl>> chooseImages(QWidget *parent) override;
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *parent, QString prompt) override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *parent, QString proposedPath,
                                                       QString requiredSuffix) override;

    // Where a chooser opens when its caller names no folder: the folder the
    // last accepted chooser showed, else Pictures, else home.
    QString startFolder() const;

private:
    // Shared with the choosers still open, which may outlive this object.
    std::shared_ptr<QString> m_lastFolder;
};

} // namespace korvel
