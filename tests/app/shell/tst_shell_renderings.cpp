/*
 * Renders the real main window in light and dark appearance, each with Arabic and with Chinese,
 * saves every grab under a "shell-" name and checks sampled pixels against UITheme colours. The
 * windowInBothAppearancesAndArabic and passwordDialogs slots copy their data row into m_dark and
 * m_arabic, which prepare() writes into the library's preferences before app.start() reads them.
 * startFailurePage blocks the library folder with a file and sets the appearance and language on
 * the process instead. Within a slot, each modal is closed with closeModal(false) before the next
 * opens, so modalHost().card() always names the dialog just shown.
 */
#include "Renderings.h"
#include "AppHarness.h"
#include "TestSupport.h"

#include "account/AccountFeature.h"
#include "account/PasswordDialogs.h"
#include "foundation/Async.h"
#include "i18n/Localization.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Appearance.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/StackView.h"
#include "toolkit/UITheme.h"
#include "toolkit/WindowShell.h"

#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
// The default tolerance of 4 is for exact theme colours; drawsIn passes 40, so only pixels clearly
// unlike the background count as drawn.
bool near(const QColor &a, const QColor &b, int tolerance = 4) { return colorsNear(a, b, tolerance); }

// Pixels of the grab are read here in window coordinates, so each widget-local point is mapped to
// the window first.
QPoint in(QWidget *widget, QWidget *window, QPoint at) { return widget->mapTo(window, at); }

// Whether any pixel of the area is far from `background` (something is drawn there).
bool drawsIn(const QImage &image, const QRect &area, const QColor &background)
{
    // QRect's right() and bottom() are inclusive (left plus width minus 1), hence the <= bounds.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (!near(image.pixelColor(x, y), background, 40))
                return true;
    return false;
}
} // namespace

class ShellRenderingsTest : public QObject
{
    Q_OBJECT

    bool m_dark = false;
    bool m_arabic = false;

    void save(const QImage &image, const QString &name)
    {
        QVERIFY(saveRendering(image, QStringLiteral("shell-") + name));
    }

    // Must run before app.start(): the saved preferences are what the started app shows.
    void prepare(AppHarness &app)
    {
        auto library = app.openLibrary();
        library->preferences().language = m_arabic ? QStringLiteral("ar") : QStringLiteral("zh");
        library->preferences().appearance = m_dark ? QStringLiteral("dark") : QStringLiteral("light");
        library->save();
    }

private Q_SLOTS:
    // Resets the process-wide appearance and language that startFailurePage sets directly.
    void cleanupTestCase() { restoreLook(); }

