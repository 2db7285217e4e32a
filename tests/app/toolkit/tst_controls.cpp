/*
 * Qt Test cases for the toolkit's segment rows, pickers, drop areas, modal backdrop and login
 * input. Each case drives a control with clicks, keys, wheel, drag and drop events or direct
 * calls, then checks selections, callbacks, focus order and accessibility state. initTestCase
 * gives UIMotion a ManualClock, switches MotionTicker to manual ticks and forces reduced motion.
 * That lets selection, emphasis and focus amounts be compared against their end values right after
 * the event that starts them. cleanup restores the Chinese interface language after every test,
 * because Localization::setLanguage is a static setting that several tests change to Arabic or
 * English.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/DropArea.h"
#include "toolkit/LoginInput.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/Picker.h"
#include "toolkit/Segments.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include "ReadingOrder.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QWheelEvent>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

class ControlsTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
        // With reduced motion forced on, the tests below expect animated amounts at exactly 0.0 or
        // 1.0 without advancing m_clock or ticking.
        DesktopSettings::instance().overrideReduceMotion(true);
    }
    // Runs after each test function, so a test that switches to Arabic or English never leaks that
    // language into the next one.
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    // A row gives the segment selected at construction, the one clicked, what the confirmation
    // callback answers and the selection expected afterwards. For example, "refused" starts on 1,
    // clicks 2, gets false and stays on 1.
    void segmentAnswerDecidesTheSelection_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("clicked");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("after");
        QTest::newRow("refused") << 1 << 2 << false << 1;
        QTest::newRow("accepted") << 1 << 2 << true << 2;
        QTest::newRow("same segment again") << 1 << 1 << true << 1;
        QTest::newRow("same segment refused") << 1 << 1 << false << 1;
        QTest::newRow("first accepted") << 2 << 0 << true << 0;
    }
    void segmentAnswerDecidesTheSelection()
    {
        QFETCH(int, selected);
        QFETCH(int, clicked);
        QFETCH(bool, answer);
        QFETCH(int, after);
        QList<int> asked;
        // The last argument is the confirmation callback: it records each index it is asked about
        // and returns the row's answer.
        Segments segments({QStringLiteral("2×"), QStringLiteral("4×"), QStringLiteral("8×")}, selected,
                          Segments::Style::track, {}, QStringLiteral("放大倍数"), [&](int i) {
                              asked << i;
                              return answer;
                          });
        segments.buttons()[clicked]->click();
        // The callback is asked exactly once with the clicked index, even when that segment is
        // already the selected one.
        QCOMPARE(asked, QList<int>{clicked});
        QCOMPARE(segments.selectedSegment(), after);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(segments.buttons()[i]->state(), i == after);
            // The button state and its selection value must agree; the value is already at 1.0 or
            // 0.0 because reduced motion is on.
            QCOMPARE(segments.buttons()[i]->selection().value(), i == after ? 1.0 : 0.0);
            // What a screen reader hears: one radio button of the group is on.
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(segments.buttons()[i]);
            QCOMPARE(iface->role(), QAccessible::RadioButton);
            QCOMPARE(bool(iface->state().checked), i == after);
        }
        // A selection made from code must also move the accessible checked flag to the new
        // segment.
        segments.setSelectedSegment(0);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(bool(QAccessible::queryAccessibleInterface(segments.buttons()[i])->state().checked), i == 0);
    }

    void segmentsLookAndOrder()
    {
        Localization::setLanguage(QStringLiteral("ar"));
        int asked = 0;
        Segments segments({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, 1, Segments::Style::track,
                          {QStringLiteral("photo")}, {}, [&](int) {
                              ++asked;
                              return true;
                          });
        // The checks below expect a 2-pixel inset on every side: 40 − 2 − 2 = 36 high, and the
        // leftmost button at (2, 2).
        segments.resize(302, 40);
        segments.show();
        QVERIFY(QTest::qWaitForWindowExposed(&segments));
        const auto &b = segments.buttons();
        // Arabic: the first item sits at the right end, counted in item order all the same.
        QVERIFY(b[0]->x() > b[1]->x() && b[1]->x() > b[2]->x());
        // In Arabic the last item, index 2, is the leftmost, so it sits at the inset corner.
        QCOMPARE(b[2]->mapTo(&segments, QPoint(0, 0)), QPoint(2, 2));
        QCOMPARE(b[0]->width(), b[1]->width());
        QCOMPARE(b[1]->width(), b[2]->width());
        QVERIFY(b[0]->choiceFilled());
        // Only one symbol is passed, so only the first segment has one and the others stay empty.
        QCOMPARE(b[0]->symbol(), QStringLiteral("photo"));
        QVERIFY(b[1]->symbol().isEmpty());
        QCOMPARE(b[0]->height(), 36);
        segments.setSelectedSegment(2);
        // setSelectedSegment does not consult the confirmation callback; only user actions do.
        QCOMPARE(asked, 0);
        QVERIFY(b[2]->state() && !b[1]->state());

        // Style::large is built with no icons, label or callback, and the test expects a taller
        // button, a bigger unfilled font and a localized accessible name instead of the glyph.
        Segments large({QStringLiteral("×")}, 0, Segments::Style::large);
        QCOMPARE(large.buttons()[0]->height(), 44);
        QCOMPARE(large.buttons()[0]->choiceFont(), 18.0);
        QVERIFY(!large.buttons()[0]->choiceFilled());
        QCOMPARE(large.buttons()[0]->accessibleName(), L(QStringLiteral("关闭")));
    }

    // A segment row is one stop for Tab, entered at its selected segment as a
    // radio group is, in both directions; the arrow keys move and select
    // within it by where the segments stand; a screen reader lists the
    // segments in item order, which in Arabic runs from the right.
    void segmentsKeyboardAndReadingOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("selected");
        QTest::newRow("English, second selected") << "en" << 1;
        QTest::newRow("English, last selected") << "en" << 3;
        QTest::newRow("Arabic, second selected") << "ar" << 1;
        QTest::newRow("Arabic, first selected") << "ar" << 0;
    }
    void segmentsKeyboardAndReadingOrder()
    {
        QFETCH(QString, language);
        QFETCH(int, selected);
        Localization::setLanguage(language);
        const bool rtl = language == QLatin1String("ar");
        QWidget window;
        auto *before = new QLineEdit(&window);
        before->setObjectName(QStringLiteral("before"));
        QList<int> asked;
        auto *segments = new Segments({QStringLiteral("2×"), QStringLiteral("4×"), QStringLiteral("8×"), QStringLiteral("16×")},
                                      selected, Segments::Style::track, {}, QStringLiteral("放大倍数"),
                                      [&](int i) {
                                          asked << i;
                                          return true;
                                      },
                                      &window);
        auto *after = new QLineEdit(&window);
        after->setObjectName(QStringLiteral("after"));
        before->setGeometry(0, 0, 100, 30);
        segments->setGeometry(0, 40, 400, 40);
        after->setGeometry(0, 90, 100, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<ActionButton *> &b = segments->buttons();

        // The ReadingOrder helpers check that the buttons' positions run in the language's
        // direction and that the accessible children come in item order.
        QList<QWidget *> buttons(b.begin(), b.end());
        QVERIFY(ReadingOrder::runsInReadingDirection(buttons, rtl));
        QCOMPARE(ReadingOrder::accessibleOrder(segments, buttons), buttons);

        before->setFocus(Qt::TabFocusReason);
        // Tab from the field before the row must land on the selected segment, not on the first
        // one.
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), b[selected]);
        // A second Tab leaves the row at once: the whole row is a single tab stop.
        QTest::keyClick(b[selected], Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), after);
        QTest::keyClick(after, Qt::Key_Backtab);
        QCOMPARE(window.focusWidget(), b[selected]);
        // Moving focus into and out of the row selects nothing, so the callback has not been
        // asked.
        QVERIFY(asked.isEmpty());

        // The arrow towards the next item: right in English, left in Arabic.
        const int next = std::min(selected + 1, 3);
        // With the last segment selected, next stays 3: the test expects the arrow not to wrap and
        // focus and selection to stay put.
        QTest::keyClick(b[selected], rtl ? Qt::Key_Left : Qt::Key_Right);
        QCOMPARE(window.focusWidget(), b[next]);
        QCOMPARE(segments->selectedSegment(), next);
        // Only a real move asks the callback, once, with the new index.
        if (next != selected)
            QCOMPARE(asked, QList<int>{next});
        // Tab now enters at the new selection.
        QTest::keyClick(b[next], Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), after);
        QTest::keyClick(after, Qt::Key_Backtab);
        QCOMPARE(window.focusWidget(), b[next]);
        // A selection made from code moves the entry too.
        segments->setSelectedSegment(0);
        // Focus starts before the row again so the next Tab shows where the row is now entered.
        before->setFocus(Qt::TabFocusReason);
        QTest::keyClick(before, Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), b[0]);
    }

    void pickerReportsTheChosenIndex()
    {
        QList<int> chosen;
        Picker picker({QStringLiteral("简体中文"), QStringLiteral("English"), QStringLiteral("العربية")}, 1, false,
                      [&](int i) { chosen << i; });
        QCOMPARE(picker.itemText(2), QStringLiteral("العربية"));
        QCOMPARE(picker.currentIndex(), 1);
        QCOMPARE(picker.width(), 190);
        // Setting the index from code does not reach the callback; emitting activated does.
        picker.setCurrentIndex(0);
        QVERIFY(chosen.isEmpty());
        Q_EMIT picker.activated(2);
        QCOMPARE(chosen, QList<int>{2});
    }

    // Scrolling a page over a picker must not change the setting under the pointer.
    void pickerTakesTheWheelOnlyWithFocus()
    {
        QWidget window;
        window.resize(300, 120);
        QList<int> chosen;
        auto *picker = new Picker({QStringLiteral("浅色"), QStringLiteral("深色"), QStringLiteral("跟随系统")}, 1, true,
                                  [&](int i) { chosen << i; }, &window);
        picker->move(10, 10);
        auto *other = new QLineEdit(&window);
        other->move(10, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Qt::StrongFocus takes focus by Tab and click but not by wheel, so turning the wheel
        // cannot give the picker focus by itself.
        QCOMPARE(picker->focusPolicy(), Qt::StrongFocus);
        other->setFocus();

        // Sends one downward notch (angle delta −120, one standard wheel step) at a point inside
        // the picker. It returns whether the picker accepted the event.
        const auto turn = [picker] {
            const QPointF at(20, 14);
            QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(picker, &wheel);
            return wheel.isAccepted();
        };
        // While another widget has focus, the picker must neither change its index nor accept the
        // event, so the event can go to the page behind it.
        QVERIFY(!turn()); // left to the page around it
        QCOMPARE(picker->currentIndex(), 1);
        QVERIFY(chosen.isEmpty());
        QVERIFY(other->hasFocus());

        picker->setFocus(Qt::TabFocusReason);
        // With focus, one notch down moves the index from 1 to 2 and reports 2 through the
        // callback.
        QVERIFY(turn());
        QCOMPARE(picker->currentIndex(), 2);
        QCOMPARE(chosen, QList<int>{2});
    }

    void dropsOfLocalFilesAndOfText_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QUrl>>("delivered");
        QTest::addColumn<bool>("accepted");
        // The files are listed out of name order and one name holds a space: the row expects them
        // delivered unchanged and in the same order.
        const QList<QUrl> two{QUrl::fromLocalFile(QStringLiteral("/tmp/b.png")),
                              QUrl::fromLocalFile(QStringLiteral("/tmp/a 1.jpg"))};
        QTest::newRow("two files") << two << QString() << two << true;
        QTest::newRow("text only") << QList<QUrl>{} << QStringLiteral("/tmp/a.png") << QList<QUrl>{} << false;
        QTest::newRow("web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.png"))} << QString()
                                     << QList<QUrl>{} << false;
        // A drop that mixes a local file with a web address is refused as a whole, not filtered
        // down to the file.
        QTest::newRow("file and web address")
            << QList<QUrl>{two[0], QUrl(QStringLiteral("https://example.com/a.png"))} << QString() << QList<QUrl>{} << false;
    }
    void dropsOfLocalFilesAndOfText()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, text);
        QFETCH(QList<QUrl>, delivered);
        QFETCH(bool, accepted);
        DropArea area(UITheme::background(), UITheme::line(), 12);
        area.resize(300, 200);
        QList<QList<QUrl>> calls;
        area.onDrop = [&](const QList<QUrl> &files) { calls << files; };
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (!text.isEmpty())
            data.setText(text);

        // Every row expects the enter event to be accepted, even text or web addresses; only the
        // drop decides what is taken.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&area, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(area.dropHighlighted());
        // Emphasis is already at 1.0 because reduced motion is on.
        QCOMPARE(area.emphasisAmount(), 1.0);

        QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&area, &drop);
        // The expected list holds exactly one entry, so onDrop is called once even for a refused
        // drop, with an empty list.
        QCOMPARE(calls, QList<QList<QUrl>>{delivered});
        QCOMPARE(drop.isAccepted(), accepted);
        QVERIFY(!area.dropHighlighted());

        // A second enter followed by a leave must clear the highlight and bring emphasis straight
        // back to 0.0.
        QCoreApplication::sendEvent(&area, &enter);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(&area, &leave);
        QVERIFY(!area.dropHighlighted());
        QCOMPARE(area.emphasisAmount(), 0.0);
    }

    void backdropClicksAndEscape()
    {
        QWidget window;
        window.resize(600, 400);
        auto *page = new QWidget(&window);
        page->setGeometry(window.rect());
        // The backdrop is built over page, and the checks expect a blur radius of 6 and a captured
        // backdrop image right after construction.
        auto *backdrop = new ModalBackdrop(page, &window);
        backdrop->setGeometry(window.rect());
        QCOMPARE(backdrop->appliedBlurRadius(), 6.0);
        QVERIFY(!backdrop->backdrop().isNull());
        auto *card = new QWidget(backdrop);
        card->setGeometry(150, 100, 300, 200);
        int cardClicks = 0;
        auto *enabled = new ActionButton(QStringLiteral("确定"), {}, true, std::nullopt, std::nullopt, [&] { ++cardClicks; }, card);
        enabled->move(20, 20);
        auto *disabled = new ActionButton(QStringLiteral("删除"), {}, false, std::nullopt, std::nullopt, [&] { ++cardClicks; }, card);
        disabled->move(20, 80);
        disabled->setEnabled(false);
        auto *input = new LoginInput(QStringLiteral("邮箱"), QStringLiteral("邮箱"), false, card);
        input->setGeometry(20, 140, 260, 40);
        int dismissals = 0;
        backdrop->dismiss = [&] { ++dismissals; };
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // A click on the card's bare area at (250, 10), away from its children, must not dismiss.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(250, 10));
        // A click on a disabled button neither fires its action nor falls through to the backdrop.
        QTest::mouseClick(disabled, Qt::LeftButton);
        QCOMPARE(dismissals, 0);
        QCOMPARE(cardClicks, 0);
        QTest::mouseClick(enabled, Qt::LeftButton);
        QCOMPARE(cardClicks, 1);
        QCOMPARE(dismissals, 0);
        // The point (20, 20) lies outside the card, which starts at (150, 100), so the click lands
        // on the backdrop itself.
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(dismissals, 1);

        // Escape typed into a field of the card reaches the backdrop.
        input->field()->setFocus();
        // The key goes to the line edit inside the card; the test expects it to still reach
        // dismiss.
        QTest::keyClick(input->field(), Qt::Key_Escape);
        QCOMPARE(dismissals, 2);
        backdrop->setFocus();
        QTest::keyClick(backdrop, Qt::Key_Escape);
        QCOMPARE(dismissals, 3);

        // Once dismissal has begun, the card's controls are disabled and the backdrop ignores
        // clicks and Escape.
        backdrop->beginDismissal();
        QVERIFY(!enabled->isEnabled());
        QVERIFY(!input->field()->isEnabled());
        QTest::mouseClick(backdrop, Qt::LeftButton, {}, QPoint(20, 20));
        // (190, 140) is 20 pixels into the enabled button: card (150, 100) plus button (20, 20)
        // plus (20, 20).
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(190, 140)); // where the enabled button was
        QTest::keyClick(backdrop, Qt::Key_Escape);
        // Even a direct click() does nothing, because the button is now disabled.
        enabled->click();
        QCOMPARE(dismissals, 3);
        QCOMPARE(cardClicks, 1);
    }

    void loginInputReportsEditsAndSubmits()
    {
        QWidget window;
        auto *input = new LoginInput(QStringLiteral("密码"), QStringLiteral("输入密码"), true, &window);
        input->setGeometry(10, 10, 300, 40);
        auto *other = new QLineEdit(&window);
        other->setGeometry(10, 60, 100, 24);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(input->height(), 40);
        // The test expects the field inset by 16 on each side (300 − 32 = 268) and centred in
        // height: (40 − 22) / 2 = 9.
        QCOMPARE(input->field()->geometry(), QRect(16, 9, 268, 22));
        QCOMPARE(input->field()->echoMode(), QLineEdit::Password);
        QCOMPARE(input->field()->accessibleName(), QStringLiteral("密码"));
        // The placeholder is passed through L(), while the accessible name stays as given.
        QCOMPARE(input->field()->placeholderText(), L(QStringLiteral("输入密码")));

        QStringList changes;
        int submits = 0;
        input->onChange = [&](const QString &text) { changes << text; };
        // A click on the card's margin starts editing and shows the ring.
        QTest::mouseClick(input, Qt::LeftButton, {}, QPoint(4, 20));
        QVERIFY(input->field()->hasFocus());
        QCOMPARE(input->focusAmount(), 1.0);
        QTest::keyClicks(input->field(), QStringLiteral("a b"));
        // onChange fires once per keystroke and carries the whole text so far, spaces included.
        QCOMPARE(changes, (QStringList{QStringLiteral("a"), QStringLiteral("a "), QStringLiteral("a b")}));
        QTest::keyClick(input->field(), Qt::Key_Return); // no submit handler: the field's own behaviour
        input->onSubmit = [&] { ++submits; };
        QTest::keyClick(input->field(), Qt::Key_Return);
        QCOMPARE(submits, 1);
        // Submitting leaves the text in the field.
        QCOMPARE(input->field()->text(), QStringLiteral("a b"));

        other->setFocus();
        // Losing focus drops the ring to 0.0 at once, with no tick needed under reduced motion.
        QCOMPARE(input->focusAmount(), 0.0);
    }
};

QTEST_MAIN(ControlsTest)
#include "tst_controls.moc"
