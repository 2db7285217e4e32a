#pragma once

#include "Features.h"

namespace korvel {

// The desktop's file choosers. Each opens without a nested event loop
// (QDialog::open) and hands its answer to the awaiting coroutine; the chooser
// is window-modal over `parent`.
class QtFileDialogs final : public FileDialogs
{
public:
    // Image files and PDF documents; folders are chosen with chooseDirectory().
    QCoro::Task<QList<QUrl>> chooseImages(QWidget *parent) override;
    QCoro::Task<std::optional<QString>> chooseDirectory(QWidget *parent, QString title) override;
    QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget *parent, QString proposedPath) override;

    // The patterns the image chooser offers.
    static QString imageFilter();
};

} // namespace korvel
