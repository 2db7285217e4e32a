/*
 * Tests the home page: how it renders into a scroll area and how its task rows look and behave.
 * `PagesWorld` supplies doubles for the library, scheduler, dialogs, modal and notices. Each
 * double records what the page asked of it, and the tests compare those records. `init` builds a
 * fresh world, intake, settings dialog and page for every test. It hooks the world's render
 * request to `Screen::rebuild`, so `pages.renders` counts full rebuilds while `refreshTaskRows` is
 * expected to change rows in place. Later tests cover `HomeTaskList`: rows are built only near the
 * visible part, each card has its own height, and the Tab order and reading direction hold however
 * rows were built.
 */
#include "PagesDoubles.h"
#include "ReadingOrder.h"

#include "shell/EnlargeSettingsDialog.h"
#include "shell/HistoryRowActions.h"
#include "shell/HomePage.h"
#include "shell/HomeTaskList.h"
#include "shell/ImageIntake.h"
#include "shell/TaskRow.h"

#include "i18n/Localization.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/DropArea.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {

// Records each call as "toggle id" or "delete id", so a test can check both the order and the
// target of history actions.
struct HistoryActionsDouble : HistoryRowActions
{
    QStringList calls;
    void toggleSelection(const QString &id) override { calls << QStringLiteral("toggle ") + id; }
    void deleteHistory(const QString &id) override { calls << QStringLiteral("delete ") + id; }
};

// The main pane as the window builds it: a scroll area over a page stack.
struct Screen
{
    QScrollArea scroll;
    // A QPointer, because the scroll area deletes the previous page when it takes a new one.
    // `find` then returns null instead of touching a deleted stack.
    QPointer<DocumentStack> document;

    Screen()
    {
        scroll.setWidgetResizable(true);
        scroll.resize(900, 600);
    }
    void rebuild(HomePage &page)
    {
        document = new DocumentStack;
        document->setAlignment(StackView::Alignment::fill);
        page.render(document, &scroll);
        scroll.setWidget(document); // deletes the previous page
        scroll.show();
        // Processes pending events so the new page is laid out and sized before the test measures
        // it.
        QCoreApplication::processEvents();
    }
    template<typename T>
    T *find(const QString &name) const
    {
        return document ? document->findChild<T *>(name) : nullptr;
    }
};

} // namespace

class HomeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PagesWorld> m_world;
    std::unique_ptr<ImageIntake> m_intake;
    std::unique_ptr<EnlargeSettingsDialog> m_settings;
    std::unique_ptr<HomePage> m_page;
    std::unique_ptr<Screen> m_screen;
    QList<QUrl> m_revealed;
    HistoryActionsDouble m_history;

    // The caller owns the returned row: tests either wrap it in a unique_ptr or give it a parent
    // widget.
    TaskRow *row(const ImageTask &task, bool history = false)
    {
        return static_cast<TaskRow *>(m_page->taskRow(task, history));
    }
    // Returns null when the row has no main button, which the state table allows for active
    // states.
    ActionButton *mainButton(TaskRow *row)
    {
        for (ActionButton *button : row->buttons())
            if (button->objectName() == QLatin1String("row.main"))
                return button;
        return nullptr;
    }
    // Appends to the world's library; the page reads tasks from there whenever it renders or
    // refreshes.
    void add(const ImageTask &task) { m_world->library().tasks().append(task); }

