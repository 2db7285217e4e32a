// Renderings of the home page and the enlarge-settings dialog, light and dark,
// Chinese and Arabic, written to build/renderings/ and checked at key pixels.

#include "Renderings.h"
#include "PagesDoubles.h"

#include "shell/EnlargeSettingsDialog.h"
#include "shell/HomePage.h"
#include "shell/HomeTaskList.h"
#include "shell/ImageIntake.h"
#include "shell/TaskRow.h"

#include "ImageFixtures.h"
#include "i18n/Localization.h"
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/PaintedView.h"
#include "toolkit/Segments.h"
#include "toolkit/Thumbnail.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

namespace {
// Defaults the colour tolerance to 4 so each pixel check below can leave it out.
bool near(const QColor &a, const QColor &b, int tolerance = 4) { return colorsNear(a, b, tolerance); }

// The main pane of the window around a page: background, margins, scroll area.
struct Pane
{
    PaintedView frame{UITheme::background(), std::nullopt, 0};
    QScrollArea *scroll = new QScrollArea;
    DocumentStack *document = nullptr;

    Pane()
    {
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The 26-pixel side insets are what the row-fit check in pages relies on: no button may
        // start left of x 26 or end right of 900 - 26.
        pin(scroll, &frame, EdgeInsets{32, 26, 24, 26});
        // With a width of 900, the empty-page check expects the import button's centre near x 450.
        frame.resize(900, 560);
    }
    // Each call builds a fresh DocumentStack for the page to fill. It then waits for the frame to
    // be exposed and processes events, so that a following grab() sees laid-out widgets. Each
    // section of pages makes its own Pane.
    void show(HomePage &page)
    {
        document = new DocumentStack;
        document->setAlignment(StackView::Alignment::fill);
        document->setAutoFillBackground(false);
        page.render(document, scroll);
        scroll->setWidget(document);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCoreApplication::processEvents();
    }
};

} // namespace

class HomeRenderingsTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    // Setup runs once with the manual clock that the test keeps as a member.
    void initTestCase()
    {
        QVERIFY(prepareRenderings(m_clock));
    }
    void cleanupTestCase() { restoreLook(); }

    void pages_data()
    {
        addLookRows();
    }
    // Runs once per row from addLookRows, applying that row's dark flag and language before any
    // widget is built.
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        applyLook(dark, language);
        // The Arabic flag sets which way the later position comparisons must come out.
        const bool arabic = language == QLatin1String("ar");

        PagesWorld world;
        ImageIntake intake(world.context);
        EnlargeSettingsDialog settings(world.context);
        HomePage page(world.context, intake, settings, [](const QUrl &) {});

        // The empty page.
        {
            Pane pane;
            pane.show(page);
            const QImage image = pane.frame.grab().toImage();
            QVERIFY(saveRendering(image, QStringLiteral("home-empty")));
            auto *add = pane.document->findChild<ActionButton *>(QStringLiteral("home.import"));
            const QPoint centre = add->mapTo(&pane.frame, add->rect().center());
            // The import button's centre must sit within 4 pixels of x 450, the middle of the
            // 900-wide frame.
            QVERIFY(qAbs(centre.x() - 450) < 4);
            // The sample is taken 4 pixels inside the button's left edge at mid-height, so it
            // falls on the button fill rather than on its label.
            QVERIFY(near(image.pixelColor(add->mapTo(&pane.frame, QPoint(4, add->height() / 2))), UITheme::accent().resolve(dark)));
        }

        // A list with one task in most states, on real pictures.
        struct Entry
        {
            const char *name;
            TaskStatus status;
        };
        const Entry entries[] = {{"IMG_2041.jpg", TaskStatus::ready},     {"海边日落.png", TaskStatus::processing},
                                 {"poster-final.png", TaskStatus::complete}, {"scan_0007.png", TaskStatus::uncertain},
                                 {"<b>tag</b>.png", TaskStatus::failed},     {"cat.png", TaskStatus::cancelled}};
        // Because n is post-incremented inside arg(), the first entry is written as img/0.png
        // while n is already 1 for the rest of the body. Its picture is 96 by 64, the task is 1201
        // by 800, it gets scale 4 and photo style, and its output is png.
        int n = 0;
        for (const Entry &entry : entries) {
            const QString file = world.path(QStringLiteral("img/%1.png").arg(n++));
            images::write(file, 64 + 32 * n, 64, false);
            ImageTask task(QString::fromUtf8(entry.name), QUrl::fromLocalFile(file), 1200 + n, 800, 345678 * n);
            task.status = entry.status;
            task.parameters = Parameters(n % 2 ? 4 : 2, n % 3 ? ImageStyle::photo : ImageStyle::art, n % 4);
            // The final flag is true only when n is 3, which is the third entry, the complete
            // task.
            task.output = OutputSettings{n % 2 ? OutputFormat::png : OutputFormat::original, 0.9, n == 3};
            if (entry.status == TaskStatus::complete)
                task.savedURL = QUrl::fromLocalFile(world.path(QStringLiteral("out.png")));
            if (entry.status == TaskStatus::failed)
                task.error = QStringLiteral("无法读取图片，请重新选择文件");
            if (entry.status == TaskStatus::uncertain)
                task.error = QStringLiteral("任务状态未确认，请在放大记录中核对");
            // Tasks are appended before the page is shown, so the list renders all six.
            world.library().tasks().append(task);
        }
        Pane pane;
        pane.show(page);
        HomeTaskList *list = page.list();
        QVERIFY(list);
        const auto thumbnails = list->findChildren<Thumbnail *>();
        QCOMPARE(thumbnails.size(), 6);
        // QTRY_VERIFY keeps processing events until each thumbnail has an image or the default
        // timeout passes, so the grab does not catch empty thumbnails.
        for (Thumbnail *thumbnail : thumbnails)
            QTRY_VERIFY(!thumbnail->image().isNull());
        QCoreApplication::processEvents();
        const QImage home = pane.frame.grab().toImage();
        QVERIFY(saveRendering(home, QStringLiteral("home")));

        // Background, the primary add button, the complete row's download fill.
        QVERIFY(near(home.pixelColor(4, 4), UITheme::background().resolve(dark)));
        auto *choose = pane.document->findChild<ActionButton *>(QStringLiteral("home.choose"));
        QVERIFY(near(home.pixelColor(choose->mapTo(&pane.frame, QPoint(6, choose->height() / 2))), UITheme::accent().resolve(dark)));
        // Row 2 is the third entry, poster-final.png, the complete task.
        auto *complete = static_cast<TaskRow *>(list->row(2));
        ActionButton *download = complete->findChild<ActionButton *>(QStringLiteral("row.main"));
        QVERIFY(near(home.pixelColor(download->mapTo(&pane.frame, QPoint(4, download->height() / 2))), UITheme::successTint().resolve(dark)));
        // Separator line between the first two cards.
        QWidget *card = list->card(0);
        // y equals the card height, one pixel below the card, where the separator line is
        // expected.
        const QPoint line = card->mapTo(&pane.frame, QPoint(card->width() / 2, card->height()));
        QVERIFY(near(home.pixelColor(line), UITheme::line().resolve(dark)));
        // Arabic reverses the rows: the picture at the right end, the buttons at the left.
        auto *picture = complete->findChild<Thumbnail *>();
        // The picture lies to the right of the download button exactly when the language is
        // Arabic.
        QCOMPARE(picture->mapTo(&pane.frame, QPoint()).x() > download->mapTo(&pane.frame, QPoint()).x(), arabic);
        // Every row fits in the pane.
        for (int i = 0; i < 6; ++i)
            for (ActionButton *button : static_cast<TaskRow *>(list->row(i))->buttons()) {
                const int left = button->mapTo(&pane.frame, QPoint()).x();
                // The extra pixel on the right allows for rounding at the 874 limit.
                QVERIFY(left >= 26 && left + button->width() <= 900 - 26 + 1);
            }

        // The settings dialog for the ready task, on a card as the modal host shows it.
        world.scheduler.local = false;
        TaskSettings{Parameters(16, ImageStyle::photo, 1), OutputSettings{OutputFormat::webp, 0.9, true}}.save(world.context.root);
        // The ready task is copied under a new id, so the library holds seven tasks when the
        // dialog opens.
        ImageTask second = world.library().tasks()[0];
        second.id = QStringLiteral("second");
        world.library().tasks().append(second);
        // The dialog opens on tasks()[0], the original ready task, not on the copy.
        settings.openConfiguration(world.library().tasks()[0].id);
        QVERIFY(world.modal.isOpen());
        // The veil uses black at alpha 77 over a 680 by 640 area.
        PaintedView veil(ThemeColor::plain(QColor(0, 0, 0, 77)), std::nullopt, 0);
        veil.resize(680, 640);
        auto *cardView = new PaintedView(UITheme::background(), UITheme::line(), 16, &veil);
        // The modal content is released from world.modal and pinned inside the card with 24 and 28
        // pixel insets.
        pin(world.modal.owner.release(), cardView, EdgeInsets{24, 28, 24, 28});
        // The card runs from x 50 to x 630. Its height is capped at 600, so starting at y 20 it
        // ends by 620, inside the 640-high veil.
        cardView->setGeometry(50, 20, 580, std::min(600, cardView->sizeHint().height()));
        veil.show();
        QVERIFY(QTest::qWaitForWindowExposed(&veil));
        QCoreApplication::processEvents();
        const QImage dialog = veil.grab().toImage();
        QVERIFY(saveRendering(dialog, QStringLiteral("enlarge-settings")));
        auto *start = cardView->findChild<ActionButton *>(QStringLiteral("configuration.start"));
        QVERIFY(near(dialog.pixelColor(start->mapTo(&veil, QPoint(6, start->height() / 2))), UITheme::success().resolve(dark)));
        // The start button must end by 602, the card's right edge minus its 28-pixel inset, plus
        // one pixel of slack.
        QVERIFY(start->mapTo(&veil, QPoint(start->width(), 0)).x() <= 630 - 28 + 1);
        auto *close = cardView->findChild<ActionButton *>(QStringLiteral("configuration.close"));
        // 340 is the middle of the 680-wide veil. The close button starts left of it only in
        // Arabic.
        QCOMPARE(close->mapTo(&veil, QPoint()).x() < 340, arabic);
        auto *scale = cardView->findChild<Segments *>(QStringLiteral("configuration.scale"));
        // With the settings saved above, the scale control is expected at segment index 3.
        QCOMPARE(scale->selectedSegment(), 3);
        QVERIFY(cardView->findChild<QWidget *>(QStringLiteral("configuration.cost"))->isVisible());
    }
};

// QTEST_MAIN generates the main function that runs every private slot of HomeRenderingsTest.
QTEST_MAIN(HomeRenderingsTest)
#include "tst_homerenderings.moc"
