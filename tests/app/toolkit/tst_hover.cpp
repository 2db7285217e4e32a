/*
 * Tests when HoverFeedback, PaintedView and ActionButton turn hover on and off: pointer movement,
 * covering widgets, window activation and disabling. initTestCase gives UIMotion a ManualClock,
 * puts MotionTicker in manual mode and turns reduced motion off. Because of that, an animated
 * hover amount only moves when the test advances the clock and calls tick(), and a value reached
 * without that shows an immediate change. movePointer sets the global cursor and sends the motion
 * event together, and the tests use it to bring the pointer from a resting spot onto a control.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/HoverFeedback.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "foundation/Clock.h"

#include <QCursor>
#include <QTest>

using namespace korvel;
using namespace std::chrono_literals;

class HoverTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

    // A pointer move as the window system reports it: the cursor moves and
    // the window gets the motion event.
    static void movePointer(QWidget *window, QPoint local)
    {
        QCursor::setPos(window->mapToGlobal(local));
        QTest::mouseMove(window, local);
        // Delivers anything queued by the two steps before the caller asserts.
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
        // Motion is left on so the tests can tell an animated change, which needs a clock advance
        // and a tick, from one made at once.
        DesktopSettings::instance().overrideReduceMotion(false);
    }

    void noHoverUntilThePointerMoves()
    {
        QWidget window;
        window.resize(300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        m_clock.advance(1s);
        movePointer(&window, QPoint(50, 50));

        // A view built under the resting pointer.
        QList<QPair<bool, bool>> reports;
        auto *view = new PaintedView(UITheme::surface(), std::nullopt, 8, &window);
        view->setGeometry(20, 20, 100, 60);
        view->show();
        view->setHoverable(true);
        HoverFeedback feedback(view, [&](bool h, bool animated) { reports.append({h, animated}); });
        // The view is built under the pointer, which has not moved since.
        feedback.update(true);
        // A motion event at the same point is not movement, so hover must stay off and no animated
        // "on" may be reported.
        QTest::mouseMove(&window, QPoint(50, 50));
        QCoreApplication::processEvents();
        QVERIFY(!feedback.isHovered());
        QVERIFY(!reports.contains(QPair<bool, bool>(true, true)));

        // One point of real movement turns it on, animated.
        movePointer(&window, QPoint(51, 50));
        QVERIFY(feedback.isHovered());
        QCOMPARE(reports.last(), (QPair<bool, bool>(true, true)));

        // Covered by another widget (a modal backdrop): not hovered at the next update.
        auto *cover = new QWidget(&window);
        cover->setGeometry(window.rect());
        cover->show();
        window.repaint();
        // Lets the newly shown cover take effect before the hover state is checked.
        QCoreApplication::processEvents();
        QVERIFY(!feedback.containsPointer());
        QVERIFY(!feedback.isHovered());
        QCOMPARE(reports.last().first, false);
    }

    void losingTheActiveWindowEndsTheHoverAtOnce()
    {
        QWidget window;
        window.resize(300, 200);
        auto *view = new PaintedView(UITheme::surface(), std::nullopt, 8, &window);
        view->setGeometry(20, 20, 100, 60);
        view->setHoverable(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        m_clock.advance(1s);
        movePointer(&window, QPoint(200, 150));
        // The pointer moves from outside the view (20..120 × 20..80) to inside it, so the move
        // counts as entering.
        movePointer(&window, QPoint(60, 40));
        QVERIFY(view->hoverTracking().isHovered());
        m_clock.advance(200ms);
        MotionTicker::instance().tick();
        // 200 ms and one tick are expected to finish the hover animation.
        QCOMPARE(view->hoverAmount(), 1.0);

        QWidget other;
        other.show();
        // Activating another window must end the hover without any tick.
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!view->hoverTracking().isHovered());
        QCOMPARE(view->hoverAmount(), 0.0); // not animated
    }

    void disabledButtonsLoseTheirHover()
    {
        QWidget window;
        window.resize(300, 200);
        auto *button = new ActionButton(QStringLiteral("Go"), {}, false, std::nullopt, std::nullopt, {}, &window);
        button->move(20, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        m_clock.advance(1s);
        movePointer(&window, QPoint(200, 150));
        // (30, 30) is inside the button placed at (20, 20); the move from (200, 150) brings the
        // pointer in from outside.
        movePointer(&window, QPoint(30, 30));
        m_clock.advance(200ms);
        MotionTicker::instance().tick();
        QCOMPARE(button->hover().value(), 1.0);
        button->setEnabled(false);
        // Disabling drops the hover value to 0.0 at once, without a tick.
        QCOMPARE(button->hover().value(), 0.0);
    }
};

QTEST_MAIN(HoverTest)
#include "tst_hover.moc"
