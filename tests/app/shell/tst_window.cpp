/*
 * Checks the main window in a started application whose saved language is Chinese. The cases cover
 * navigation and sidebar rebuilds, keeping or resetting the page's scroll position, focus after a
 * re-render, the collapsed sidebar, restored window size and saving it after resizes, file drops,
 * the menu and its shortcuts, task rows and errors, and lazily made engine and thumbnail objects.
 * `Started` saves the language before `construct()`, registers tall history and account pages
 * between `construct()` and `start()`, and replaces the import and image-choosing features with
 * recorders. `cleanup` resets the process-wide language after each case, because one case switches
 * to English.
 */
#include "AppHarness.h"
#include "Doubles.h"
#include "TestSupport.h"

#include "i18n/Localization.h"
#include "images/ThumbnailCache.h"
#include "engine/LocalEngine.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/DropArea.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/ToastCard.h"
#include "toolkit/ViewTransition.h"
#include "toolkit/WindowShell.h"

#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QAccessible>
#include <QTest>

// Lets `std::optional` values serve as QTest data columns in `restoredSize`.
Q_DECLARE_METATYPE(std::optional<QSize>)
Q_DECLARE_METATYPE(std::optional<double>)

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
// Looks up a menu action by object name anywhere under the menu bar, returning null when there is
// none.
QAction *menuAction(MainWindow &window, const QString &name)
{
    return window.menuBar()->findChild<QAction *>(name);
}

// What the page pane's drop area reports for dropped files.
void drop(QWidget *target, const QList<QUrl> &urls)
{
    // `QVERIFY` fails the current case and returns here when the target is not a drop area, so
    // `onDrop` is never reached on a wrong type.
    auto *area = qobject_cast<DropArea *>(target);
    QVERIFY(area);
    area->onDrop(urls);
}
} // namespace

// A page with one text field.
class FieldPage final : public PageRenderer
{
public:
    // Puts a single line edit named "field" on the page, for the focus case to target.
    void render(DocumentStack *stack, QScrollArea *) override
    {
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("field"));
        stack->addArrangedSubview(field);
    }
    void refreshRows() override {}
};

class WindowTest : public QObject
{
    Q_OBJECT

    // A started application in Chinese whose history page is tall.
    struct Started
    {
        AppHarness app;
        Doubles doubles;
        TallPage history;
        // The account page is given a height of 200 and the history page the default height.
        TallPage account{200};
        QList<QList<QUrl>> imported;
        int choosings = 0;

