/*
 * Checks how the image intake turns chosen or dropped files, folders and PDF pages into tasks,
 * using a world of page doubles (dialogs, notices, gate, library, render counter). Each test gets
 * a fresh world and intake from init, and cleanup destroys them. The tests check the task list,
 * the saved library, the render count, toasts and whether the session gate's token was given back.
 * The language is set to Chinese once, so page names and error texts are compared in that
 * language.
 */
#include "PagesDoubles.h"

#include "shell/ImageIntake.h"

#include "Await.h"
#include "ImageFixtures.h"
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "library/TaskSettings.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {

// Keeps the tasks' order, so one comparison checks both which tasks came in and where they sit.
QStringList names(const QList<ImageTask> &tasks)
{
    QStringList result;
    for (const ImageTask &task : tasks)
        result << task.name;
    return result;
}

} // namespace

class IntakeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PagesWorld> m_world;
    std::unique_ptr<ImageIntake> m_intake;

private Q_SLOTS:
    // The expected PDF page names ("第 1 页") and error text depend on this language being set
    // before any test runs.
    void initTestCase() { Localization::setLanguage(QStringLiteral("zh")); }
    void init()
    {
        m_world = std::make_unique<PagesWorld>();
        // The intake is built from this world's context, so it is made after the world and reset
        // before it.
        m_intake = std::make_unique<ImageIntake>(m_world->context);
    }
    void cleanup()
    {
        // The intake goes first because it was built from the world's context.
        m_intake.reset();
        m_world.reset();
    }

    void filesFoldersAndPdfPagesArriveWithTheLastUsedSettings()
    {
        PagesWorld &w = *m_world;
        images::write(w.path(QStringLiteral("in/one.png")), 40, 30);
        QDir().mkpath(w.path(QStringLiteral("in/folder/deeper")));
        images::write(w.path(QStringLiteral("in/folder/2.jpg")), 20, 10);
        images::write(w.path(QStringLiteral("in/folder/10.webp")), 16, 16);
        images::write(w.path(QStringLiteral("in/folder/deeper/hidden.png")), 8, 8);
        writeFile(w.path(QStringLiteral("in/folder/notes.txt")), "not an image");
        images::writePdf(w.path(QStringLiteral("in/book.pdf")), {QSizeF(72, 144), QSizeF(72, 144)}, Qt::darkBlue);
        // Already on the list: new tasks go after it.
        w.library().tasks().append(homeTask(QStringLiteral("old"), TaskStatus::complete));
        // Every new task must carry exactly these parameters and output settings, read back from
        // the saved file under the context root.
        const TaskSettings last{Parameters(4, ImageStyle::art, 2), OutputSettings{OutputFormat::jpg, 0.6, true}};
        last.save(w.context.root);

        w.dialogs.answers << QList<QUrl>{QUrl::fromLocalFile(w.path(QStringLiteral("in/one.png"))),
                                         QUrl::fromLocalFile(w.path(QStringLiteral("in/folder"))),
                                         QUrl::fromLocalFile(w.path(QStringLiteral("in/book.pdf")))};
        await(m_intake->chooseAndImport());

        const QList<ImageTask> tasks = w.library().tasks();
        // one.png was chosen first but is expected last. 2.jpg comes before 10.webp. The
        // subfolder's image and notes.txt give no task.
        QCOMPARE(names(tasks), (QStringList{QStringLiteral("old.png"), QStringLiteral("2.jpg"), QStringLiteral("10.webp"),
                                             QStringLiteral("book - 第 1 页.png"), QStringLiteral("book - 第 2 页.png"),
                                             QStringLiteral("one.png")}));
        // mid(1) skips "old", which was already on the list with its own status.
        for (const ImageTask &task : tasks.mid(1)) {
            QCOMPARE(task.status, TaskStatus::ready);
            QVERIFY(task.inHome);
            QCOMPARE(task.parameters, last.parameters);
            QCOMPARE(task.output, std::optional<OutputSettings>(last.output));
        }
        // PDF pages are copies in the import folder; images are used where they are.
        QCOMPARE(QFileInfo(tasks[3].source.toLocalFile()).absolutePath(), QDir(w.context.root).filePath(QStringLiteral("imports")));
        // A 72-point page, one inch wide, comes out 150 pixels wide.
        QCOMPARE(tasks[3].width, 150);
        QCOMPARE(tasks[5].source, QUrl::fromLocalFile(w.path(QStringLiteral("in/one.png"))));
        // Saved once, drawn once, token given back.
        QCOMPARE(Library(w.library().directory()).tasks().size(), 6);
        QCOMPARE(w.pages.renders, 1);
        QCOMPARE(w.gate.operationsOut(), 0);
        QVERIFY(w.notices.toasts.isEmpty());
    }

    void cancelledOrRefusedChoosersAddNothing()
    {
        PagesWorld &w = *m_world;
        // With no answer queued, the dialog double acts as a cancelled chooser, but the opening
        // still counts.
        await(m_intake->chooseAndImport()); // cancelled: no answer
        QCOMPARE(w.dialogs.asked, 1);
        // Holding the gate for an account change stops both the chooser and a direct import, even
        // though an answer is now queued.
        QVERIFY(w.gate.beginChange(false));
        w.dialogs.answers << QList<QUrl>{QUrl::fromLocalFile(w.path(QStringLiteral("x.png")))};
        await(m_intake->chooseAndImport());
        QCOMPARE(w.dialogs.asked, 1); // during an account change the chooser does not even open
        await(m_intake->importURLs({QUrl::fromLocalFile(w.path(QStringLiteral("x.png")))}));
        QVERIFY(w.library().tasks().isEmpty());
        QCOMPARE(w.pages.renders, 0);
        QVERIFY(w.notices.toasts.isEmpty());
    }

    void unreadableVanishedAndHugeFilesGiveFailedTasksNotACrash()
    {
        PagesWorld &w = *m_world;
        // The files cover four cases: bytes that are no image, a file removed before import, a
        // sparse 512 MiB file, and a folder that never existed.
        writeFile(w.path(QStringLiteral("bad/broken.jpg")), "this is no JPEG");
        writeFile(w.path(QStringLiteral("bad/gone.png")), "");
        QFile::remove(w.path(QStringLiteral("bad/gone.png")));
        QFile huge(w.path(QStringLiteral("bad/huge.png")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(qint64(512) << 20)); // sparse: 512 MiB of nothing
        huge.close();
        images::write(w.path(QStringLiteral("bad/fine.png")), 12, 12);

        await(m_intake->importURLs({QUrl::fromLocalFile(w.path(QStringLiteral("bad/broken.jpg"))),
                                    QUrl::fromLocalFile(w.path(QStringLiteral("bad/gone.png"))),
                                    QUrl::fromLocalFile(w.path(QStringLiteral("bad/huge.png"))),
                                    QUrl::fromLocalFile(w.path(QStringLiteral("bad/vanished-folder"))),
                                    QUrl::fromLocalFile(w.path(QStringLiteral("bad/fine.png")))}));

        const QList<ImageTask> tasks = w.library().tasks();
        // Missing paths give no task at all. The unreadable and the oversized files become failed
        // tasks with a message. The one good file is ready.
        QCOMPARE(names(tasks), (QStringList{QStringLiteral("broken.jpg"), QStringLiteral("fine.png"), QStringLiteral("huge.png")}));
        for (int i : {0, 2}) {
            QCOMPARE(tasks[i].status, TaskStatus::failed);
            QVERIFY(tasks[i].error && !tasks[i].error->isEmpty());
        }
        QCOMPARE(tasks[1].status, TaskStatus::ready);
        QCOMPARE(w.pages.renders, 1);
    }

    void aFailedImportShowsItsMessageAndAddsNothing()
    {
        PagesWorld &w = *m_world;
        auto gate = std::make_shared<QSemaphore>();
        // This importer blocks on the semaphore until the test releases it, then throws. The test
        // can therefore look at the gate while the import is still running.
        m_intake = std::make_unique<ImageIntake>(w.context, [gate](const QList<QUrl> &, const QString &) -> QList<ImageTask> {
            gate->acquire();
            throw FileSystemError(QStringLiteral("无法读取文件"), QStringLiteral("/somewhere"), ENOENT);
        });
        // beginImport is not awaited. The test goes on while the import waits in the importer
        // above.
        m_intake->beginImport({QUrl::fromLocalFile(w.path(QStringLiteral("folder")))});
        // The import holds its token: no account change can start meanwhile.
        QCOMPARE(w.gate.operationsOut(), 1);
        QVERIFY(!w.gate.beginChange(false));
        gate->release();
        // The toast appears only after the release, and the gate count drops back to zero once the
        // failure is handled.
        QTRY_COMPARE(w.notices.toasts.size(), 1);
        QVERIFY(w.notices.toasts.first().message.startsWith(QStringLiteral("无法读取文件")));
        QCOMPARE(w.notices.toasts.first().kind, PageNotice::Kind::error);
        QVERIFY(w.library().tasks().isEmpty());
        QCOMPARE(w.pages.renders, 0);
        QCOMPARE(w.gate.operationsOut(), 0);
    }

    void aFailedSaveShowsItsMessageAndKeepsTheTasks()
    {
        PagesWorld &w = *m_world;
        images::write(w.path(QStringLiteral("a.png")), 10, 10);
        // A folder where the library file goes makes every save fail.
        QVERIFY(QDir().mkpath(w.library().filePath() + QStringLiteral("/blocked")));
        await(m_intake->importURLs({QUrl::fromLocalFile(w.path(QStringLiteral("a.png")))}));
        QCOMPARE(w.library().tasks().size(), 1);
        QCOMPARE(w.notices.toasts.size(), 1);
        QCOMPARE(w.notices.toasts.first().kind, PageNotice::Kind::error);
        QCOMPARE(w.pages.renders, 0);
    }

    void dropsOnTheWindowCountOnlyOnTheHomePageWithoutAModal()
    {
        PagesWorld &w = *m_world;
        images::write(w.path(QStringLiteral("a.png")), 10, 10);
        const QList<QUrl> drop{QUrl::fromLocalFile(w.path(QStringLiteral("a.png")))};
        // A drop while the history page is shown is ignored, and so is a drop on home while a
        // modal view is set.
        w.state.page = QStringLiteral("history");
        m_intake->dropOnWindow(drop);
        w.state.page = QStringLiteral("home");
        QWidget dialog;
        w.modal.view = &dialog;
        m_intake->dropOnWindow(drop);
        QVERIFY(w.library().tasks().isEmpty());

        // Imports that end under a modal add their tasks without redrawing the page.
        await(m_intake->importURLs(drop));
        QCOMPARE(w.library().tasks().size(), 1);
        QCOMPARE(w.pages.renders, 0);

        w.modal.view = nullptr;
        // With no modal, a drop on home starts an import without waiting for it. The QTRY checks
        // poll until the second task and the single render arrive.
        m_intake->dropOnWindow(drop);
        QTRY_COMPARE(w.library().tasks().size(), 2);
        QTRY_COMPARE(w.pages.renders, 1);
    }
};

QTEST_MAIN(IntakeTest)
#include "tst_intake.moc"
