/*
 * Tests the Qt-backed choosers: image import, folder, and save with or without a forced suffix.
 * Each test opens a chooser through `keep`, which runs the returned task detached and fills a
 * shared optional once the dialog answers. It then finds the one `QFileDialog` under the parent
 * and drives it through the child widgets Qt's widget dialog names (button box, name field, list).
 * Message boxes the dialog raises during Return are answered by `answerNextBox`, which must be
 * armed before the key press that opens them.
 */
#include "TestSupport.h"

#include "foundation/Async.h"
#include "i18n/Localization.h"
#include "shell/QtFileDialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace korvel;
using namespace korvel::test;

namespace {
// Starts the chooser's task on a detached coroutine so the call returns at once while the dialog
// stays open. The returned optional stays empty until the chooser answers and then holds the
// answer. The test polls it with QTRY, and an empty optional proves the chooser has not answered
// yet.
template<typename T>
std::shared_ptr<std::optional<T>> keep(QCoro::Task<T> task)
{
    auto result = std::make_shared<std::optional<T>>();
    // Task and result are lambda parameters, not captures, because a coroutine frame keeps copies
    // of its parameters but not of the lambda's captures, which die with the temporary lambda.
    detach([](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<void> {
        *result = co_await std::move(task);
    }(std::move(task), result));
    return result;
}

QPushButton *acceptButton(QFileDialog *dialog)
{
    // "buttonBox", "fileNameEdit", "listView" and "lookInLabel" are the object names the tests
    // look up among the widget dialog's children.
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    // The accepting button is the Open button in open mode and the Save button in save mode; the
    // tests read its relabelled text and click it.
    return box->button(dialog->acceptMode() == QFileDialog::AcceptOpen ? QDialogButtonBox::Open
                                                                       : QDialogButtonBox::Save);
}

QPushButton *cancelButton(QFileDialog *dialog)
{
    return dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel);
}

QLineEdit *nameField(QFileDialog *dialog) { return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")); }

QAbstractItemView *listView(QFileDialog *dialog)
{
    return dialog->findChild<QAbstractItemView *>(QStringLiteral("listView"));
}

// Waits until the dialog's list shows `path`.
QModelIndex rowOf(QFileDialog *dialog, const QString &path)
{
    QAbstractItemView *list = listView(dialog);
    auto *model = qobject_cast<QFileSystemModel *>(list->model());
    QModelIndex index;
    // Polls up to 500 times at 10 ms, about five seconds, because the file system model lists
    // folders asynchronously. A valid index whose visual rect is still empty is not laid out yet,
    // so a click at its centre would miss. On timeout the invalid index is returned, and callers
    // QVERIFY it.
    for (int i = 0; i < 500; ++i) {
        index = model->index(path);
        if (index.isValid() && !list->visualRect(index).isEmpty())
            return index;
        QTest::qWait(10);
    }
    return {};
}

// Types into the name field as a person does: in the active dialog, with the
// focus in the field (the dialog rewrites an unfocused field whenever its
// list selection changes).
void typeNames(QFileDialog *dialog, const QString &text)
{
    QLineEdit *name = nameField(dialog);
    // Typed keys only reach a field in the active window, so the dialog is activated and the
    // helper waits for that before giving the field focus.
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    name->setFocus();
    QVERIFY(name->hasFocus());
    // Selecting all and pressing Backspace clears whatever the dialog proposed, for example the
    // save chooser's suggested name, so the typed text replaces it.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    QTest::keyClicks(name, text);
}

// Return in the name field is how a person accepts; the dialog then checks the typed names.
void pressReturn(QFileDialog *dialog) { QTest::keyClick(nameField(dialog), Qt::Key_Return); }

void typeAndEnter(QFileDialog *dialog, const QString &text)
{
    typeNames(dialog, text);
    pressReturn(dialog);
}

// Answers the next message box (Qt runs some of them in a loop of their own)
// with `button`, keeping its text.
void answerNextBox(QMessageBox::StandardButton button, std::shared_ptr<QString> text)
{
    // The timer is parented to the application so it outlives this call. Polling every 5 ms lets
    // it find a box even while the box runs its own event loop, because timers still fire inside
    // that loop while the test code is blocked.
    auto *poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, button, text] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box && box->isVisible()) {
                *text = box->text();
                // The timer is stopped before the click so it cannot find the same box again while
                // it closes. Deletion is deferred because this code is running inside the timer's
                // own timeout.
                poll->deleteLater();
                poll->stop();
                box->button(button)->click();
                return;
            }
        }
    });
    poll->start();
}

