#include "QtFileDialogs.h"

#include "i18n/Localization.h"
#include "toolkit/TextLine.h"

#include <QAbstractItemView>
#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>

namespace korvel {

namespace {

// Qt's file dialog with the accept steps our choosers need. What it returns
// is taken in the accept step itself, from what the person did last: names
// typed into the name field, or the rows selected in the list (folders
// included).
//
// Qt's own dialog answers "the selected rows, else the typed names". While a
// name is typed it selects each row as soon as the folder model knows it, and
// the model fills in on a worker thread: typed quickly, some names find their
// row and others do not yet, and the rows found then win over the typed text,
// dropping the rest. So typed names are read from the text.
class ChooserDialog final : public QFileDialog
{
public:
    enum class Kind { filesAndFolders, folder, save };

    ChooserDialog(QWidget *parent, Kind kind) : QFileDialog(parent), m_kind(kind)
    {
        // The accept steps live in this widget dialog; a desktop's own
        // dialog would bypass them.
        setOption(QFileDialog::DontUseNativeDialog, true);
        setWindowModality(Qt::WindowModal);
        // A window of its own does not take its parent's direction.
        setLayoutDirection(TextLine::interfaceDirection());
        if (QLineEdit *name = nameField()) {
            connect(name, &QLineEdit::textEdited, this, [this] { m_typed = true; });
            connect(name, &QLineEdit::textChanged, this, [this] { restorePrompt(); });
        }
        // A click or a key in the list or the detail view is the person
        // choosing there (the two views share one selection model).
        for (const char *viewName : {"listView", "treeView"}) {
            if (auto *view = findChild<QAbstractItemView *>(QLatin1String(viewName))) {
                view->installEventFilter(this);
                view->viewport()->installEventFilter(this);
                if (view->selectionModel()) {
                    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                            [this] { restorePrompt(); });
                    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                            [this] { restorePrompt(); });
                }
            }
        }
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
            m_typed = false;
        return QFileDialog::eventFilter(watched, event);
    }

    // The accept button's text. Qt renames the button "Open" while a folder
    // is selected (for it, accepting enters the folder); here accepting
    // takes the folder, so the button keeps its text.
    void setPrompt(const QString &prompt)
    {
        m_prompt = prompt;
        setLabelText(QFileDialog::Accept, prompt);
    }

    // A name must end in ".<suffix>": names typed without it get it before
    // the dialog asks whether to replace an existing file, so the question
    // covers the name that will be written.
    void setRequiredSuffix(const QString &suffix)
    {
        m_suffix = suffix;
        setNameFilter(QStringLiteral("%1 (*.%2)").arg(suffix.toUpper(), suffix));
        setDefaultSuffix(suffix);
    }

    // What was accepted, taken when it was accepted.
    const QStringList &chosen() const { return m_chosen; }

    void accept() override
    {
        switch (m_kind) {
        case Kind::filesAndFolders:
            acceptFilesAndFolders();
            return;
        case Kind::save:
            completeSuffix();
            QFileDialog::accept();
            return;
        case Kind::folder:
            QFileDialog::accept();
            return;
        }
    }

    void done(int result) override
    {
        if (result == QDialog::Accepted && m_chosen.isEmpty())
            m_chosen = selectedFiles();
        QFileDialog::done(result);
    }

private:
    QLineEdit *nameField() const { return findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); }

    void restorePrompt()
    {
        // A save chooser keeps Qt's "Open" on a folder: there accepting
        // does enter the folder.
        if (m_prompt.isEmpty() || m_kind == Kind::save)
            return;
        auto *buttons = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QPushButton *button = buttons ? buttons->button(acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                                               : QDialogButtonBox::Save)
                                      : nullptr;
        if (button && button->text() != m_prompt)
            button->setText(m_prompt);
    }

    // The names in the name field, as Qt writes several: "a.png" "b.png".
    // Read leniently: the completer may drop the first quote when it fills
    // in a name, so a stretch of blanks between quotes separates names and
    // every other stretch is one.
    QStringList typedNames() const
    {
        const QLineEdit *name = nameField();
        const QString text = name ? name->text() : QString();
        QStringList names;
        if (!text.contains(QLatin1Char('"'))) {
            if (!text.trimmed().isEmpty())
                names.append(text);
            return names;
        }
        for (const QString &token : text.split(QLatin1Char('"'))) {
            if (!token.trimmed().isEmpty())
                names.append(token);
        }
        return names;
    }

    QString resolved(const QString &name) const
    {
        if (name == QLatin1String("~"))
            return QDir::homePath();
        if (name.startsWith(QLatin1String("~/")))
            return QDir::cleanPath(QDir::homePath() + name.mid(1));
        return QDir::cleanPath(directory().absoluteFilePath(name));
    }

    void acceptFilesAndFolders()
    {
        const QLineEdit *name = nameField();
        // Qt's own way up to the parent folder.
        if (name && name->text() == QLatin1String("..")) {
            QFileDialog::accept();
            return;
        }
        QStringList chosen;
        if (m_typed && name && !name->text().trimmed().isEmpty()) {
            for (const QString &typed : typedNames()) {
                const QString path = resolved(typed);
                if (!chosen.contains(path))
                    chosen.append(path);
            }
        } else {
            chosen = selectedFiles();
        }
        if (chosen.isEmpty())
            return;
        for (const QString &path : std::as_const(chosen)) {
            if (!QFileInfo::exists(path)) {
                tellNotFound(QFileInfo(path).fileName());
                return;
            }
        }
        m_chosen = chosen;
        QDialog::accept();
    }

    void completeSuffix()
    {
        if (m_suffix.isEmpty())
            return;
        QLineEdit *name = nameField();
        if (!name)
            return;
        const QString typed = name->text().trimmed();
        if (typed.isEmpty() || typed.contains(QLatin1Char('"')) || QFileInfo(resolved(typed)).isDir())
            return;
        if (!typed.endsWith(QLatin1Char('.') + m_suffix, Qt::CaseInsensitive))
            name->setText(typed + QLatin1Char('.') + m_suffix);
    }

    // Qt's own words (and their translations), shown without a nested event
    // loop; the dialog stays open.
    void tellNotFound(const QString &fileName)
    {
        const QString text =
            QFileDialog::tr("%1\nFile not found.\nPlease verify the correct file name was given.").arg(fileName);
        auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
        // A window of its own: it takes the interface's direction itself.
        box->setLayoutDirection(TextLine::interfaceDirection());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    }

    Kind m_kind;
    bool m_typed = false;
    QString m_prompt;
    QString m_suffix;
    QStringList m_chosen;
};

