#include "TestSupport.h"

#include "foundation/Async.h"
#include "shell/QtFileDialogs.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
template<typename T>
std::shared_ptr<std::optional<T>> keep(QCoro::Task<T> task)
{
    auto result = std::make_shared<std::optional<T>>();
    detach([](QCoro::Task<T> task, std::shared_ptr<std::optional<T>> result) -> QCoro::Task<void> {
        *result = co_await std::move(task);
    }(std::move(task), result));
    return result;
}
} // namespace

// The choosers open without a nested event loop: the caller's coroutine waits
// while the test (like the user) answers the open dialog.
class FileDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choosersAnswerThroughTheCoroutine()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.png")), "x");
        writeFile(dir.filePath(QStringLiteral("b.pdf")), "x");
        QWidget parent;
        parent.show();
        QtFileDialogs dialogs;

        auto images = keep(dialogs.chooseImages(&parent));
        auto *dialog = parent.findChild<QFileDialog *>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        QVERIFY(!images->has_value());
        dialog->setDirectory(dir.path());
        dialog->selectFile(QStringLiteral("\"a.png\" \"b.pdf\""));
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(images->has_value());
        QCOMPARE(QSet<QUrl>(images->value().begin(), images->value().end()),
                 (QSet<QUrl>{QUrl::fromLocalFile(dir.filePath(QStringLiteral("a.png"))),
                             QUrl::fromLocalFile(dir.filePath(QStringLiteral("b.pdf")))}));
        QTRY_VERIFY(!parent.findChild<QFileDialog *>()); // deleted once answered

        auto cancelled = keep(dialogs.chooseDirectory(&parent, QStringLiteral("选择文件夹")));
        parent.findChild<QFileDialog *>()->reject();
        QTRY_VERIFY(cancelled->has_value());
        QCOMPARE(cancelled->value(), std::nullopt);

        auto folder = keep(dialogs.chooseDirectory(&parent, QStringLiteral("选择文件夹")));
        dialog = parent.findChild<QFileDialog *>();
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(dir.path());
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(folder->has_value());
        QCOMPARE(folder->value(), std::optional<QString>(dir.path()));

        auto saved = keep(dialogs.chooseSaveFile(&parent, dir.filePath(QStringLiteral("a_2x.png"))));
        dialog = parent.findChild<QFileDialog *>();
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->selectedFiles().value(0), dir.filePath(QStringLiteral("a_2x.png")));
        static_cast<QDialog *>(dialog)->accept();
        QTRY_VERIFY(saved->has_value());
        QCOMPARE(saved->value(), std::optional<QString>(dir.filePath(QStringLiteral("a_2x.png"))));
    }
};

QTEST_MAIN(FileDialogsTest)
#include "tst_file_dialogs.moc"