        Started()
        {
            doubles.install(app);
            // Each import is kept as its own list, so the count of imports stays separate from the
            // number of files.
            app.features.importURLs = [this](const QList<QUrl> &urls) { imported.append(urls); };
            app.features.chooseImages = [this] { ++choosings; };
            auto library = app.openLibrary();
            // Saved before `construct()` so the window is first built in Chinese.
            library->preferences().language = QStringLiteral("zh");
            library->save();
            app.construct();
            app.window().registerPage(QStringLiteral("history"), &history);
            app.window().registerPage(QStringLiteral("account"), &account);
            app.start();
        }
        MainWindow &window() { return app.window(); }
        AppState &state() { return app.controller().state(); }
    };

private Q_SLOTS:
    // Runs after every case and restores the process-wide language, because the navigation case
    // switches it to English.
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    // Each navigation renders once and moves the selection; the sidebar itself
    // is only rebuilt for a new language or a collapse.
    void navigationRendersOnceAndKeepsTheSidebar()
    {
        Started s;
        MainWindow &window = s.window();
        QCOMPARE(window.sidebarBuilds(), 1);
        struct Step
        {
            const char *page;
            int syncs, priceLoads;
        };
        // The counts are cumulative: only visiting the account page adds a sync (1 → 2), and only
        // the price page adds a price load (0 → 1).
        for (const Step &step : {Step{"history", 1, 0}, Step{"price", 1, 1}, Step{"account", 2, 1},
                                 Step{"settings", 2, 1}, Step{"home", 2, 1}}) {
            const QString page = QString::fromLatin1(step.page);
            const int renders = window.renderCount();
            window.navigationButtons().value(page)->click();
            QCOMPARE(s.state().page, page);
            QCOMPARE(window.renderedPage(), std::optional<QString>(page));
            QCOMPARE(window.renderCount(), renders + 1);
            QCOMPARE(s.doubles.account->syncs, step.syncs);
            QCOMPARE(s.doubles.purchases->priceLoads, step.priceLoads);
            for (auto it = window.navigationButtons().cbegin(); it != window.navigationButtons().cend(); ++it) {
                // Only the button of the shown page is checked, and the same selection must reach
                // the accessibility layer.
                QCOMPARE(it.value()->state(), it.key() == page);
                // A screen reader hears which page is shown.
                const QAccessible::State seen = QAccessible::queryAccessibleInterface(it.value())->state();
                QVERIFY(seen.selectable);
                QCOMPARE(bool(seen.selected), it.key() == page);
            }
        }
        QCOMPARE(window.sidebarBuilds(), 1);
        QCOMPARE(s.history.renders, 1);

        // A new language rebuilds the sidebar once, in that language.
        s.state().library->preferences().language = QStringLiteral("en");
        // Two renders after the language change rebuild the sidebar only once, because the second
        // render sees no change.
        window.render();
        window.render();
        QCOMPARE(window.sidebarBuilds(), 2);
        QCOMPARE(window.navigationButtons().value(QStringLiteral("history"))->title(), L(QStringLiteral("放大记录")));
        QCOMPARE(window.menuBar()->actions().first()->text(), QStringLiteral("Korvel"));
    }

    // The page pane keeps its place when the same page is rebuilt (polling
    // rebuilds every few seconds) and starts at the top on another page; only
    // a page change fades in.
    void rebuildingThePageKeepsScrollAndDoesNotFade()
    {
        Started s;
        MainWindow &window = s.window();
        // Fades are enabled for this case and disabled again at its end.
        DesktopSettings::instance().overrideReduceMotion(false);
        // Lets the window's opening resize settle so that it does not disturb the transition being
        // measured.
        s.app.advance(1s); // past the window's opening resize
        window.show(QStringLiteral("history"));
        QVERIFY(ViewTransition::opacity(window.pageScroll()) < 1.0);
        s.app.advance(1s);
        // Twenty ticks of the shared motion ticker are enough to finish the fade to full opacity.
        for (int i = 0; i < 20; ++i)
            MotionTicker::instance().tick();
        QCOMPARE(ViewTransition::opacity(window.pageScroll()), 1.0);

        window.pageScroll()->verticalScrollBar()->setValue(700);
        QScrollArea *before = window.pageScroll();
        // Re-rendering the same page swaps in a new scroll area. It takes the old offset of 700
        // after events run, and it shows without a fade.
        window.render();
        QVERIFY(window.pageScroll() != before);
        QCOMPARE(ViewTransition::opacity(window.pageScroll()), 1.0);
        s.app.processEvents();
        QCOMPARE(window.pageScroll()->verticalScrollBar()->value(), 700);

        // Leaving the page and returning resets the offset to 0, because the remembered position
        // belongs only to an immediate rebuild.
        window.show(QStringLiteral("home"));
        window.show(QStringLiteral("history"));
        s.app.processEvents();
        QCOMPARE(window.pageScroll()->verticalScrollBar()->value(), 0);
        DesktopSettings::instance().overrideReduceMotion(true);
    }

