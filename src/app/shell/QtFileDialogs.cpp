#include "QtFileDialogs.h"

#include "i18n/Localization.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace korvel {

namespace {

// Opens the dialog window-modally and waits for its answer. The dialog must
// not delete itself on closing: the answer reaches the waiting coroutine on a
// later turn of the event loop, after a self-deleting dialog would be gone
// (and the answer with it). The caller deletes it once it has read it.
QCoro::Task<bool> answered(QFileDialog *dialog)
{
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    co_return result == QDialog::Accepted;
}

// Deletes the dialog when the reading coroutine is done with it.
struct Disposal
{
    QPointer<QFileDialog> dialog;
    ~Disposal()
    {
        if (dialog)
            dialog->deleteLater();
    }
};

} // namespace

QString QtFileDialogs::imageFilter()
{
    return QStringLiteral("*.png *.jpg *.jpeg *.webp *.heic *.heif *.avif *.tif *.tiff *.gif *.bmp *.pdf "
                          "*.PNG *.JPG *.JPEG *.WEBP *.HEIC *.HEIF *.AVIF *.TIF *.TIFF *.GIF *.BMP *.PDF");
}

QCoro::Task<QList<QUrl>> QtFileDialogs::chooseImages(QWidget *parent)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, L(QStringLiteral("选择图片…")));
    const Disposal disposal{dialog};
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(imageFilter());
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog)
        co_return QList<QUrl>{};
    co_return dialog->selectedUrls();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseDirectory(QWidget *parent, QString title)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent, L(title));
    const Disposal disposal{dialog};
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseSaveFile(QWidget *parent, QString proposedPath)
{
    const QFileInfo proposed(proposedPath);
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    const Disposal disposal{dialog};
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace korvel