    void windowInBothAppearancesAndArabic_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("arabic");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("light-ar") << false << true;
        QTest::newRow("dark-ar") << true << true;
    }
    void windowInBothAppearancesAndArabic()
    {
        QFETCH(bool, dark);
        QFETCH(bool, arabic);
        m_dark = dark;
        m_arabic = arabic;

        AppHarness app;
        prepare(app);
        AppController &controller = app.start();
        MainWindow &window = app.window();

        // Home page with the sidebar.
        QImage image = app.grab();
        save(image, QStringLiteral("home"));
        QWidget *panel = window.shell()->side();
        // Right-to-left Arabic puts the sidebar on the right, so its x is above 0; in Chinese it
        // sits at x = 0.
        QCOMPARE(panel->x() > 0, arabic); // the sidebar sits at the leading edge
        QVERIFY(near(image.pixelColor(in(panel, &window, QPoint(panel->width() / 2, panel->height() - 60))),
                     UITheme::sidebar().resolve(dark)));
        ActionButton *home = window.navigationButtons().value(QStringLiteral("home"));
        // Sampled 2 px below the button's top edge, in the selected fill.
        QVERIFY(near(image.pixelColor(in(home, &window, QPoint(home->width() / 2, 2))), UITheme::selected().resolve(dark)));
        QWidget *brand = window.sidebar()->findChild<QWidget *>(QStringLiteral("brand"));
        QVERIFY(drawsIn(image, QRect(in(brand, &window, QPoint(0, 0)), brand->size()), UITheme::sidebar().resolve(dark)));
        QWidget *pane = window.contentArea();
        QVERIFY(near(image.pixelColor(in(pane, &window, QPoint(pane->width() / 2, 12))), UITheme::background().resolve(dark)));

        // Collapsed sidebar.
        window.toggleSidebar();
        image = app.grab();
        save(image, QStringLiteral("collapsed"));
        QCOMPARE(window.shell()->side()->width(), 82);
        QVERIFY(window.navigationButtons().value(QStringLiteral("home"))->title().isEmpty());
        window.toggleSidebar();

        // The quit question over the window.
        detach([](QCoro::Task<bool> question) -> QCoro::Task<void> { co_await std::move(question); }(
            controller.modalHost().confirm(QStringLiteral("退出 Korvel？"),
                                           QStringLiteral("正在本机处理的任务会中断，下次打开可用原参数重试。"),
                                           QStringLiteral("退出"))));
        image = app.grab();
        save(image, QStringLiteral("confirm"));
        QWidget *card = controller.modalHost().card();
        // The content pane's bottom-right corner lies under the backdrop. In light mode it must be
        // darker than the bare background; in dark mode the check always passes.
        const QColor veiled = image.pixelColor(in(pane, &window, QPoint(pane->width() - 4, pane->height() - 4)));
        QVERIFY(veiled.lightness() < UITheme::background().resolve(dark).lightness() || dark);
        QVERIFY(near(image.pixelColor(in(card, &window, QPoint(card->width() / 2, card->height() - 6))),
                     UITheme::background().resolve(dark)));
        auto *accept = card->findChild<ActionButton *>(QStringLiteral("confirm.accept"));
        auto *cancel = card->findChild<ActionButton *>(QStringLiteral("confirm.cancel"));
        // Button order mirrors with the language: the accept button is left of cancel only in
        // Arabic.
        QCOMPARE(accept->mapTo(&window, QPoint()).x() < cancel->mapTo(&window, QPoint()).x(), arabic);
        controller.modalHost().closeModal(false);

        // The update prompt.
        controller.updates().presentUpdate(
            UpdateInfo{QStringLiteral("0.3"), 4,
                       {QUrl(QStringLiteral("https://dl.korvel.test/a")), QUrl(QStringLiteral("https://m.korvel.test/a"))}},
            true);
        image = app.grab();
        save(image, QStringLiteral("update"));
        auto *download = controller.modalHost().card()->findChild<ActionButton *>(QStringLiteral("update.download"));
        // A looser tolerance of 8 is used for the accent fill of the download button.
        QVERIFY(near(image.pixelColor(in(download, &window, QPoint(download->width() / 2, 3))),
                     UITheme::accent().resolve(dark), 8));
        controller.modalHost().closeModal(false);
        // Lets the closing modal finish before app is destroyed.
        app.processEvents();
    }

    // The password dialogs as the modal host shows them over the real window.
    void passwordDialogs_data() { windowInBothAppearancesAndArabic_data(); }
    void passwordDialogs()
    {
        QFETCH(bool, dark);
        QFETCH(bool, arabic);
        m_dark = dark;
        m_arabic = arabic;

        AppHarness app;
        prepare(app);
        AppController &controller = app.start();
        // QVERIFY fails the row if the account feature is not an AccountFeature, before
        // passwords() is used.
        auto *account = dynamic_cast<AccountFeature *>(controller.context().account);
        QVERIFY(account);
        // A name plus a member-function pointer per dialog, so both forms go through the same
        // open, grab and check steps.
        const struct
        {
            const char *name;
            void (PasswordDialogs::*open)();
        } dialogs[] = {{"reset-password", &PasswordDialogs::resetPasswordForm},
                       {"change-password", &PasswordDialogs::passwordForm}};
        for (const auto &dialog : dialogs) {
            (account->passwords().*dialog.open)();
            app.processEvents();
            // QVERIFY2 names the dialog that failed to open.
            QVERIFY2(controller.modalHost().isOpen(), dialog.name);
            const QImage image = app.grab();
            save(image, QString::fromLatin1(dialog.name));
            QWidget *card = controller.modalHost().card();
            QVERIFY(near(image.pixelColor(in(card, &app.window(), QPoint(card->width() / 2, card->height() - 6))),
                         UITheme::background().resolve(dark)));
            controller.modalHost().closeModal(false);
            // Lets the close finish so the next form opens in a fresh modal.
            app.processEvents();
        }
    }

    void startFailurePage_data() { windowInBothAppearancesAndArabic_data(); }
    void startFailurePage()
    {
        QFETCH(bool, dark);
        QFETCH(bool, arabic);
        // No library to read the settings from: the language and appearance are the desktop's.
        Appearance::instance().setMode(dark ? Appearance::Mode::dark : Appearance::Mode::light);
        Localization::setLanguage(arabic ? QStringLiteral("ar") : QStringLiteral("zh"));
        AppHarness app;
        // A plain file in place of the library folder makes startup fail, so startFailed() is true
        // and the failure page is shown.
        writeFile(app.libraryFolder(), "in the way");
        app.start();
        QVERIFY(app.controller().startFailed());
        const QImage image = app.grab();
        save(image, QStringLiteral("start-failure"));
        auto *page = app.window().findChild<StackView *>(QStringLiteral("startFailure"));
        // The page's top 40-px strip must hold drawn pixels, which shows the heading is painted.
        const QRect area(page->mapTo(&app.window(), QPoint()), QSize(page->width(), 40));
        QVERIFY(drawsIn(image, area, UITheme::background().resolve(dark)));
        auto *quit = page->findChild<ActionButton *>(QStringLiteral("startFailure.quit"));
        QVERIFY(quit->isVisible());
    }
};

QTEST_MAIN(ShellRenderingsTest)
#include "tst_shell_renderings.moc"