    // A page rebuilt while one of its fields has the focus (a sign-in that
    // succeeds, a sync that ends) must not hand the focus on as if the user
    // had pressed Tab: the next button of the window would show the
    // keyboard's focus ring although nobody touched the keyboard.
    void rebuildingThePageGivesNoKeyboardFocusRing()
    {
        Started s;
        MainWindow &window = s.window();
        FieldPage form;
        window.registerPage(QStringLiteral("account"), &form);
        window.show(QStringLiteral("account"));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QLineEdit *field = window.findChild<QLineEdit *>(QStringLiteral("field"));
        QVERIFY(field);
        // Mouse focus, so any focus ring that shows afterwards can only come from the re-render
        // passing the focus on.
        field->setFocus(Qt::MouseFocusReason);
        QCOMPARE(QApplication::focusWidget(), field);

        window.render();
        s.app.processEvents();
        // A focus value heading above 0 on any button would mean its keyboard focus ring is
        // animating in.
        for (ActionButton *button : window.findChildren<ActionButton *>())
            QVERIFY2(button->focusValue().destination() == 0.0, qPrintable(button->objectName()));
    }

    void collapsedSidebar()
    {
        Started s;
        MainWindow &window = s.window();
        const int pane = window.contentArea()->width();
        window.sidebarToggle()->click();
        QVERIFY(window.sidebarCollapsed());
        // Collapsing narrows the sidebar from 184 to 82, so the content pane gains 184 − 82 = 102
        // pixels.
        QCOMPARE(window.shell()->sidebarWidth(), 82.0);
        QCOMPARE(window.contentArea()->width(), pane + 184 - 82);
        QCOMPARE(window.sidebarToggle()->accessibleName(), L(QStringLiteral("展开侧边栏")));
        ActionButton *home = window.navigationButtons().value(QStringLiteral("home"));
        QVERIFY(home->title().isEmpty());
        QCOMPARE(home->toolTip(), L(QStringLiteral("图片放大")));
        // The brand keeps its picture and drops its name.
        s.app.processEvents();
        QVERIFY(window.sidebar()->findChildren<ThemedLabel *>().isEmpty());
        // Collapsing counts as a sidebar rebuild, the second after the one at start-up.
        QCOMPARE(window.sidebarBuilds(), 2);

        window.sidebarToggle()->click();
        QCOMPARE(window.shell()->sidebarWidth(), 184.0);
        QCOMPARE(window.navigationButtons().value(QStringLiteral("home"))->title(), L(QStringLiteral("图片放大")));
        QCOMPARE(window.sidebarToggle()->accessibleName(), L(QStringLiteral("收起侧边栏")));
    }

    void restoredSize_data()
    {
        QTest::addColumn<std::optional<QSize>>("screen");
        QTest::addColumn<std::optional<double>>("width");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<QSize>("expected");
        // The expected sizes show the rules: a minimum of 900×640, a default of 1060×768, a
        // 40-pixel margin inside the screen, and 1400×860 when no screen is known.
        const std::optional<QSize> large = QSize(1920, 1080);
        // 800×600 is below the minimum, so it is raised to 900×640.
        QTest::newRow("small saved size") << large << std::optional<double>(800) << std::optional<double>(600) << QSize(900, 640);
        QTest::newRow("saved size fits") << large << std::optional<double>(1200) << std::optional<double>(900) << QSize(1200, 900);
        // 4000×3000 is capped at the screen less 40: 1920 − 40 = 1880 and 1080 − 40 = 1040.
        QTest::newRow("larger than the screen") << large << std::optional<double>(4000) << std::optional<double>(3000) << QSize(1880, 1040);
        // Nothing saved on a 1920×1080 screen gives the default 1060×768, which fits.
        QTest::newRow("nothing saved") << large << std::optional<double>() << std::optional<double>() << QSize(1060, 768);
        // The default 1060×768 exceeds 1000×700 less the margin, so it becomes 960×660.
        QTest::newRow("nothing saved, small screen") << std::optional<QSize>(QSize(1000, 700)) << std::optional<double>()
                                                     << std::optional<double>() << QSize(960, 660);
        // A screen of 800×600 less the margin is below the minimum, and the minimum 900×640 wins.
        QTest::newRow("screen below the minimum") << std::optional<QSize>(QSize(800, 600)) << std::optional<double>(1200)
                                                  << std::optional<double>(900) << QSize(900, 640);
        // Without a screen, 5000×5000 is capped at 1400×860.
        QTest::newRow("no screen") << std::optional<QSize>() << std::optional<double>(5000) << std::optional<double>(5000)
                                   << QSize(1400, 860);
        // A NaN width falls back to the default 1060, while a height of −5 ends at the 640
        // minimum.
        QTest::newRow("unusable saved size") << large << std::optional<double>(qQNaN()) << std::optional<double>(-5)
                                             << QSize(1060, 640);
    }
    void restoredSize()
    {
        QFETCH(std::optional<QSize>, screen);
        QFETCH(std::optional<double>, width);
        QFETCH(std::optional<double>, height);
        QFETCH(QSize, expected);
        QCOMPARE(MainWindow::restoredWindowSize(screen, width, height), expected);
    }