// Opens the dialog and waits for its answer. The dialog must not delete
// itself on closing: the waiting coroutine reads the answer from it
// afterwards. The caller deletes it.
QCoro::Task<bool> answered(ChooserDialog *dialog)
{
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    co_return result == QDialog::Accepted;
}

// Deletes the dialog when the reading coroutine is done with it.
struct Disposal
{
    QPointer<ChooserDialog> dialog;
    ~Disposal()
    {
        if (dialog)
            dialog->deleteLater();
    }
};

void remember(const std::shared_ptr<QString> &lastFolder, const ChooserDialog &dialog)
{
    *lastFolder = dialog.directory().absolutePath();
}

} // namespace

QtFileDialogs::QtFileDialogs() : m_lastFolder(std::make_shared<QString>()) {}

QString QtFileDialogs::startFolder() const
{
    if (!m_lastFolder->isEmpty() && QFileInfo(*m_lastFolder).isDir())
        return *m_lastFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return pictures;
    return QDir::homePath();
}

QCoro::Task<QList<QUrl>> QtFileDialogs::chooseImages(QWidget *parent)
{
    const std::shared_ptr<QString> lastFolder = m_lastFolder;
    QPointer<ChooserDialog> dialog = new ChooserDialog(parent, ChooserDialog::Kind::filesAndFolders);
    const Disposal disposal{dialog};
    dialog->setWindowTitle(L(QStringLiteral("选择图片或文件夹")));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(startFolder());
    dialog->setPrompt(L(QStringLiteral("添加图片")));
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog)
        co_return QList<QUrl>{};
    remember(lastFolder, *dialog);
    QList<QUrl> urls;
    for (const QString &path : dialog->chosen())
        urls.append(QUrl::fromLocalFile(path));
    co_return urls;
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseDirectory(QWidget *parent, QString prompt)
{
    const std::shared_ptr<QString> lastFolder = m_lastFolder;
    QPointer<ChooserDialog> dialog = new ChooserDialog(parent, ChooserDialog::Kind::folder);
    const Disposal disposal{dialog};
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setDirectory(startFolder());
    dialog->setPrompt(L(prompt));
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog || dialog->chosen().isEmpty())
        co_return std::nullopt;
    remember(lastFolder, *dialog);
    co_return dialog->chosen().constFirst();
}

QCoro::Task<std::optional<QString>> QtFileDialogs::chooseSaveFile(QWidget *parent, QString proposedPath,
                                                                  QString requiredSuffix)
{
    const std::shared_ptr<QString> lastFolder = m_lastFolder;
    const QFileInfo proposed(proposedPath);
    // A caller that names a folder that exists gets it; a bare name opens
    // where the last chooser was.
    const bool namesFolder = QDir::isAbsolutePath(proposedPath) && QFileInfo(proposed.absolutePath()).isDir();
    QPointer<ChooserDialog> dialog = new ChooserDialog(parent, ChooserDialog::Kind::save);
    const Disposal disposal{dialog};
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!requiredSuffix.isEmpty())
        dialog->setRequiredSuffix(requiredSuffix);
    dialog->setDirectory(namesFolder ? proposed.absolutePath() : startFolder());
    dialog->selectFile(proposed.fileName());
    dialog->setPrompt(L(QStringLiteral("保存")));
    const bool accepted = co_await answered(dialog);
    if (!accepted || !dialog || dialog->chosen().isEmpty())
        co_return std::nullopt;
    remember(lastFolder, *dialog);
    co_return dialog->chosen().constFirst();
}

} // namespace korvel
