/*
 * Checks the toolkit's layout helpers by building them around fixed-size boxes and comparing the
 * geometry they produce. The helpers covered are stacks, labels, the window shell, pinning, empty
 * states, document stacks and wrapping rows. Each test sets a language when direction matters and
 * forces its layouts to run at once with activate, setGeometry or show. It then asserts on child
 * positions and sizes, which it works out from the box widths and the spacing arguments.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/SymbolImageView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"
#include "toolkit/WindowShell.h"
#include "toolkit/WrappingRow.h"
#include "i18n/Localization.h"

#include <QApplication>
#include <QTest>

#include <cmath>
#include <memory>

using namespace korvel;

namespace {
// Every box is 20 high, so vertical positions can be worked out exactly. The caller owns the box
// until it is given a parent.
QWidget *box(int width)
{
    auto *w = new QWidget;
    w->setFixedSize(width, 20);
    return w;
}
} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test function and every data row, so a row that switches to Arabic does not
    // leave later tests mirrored.
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    // Only the Arabic row expects the stack to reverse its children on screen.
    void horizontalStacksReverseOnceForArabic_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("reversed");
        QTest::newRow("zh") << QStringLiteral("zh") << false;
        QTest::newRow("en") << QStringLiteral("en") << false;
        QTest::newRow("ar") << QStringLiteral("ar") << true;
    }
    void horizontalStacksReverseOnceForArabic()
    {
        QFETCH(QString, language);
        QFETCH(bool, reversed);
        Localization::setLanguage(language);
        QWidget *a = box(30), *b = box(40), *c = box(50);
        QWidget window;
        // false builds a horizontal row; the column further down passes true and expects its
        // children to go downward.
        StackView *row = stack({a, b, c}, false, 5);
        row->setParent(&window);
        // Sizing to the hint leaves no spare room, so each child's x is set only by the widths and
        // the 5-point gaps.
        row->resize(row->sizeHint());
        // activate positions the children now rather than on a later event, so the x values below
        // are final.
        row->layout()->activate();
        // Shown reversed, kept in the given order: Tab and screen readers go
        // through the children in reading order.
        QCOMPARE(row->arrangedSubviews(), (QList<QWidget *>{a, b, c}));
        // The QObject child order must also stay a, b, c, since that order drives focus and
        // accessibility traversal.
        QCOMPARE(row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly), (QList<QWidget *>{a, b, c}));
        QCOMPARE(row->mirrored(), reversed);
        if (reversed) {
            QVERIFY(c->x() < b->x() && b->x() < a->x());
        } else {
            QVERIFY(a->x() < b->x() && b->x() < c->x());
        }
        // Left to right, a sits at 0 with width 30, so b is at 35. Reversed, c sits at 0 with
        // width 50, so b is at 55.
        QCOMPARE(b->x(), (reversed ? 50 : 30) + 5);
        // Nothing mirrors a second time.
        QCOMPARE(QApplication::layoutDirection(), Qt::LeftToRight);
        QCOMPARE(row->layoutDirection(), Qt::LeftToRight);

        // A packed row keeps to the left in both directions.
        QWidget *p = box(20), *q = box(20);
        StackView *packed = stack({p, q}, false, 0);
        packed->setPacksToStart(true);
        packed->setParent(&window);
        // The content is 20 + 20 = 40 wide in a 200-wide row, leaving 160 of spare room after the
        // pair. Reversed, q takes x 0 and p takes x 20.
        packed->resize(200, 20);
        packed->layout()->activate();
        QCOMPARE((reversed ? q : p)->x(), 0);
        QCOMPARE((reversed ? p : q)->x(), 20);
        QCOMPARE(packed->arrangedSubviews(), (QList<QWidget *>{p, q}));

        QWidget *x = box(10), *y = box(10);
        // A column with a 4-point gap, checked only for order: x must lie above y.
        StackView *column = stack({x, y}, true, 4);
        column->setParent(&window);
        column->resize(column->sizeHint());
        column->layout()->activate();
        QCOMPARE(column->arrangedSubviews(), (QList<QWidget *>{x, y}));
        QVERIFY(x->y() < y->y());
    }

    void labelsShowOutsideTextAsPlainText()
    {
        // The text mixes tags, an image reference, an entity and a link, so any markup
        // interpretation would change what is shown.
        const QString outside = QStringLiteral("<b>bold</b> <img src=\"file:///etc/passwd\"> &amp; <a href=\"x\">link</a>");
        ThemedLabel *shown = label(outside, 13, false, UITheme::text());
        QCOMPARE(shown->text(), outside);
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        // Rendered as markup the text would be far narrower than its raw characters.
        QCOMPARE(shown->sizeHint().width(), int(std::ceil(QFontMetricsF(shown->font()).horizontalAdvance(outside))));
        QVERIFY(!shown->openExternalLinks());
        // The label has no parent here, so the test deletes it itself.
        delete shown;

        ThemedLabel *small = label(QStringLiteral("小字"), 11, true, UITheme::muted());
        // The test expects size argument 11 to give a pixel size of 12, and true to give DemiBold.
        QCOMPARE(small->font().pixelSize(), 12);
        QCOMPARE(small->font().weight(), QFont::DemiBold);
        QCOMPARE(small->color(), UITheme::muted());
        delete small;
    }

    // The sidebar is 184 wide and the main pane takes the rest: 900 - 184 = 716. At width 100 the
    // main pane's width is expected to be 0 rather than negative. Mirrored, the sidebar moves to
    // 900 - 184 = 716.
    void windowShellPanes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("sidebarHidden");
        QTest::addColumn<bool>("mirrors");
        QTest::addColumn<QRect>("side");
        QTest::addColumn<QRect>("main");
        QTest::newRow("standard") << 900 << false << false << QRect(0, 0, 184, 640) << QRect(184, 0, 716, 640);
        QTest::newRow("sidebar hidden") << 900 << true << false << QRect(0, 0, 0, 640) << QRect(0, 0, 900, 640);
        QTest::newRow("narrower than sidebar") << 100 << false << false << QRect(0, 0, 184, 640) << QRect(184, 0, 0, 640);
        QTest::newRow("mirrored") << 900 << false << true << QRect(716, 0, 184, 640) << QRect(0, 0, 716, 640);
    }
    void windowShellPanes()
    {
        QFETCH(int, width);
        QFETCH(bool, sidebarHidden);
        QFETCH(bool, mirrors);
        QFETCH(QRect, side);
        QFETCH(QRect, main);
        auto *sidePane = new QWidget;
        auto *mainPane = new QWidget;
        WindowShell shell(sidePane, mainPane);
        // Checks the default sidebar width before any setting changes.
        QCOMPARE(shell.sidebarWidth(), 184.0);
        shell.setMirrors(mirrors);
        sidePane->setVisible(!sidebarHidden);
        shell.resize(width, 640);
        // layoutPanes is called directly after resize, so geometry is computed without waiting for
        // a resize event.
        shell.layoutPanes();
        // A hidden sidebar's geometry is not asserted, only the main pane's.
        if (!sidebarHidden)
            QCOMPARE(sidePane->geometry(), side);
        QCOMPARE(mainPane->geometry().x(), main.x());
        QCOMPARE(mainPane->geometry().width(), main.width());
        QCOMPARE(mainPane->height(), 640);
    }

    void pinAndEmptyState()
    {
        PaintedView container(UITheme::surface(), std::nullopt, 0);
        auto *inner = new QWidget;
        // The expected rect shows the order: x 14 and y 12, width 300 - (14 + 10), height 100 -
        // (12 + 12).
        pin(inner, &container, EdgeInsets{12, 14, 12, 10});
        container.resize(300, 100);
        container.layout()->activate();
        QCOMPARE(inner->geometry(), QRect(14, 12, 300 - 24, 100 - 24));

        PaintedView *empty = emptyState(QStringLiteral("clock.arrow.circlepath"));
        empty->resize(400, 300);
        empty->show();
        // Shown and exposed first, so the layout has placed the icon before its position is read.
        QVERIFY(QTest::qWaitForWindowExposed(empty));
        const auto icons = empty->findChildren<SymbolImageView *>();
        QCOMPARE(icons.size(), 1);
        QCOMPARE(icons.first()->size(), QSize(44, 44));
        // The 44-point icon is centred: (400 - 44) / 2 = 178, and QRect::center of a 44-wide rect
        // is 21, giving 199. The same calculation gives 149 vertically.
        QCOMPARE(icons.first()->mapTo(empty, icons.first()->rect().center()), QPoint(199, 149));
        // With no text given, the empty state creates no label.
        QVERIFY(empty->findChildren<ThemedLabel *>().isEmpty());
        delete empty;

        auto *action = new ActionButton(QStringLiteral("登录"), {}, true);
        // With a title, an action and last argument 2, the icon is expected at 88 by 88 instead of
        // 44 by 44.
        PaintedView *signedOut = emptyState(QStringLiteral("photo"), QStringLiteral("登录后查看放大记录"), action, 2);
        signedOut->resize(500, 400);
        signedOut->show();
        QVERIFY(QTest::qWaitForWindowExposed(signedOut));
        QCOMPARE(signedOut->findChild<SymbolImageView *>()->size(), QSize(88, 88));
        ThemedLabel *title = signedOut->findChild<ThemedLabel *>();
        QVERIFY(title->wraps());
        // The wrapping title spans the view's width less 48.
        QCOMPARE(title->width(), 500 - 48);
        // The action keeps its hinted width instead of stretching across the view.
        QCOMPARE(action->width(), action->sizeHint().width());
        // Top to bottom, the order is icon, then title, then action.
        QVERIFY(title->y() > signedOut->findChild<SymbolImageView *>()->y());
        QVERIFY(action->y() > title->y());
        delete signedOut;
    }

    void documentStackKeepsContentAtTheTop()
    {
        DocumentStack document;
        QWidget *a = box(100), *b = box(100);
        document.addArrangedSubview(a);
        document.addArrangedSubview(b);
        // The height of 600 is far more than the content needs. The extra space stays below: a is
        // at 0 and b sits directly under it at 20, with no gap.
        document.resize(200, 600);
        document.layout()->activate();
        QCOMPARE(a->y(), 0);
        QCOMPARE(b->y(), 20);
        QCOMPARE(document.arrangedSubviews(), (QList<QWidget *>{a, b}));
    }

    // A button row keeps one line while its widgets fit, at the edges it
    // gives them; narrower, each group (then each widget) takes a line, and
    // the row asks for the height of those lines. Mirrored for Arabic.
    void wrappingRowBreaksInsteadOfGrowing_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("zh") << QStringLiteral("zh");
        QTest::newRow("ar") << QStringLiteral("ar");
    }
    void wrappingRowBreaksInsteadOfGrowing()
    {
        QFETCH(QString, language);
        Localization::setLanguage(language);
        const bool mirrored = language == QLatin1String("ar");
        QWidget *link = box(120);
        QWidget *second = box(100);
        QWidget *primary = box(150);
        // The first list is the leading group and the second is the trailing group. 12 is the gap
        // between widgets and 8 the gap between lines, as the expected heights show.
        std::unique_ptr<QWidget> row(wrappingRow({link}, {second, primary}, 12, 8));
        // Measures from the leading edge. In Arabic, QRect::right is inclusive, so a 150-wide
        // widget at x 0 in a 500 row gives 500 - 149 - 1 = 350.
        const auto left = [&](QWidget *w, int width) { return mirrored ? width - w->geometry().right() - 1 : w->x(); };

        // Room for all: one line, the trailing group at the far edge.
        row->resize(500, row->heightForWidth(500));
        // The row has no parent, so the layout is applied directly to its own rect.
        row->layout()->setGeometry(row->rect());
        QCOMPARE(row->height(), 20);
        QCOMPARE(left(link, 500), 0);
        QCOMPARE(left(primary, 500), 500 - 150);
        // All four fit in 500 (120 + 100 + 12 + 150 = 382). primary ends at the trailing edge at
        // 350, and second sits 12 before it at 238.
        QCOMPARE(left(second, 500), 500 - 150 - 12 - 100);

        // The trailing pair still fits a line of its own.
        row->resize(300, row->heightForWidth(300));
        row->layout()->setGeometry(row->rect());
        QCOMPARE(row->height(), 20 + 8 + 20);
        QCOMPARE(left(link, 300), 0);
        QCOMPARE(second->y(), primary->y());
        QCOMPARE(left(primary, 300), 300 - 150);

        // Not even that: a line each, never wider than the row.
        row->resize(200, row->heightForWidth(200));
        row->layout()->setGeometry(row->rect());
        QCOMPARE(row->height(), 3 * 20 + 2 * 8);
        QVERIFY(link->y() < second->y() && second->y() < primary->y());
        QCOMPARE(left(primary, 200), 200 - 150);
        // The row's minimum width is no more than its widest widget, so it can shrink by wrapping.
        QVERIFY(row->minimumSizeHint().width() <= 150);
    }
};

QTEST_MAIN(LayoutTest)
#include "tst_layout.moc"