    // The size is stored once a resize has settled, and only when it changed.
    void sizeIsSavedAfterResizing()
    {
        Started s;
        MainWindow &window = s.window();
        window.resize(1000, 700);
        // After 100 ms the resize has not settled, so nothing is stored yet. One more second
        // passes the settle point.
        s.app.advance(100ms);
        QVERIFY(s.app.openLibrary()->preferences().windowWidth != 1000.0);
        s.app.advance(1s);
        auto stored = s.app.openLibrary();
        QCOMPARE(stored->preferences().windowWidth, std::optional<double>(1000));
        QCOMPARE(stored->preferences().windowHeight, std::optional<double>(700));

        // The same size again writes nothing.
        const QString file = s.state().library->filePath();
        QVERIFY(QFile::remove(file));
        // The size passes through 1001 and returns to 1000, the stored size, within one settle
        // period, so the deleted file must not be recreated.
        window.resize(1001, 700);
        window.resize(1000, 700);
        s.app.advance(1s);
        QVERIFY(!QFile::exists(file));

        // A failed save is reported and the size stays in memory.
        QVERIFY(QDir().mkpath(file)); // a folder where the file goes
        // With a folder occupying the library file's path, the save fails. A toast reports it
        // while the new width stays in memory.
        window.resize(1100, 720);
        s.app.advance(1s);
        QVERIFY(s.app.controller().noticeCenter().toast());
        QCOMPARE(s.state().library->preferences().windowWidth, std::optional<double>(1100));
    }

