/*
 * Exercises ActionButton with Qt Test: size hints for each style, the style picked from title and
 * flags, click gating while disabled, how button types drive state, accessibility roles and
 * checked state, animated selection and the busy spinner. initTestCase points UIMotion at a manual
 * clock and puts MotionTicker in manual mode, so animations move only when a test advances the
 * clock and ticks. init turns reduced motion back on before every test, so state changes show at
 * once unless a test turns it off. Each data function feeds rows to the test of the same name
 * through QFETCH.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/UIFont.h"
#include "toolkit/UIMotion.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QTest>

#include <cmath>

using namespace korvel;
using Style = ActionButton::Style;

// Registering these types lets them be QTest columns and QFETCH values.
Q_DECLARE_METATYPE(ActionButton::Style)
Q_DECLARE_METATYPE(ActionButton::ButtonType)
Q_DECLARE_METATYPE(QAccessible::Role)

namespace {
// Returns the title's advance in the system font at the given size and weight, rounded up to whole
// pixels so it can be compared with integer size hints; an advance of 61.2 gives 62, and an empty
// title gives 0.
int measured(const QString &title, double size, QFont::Weight weight)
{
    return int(std::ceil(QFontMetricsF(UIFont::system(size, weight)).horizontalAdvance(title)));
}
} // namespace

class ActionButtonTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    // Runs once before all tests, so every later animation reads m_clock and waits for an explicit
    // tick.
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
        DesktopSettings::instance().overridePrefersDark(false);
    }
    // Runs before each test; selectionAnimatesWithMotion turns reduced motion off, and this resets
    // it for the tests after it.
    void init() { DesktopSettings::instance().overrideReduceMotion(true); }

    void intrinsicSizes_data()
    {
        QTest::addColumn<Style>("style");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<double>("height"); // 0: the style's default
        QTest::addColumn<bool>("iconColumn");
        QTest::addColumn<bool>("image");
        QTest::addColumn<int>("extraWidth"); // added to the title width (-1: fixed width below)
        QTest::addColumn<QSize>("fixed");

        const QString t = QStringLiteral("Export all");
        // Expected width is the title width plus 28 here; link rows add only 16 and tab rows add
        // nothing.
        QTest::newRow("standard") << Style::standard << t << QString() << 0.0 << false << false << 28 << QSize(0, 36);
        QTest::newRow("primary") << Style::primary << t << QString() << 0.0 << false << false << 28 << QSize(0, 36);
        QTest::newRow("link") << Style::link << t << QString() << 0.0 << false << false << 16 << QSize(0, 36);
        QTest::newRow("tab") << Style::tab << t << QString() << 0.0 << false << false << 0 << QSize(0, 36);
        QTest::newRow("navigation, own height") << Style::navigation << t << QString() << 44.0 << false << false << 28 << QSize(0, 44);
        // A symbol adds 23 more pixels on top of the 28.
        QTest::newRow("choice with symbol") << Style::choice << t << QStringLiteral("photo") << 0.0 << false << false << 23 + 28 << QSize(0, 36);
        QTest::newRow("standard with symbol") << Style::standard << t << QStringLiteral("plus") << 0.0 << false << false << 23 + 28 << QSize(0, 36);
        QTest::newRow("standard with image") << Style::standard << t << QString() << 0.0 << false << true << 26 + 28 << QSize(0, 36);
        // For the choice style an image adds no width, unlike the standard image row that adds 26.
        QTest::newRow("choice ignores image") << Style::choice << t << QString() << 0.0 << false << true << 28 << QSize(0, 36);
        QTest::newRow("icon column") << Style::navigation << t << QStringLiteral("person") << 0.0 << true << false << 28 + 28 << QSize(0, 36);
        // With no title, measured() returns 0, so the hint is 19 + 28 = 47 wide by the requested
        // 32.
        QTest::newRow("symbol, no title") << Style::standard << QString() << QStringLiteral("trash") << 32.0 << false << false << 19 + 28 << QSize(0, 32);
        // An extraWidth of -1 makes the test expect the fixed size as given.
        QTest::newRow("icon") << Style::icon << QString() << QStringLiteral("folder") << 0.0 << false << false << -1 << QSize(28, 28);
        QTest::newRow("check") << Style::check << QString() << QString() << 0.0 << false << false << -1 << QSize(18, 18);
        // The hint stays 34×20 even though 30 is passed as the height.
        QTest::newRow("toggle ignores its height") << Style::toggle << QString() << QString() << 30.0 << false << false << -1 << QSize(34, 20);
    }
    void intrinsicSizes()
    {
        QFETCH(Style, style);
        QFETCH(QString, title);
        QFETCH(QString, symbol);
        QFETCH(double, height);
        QFETCH(bool, iconColumn);
        QFETCH(bool, image);
        QFETCH(int, extraWidth);
        QFETCH(QSize, fixed);
        // A height of 0 becomes nullopt, so the style's own default height applies.
        ActionButton button(title, symbol, false, style, height > 0 ? std::optional<double>(height) : std::nullopt);
        button.setAlignsIconColumn(iconColumn);
        if (image) {
            QImage picture(8, 8, QImage::Format_ARGB32);
            picture.fill(Qt::black);
            button.setImage(picture);
        }
        // For "standard" the expectation is (measured("Export all", 13, Medium) + 28, 36).
        const QSize expected = extraWidth < 0 ? fixed
                                              : QSize(measured(title, 13, QFont::Medium) + extraWidth, fixed.height());
        QCOMPARE(button.sizeHint(), expected);
        // Only the toggle row expects a hint height of 20, and for it the widget's actual height
        // must equal the passed 30 instead.
        QCOMPARE(button.height(), expected.height() == 20 ? int(height) : expected.height());
    }

    void checkLabelMeasuresInItsChoiceFont()
    {
        ActionButton button(QStringLiteral("Keep both"), {}, false, Style::checkLabel);
        button.setChoiceFont(15);
        // The checkLabel style measures its title at weight Normal in the size given to
        // setChoiceFont, plus 28, at a height of 24.
        QCOMPARE(button.sizeHint(), QSize(measured(QStringLiteral("Keep both"), 15, QFont::Normal) + 28, 24));
    }

    void styleFromTitleAndFlags()
    {
        // A "×" title alone makes an icon-style button 28 high whose accessible name and tooltip
        // both come from the localized string.
        ActionButton close(QStringLiteral("×"));
        QCOMPARE(close.style(), Style::icon);
        QCOMPARE(close.height(), 28);
        QCOMPARE(close.accessibleName(), L(QStringLiteral("关闭")));
        QCOMPARE(close.toolTip(), L(QStringLiteral("关闭")));
        // Guards against the lookup yielding an empty string, which would make the two comparisons
        // above pass trivially.
        QVERIFY(!close.toolTip().isEmpty());
        // The third constructor argument set to true selects the primary style.
        QCOMPARE(ActionButton(QStringLiteral("Go"), {}, true).style(), Style::primary);
        QCOMPARE(ActionButton(QStringLiteral("Go")).style(), Style::standard);
        ActionButton titled(QStringLiteral("Go"));
        titled.setAccessibilityLabel(QStringLiteral("Start"));
        // A titled button given an accessibility label still gets no tooltip.
        QVERIFY(titled.toolTip().isEmpty());
        // Corner radius depends on the style: 6 for choice at height 32, 8 for standard, 3 for
        // check.
        QCOMPARE(ActionButton(QStringLiteral("Go"), {}, false, Style::choice, 32.0).cornerRadius(), 6.0);
        QCOMPARE(ActionButton(QStringLiteral("Go")).cornerRadius(), 8.0);
        QCOMPARE(ActionButton(QString(), {}, false, Style::check).cornerRadius(), 3.0);
    }

    void disabledButtonsIgnoreClicks()
    {
        int runs = 0;
        QWidget window;
        // The window owns the button, and it is shown because QTest::mouseClick needs an exposed
        // widget.
        auto *button = new ActionButton(QStringLiteral("Delete"), {}, false, std::nullopt, std::nullopt, [&] { ++runs; }, &window);
        window.resize(200, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 1);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);

        button->setEnabled(false);
        // Disabling drops availability to 0.4 at once, since reduced motion is on.
        QCOMPARE(button->availability().value(), 0.4);
        QTest::mouseClick(button, Qt::LeftButton);
        // Neither invoke() nor click() may run the handler while the button is disabled.
        button->invoke();
        button->click();
        QCOMPARE(runs, 1);
        // Disabling clears the explicitly set cursor, and enabling again restores the pointing
        // hand.
        QVERIFY(!button->testAttribute(Qt::WA_SetCursor));

        button->setEnabled(true);
        QCOMPARE(button->availability().value(), 1.0);
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(runs, 2);
    }

    void buttonTypesDriveTheState()
    {
        QList<bool> seen;
        ActionButton *toggle = nullptr;
        // The handler reads the state through a pointer set after construction, because the lambda
        // is built before sw exists.
        ActionButton sw(QString(), {}, false, Style::toggle, std::nullopt, [&] { seen << toggle->state(); });
        toggle = &sw;
        sw.setButtonType(ActionButton::ButtonType::toggle);
        sw.click();
        sw.click();
        // The toggle type flips state before the handler runs, so two clicks record true and then
        // false.
        QCOMPARE(seen, (QList<bool>{true, false}));
        QCOMPARE(sw.selection().value(), 0.0);

        ActionButton radio(QStringLiteral("A"), {}, false, Style::choice);
        radio.setButtonType(ActionButton::ButtonType::radio);
        radio.click();
        // A radio-type button stays on when clicked a second time.
        radio.click();
        QVERIFY(radio.state());
        QCOMPARE(radio.selection().value(), 1.0);

        ActionButton nav(QStringLiteral("Home"), QStringLiteral("viewfinder"), false, Style::navigation);
        // Without a button type set, a click leaves the state off; only setState turns it on.
        nav.click();
        QVERIFY(!nav.state());
        nav.setState(true);
        QCOMPARE(nav.selection().value(), 1.0);
    }

    // Screen readers read on and off from Qt's checked state, before and after a click.
    void accessibleStateFollowsOnAndOff_data()
    {
        QTest::addColumn<Style>("style");
        QTest::addColumn<ActionButton::ButtonType>("type");
        QTest::addColumn<bool>("on");
        QTest::addColumn<QAccessible::Role>("role");
        QTest::addColumn<bool>("onAfterClick");
        using Type = ActionButton::ButtonType;
        QTest::newRow("switch, on") << Style::toggle << Type::toggle << true << QAccessible::CheckBox << false;
        QTest::newRow("switch, off") << Style::toggle << Type::toggle << false << QAccessible::CheckBox << true;
        // A momentary check box keeps its state through a click, so the expected state after the
        // click equals the starting one.
        QTest::newRow("check box left to its handler") << Style::check << Type::momentary << true << QAccessible::CheckBox << true;
        QTest::newRow("labelled check box") << Style::checkLabel << Type::toggle << false << QAccessible::CheckBox << true;
        QTest::newRow("radio choice") << Style::choice << Type::radio << false << QAccessible::RadioButton << true;
        QTest::newRow("radio choice stays on") << Style::choice << Type::radio << true << QAccessible::RadioButton << true;
    }
    void accessibleStateFollowsOnAndOff()
    {
        QFETCH(Style, style);
        QFETCH(ActionButton::ButtonType, type);
        QFETCH(bool, on);
        QFETCH(QAccessible::Role, role);
        QFETCH(bool, onAfterClick);
        int runs = 0;
        ActionButton button(QStringLiteral("Keep"), {}, false, style, std::nullopt, [&] { ++runs; });
        button.setButtonType(type);
        button.setState(on);
        // The interface belongs to Qt's accessibility cache and is not deleted here.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(iface);
        QCOMPARE(iface->role(), role);
        QVERIFY(iface->state().checkable);
        QCOMPARE(bool(iface->state().checked), on);

        button.click();
        QCOMPARE(runs, 1);
        QCOMPARE(button.state(), onAfterClick);
        QCOMPARE(bool(iface->state().checked), onAfterClick);
        // With reduced motion on, selection jumps straight to 1 or 0 to match the state.
        QCOMPARE(button.selection().value(), onAfterClick ? 1.0 : 0.0);

        // Switched from code, the state is read the same way.
        button.setState(!onAfterClick);
        QCOMPARE(bool(iface->state().checked), !onAfterClick);
        QCOMPARE(button.selection().value(), onAfterClick ? 0.0 : 1.0);
    }

    void plainButtonsAreNotCheckable()
    {
        // A navigation button keeps a true state without being exposed as checkable; its role
        // stays Button.
        ActionButton nav(QStringLiteral("Home"), QStringLiteral("viewfinder"), false, Style::navigation);
        nav.setState(true);
        QVERIFY(nav.state());
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&nav);
        QCOMPARE(iface->role(), QAccessible::Button);
        QVERIFY(!iface->state().checkable);
    }

    // A screen reader's toggle runs the page's handler like a click does.
    void accessibleToggleRunsTheHandler()
    {
        QList<bool> seen;
        ActionButton *self = nullptr;
        // Same late-bound pointer as in buttonTypesDriveTheState, so the handler can read the
        // state after the toggle.
        ActionButton sw(QString(), {}, false, Style::toggle, std::nullopt, [&] { seen << self->state(); });
        self = &sw;
        sw.setButtonType(ActionButton::ButtonType::toggle);
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(&sw);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        // The accessibility toggle action flips the state to true before the handler sees it.
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(seen, QList<bool>{true});
        QVERIFY(iface->state().checked);
    }

    void selectionAnimatesWithMotion()
    {
        // Animation is on only for this test; init turns reduced motion back on for the next one.
        DesktopSettings::instance().overrideReduceMotion(false);
        QWidget window;
        auto *button = new ActionButton(QStringLiteral("Tab"), {}, false, Style::tab, std::nullopt, {}, &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        m_clock.advance(std::chrono::seconds(1));
        button->setState(true);
        // The selection does not move until the ticker ticks.
        QCOMPARE(button->selection().value(), 0.0);
        m_clock.advance(std::chrono::milliseconds(90));
        MotionTicker::instance().tick();
        // After 90 ms the value is 0.5, and after 180 ms it is 1, so the transition runs 180 ms
        // and is halfway at its midpoint.
        QVERIFY(qAbs(button->selection().value() - 0.5) < 1e-9);
        m_clock.advance(std::chrono::milliseconds(90));
        MotionTicker::instance().tick();
        QCOMPARE(button->selection().value(), 1.0);
    }

    void busyShowsOnlyFillAndBorder()
    {
        ActionButton busy(QStringLiteral("Saving"), QStringLiteral("arrow.down.to.line"));
        ActionButton blank(QString(), {});
        busy.resize(120, 36);
        blank.resize(120, 36);
        busy.setBusy(true);
        // Setting busy twice starts the spinner only once.
        busy.setBusy(true);
        QCOMPARE(busy.busyIndicator()->startCount(), 1);
        QVERIFY(busy.busyIndicator()->isSpinning());
        // The 16×16 spinner is centred in 120×36: (120 − 16) / 2 = 52 and (36 − 16) / 2 = 10.
        QCOMPARE(busy.busyIndicator()->geometry(), QRect(52, 10, 16, 16));
        QImage a(busy.size(), QImage::Format_ARGB32_Premultiplied);
        QImage b(blank.size(), QImage::Format_ARGB32_Premultiplied);
        a.fill(Qt::transparent);
        b.fill(Qt::transparent);
        busy.render(&a, {}, {}, QWidget::DrawWindowBackground);
        blank.render(&b, {}, {}, QWidget::DrawWindowBackground);
        // The busy button must render exactly like a blank button, so its title and symbol are
        // hidden; the spinner is its own child widget and is not part of this comparison.
        QCOMPARE(a, b);
        busy.setBusy(false);
        QVERIFY(!busy.busyIndicator()->isSpinning());
    }
};

// Creates the application object and runs every private slot, each data-driven test once per row.
QTEST_MAIN(ActionButtonTest)
#include "tst_action_button.moc"
