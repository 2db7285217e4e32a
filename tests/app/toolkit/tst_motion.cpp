/*
 * Tests theme colours, light and dark appearance, and the motion helpers, all under a ManualClock.
 * The clock is installed into UIMotion once, and MotionTicker is switched to manual ticks, so time
 * moves only when the test moves it. advance moves the clock and runs one tick. Plain
 * m_clock.advance moves time without running a frame. init resets the desktop overrides and the
 * appearance mode before every test, because tests change them.
 */
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/HoverFeedback.h"
#include "toolkit/InteractionValue.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "toolkit/ViewTransition.h"
#include "foundation/Clock.h"

#include <QSignalSpy>
#include <QTest>

using namespace korvel;
using namespace std::chrono_literals;

class MotionTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

    // Clock first, then one tick, so animations sample exactly the new time. The expected values
    // below rest on this.
    void advance(std::chrono::milliseconds by)
    {
        m_clock.advance(by);
        MotionTicker::instance().tick();
    }

private Q_SLOTS:
    // Must run before anything starts animating, so that no real timer or wall clock drives a
    // frame.
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
    }
    void init()
    {
        DesktopSettings::instance().overrideReduceMotion(false);
        DesktopSettings::instance().overridePrefersDark(false);
        Appearance::instance().setMode(Appearance::Mode::system);
    }

    void paletteIsOneObjectPerColour()
    {
        // Colours are compared by address: success and accent must be the same ThemeColor object.
        QCOMPARE(&UITheme::success(), &UITheme::accent());
        QVERIFY(&UITheme::accent() != &UITheme::text());
        QCOMPARE(&UITheme::background(), &UITheme::background());
        // All three are expected to share the same light and dark values.
        for (const ThemeColor *c : {&UITheme::success(), &UITheme::accent(), &UITheme::text()}) {
            QCOMPARE(c->light(), QColor(0x24, 0x24, 0x28));
            QCOMPARE(c->dark(), QColor(0xed, 0xed, 0xf0));
        }
        QCOMPARE(UITheme::upgrade().light(), QColor(0x25, 0x63, 0xeb));
        QCOMPARE(UITheme::upgrade().dark(), QColor(0x8f, 0xb7, 0xff));
        QCOMPARE(UITheme::primaryText().dark(), QColor(0x17, 0x17, 0x17));
        // The hex text is read regardless of case: "ABcdEF" gives 0xab, 0xcd, 0xef.
        QCOMPARE(UITheme::color(QStringLiteral("ABcdEF"), QStringLiteral("000000")).light(), QColor(0xab, 0xcd, 0xef));
    }

    void systemModeFollowsThePortalsColourScheme_data()
    {
        QTest::addColumn<QVariant>("scheme");
        QTest::addColumn<bool>("dark");
        // Only the "prefer dark" row expects true. Other numbers, a string and an empty QVariant
        // all count as not dark.
        QTest::newRow("no preference") << QVariant(uint(0)) << false;
        QTest::newRow("prefer dark") << QVariant(uint(1)) << true;
        QTest::newRow("prefer light") << QVariant(uint(2)) << false;
        QTest::newRow("unknown number") << QVariant(uint(7)) << false;
        QTest::newRow("not a number") << QVariant(QStringLiteral("dark")) << false;
        QTest::newRow("absent") << QVariant() << false;
    }
    void systemModeFollowsThePortalsColourScheme()
    {
        QFETCH(QVariant, scheme);
        QFETCH(bool, dark);
        QCOMPARE(DesktopSettings::isDarkScheme(scheme), dark);
    }

    void appearanceModesAndRepaint()
    {
        PaintedView view(UITheme::background(), std::nullopt, 0);
        view.resize(40, 40);
        // grab renders the view off screen, and the centre pixel shows the background fill in
        // light mode.
        QCOMPARE(view.grab().toImage().pixelColor(20, 20), QColor(0xff, 0xff, 0xff));

        QSignalSpy changed(&Appearance::instance(), &Appearance::changed);
        DesktopSettings::instance().overridePrefersDark(true);
        // One override change must emit changed exactly once.
        QCOMPARE(changed.count(), 1);
        QVERIFY(Appearance::instance().isDark());
        // The same view, not rebuilt, now renders with the dark value.
        QCOMPARE(view.grab().toImage().pixelColor(20, 20), QColor(0x1c, 0x1c, 0x1e));

        Appearance::instance().setMode(Appearance::Mode::light);
        QVERIFY(!Appearance::instance().isDark());
        // An explicit mode wins over the desktop preference. Back in system mode, the appearance
        // follows the desktop again, which is now light.
        Appearance::instance().setMode(Appearance::Mode::dark);
        DesktopSettings::instance().overridePrefersDark(false);
        QVERIFY(Appearance::instance().isDark());
        Appearance::instance().setMode(Appearance::Mode::system);
        QVERIFY(!Appearance::instance().isDark());
    }

    void reduceMotionMovesAtOnce()
    {
        DesktopSettings::instance().overrideReduceMotion(true);
        int updates = 0;
        // The callback counts how many times the value reports a change.
        InteractionValue value(0, [&] { ++updates; });
        // With Reduce Motion on, an animated request jumps straight to its target with one update.
        // Repeating it with the same target does nothing.
        value.moveTo(1, true);
        QCOMPARE(value.value(), 1.0);
        QVERIFY(!value.isMoving());
        QCOMPARE(updates, 1);
        value.moveTo(1, true);
        QCOMPARE(updates, 1);
    }

    void easingFollowsSmoothstepAndEndsExactly()
    {
        int updates = 0;
        // Time goes in 45 ms steps through a 180 ms move. The curve is 3p² − 2p³, so p = 0.25
        // gives 0.1875 − 0.03125 = 0.15625.
        InteractionValue value(0, [&] { ++updates; });
        value.moveTo(1, true);
        QVERIFY(value.isMoving());
        QCOMPARE(updates, 0);
        advance(45ms); // p = 0.25 → 0.15625
        QVERIFY(qAbs(value.value() - 0.15625) < 1e-9);
        advance(45ms); // p = 0.5
        QVERIFY(qAbs(value.value() - 0.5) < 1e-9);
        // Asking for the same destination while moving does not restart it.
        value.moveTo(1, true);
        advance(45ms);
        // The move was not restarted, so this is p = 0.75: 1.6875 − 0.84375 = 0.84375.
        QVERIFY(qAbs(value.value() - 0.84375) < 1e-9);
        // Going well past the end clamps the value to exactly 1 and stops the move.
        advance(200ms);
        QCOMPARE(value.value(), 1.0);
        QVERIFY(!value.isMoving());
        const int settled = updates;
        // A settled value makes no more update calls on later ticks.
        advance(20ms);
        QCOMPARE(updates, settled);

        // Turning Reduce Motion on mid-move ends the move at the next step.
        value.moveTo(0, true);
        advance(20ms);
        QVERIFY(value.value() > 0 && value.value() < 1);
        DesktopSettings::instance().overrideReduceMotion(true);
        advance(1ms);
        QCOMPARE(value.value(), 0.0);
        QVERIFY(!value.isMoving());

        // An unanimated move to the current value does nothing.
        const int before = updates;
        value.moveTo(0, false);
        QCOMPARE(updates, before);
    }

    void canAnimateNeedsAVisibleWindowAndNoResize()
    {
        QWidget window;
        auto *child = new QWidget(&window);
        // A child of a window that has never been shown cannot animate.
        QVERIFY(!UIMotion::canAnimate(child));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The test lets a second pass after the window appears before it expects animation to be
        // allowed.
        m_clock.advance(1s);
        QVERIFY(UIMotion::canAnimate(child));
        // A resize that comes from the window system, as a user's drag does.
        window.resize(window.width() + 40, window.height() + 30);
        QCoreApplication::processEvents();
        // The resize puts the window in live resize, which blocks animation until another second
        // has passed.
        QVERIFY(UIMotion::inLiveResize(child));
        QVERIFY(!UIMotion::canAnimate(child));
        m_clock.advance(1s);
        QVERIFY(UIMotion::canAnimate(child));
        DesktopSettings::instance().overrideReduceMotion(true);
        QVERIFY(!UIMotion::canAnimate(child));
        DesktopSettings::instance().overrideReduceMotion(false);
        // Hiding the window blocks animation again, even with Reduce Motion off.
        window.hide();
        QVERIFY(!UIMotion::canAnimate(child));
    }

    void revealAndDismissWithoutMotionAreImmediate()
    {
        DesktopSettings::instance().overrideReduceMotion(true);
        QWidget window;
        auto *card = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // With Reduce Motion on, reveal sets full opacity at once and leaves no graphics effect on
        // the card.
        UIMotion::reveal(card, 6);
        QCOMPARE(ViewTransition::opacity(card), 1.0);
        QVERIFY(!card->graphicsEffect());
        bool done = false;
        // The completion runs synchronously, and nothing is left registered with the ticker.
        UIMotion::dismiss(card, [&] { done = true; });
        QVERIFY(done);
        QCOMPARE(MotionTicker::instance().activeCount(), 0);
    }

    void revealAndDismissFade()
    {
        QWidget window;
        auto *card = new QWidget(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        m_clock.advance(1s);
        // reveal starts from opacity 0 and an offset of 4, the given argument. Halfway through the
        // 180 ms, opacity is about 0.5. At the end, both values are final and the effect is
        // removed.
        UIMotion::reveal(card, 4);
        QCOMPARE(ViewTransition::opacity(card), 0.0);
        QCOMPARE(ViewTransition::offset(card), 4.0);
        advance(90ms);
        QVERIFY(qAbs(ViewTransition::opacity(card) - 0.5) < 0.01);
        QVERIFY(ViewTransition::offset(card) < 2.0);
        advance(90ms);
        QCOMPARE(ViewTransition::opacity(card), 1.0);
        QCOMPARE(ViewTransition::offset(card), 0.0);
        QVERIFY(!card->graphicsEffect());

        int completions = 0;
        // The dismiss completion has not run at 100 ms, has run once by 200 ms, and does not run
        // again later.
        UIMotion::dismiss(card, [&] { ++completions; });
        advance(100ms);
        QCOMPARE(completions, 0);
        advance(100ms);
        QCOMPARE(completions, 1);
        QCOMPARE(ViewTransition::opacity(card), 0.0);
        advance(100ms);
        QCOMPARE(completions, 1);
    }

    void dropHighlightRing()
    {
        DesktopSettings::instance().overrideReduceMotion(true);
        PaintedView view(UITheme::background(), std::nullopt, 0);
        view.resize(60, 40);
        QCOMPARE(view.overlayAlpha(), 0.0);
        // Reduce Motion is on here, so the highlight applies at once: emphasis 1 and an overlay
        // alpha of 0.055.
        view.setDropHighlighted(true);
        QCOMPARE(view.emphasisAmount(), 1.0);
        QVERIFY(qAbs(view.overlayAlpha() - 0.055) < 1e-9);
        const QImage image = view.grab().toImage();
        // Without a border the ring lies on the bounds' edge; the inside keeps the fill (with the overlay).
        QVERIFY(image.pixelColor(30, 0).red() < 200);
        QVERIFY(image.pixelColor(30, 20).red() > 235);
        view.setDropHighlighted(false);
        QCOMPARE(view.emphasisAmount(), 0.0);
    }

    void borderLiesInsideTheBounds()
    {
        PaintedView solid(UITheme::background(), UITheme::danger(), 0);
        solid.resize(40, 40);
        const QImage image = solid.grab().toImage();
        QVERIFY(image.pixelColor(20, 0).green() < 150); // the one-point border, inside
        // With a border colour set, the centre pixel still shows the plain fill.
        QCOMPARE(image.pixelColor(20, 20), QColor(0xff, 0xff, 0xff));
    }
};

QTEST_MAIN(MotionTest)
#include "tst_motion.moc"