// Sorted local paths make the comparison independent of the order in which the dialog returns
// selected items.
QStringList paths(const QList<QUrl> &urls)
{
    QStringList result;
    for (const QUrl &url : urls)
        result.append(url.toLocalFile());
    result.sort();
    return result;
}
} // namespace

// Every chooser is Qt's widget dialog, shown window-modally without a nested
// event loop; the test answers it as a person does (typing, clicking).
class FileDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every test starts in Chinese, so the expected labels below are the Chinese texts. The
    // data-driven tests switch language afterwards.
    void init() { Localization::setLanguage(QStringLiteral("zh")); }

    void importChooserTakesFilesAndFolders()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("trip")));
        writeFile(dir.filePath(QStringLiteral("a.png")), "x");
        writeFile(dir.filePath(QStringLiteral("notes.txt")), "x");
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        // Opening the chooser returns at once. The dialog is found as a child of the parent, and
        // the still-empty optional proves nothing has been answered yet.
        auto images = keep(dialogs.chooseImages(&parent));
        auto *dialog = parent.findChild<QFileDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("选择图片或文件夹"));
        QCOMPARE(acceptButton(dialog)->text(), QStringLiteral("添加图片"));
        QVERIFY(!images->has_value());

        // A folder selected in the list is an answer, not a place to enter.
        dialog->setDirectory(dir.path());
        // rowOf waits until the folder row is laid out, so the click below lands on it.
        const QModelIndex trip = rowOf(dialog, dir.filePath(QStringLiteral("trip")));
        QVERIFY(trip.isValid());
        QAbstractItemView *list = listView(dialog);
        // One click selects the folder. The accept button keeps its own label rather than
        // switching to an "open folder" action, and accepting returns the folder itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(trip).center());
        QCOMPARE(acceptButton(dialog)->text(), QStringLiteral("添加图片"));
        QVERIFY(acceptButton(dialog)->isEnabled());
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(images->has_value());
        QCOMPARE(paths(images->value()), QStringList{dir.filePath(QStringLiteral("trip"))});
        QTRY_VERIFY(!parent.findChild<QFileDialog *>()); // deleted once answered

        // No type filter: the importer decides what it takes. A file and a
        // folder together, chosen in the list with the Control key.
        auto both = keep(dialogs.chooseImages(&parent));
        dialog = parent.findChild<QFileDialog *>();
        // The first chooser was answered in `dir`, so the next one opens there.
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath()); // the last folder used
        list = listView(dialog);
        const QModelIndex notes = rowOf(dialog, dir.filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.isValid());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(notes).center());
        // Control-click adds the folder to the file already selected, so both come back together.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualRect(rowOf(dialog, dir.filePath(QStringLiteral("trip")))).center());
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(both->has_value());
        QCOMPARE(paths(both->value()),
                 (QStringList{dir.filePath(QStringLiteral("notes.txt")), dir.filePath(QStringLiteral("trip"))}));

        // Cancelling adds nothing.
        auto cancelled = keep(dialogs.chooseImages(&parent));
        // Cancelling still fills the optional, with an empty list: the chooser has answered, with
        // nothing chosen.
        QTest::mouseClick(cancelButton(parent.findChild<QFileDialog *>()), Qt::LeftButton);
        QTRY_VERIFY(cancelled->has_value());
        QVERIFY(cancelled->value().isEmpty());
    }

    void typedNamesAreAllTaken()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("alpha.png")), "x");
        writeFile(dir.filePath(QStringLiteral("gamma.png")), "x");
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        auto images = keep(dialogs.chooseImages(&parent));
        auto *dialog = parent.findChild<QFileDialog *>();
        dialog->setDirectory(dir.path());
        // Waiting for gamma.png's row means the listing has loaded before typing starts.
        QVERIFY(rowOf(dialog, dir.filePath(QStringLiteral("gamma.png"))).isValid());
        // A name the list did not show while it was typed (the folder model
        // learns of files on a worker thread): typing selects the rows it
        // finds, and the dialog must still take every typed name.
        typeNames(dialog, QStringLiteral("\"alpha.png\" \"beach.jpg\" \"gamma.png\""));
        // beach.jpg is created only after the names are typed and before Return, so the list never
        // showed it while it was typed.
        writeFile(dir.filePath(QStringLiteral("beach.jpg")), "x");
        pressReturn(dialog);
        QTRY_VERIFY(images->has_value());
        QCOMPARE(paths(images->value()),
                 (QStringList{dir.filePath(QStringLiteral("alpha.png")), dir.filePath(QStringLiteral("beach.jpg")),
                              dir.filePath(QStringLiteral("gamma.png"))}));

        // A typed name that does not exist is told, and the chooser stays open.
        auto missing = keep(dialogs.chooseImages(&parent));
        dialog = parent.findChild<QFileDialog *>();
        auto told = std::make_shared<QString>();
        // Armed before typing, because the "not found" box appears during the Return press.
        answerNextBox(QMessageBox::Ok, told);
        typeAndEnter(dialog, QStringLiteral("\"alpha.png\" \"nothere.png\""));
        // The box names the missing file. The chooser neither answers nor closes, so the same
        // dialog takes the corrected name next.
        QTRY_VERIFY(told->contains(QStringLiteral("nothere.png")));
        QVERIFY(!missing->has_value());
        QVERIFY(dialog->isVisible());
        typeAndEnter(dialog, QStringLiteral("alpha.png"));
        QTRY_VERIFY(missing->has_value());
        QCOMPARE(paths(missing->value()), QStringList{dir.filePath(QStringLiteral("alpha.png"))});
    }

    // Korvel's own "not found" box is a window of its own: it takes the
    // interface's direction itself, as the chooser does.
    void notFoundBoxTakesTheInterfacesDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("English") << "en" << Qt::LeftToRight;
        QTest::newRow("Arabic") << "ar" << Qt::RightToLeft;
    }
    void notFoundBoxTakesTheInterfacesDirection()
    {
        QFETCH(QString, language);
        QFETCH(Qt::LayoutDirection, direction);
        Localization::setLanguage(language);
        QTemporaryDir dir;
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;
        // The chooser starts in an empty temporary folder, so any typed name is missing there.
        auto images = keep(dialogs.chooseImages(&parent));
        auto *dialog = parent.findChild<QFileDialog *>();
        dialog->setDirectory(dir.path());
        typeAndEnter(dialog, QStringLiteral("nothere.png"));
        QMessageBox *box = nullptr;
        // The "not found" box is found among the chooser's children; QTRY waits until it is shown.
        QTRY_VERIFY((box = dialog->findChild<QMessageBox *>()) && box->isVisible());
        QVERIFY(box->text().contains(QStringLiteral("nothere.png")));
        QCOMPARE(box->layoutDirection(), direction);
        box->button(QMessageBox::Ok)->click();
        // Rejecting closes the chooser so its task finishes and the optional is filled before the
        // test ends.
        dialog->reject();
        QTRY_VERIFY(images->has_value());
    }

    void folderChooserPromptsAndRemembers()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        // Not the working folder: home, or Pictures once there is one.
        QCOMPARE(dialogs.startFolder(), QDir::homePath());
        QVERIFY(QDir::home().mkpath(QStringLiteral("Pictures")));
        QCOMPARE(dialogs.startFolder(), QDir::home().filePath(QStringLiteral("Pictures")));

        auto cancelled = keep(dialogs.chooseDirectory(&parent, QStringLiteral("选择目录")));
        auto *dialog = parent.findChild<QFileDialog *>();
        QCOMPARE(dialog->directory().absolutePath(), QDir::home().filePath(QStringLiteral("Pictures")));
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        // The prompt passed in becomes the accept button's label, not the window title.
        QCOMPARE(acceptButton(dialog)->text(), QStringLiteral("选择目录"));
        QVERIFY(dialog->windowTitle() != QStringLiteral("选择目录"));
        QTest::mouseClick(cancelButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(cancelled->has_value());
        // Cancelling a folder chooser answers with nullopt inside the filled outer optional.
        QCOMPARE(cancelled->value(), std::nullopt);

        auto folder = keep(dialogs.chooseDirectory(&parent, QStringLiteral("选择目录")));
        dialog = parent.findChild<QFileDialog *>();
        dialog->setDirectory(dir.path());
        typeAndEnter(dialog, QStringLiteral("out"));
        QTRY_VERIFY(folder->has_value());
        QCOMPARE(folder->value(), std::optional<QString>(dir.filePath(QStringLiteral("out"))));
        // The remembered start folder is the folder the choice was made in, `dir`, not the chosen
        // folder `out`.
        QCOMPARE(dialogs.startFolder(), QDir(dir.path()).absolutePath());
    }

    // Typing "receipt" where receipt.pdf exists asks before replacing it: the
    // suffix is added before the dialog's own question, not after it.
    void pdfChooserAsksAboutTheFinalName()
    {
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("receipt.pdf"));
        writeFile(existing, "old");
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        // The proposed path is split: its folder becomes the dialog's directory and its file name
        // fills the name field.
        auto saved = keep(dialogs.chooseSaveFile(&parent, dir.filePath(QStringLiteral("购买收据.pdf")),
                                                 QStringLiteral("pdf")));
        auto *dialog = parent.findChild<QFileDialog *>();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        QCOMPARE(nameField(dialog)->text(), QStringLiteral("购买收据.pdf"));
        QVERIFY(dialog->nameFilters().join(QLatin1Char(';')).contains(QStringLiteral("*.pdf")));
        QCOMPARE(acceptButton(dialog)->text(), QStringLiteral("保存"));

        auto question = std::make_shared<QString>();
        // Armed before typing, because the dialog asks whether to replace a file during Return.
        answerNextBox(QMessageBox::No, question);
        typeAndEnter(dialog, QStringLiteral("receipt"));
        // "receipt" was typed, but the question names receipt.pdf, so the suffix was added before
        // the dialog checked for an existing file.
        QTRY_VERIFY(question->contains(QStringLiteral("receipt.pdf")));
        QVERIFY(!saved->has_value()); // declined: still choosing
        QVERIFY(dialog->isVisible());

        answerNextBox(QMessageBox::Yes, question);
        typeAndEnter(dialog, QStringLiteral("receipt"));
        QTRY_VERIFY(saved->has_value());
        QCOMPARE(saved->value(), std::optional<QString>(existing));
        QCOMPARE(readFile(existing), QByteArray("old")); // the chooser writes nothing

        // Another suffix typed: the answer still ends in ".pdf".
        auto other = keep(dialogs.chooseSaveFile(&parent, dir.filePath(QStringLiteral("购买收据.pdf")),
                                                 QStringLiteral("pdf")));
        typeAndEnter(parent.findChild<QFileDialog *>(), QStringLiteral("receipt.png"));
        QTRY_VERIFY(other->has_value());
        // The ".pdf" suffix is appended even after another one: "receipt.png" becomes
        // "receipt.png.pdf".
        QCOMPARE(other->value(), std::optional<QString>(dir.filePath(QStringLiteral("receipt.png.pdf"))));
    }

    void saveChooserProposesANameWhereTheLastChooserWas()
    {
        QTemporaryDir dir;
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        // A bare file name and an empty suffix: the dialog opens in the start folder and imposes
        // no type.
        auto first = keep(dialogs.chooseSaveFile(&parent, QStringLiteral("a_2x.png"), QString()));
        auto *dialog = parent.findChild<QFileDialog *>();
        QCOMPARE(dialog->directory().absolutePath(), dialogs.startFolder()); // not the working folder
        QVERIFY(dialog->directory().absolutePath() != QDir::currentPath());
        QCOMPARE(nameField(dialog)->text(), QStringLiteral("a_2x.png"));
        dialog->setDirectory(dir.path());
        typeAndEnter(dialog, QStringLiteral("b"));
        QTRY_VERIFY(first->has_value());
        QCOMPARE(first->value(), std::optional<QString>(dir.filePath(QStringLiteral("b")))); // no type imposed

        auto second = keep(dialogs.chooseSaveFile(&parent, QStringLiteral("c_2x.png"), QString()));
        dialog = parent.findChild<QFileDialog *>();
        // The second save chooser opens where the first was answered, and accepting keeps its
        // proposed name c_2x.png.
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());
        QTest::mouseClick(acceptButton(dialog), Qt::LeftButton);
        QTRY_VERIFY(second->has_value());
        QCOMPARE(second->value(), std::optional<QString>(dir.filePath(QStringLiteral("c_2x.png"))));
    }

    // Qt's own texts in the chooser follow the interface language (and its
    // side); languages Qt has no catalog for stay English.
    void qtTextsFollowTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("lookIn");
        QTest::addColumn<QString>("title");
        QTest::addColumn<Qt::LayoutDirection>("direction");
        QTest::newRow("German") << "de" << "Abbrechen" << "Suchen in:" << "Speichern unter" << Qt::LeftToRight;
        QTest::newRow("Japanese") << "jp" << "キャンセル" << "アドレス:" << "名前を付けて保存" << Qt::LeftToRight;
        QTest::newRow("English") << "en" << "Cancel" << "Look in:" << "Save As" << Qt::LeftToRight;
        QTest::newRow("Thai: no catalog") << "th" << "Cancel" << "Look in:" << "Save As" << Qt::LeftToRight;
        QTest::newRow("Arabic: mirrored") << "ar" << "ألغِ" << "اعثر في:" << "احفظ ك\u064E\u200D" << Qt::RightToLeft;
    }

    void qtTextsFollowTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, cancel);
        QFETCH(QString, lookIn);
        QFETCH(QString, title);
        QFETCH(Qt::LayoutDirection, direction);
        Localization::setLanguage(language);
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;
        auto saved = keep(dialogs.chooseSaveFile(&parent, QStringLiteral("a.png"), QString()));
        auto *dialog = parent.findChild<QFileDialog *>();
        // Qt marks keyboard mnemonics with '&'; they are removed before comparing with the
        // expected plain text.
        QCOMPARE(cancelButton(dialog)->text().remove(QLatin1Char('&')), cancel);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"))->text(), lookIn);
        QCOMPARE(dialog->windowTitle(), title);
        // The accept button carries the app's own translation of the save label, passed through L,
        // not Qt's text.
        QCOMPARE(acceptButton(dialog)->text(), L(QStringLiteral("保存")));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"))->layoutDirection(), direction);
        dialog->reject();
        QTRY_VERIFY(saved->has_value());
    }
};

QTEST_MAIN(FileDialogsTest)
#include "tst_file_dialogs.moc"