    void dropsAreTakenOnlyOnTheHomePageWithoutADialog()
    {
        Started s;
        MainWindow &window = s.window();
        // Only the home page with no modal open imports: the first drop counts, and the drops
        // under a dialog and on the history page do not.
        const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))};
        drop(window.contentArea(), files);
        QCOMPARE(s.imported, QList<QList<QUrl>>{files});

        s.app.controller().modalHost().showModal(new QWidget, 300);
        drop(window.contentArea(), files);
        s.app.controller().modalHost().closeModal(false);
        window.show(QStringLiteral("history"));
        drop(window.contentArea(), files);
        QCOMPARE(s.imported.size(), 1);

        // Files opened with the program from the desktop go to the home page's import.
        s.app.controller().openFiles(files);
        // Opening files from the desktop switches to the home page before importing, so the import
        // count rises to 2.
        QCOMPARE(s.state().page, QStringLiteral("home"));
        QCOMPARE(s.imported.size(), 2);
    }

    void menuAndShortcuts()
    {
        Started s;
        MainWindow &window = s.window();
        const QList<std::pair<const char *, QKeySequence>> expected{
            {"menu.quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},     {"menu.chooseImages", QKeySequence(Qt::CTRL | Qt::Key_O)},
            {"menu.undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},     {"menu.cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
            {"menu.copy", QKeySequence(Qt::CTRL | Qt::Key_C)},     {"menu.paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
            {"menu.selectAll", QKeySequence(Qt::CTRL | Qt::Key_A)},
        };
        for (const auto &[name, keys] : expected) {
            QAction *action = menuAction(window, QString::fromLatin1(name));
            QVERIFY2(action, name);
            QCOMPARE(action->shortcut(), keys);
        }
        // The menu bar has exactly three top-level menus.
        QCOMPARE(window.menuBar()->actions().size(), 3);
        menuAction(window, QStringLiteral("menu.chooseImages"))->trigger();
        QCOMPARE(s.choosings, 1);
        menuAction(window, QStringLiteral("menu.quit"))->trigger();
        // Quitting ends the application only after events are processed, and terminates it exactly
        // once.
        s.app.processEvents();
        QCOMPARE(s.app.terminations(), 1);
    }

    // Rows are refreshed on the page shown, never under a dialog; task errors
    // keep an uncertain task's note.
    void taskRowsAndErrors()
    {
        Started s;
        MainWindow &window = s.window();
        window.show(QStringLiteral("history"));
        // The shown history page is refreshed once. Under a modal, the refresh count must stay the
        // same.
        window.refreshTaskRows();
        QCOMPARE(s.history.refreshes, 1);
        s.app.controller().modalHost().showModal(new QWidget, 300);
        const int refreshes = s.history.refreshes;
        window.refreshTaskRows();
        QCOMPARE(s.history.refreshes, refreshes);
        s.app.controller().modalHost().closeModal(false);

        Library &library = *s.state().library;
        library.tasks() << taskIn(QStringLiteral("u"), TaskStatus::uncertain, TaskOrigin::online)
                        << taskIn(QStringLiteral("f"), TaskStatus::failed, TaskOrigin::online);
        library.tasks()[0].error = QStringLiteral("重试响应未确认，正在核对服务器状态");
        library.save();
        // The uncertain task keeps its note in place of the new text. The failed task takes the
        // new error, saved to disk as the reopened library shows.
        window.taskError(QStringLiteral("u"), QStringLiteral("other"), library);
        window.taskError(QStringLiteral("f"), QStringLiteral("保存失败：磁盘已满"), library);
        QCOMPARE(library.task(QStringLiteral("u"))->error, std::optional<QString>(QStringLiteral("重试响应未确认，正在核对服务器状态")));
        QCOMPARE(s.app.openLibrary()->task(QStringLiteral("f"))->error, std::optional<QString>(QStringLiteral("保存失败：磁盘已满")));

        // Replaces the library file with a folder so the next save fails. The error is still set
        // in memory and a toast is shown.
        QVERIFY(QFile::remove(library.filePath()));
        QVERIFY(QDir().mkpath(library.filePath()));
        window.taskError(QStringLiteral("f"), QStringLiteral("同步未完成：x"), library);
        QCOMPARE(library.task(QStringLiteral("f"))->error, std::optional<QString>(QStringLiteral("同步未完成：x")));
        QVERIFY(s.app.controller().noticeCenter().toast());
    }

    void engineObjectsAreMadeOnce()
    {
        Started s;
        MainWindow &window = s.window();
        // Without a manifest, neither the manifest nor the installer object is made.
        QVERIFY(!window.engineManifest()); // no manifest among the test resources
        QVERIFY(!window.engineInstaller());
        QCOMPARE(window.engine()->directory(), QDir(s.app.root()).filePath(QStringLiteral("Engine")));
        // Repeated calls return the same engine, made once under the root's "Engine" directory.
        QCOMPARE(window.engine(), window.engine());
        // The local engine's programs are built for Linux on x86-64 only.
#if defined(Q_OS_LINUX) && defined(Q_PROCESSOR_X86_64)
        QVERIFY(window.localEngineSupported());
#else
        QVERIFY(!window.localEngineSupported());
#endif

        ThumbnailCache *cache = window.thumbnails();
        QCOMPARE(cache->directory(), QDir(s.state().library->directory()).filePath(QStringLiteral("thumbnails")));
        QCOMPARE(window.thumbnails(), cache);
        // Another library (an account change) gets its own cache.
        s.state().library = s.app.openLibrary(QStringLiteral("Ann"));
        // Swapping the state's library makes the next call build a cache under the new library's
        // folder.
        QVERIFY(window.thumbnails()->directory().startsWith(s.app.libraryFolder(QStringLiteral("Ann"))));
    }
};

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