private Q_SLOTS:
    void initTestCase() { Localization::setLanguage(QStringLiteral("zh")); }
    void init()
    {
        m_world = std::make_unique<PagesWorld>();
        m_intake = std::make_unique<ImageIntake>(m_world->context);
        m_settings = std::make_unique<EnlargeSettingsDialog>(m_world->context);
        m_revealed.clear();
        m_history.calls.clear();
        // The page's reveal callback records each saved file it is asked to show, so the folder
        // button's effect can be checked.
        m_page = std::make_unique<HomePage>(m_world->context, *m_intake, *m_settings,
                                            [this](const QUrl &file) { m_revealed << file; });
        m_page->setHistoryActions(&m_history);
        m_screen = std::make_unique<Screen>();
        // A page that asks for a full render gets a rebuilt screen; `pages.renders` counts those
        // requests.
        m_world->pages.onRender = [this] { m_screen->rebuild(*m_page); };
    }
    void cleanup()
    {
        // Torn down in the reverse order of construction: the screen holds widgets the page
        // rendered, the page was built with references to the settings and intake, and all of
        // these were built from the world's context.
        m_screen.reset();
        m_page.reset();
        m_settings.reset();
        m_intake.reset();
        m_world.reset();
    }

    void everyStateHasItsBadgeAndButtons_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("serverID");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("main"); // empty: no main button
        QTest::addColumn<QString>("effect");
        // Converts the enum to int for the int column.
        const auto s = [](TaskStatus status) { return int(status); };
        // Effect column: "settings" expects the settings modal to open, "show history" expects a
        // switch to the history page, and "chooser" expects one file chooser request. Any other
        // non-empty text is the one scheduler call expected, and an empty one means no call.
        QTest::newRow("ready") << s(TaskStatus::ready) << false << 640 << false << "待处理" << "放大" << "settings";
        QTest::newRow("waiting") << s(TaskStatus::waiting) << false << 640 << false << "等待中" << "" << "";
        QTest::newRow("uploading") << s(TaskStatus::uploading) << false << 640 << false << "正在上传" << "" << "";
        QTest::newRow("submitting") << s(TaskStatus::submitting) << false << 640 << false << "正在创建任务" << "" << "";
        QTest::newRow("processing") << s(TaskStatus::processing) << true << 640 << false << "正在放大" << "" << "";
        QTest::newRow("uncertain") << s(TaskStatus::uncertain) << false << 640 << false << "待确认任务状态" << "核对记录" << "show history";
        QTest::newRow("complete") << s(TaskStatus::complete) << true << 640 << false << "已完成" << "下载" << "saveOne T";
        QTest::newRow("complete, saved") << s(TaskStatus::complete) << true << 640 << true << "已完成" << "下载" << "saveOne T";
        QTest::newRow("failed with a size") << s(TaskStatus::failed) << false << 640 << false << "失败" << "重试" << "retry T";
        // A failed task with no size but with a server ID can still be retried. Without either
        // (the next row), the main button offers to add the file again.
        QTest::newRow("failed at the service") << s(TaskStatus::failed) << true << 0 << false << "失败" << "重试" << "retry T";
        QTest::newRow("failed unreadable") << s(TaskStatus::failed) << false << 0 << false << "失败" << "重新添加" << "chooser";
        QTest::newRow("interrupted") << s(TaskStatus::interrupted) << false << 640 << false << "已中断" << "重试" << "retry T";
        QTest::newRow("cancelled unreadable") << s(TaskStatus::cancelled) << false << 0 << false << "已取消" << "重新添加" << "chooser";
    }
    void everyStateHasItsBadgeAndButtons()
    {
        QFETCH(int, status);
        QFETCH(bool, serverID);
        QFETCH(int, width);
        QFETCH(bool, saved);
        QFETCH(QString, badge);
        QFETCH(QString, main);
        QFETCH(QString, effect);
        // Width 0 stands for a file whose size was not read, so the height is 0 as well.
        ImageTask task = homeTask(QStringLiteral("T"), TaskStatus(status), width, width ? 480 : 0);
        if (serverID)
            task.serverID = QStringLiteral("srv-1");
        if (saved)
            task.savedURL = QUrl::fromLocalFile(QStringLiteral("/out/T_2x.png"));
        add(task);
        std::unique_ptr<TaskRow> view(row(task));

        QCOMPARE(view->statusLabel()->text(), badge);
        // Active states spin; the others show a symbol.
        auto *spinner = view->findChild<BusySpinner *>(QStringLiteral("row.statusIcon"));
        // The spinner exists exactly when `isActive` counts the status as active; other states
        // show a static symbol instead.
        QCOMPARE(spinner != nullptr, isActive(task.status));
        if (spinner) {
            QVERIFY(spinner->isSpinning());
            // A screen reader hears work in progress, not just a word.
            QAccessibleInterface *busy = QAccessible::queryAccessibleInterface(spinner);
            QCOMPARE(busy->role(), QAccessible::ProgressBar);
            QVERIFY(busy->state().busy);
            QCOMPARE(busy->text(QAccessible::Name), badge);
        }

        // Grid: folder (saved files only), delete, main button.
        QStringList grid;
        for (ActionButton *button : view->buttons())
            grid << button->objectName();
        QStringList expected;
        if (saved)
            expected << QStringLiteral("row.folder");
        expected << QStringLiteral("row.delete");
        if (!main.isEmpty())
            expected << QStringLiteral("row.main");
        QCOMPARE(grid, expected);
        // With a saved file the folder button comes first, which moves the delete button to the
        // second place.
        QCOMPARE(view->buttons()[saved ? 1 : 0]->accessibleName(), QStringLiteral("删除 T.png"));

        // Every button says which file it is for.
        const auto name = [](QWidget *button) {
            return QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        };
        if (saved)
            QCOMPARE(name(view->buttons()[0]), QStringLiteral("显示已保存文件 T.png"));
        if (!main.isEmpty()) {
            QCOMPARE(mainButton(view.get())->title(), main);
            QCOMPARE(name(mainButton(view.get())), main + QStringLiteral(" T.png"));
            mainButton(view.get())->click();
        }
        if (effect == QLatin1String("settings"))
            QVERIFY(m_world->modal.isOpen());
        else if (effect == QLatin1String("show history"))
            QCOMPARE(m_world->pages.shown, QStringList{QStringLiteral("history")});
        else if (effect == QLatin1String("chooser"))
            QCOMPARE(m_world->dialogs.asked, 1);
        else if (!effect.isEmpty())
            QCOMPARE(m_world->scheduler.calls, QStringList{effect});
        else
            QVERIFY(m_world->scheduler.calls.isEmpty());

        // Cleared so that the delete button's call is the only one compared.
        m_world->scheduler.calls.clear();
        view->findChild<ActionButton *>(QStringLiteral("row.delete"))->click();
        QCOMPARE(m_world->scheduler.calls, QStringList{QStringLiteral("remove T")});
        if (saved) {
            view->findChild<ActionButton *>(QStringLiteral("row.folder"))->click();
            QCOMPARE(m_revealed, QList<QUrl>{*task.savedURL});
        }
    }

    void detailAndParameterLines_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("noise");
        QTest::addColumn<bool>("ownOutput");
        QTest::addColumn<QString>("detail");
        // Ready tasks show only the scale. The other rows show noise -1 as "none" and noise 3 as
        // "highest". The task's own output (WebP, 300 DPI) is used when present, and the library's
        // last output (JPG) otherwise.
        QTest::newRow("ready shows no parameters") << int(TaskStatus::ready) << int(ImageStyle::photo) << 0 << true
                                                   << "4×";
        QTest::newRow("noise -1 is none") << int(TaskStatus::complete) << int(ImageStyle::art) << -1 << true
                                          << "4× · 卡通 / 插画 · 降噪 无 · WebP · 300 DPI";
        QTest::newRow("noise 3, library's last output") << int(TaskStatus::waiting) << int(ImageStyle::photo) << 3 << false
                                                        << "4× · 照片 · 降噪 最高 · JPG";
    }
    void detailAndParameterLines()
    {
        QFETCH(int, status);
        QFETCH(int, style);
        QFETCH(int, noise);
        QFETCH(bool, ownOutput);
        QFETCH(QString, detail);
        // JPG as the library's last output is what the third row expects when the task has no
        // output of its own.
        m_world->library().preferences().lastOutput = OutputSettings{OutputFormat::jpg, 0.8, false};
        ImageTask task = homeTask(QStringLiteral("T"), TaskStatus(status));
        task.parameters = Parameters(4, ImageStyle(style), noise);
        task.output = ownOutput ? std::optional(OutputSettings{OutputFormat::webp, 0.9, true}) : std::nullopt;
        std::unique_ptr<TaskRow> view(row(task));
        // After the file size: the scale, then the parameters unless the task is ready.
        const QString shown = view->detailLabel()->text();
        // The first " · " section is the file size, checked only for starting with "123". The rest
        // is compared whole.
        QCOMPARE(shown.section(QStringLiteral(" · "), 1), detail);
        QVERIFY(shown.startsWith(QStringLiteral("123")));
        QCOMPARE(view->detailLabel()->toolTip(), shown);
        // The task's 640 × 480 at scale 4 gives 2560 × 1920.
        QCOMPARE(TaskRow::sizeLine(task), QStringLiteral("640 × 480  →  2560 × 1920"));
    }

    void actionColumnsLineUpAndAreNeverNarrowerThan88()
    {
        QVERIFY(TaskRow::actionColumnWidth() >= 88);
        ImageTask saved = homeTask(QStringLiteral("S"), TaskStatus::complete);
        saved.savedURL = QUrl::fromLocalFile(QStringLiteral("/out/S.png"));
        ImageTask unsaved = homeTask(QStringLiteral("U"), TaskStatus::complete);
        ImageTask failed = homeTask(QStringLiteral("F"), TaskStatus::failed);
        failed.error = QStringLiteral("放大失败：一条很长很长的错误说明，说明为什么这张图片没有完成放大，以及用户接下来可以做什么");
        QWidget host;
        host.resize(900, 400);
        // Parented to the host, so the rows are deleted with it.
        QList<TaskRow *> rows{row(saved), row(unsaved), row(failed)};
        int y = 0;
        for (TaskRow *view : rows) {
            view->setParent(&host);
            view->setGeometry(0, y, 900, view->sizeHint().height());
            y += 100;
        }
        host.show();
        QCoreApplication::processEvents();
        QSet<int> mainLeft;
        for (TaskRow *view : rows) {
            ActionButton *main = mainButton(view);
            // Each main button is exactly the action column's width, whatever the row's content.
            QCOMPARE(main->width(), TaskRow::actionColumnWidth());
            mainLeft << main->mapTo(&host, QPoint()).x();
            QVERIFY(main->mapTo(&host, QPoint(main->width(), 0)).x() <= 900);
        }
        // One distinct left edge means the main buttons of all three rows line up, even next to a
        // long error.
        QCOMPARE(mainLeft.size(), 1);
        QVERIFY(rows[2]->errorLabel());
        QCOMPARE(rows[2]->errorLabel()->toolTip(), *failed.error);
        // Plain text, so an error message is never read as rich text.
        QCOMPARE(rows[2]->errorLabel()->textFormat(), Qt::PlainText);
    }

    void historyRowsReportSelectionAndDeletionToTheHistoryPage()
    {
        ImageTask task = homeTask(QStringLiteral("H"), TaskStatus::complete);
        task.savedURL = QUrl::fromLocalFile(QStringLiteral("/out/H.png"));
        task.error = QStringLiteral("不显示在记录里");
        // H is already selected, so its select box must show as checked.
        m_world->state.selected.insert(QStringLiteral("H"));
        std::unique_ptr<TaskRow> view(row(task, true));
        auto *box = view->findChild<ActionButton *>(QStringLiteral("row.select"));
        QVERIFY(box->state());
        QCOMPARE(box->accessibleName(), QStringLiteral("选择 H.png"));
        // A history row marks a saved task in its detail line and shows no error line, although
        // the task has one.
        QVERIFY(view->detailLabel()->text().endsWith(QStringLiteral(" · 已保存")));
        QVERIFY(!view->errorLabel());
        box->click();
        view->findChild<ActionButton *>(QStringLiteral("row.delete"))->click();
        // History rows send selection and deletion to the history page's actions, never to the
        // scheduler.
        QCOMPARE(m_history.calls, (QStringList{QStringLiteral("toggle H"), QStringLiteral("delete H")}));
        QVERIFY(m_world->scheduler.calls.isEmpty());

        // Pointers to members let one loop test each busy flag alone. Each flag is reset before
        // the next so only one is set at a time, and either one disables deletion.
        for (auto flag : {&AppState::deletingHistory, &AppState::syncing}) {
            m_world->state.*flag = true;
            std::unique_ptr<TaskRow> busy(row(task, true));
            QVERIFY(!busy->findChild<ActionButton *>(QStringLiteral("row.delete"))->isEnabled());
            m_world->state.*flag = false;
        }
    }

    void emptyHomeInvitesToAddImages()
    {
        m_screen->rebuild(*m_page);
        // With no tasks, the page shows no toolbar, only the import invitation.
        QVERIFY(!m_screen->find<QWidget>(QStringLiteral("home.toolbar")));
        auto *add = m_screen->find<ActionButton>(QStringLiteral("home.import"));
        QVERIFY(add);
        QCOMPARE(add->title(), QStringLiteral("添加图片"));
        auto *drop = m_screen->find<DropArea>(QStringLiteral("home.drop"));
        // The drop area fills the visible height of the scroll area.
        QCOMPARE(drop->height(), m_screen->scroll.viewport()->height());
        add->click();
        QCOMPARE(m_world->dialogs.asked, 1);
    }

    void toolbarClearsTheListAsItIsAndExportsCompleteTasks()
    {
        add(homeTask(QStringLiteral("A"), TaskStatus::ready));
        m_screen->rebuild(*m_page);
        QVERIFY(m_screen->find<QWidget>(QStringLiteral("home.toolbar")));
        // With no complete task there is no batch download button, and nothing asked the scheduler
        // for one.
        QVERIFY(!m_screen->find<ActionButton>(QStringLiteral("home.batchDownload")));
        QVERIFY(m_world->scheduler.calls.isEmpty());

        for (const char *id : {"B", "C", "D"})
            add(homeTask(QString::fromLatin1(id), TaskStatus::complete));
        m_page->refreshTaskRows();
        auto *batch = m_screen->find<ActionButton>(QStringLiteral("home.batchDownload"));
        QVERIFY(batch);
        // The batch button is asked for with its label, counting 3 images, and the ids of the
        // complete tasks B, C and D.
        QCOMPARE(m_world->scheduler.calls, QStringList{QStringLiteral("batchDownloadButton home 批量下载（3 张） B,C,D")});
        QCOMPARE(batch->customColor(), std::optional(UITheme::success()));

        m_world->scheduler.calls.clear();
        ImageTask away = homeTask(QStringLiteral("away"), TaskStatus::ready);
        // A task that is not in the home list must not be cleared with it: only A to D are
        // removed.
        away.inHome = false;
        add(away);
        m_screen->find<ActionButton>(QStringLiteral("home.clear"))->click();
        QCOMPARE(m_world->scheduler.calls, QStringList{QStringLiteral("remove A,B,C,D")});
        m_screen->find<ActionButton>(QStringLiteral("home.choose"))->click();
        QCOMPARE(m_world->dialogs.asked, 1);
    }

    void refreshRedrawsChangedRowsInPlace()
    {
        add(homeTask(QStringLiteral("A"), TaskStatus::waiting));
        add(homeTask(QStringLiteral("B"), TaskStatus::waiting));
        m_screen->rebuild(*m_page);
        // The screen was built directly, not through a render request, so the count starts at 0.
        QCOMPARE(m_world->pages.renders, 0);
        HomeTaskList *list = m_page->list();
        QPointer<QWidget> cardA = list->card(0);
        QPointer<QWidget> cardB = list->card(1);

        m_world->library().tasks()[1].status = TaskStatus::complete;
        // Nothing while a modal is open, nothing on another page.
        QWidget dialog;
        // A modal being open, and then another page being shown, must each stop the refresh. The
        // row must still show "waiting" afterwards.
        m_world->modal.view = &dialog;
        m_page->refreshTaskRows();
        m_world->modal.view = nullptr;
        m_world->state.page = QStringLiteral("history");
        m_page->refreshTaskRows();
        QCoreApplication::processEvents();
        QVERIFY(cardB);
        QCOMPARE(static_cast<TaskRow *>(list->row(1))->task().status, TaskStatus::waiting);

        m_world->state.page = QStringLiteral("home");
        m_page->refreshTaskRows();
        // Only the changed card is replaced: A's card survives, B gets a new one, and no full
        // render is requested.
        QCOMPARE(list->card(0), cardA.data());
        QVERIFY(list->card(1) != cardB.data());
        QCOMPARE(static_cast<TaskRow *>(list->row(1))->statusLabel()->text(), QStringLiteral("已完成"));
        QCOMPARE(m_world->pages.renders, 0);

        // Emptied, the page changes shape and is rebuilt whole.
        for (ImageTask &task : m_world->library().tasks())
            task.inHome = false;
        // With no task left in the home list, the page needs another shape, so the refresh asks
        // for one full render.
        m_page->refreshTaskRows();
        QCOMPARE(m_world->pages.renders, 1);
        QVERIFY(m_screen->find<ActionButton>(QStringLiteral("home.import")));
    }

    void longListsBuildOnlyTheVisibleRows()
    {
        const TaskStatus states[] = {TaskStatus::ready, TaskStatus::waiting, TaskStatus::complete, TaskStatus::failed};
        for (int i = 0; i < 10000; ++i)
            add(homeTask(QStringLiteral("T%1").arg(i), states[i % 4]));
        m_screen->rebuild(*m_page);
        HomeTaskList *list = m_page->list();
        // The list is as tall as all 10000 cards, so the scroll range is right, although only a
        // screenful or so is built.
        QCOMPARE(list->height(), list->top(9999) + list->cardHeight(9999));
        const QList<int> top = list->materialised();
        QVERIFY(top.size() < 40);
        QCOMPARE(top.first(), 0);
        QCOMPARE(list->row(0)->accessibleName(), QStringLiteral("T0.png"));

        QScrollBar *bar = m_screen->scroll.verticalScrollBar();
        // The list sits below the toolbar inside the document, so a list position is mapped to
        // document coordinates to get the scroll bar value.
        bar->setValue(list->mapTo(m_screen->document, QPoint(0, list->top(5000))).y());
        const QList<int> middle = list->materialised();
        QVERIFY(middle.size() < 40);
        QVERIFY(middle.contains(5000));
        QVERIFY(!middle.contains(0));
        QCOMPARE(list->card(5000)->y(), list->top(5000));
        QCOMPARE(static_cast<TaskRow *>(list->row(5001))->task().id, QStringLiteral("T5001"));
    }

    // Before the list's first frame only the cards on screen are built; the
    // screenful below (for scrolling) comes right after that frame.
    void theFirstFrameBuildsOnlyWhatIsOnScreen()
    {
        for (int i = 0; i < 200; ++i)
            add(homeTask(QStringLiteral("T%1").arg(i), i % 2 ? TaskStatus::ready : TaskStatus::complete));
        // Built by hand instead of with `rebuild`, whose processEvents would also paint the first
        // frame; only layout requests are delivered here.
        m_screen->scroll.resize(900, 400);
        m_screen->document = new DocumentStack;
        m_screen->document->setAlignment(StackView::Alignment::fill);
        m_page->render(m_screen->document, &m_screen->scroll);
        m_screen->scroll.setWidget(m_screen->document);
        m_screen->scroll.show();
        // Laid out, not painted yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        HomeTaskList *list = m_page->list();
        const int shown = m_screen->scroll.viewport()->height();
        // The bottom edge of the visible area, in list coordinates.
        const int below = list->mapFrom(m_screen->scroll.viewport(), QPoint(0, shown)).y();
        const QList<int> first = list->materialised();
        QVERIFY(!first.isEmpty());
        QCOMPARE(first.first(), 0);
        QVERIFY2(list->top(first.last()) < below, qPrintable(QStringLiteral("%1 cards, the last at %2, screen ends at %3")
                                                                  .arg(first.size()).arg(list->top(first.last())).arg(below)));
        // After the frame: a screenful more.
        QTRY_VERIFY(list->top(list->materialised().last()) > below + shown / 2);
        QCOMPARE(list->materialised().first(), 0);
    }

    // One long failure reason makes its own row tall, not every row of the
    // list; cards stay one under the other wherever the list is scrolled.
    void rowsAreAsTallAsTheirOwnContent()
    {
        for (int i = 0; i < 400; ++i) {
            ImageTask task = homeTask(QStringLiteral("T%1").arg(i), i == 1 ? TaskStatus::failed : TaskStatus::ready);
            if (i == 1)
                task.error = QStringLiteral("保存失败：") + QStringLiteral("磁盘已满，无法写入输出文件。").repeated(6);
            add(task);
        }
        m_screen->rebuild(*m_page);
        HomeTaskList *list = m_page->list();
        const int plain = list->cardHeight(0);
        QVERIFY2(plain < 110, qPrintable(QString::number(plain)));
        QVERIFY2(list->cardHeight(1) > plain + 20, qPrintable(QStringLiteral("%1 %2 %3").arg(plain).arg(list->cardHeight(1)).arg(list->width())));
        for (int i : {2, 3, 150, 399})
            QCOMPARE(list->cardHeight(i), plain);
        // Cards are placed one after the other with one pixel between them, so the tall second
        // card pushes every later top down.
        QCOMPARE(list->top(2), list->top(1) + list->cardHeight(1) + 1);
        QCOMPARE(list->height(), list->top(399) + plain);
        // Each card is laid out at its own place and height.
        QCOMPARE(list->card(1)->geometry(), QRect(0, list->top(1), list->width(), list->cardHeight(1)));
        // The row inside a card is 32 pixels shorter than the card.
        QCOMPARE(list->row(1)->height(), list->cardHeight(1) - 32);

        // Scrolled to the middle and to the end: the cards on screen are those built, in place.
        QScrollBar *bar = m_screen->scroll.verticalScrollBar();
        for (int target : {200, 399}) {
            bar->setValue(list->mapTo(m_screen->document, QPoint(0, list->top(target))).y());
            const QList<int> built = list->materialised();
            QVERIFY(built.contains(target));
            // Far from the top, the tall card for row 1 is not built, yet the cards that are built
            // sit at their computed tops.
            QVERIFY(!built.contains(1));
            for (int index : built) {
                QCOMPARE(list->card(index)->y(), list->top(index));
                QCOMPARE(list->card(index)->height(), plain);
            }
            const int shownTop = list->mapFrom(m_screen->scroll.viewport(), QPoint(0, 0)).y();
            QVERIFY(list->top(built.first()) <= shownTop);
            // The built cards cover the whole visible span, from the viewport's top to its bottom,
            // or to the list's end when that comes first.
            QVERIFY(list->top(built.last()) + plain >= std::min(list->height(), shownTop + m_screen->scroll.viewport()->height()));
        }
    }

    // Rows are built as scrolling reaches them; Tab still goes down the list
    // (after the toolbar), whatever order they were built in.
    void tabOrderFollowsTheListAfterScrolling()
    {
        for (int i = 0; i < 52; ++i)
            add(homeTask(QStringLiteral("T%1").arg(i), TaskStatus::complete));
        m_screen->scroll.resize(900, 400);
        m_screen->rebuild(*m_page);
        HomeTaskList *list = m_page->list();
        QScrollBar *bar = m_screen->scroll.verticalScrollBar();
        // Scrolling to the end and then back to row 22 builds rows out of order. Flushing deferred
        // deletes removes the rows that were scrolled away.
        bar->setValue(bar->maximum());
        bar->setValue(list->mapTo(m_screen->document, QPoint(0, list->top(22))).y());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows scrolled away
        const QList<int> built = list->materialised();
        QVERIFY(built.first() > 0 && built.last() < 51);

        // The delete buttons in focus-chain order, from the toolbar's last button on.
        QWidget *choose = m_screen->find<QWidget>(QStringLiteral("home.choose"));
        QList<int> order;
        // Walks the whole focus chain once, from the toolbar's choose button back round to it,
        // collecting the delete buttons inside the list.
        for (QWidget *w = choose->nextInFocusChain(); w != choose; w = w->nextInFocusChain())
            if (w->objectName() == QLatin1String("row.delete") && list->isAncestorOf(w)) {
                QWidget *row = w;
                while (!qobject_cast<TaskRow *>(row))
                    row = row->parentWidget();
                // Task ids are "T" plus the index, so "T22" gives 22.
                order << static_cast<TaskRow *>(row)->task().id.mid(1).toInt();
            }
        QCOMPARE(order, built);
        // Straight after the toolbar comes the first row that exists.
        QWidget *next = choose->nextInFocusChain();
        // Skips widgets in the chain that take no Tab focus, to find where Tab really goes next.
        while (!(next->focusPolicy() & Qt::TabFocus))
            next = next->nextInFocusChain();
        QVERIFY(list->card(built.first())->isAncestorOf(next));
    }

    // The toolbar and every row are tabbed through and read in the reading
    // direction: from the left in English, from the right in Arabic, where
    // the rows are mirrored.
    void toolbarAndRowsFollowTheReadingDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Arabic") << "ar";
    }
    void toolbarAndRowsFollowTheReadingDirection()
    {
        QFETCH(QString, language);
        Localization::setLanguage(language);
        const bool rtl = language == QLatin1String("ar");
        add(homeTask(QStringLiteral("A"), TaskStatus::complete));
        add(homeTask(QStringLiteral("B"), TaskStatus::failed));
        m_screen->rebuild(*m_page);

        QWidget *toolbar = m_screen->find<QWidget>(QStringLiteral("home.toolbar"));
        const QList<QWidget *> tools = ReadingOrder::tabStops(toolbar);
        QCOMPARE(ReadingOrder::names(tools),
                 (QStringList{QStringLiteral("home.clear"), QStringLiteral("home.batchDownload"), QStringLiteral("home.choose")}));
        QVERIFY(ReadingOrder::runsInReadingDirection(tools, rtl));
        QCOMPARE(ReadingOrder::accessibleOrder(toolbar, tools), tools);

        HomeTaskList *list = m_page->list();
        // The expected Tab path: the toolbar's stops, then each card's stops in list order.
        QList<QWidget *> expected = tools;
        for (int i = 0; i < 2; ++i) {
            QWidget *card = list->card(i);
            const QList<QWidget *> stops = ReadingOrder::tabStops(card);
            QVERIFY2(stops.size() >= 2, qPrintable(ReadingOrder::names(stops).join(QLatin1Char(' '))));
            QVERIFY2(ReadingOrder::runsInReadingDirection(stops, rtl), qPrintable(ReadingOrder::names(stops).join(QLatin1Char(' '))));
            QCOMPARE(ReadingOrder::accessibleOrder(card, stops), stops);
            expected += stops;
        }
        // Tab presses take that way from the first button on.
        tools.first()->setFocus(Qt::TabFocusReason);
        for (QWidget *stop : expected.mid(1)) {
            QTest::keyClick(m_screen->scroll.focusWidget(), Qt::Key_Tab);
            QCOMPARE(ReadingOrder::names({m_screen->scroll.focusWidget()}), ReadingOrder::names({stop}));
            QCOMPARE(m_screen->scroll.focusWidget(), stop);
        }
    }

    void dropsOnThePageImport()
    {
        add(homeTask(QStringLiteral("A"), TaskStatus::ready));
        m_screen->rebuild(*m_page);
        QDir().mkpath(m_world->path(QStringLiteral("empty")));
        // The empty folder is dropped on the page's drop area as a single local URL.
        m_screen->find<DropArea>(QStringLiteral("home.drop"))->onDrop({QUrl::fromLocalFile(m_world->path(QStringLiteral("empty")))});
        // A folder without images adds nothing but is still an import: saved and drawn.
        QTRY_COMPARE(m_world->pages.renders, 1);
        QCOMPARE(m_world->library().tasks().size(), 1);
    }

    void taskErrorKeepsAnUncertainTasksNote()
    {
        ImageTask unsure = homeTask(QStringLiteral("U"), TaskStatus::uncertain);
        unsure.error = QStringLiteral("提交结果未确认");
        add(unsure);
        add(homeTask(QStringLiteral("U2"), TaskStatus::uncertain));
        add(homeTask(QStringLiteral("F"), TaskStatus::failed));
        Library &library = m_world->library();
        // U keeps its existing note, U2 (uncertain, no note) takes the new error, F (failed) takes
        // it as well, and an unknown id is ignored without a toast.
        m_page->taskError(QStringLiteral("U"), QStringLiteral("新的错误"), library);
        m_page->taskError(QStringLiteral("U2"), QStringLiteral("新的错误"), library);
        m_page->taskError(QStringLiteral("F"), QStringLiteral("新的错误"), library);
        m_page->taskError(QStringLiteral("nobody"), QStringLiteral("新的错误"), library);
        QCOMPARE(library.task(QStringLiteral("U"))->error, std::optional(QStringLiteral("提交结果未确认")));
        QCOMPARE(library.task(QStringLiteral("U2"))->error, std::optional(QStringLiteral("新的错误")));
        // A Library reopened from the same directory shows F's error, so the change was written to
        // disk.
        QCOMPARE(Library(library.directory()).task(QStringLiteral("F"))->error, std::optional(QStringLiteral("新的错误")));
        QVERIFY(m_world->notices.toasts.isEmpty());

        // Replacing the library file with a folder makes the next save fail. The error is still
        // set in memory, and one error toast reports the failed save.
        QVERIFY(QFile::remove(library.filePath()));
        QVERIFY(QDir().mkpath(library.filePath() + QStringLiteral("/blocked")));
        m_page->taskError(QStringLiteral("F"), QStringLiteral("再一次"), library);
        QCOMPARE(library.task(QStringLiteral("F"))->error, std::optional(QStringLiteral("再一次")));
        QCOMPARE(m_world->notices.toasts.size(), 1);
        QCOMPARE(m_world->notices.toasts.first().kind, PageNotice::Kind::error);
    }
};

QTEST_MAIN(HomeTest)
#include "tst_home.moc"
