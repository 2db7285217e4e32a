/*
 * Drives the controller's ModalHost through a started application to check card sizing, closing
 * with and without a fade, replacement, confirmation answers, keyboard and accessibility
 * confinement, a question stacked over a dialog, and the price-page entry. Each test builds a
 * Started, which installs the doubles, constructs the app, registers two TallPage instances as the
 * "history" and "account" pages, then starts it. Tests then call showModal, closeModal or confirm
 * and pump events, advance time or tick MotionTicker until closing has finished. cleanup turns
 * reduced motion back on after every test, so only a test that switches motion off sees real
 * fades.
 */
#include "AppHarness.h"
#include "Doubles.h"

#include "foundation/Async.h"
#include "i18n/Localization.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/NoticeBanner.h"
#include "toolkit/Layout.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
// A started application with a history page that counts its refreshes.
struct Started
{
    AppHarness app;
    Doubles doubles;
    TallPage history;
    TallPage account{100};

    Started()
    {
        // The doubles go in before construct so the controller is built against them, which lets
        // tests count purchase closes and price loads.
        doubles.install(app);
        app.construct();
        // Pages are registered once the window exists and before start, so the first render and
        // later page switches can reach them.
        app.window().registerPage(QStringLiteral("history"), &history);
        app.window().registerPage(QStringLiteral("account"), &account);
        app.start();
    }
    // Valid only after construction, since the host belongs to the controller.
    ModalHost &host() { return app.controller().modalHost(); }
};

QWidget *sized(int width, int height)
{
    // The widget has no parent; showModal is given it, and its fixed size decides the card's
    // content size.
    auto *view = new QWidget;
    view->setFixedSize(width, height);
    return view;
}

// Runs a confirmation and keeps its answer for the test to look at.
std::shared_ptr<std::optional<bool>> ask(ModalHost &host)
{
    // The answer is shared so it outlives this frame; it stays nullopt until the confirmation
    // finishes, which lets a test tell "not answered yet" from false.
    auto answer = std::make_shared<std::optional<bool>>();
    // The coroutine takes the task and the answer by value, so both live until it completes;
    // detach runs it without anyone awaiting it.
    detach([](QCoro::Task<bool> question, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<void> {
        *answer = co_await std::move(question);
    }(host.confirm(QStringLiteral("删除所选记录？"), QStringLiteral("删除后无法恢复。"), QStringLiteral("删除")), answer));
    return answer;
}
} // namespace

class ModalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Restores reduced motion after every test, so turning motion on in one test cannot leave
    // fades running in the next.
    void cleanup() { DesktopSettings::instance().overrideReduceMotion(true); }

    // The card takes its width and its content's height, within 20 points of
    // the window on every side; a pending notice shows above the dialog.
    void cardSizeAndNotice()
    {
        Started s;
        ModalHost &host = s.host();
        QWidget *content = s.app.window().windowContent();
        // The notice is set before the modal opens, so the host has a banner to place in its
        // notice slot.
        s.app.controller().setNotice(PageNotice{QStringLiteral("购买已完成，套餐已生效。"), PageNotice::Kind::success});

        // A 430 width fits the window, so it is kept; the 120-high content plus the card's padding
        // stays under 300.
        host.showModal(sized(300, 120), 430);
        s.app.processEvents();
        ModalBackdrop *backdrop = host.backdrop();
        QVERIFY(backdrop && backdrop->isVisible());
        QCOMPARE(backdrop->geometry(), content->rect());
        QCOMPARE(host.card()->width(), 430);
        QVERIFY(host.noticeSlot()->findChild<NoticeBanner *>());
        QVERIFY(host.card()->height() < 300);
        QVERIFY(host.card()->isAncestorOf(host.modalView()));

        // Both sizes exceed the window, so the card is clamped to 20 points inside each edge; for
        // example, content 1000 wide gives a 960-wide card.
        host.showModal(sized(300, 5000), 2000);
        s.app.processEvents();
        QCOMPARE(host.card()->width(), content->width() - 40);
        QCOMPARE(host.card()->height(), content->height() - 40);
        // A narrower window narrows the card.
        s.app.window().resize(950, 660);
        s.app.processEvents();
        QCOMPARE(host.card()->width(), s.app.window().windowContent()->width() - 40);
    }

    // Closing a dialog that holds the focus, at once or with its fade, gives
    // the focus back to the window without the keyboard's focus ring on the
    // next button (Qt passes a hidden widget's focus on as a Tab press).
    void closingKeepsFocusRingsOff_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::newRow("at once") << false;
        QTest::newRow("faded") << true;
    }
    void closingKeepsFocusRingsOff()
    {
        QFETCH(bool, animated);
        Started s;
        ModalHost &host = s.host();
        MainWindow &window = s.app.window();
        window.activateWindow();
        // Without an active window there would be no focus widget, and the later checks on focus
        // would mean nothing.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *view = sized(300, 120);
        auto *inside = new ActionButton(QStringLiteral("删除"), {}, false, std::nullopt, std::nullopt, {}, view);
        host.showModal(view, 430);
        s.app.processEvents();
        // Mouse focus reason, so no ring is on at the start; any ring found later comes from the
        // close passing focus on.
        inside->setFocus(Qt::MouseFocusReason);
        QVERIFY(host.backdrop()->isAncestorOf(QApplication::focusWidget()));

        host.closeModal(animated);
        // The time and ticks let a fade finish in the animated row; in the at-once row they change
        // nothing.
        s.app.advance(2s);
        for (int i = 0; i < 40; ++i)
            MotionTicker::instance().tick();
        s.app.processEvents();
        QVERIFY(!host.backdrop());
        QVERIFY(QApplication::focusWidget());
        // destination() is the target of each button's ring animation, so 0 means no ring is
        // showing or heading on.
        for (ActionButton *button : window.findChildren<ActionButton *>())
            QVERIFY2(button->focusValue().destination() == 0.0, qPrintable(button->objectName()));
    }

    // Showing replaces the modal at once; closing ends a purchase every time,
    // and with a modal also refreshes the rows (and rebuilds the account page).
    void replaceAndClose()
    {
        Started s;
        ModalHost &host = s.host();
        s.app.window().show(QStringLiteral("history"));
        // Baselines are taken after start, because starting may already refresh rows or close a
        // purchase.
        const int refreshes = s.history.refreshes;
        int closes = s.doubles.purchases->closes;

        // With nothing open, closing still ends the purchase but refreshes no rows.
        host.closeModal(true);
        QCOMPARE(s.doubles.purchases->closes, ++closes);
        QCOMPARE(s.history.refreshes, refreshes);

        host.showModal(sized(100, 100), 400);
        // QPointer becomes null once the first backdrop is deleted, so the test can see its
        // removal.
        QPointer<ModalBackdrop> first = host.backdrop();
        // Replacing happens without a fade, so no backdrop is left dismissing, and the replaced
        // modal counts as one closing refresh.
        host.showModal(sized(100, 100), 400);
        QVERIFY(host.backdrop() != first);
        QVERIFY(!first || !first->isVisible());
        QVERIFY(!host.dismissingBackdrop());
        QCOMPARE(s.history.refreshes, refreshes + 1);

        host.closeModal(false);
        QVERIFY(!host.isOpen());
        QVERIFY(!host.modalView());
        QCOMPARE(s.history.refreshes, refreshes + 2);
        // The old backdrop is only checked after events are processed, where its deletion is
        // complete.
        s.app.processEvents();
        QVERIFY(!first);

        s.app.window().show(QStringLiteral("account"));
        host.showModal(sized(100, 100), 400);
        // The baseline is taken after showing, so only the close's rebuild of the account page is
        // counted.
        const int renders = s.account.renders;
        host.closeModal(false);
        QCOMPARE(s.account.renders, renders + 1);
    }

    // With motion on, a closing modal fades with its controls disabled; a
    // second close removes it at once.
    void closingFadesAndCanBeCutShort()
    {
        Started s;
        ModalHost &host = s.host();
        DesktopSettings::instance().overrideReduceMotion(false);
        s.app.advance(1s);
        auto *button = new ActionButton(QStringLiteral("下载"), {}, true);
        host.showModal(button, 400);
        QPointer<ModalBackdrop> first = host.backdrop();
        // During the fade the old backdrop stays as dismissingBackdrop and its controls are
        // disabled, so a click cannot act on a closing dialog.
        host.closeModal(true);
        QCOMPARE(host.dismissingBackdrop(), first.data());
        QVERIFY(first->isDismissing());
        QVERIFY(!button->isEnabled());

        // Showing during a fade drops the fading backdrop at once instead of letting two fades
        // overlap.
        host.showModal(sized(50, 50), 400);
        host.closeModal(true);
        QVERIFY(!first || !first->isVisible());
        QVERIFY(host.dismissingBackdrop() != first.data());

        // One more second and 20 ticks let the second fade end, which clears dismissingBackdrop.
        s.app.advance(1s);
        for (int i = 0; i < 20; ++i)
            MotionTicker::instance().tick();
        s.app.processEvents();
        QVERIFY(!host.dismissingBackdrop());
    }

    void escapeAndClicksOutsideClose()
    {
        Started s;
        ModalHost &host = s.host();
        host.showModal(sized(200, 100), 400);
        s.app.processEvents();
        // A click inside the card must not close it; only the backdrop around it does.
        QTest::mouseClick(host.card(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(host.isOpen());
        QTest::keyClick(host.backdrop(), Qt::Key_Escape);
        QVERIFY(!host.isOpen());

        host.showModal(sized(200, 100), 400);
        s.app.processEvents();
        // (3,3) lies in the 20-point margin outside the card, so it lands on the backdrop.
        QTest::mouseClick(host.backdrop(), Qt::LeftButton, {}, QPoint(3, 3));
        QVERIFY(!host.isOpen());

        // The card's shadow is outside the card.
        host.showModal(sized(200, 100), 400);
        s.app.processEvents();
        // The card's parent frame is wider than the card because of its shadow; x=2 at mid height
        // lands in that shadow, which counts as outside.
        QWidget *frame = host.card()->parentWidget();
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(2, frame->height() / 2));
        QVERIFY(!host.isOpen());
    }

    void confirmAnswers_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("expected");
        QTest::newRow("button") << "accept" << true;
        QTest::newRow("cancel") << "cancel" << false;
        QTest::newRow("escape") << "escape" << false;
        // Showing another modal settles the pending question with false and leaves the new modal
        // open.
        QTest::newRow("replaced by another dialog") << "replace" << false;
    }
    void confirmAnswers()
    {
        QFETCH(QString, how);
        QFETCH(bool, expected);
        Started s;
        ModalHost &host = s.host();
        auto answer = ask(host);
        s.app.processEvents();
        QVERIFY(host.isOpen());
        QVERIFY(!answer->has_value());
        auto *accept = host.modalView()->findChild<ActionButton *>(QStringLiteral("confirm.accept"));
        // The accept button takes its title from confirm's third argument, localized.
        QCOMPARE(accept->title(), L(QStringLiteral("删除")));
        if (how == QLatin1String("accept"))
            QTest::mouseClick(accept, Qt::LeftButton);
        else if (how == QLatin1String("cancel"))
            QTest::mouseClick(host.modalView()->findChild<ActionButton *>(QStringLiteral("confirm.cancel")), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(host.backdrop(), Qt::Key_Escape);
        else
            host.showModal(sized(10, 10), 300);
        s.app.processEvents();
        QCOMPARE(*answer, std::optional<bool>(expected));
        QCOMPARE(host.isOpen(), how == QLatin1String("replace"));
    }

    // To assistive technologies the modal is a dialog named by its title. The
    // keyboard starts on its first control and goes round its controls only;
    // the page behind can be neither reached nor pressed until it closes, and
    // then is as it was (a part disabled on its own stays disabled).
    void dialogKeepsKeyboardAndTreeToItself()
    {
        Started s;
        ModalHost &host = s.host();
        MainWindow &window = s.app.window();
        ActionButton *history = window.navigationButtons().value(QStringLiteral("history"));
        ActionButton *price = window.navigationButtons().value(QStringLiteral("price"));
        // Disabled on its own beforehand, so the end of the test can show that closing restores
        // each widget's state instead of enabling all.
        price->setEnabled(false);

        auto *view = new QWidget;
        auto *save = new ActionButton(QStringLiteral("保存密码"), {}, true);
        auto *cancel = new ActionButton(QStringLiteral("取消"));
        // The dialog's accessible name comes from this first label.
        StackView *column = stack(QList<QWidget *>{label(QStringLiteral("修改密码"), 20, true, UITheme::text()), save, cancel}, true, 8);
        pin(column, view);
        host.showModal(view, 400);
        s.app.processEvents();

        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(host.backdrop());
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), L(QStringLiteral("修改密码")));
        QVERIFY(dialog->state().modal);
        // Opening puts the focus on the first control, not on the card.
        QCOMPARE(window.focusWidget(), save);

        // Tab wraps from the last control back to the first, and Backtab does the reverse, so
        // focus never leaves the dialog.
        QTest::keyClick(save, Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), cancel);
        QTest::keyClick(cancel, Qt::Key_Tab);
        QCOMPARE(window.focusWidget(), save);
        QTest::keyClick(save, Qt::Key_Backtab);
        QCOMPARE(window.focusWidget(), cancel);

        QAccessibleInterface *behind = QAccessible::queryAccessibleInterface(history);
        QVERIFY(behind->state().disabled);
        // Pressing through the accessibility interface is refused: the page stays "home".
        behind->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(s.app.controller().state().page, QStringLiteral("home"));
        QVERIFY(!window.sidebarToggle()->isEnabled());
        QVERIFY(!window.contentArea()->isEnabled());

        host.closeModal(false);
        s.app.processEvents();
        QVERIFY(history->isEnabled());
        QVERIFY(window.sidebarToggle()->isEnabled());
        QVERIFY(window.contentArea()->isEnabled());
        // The price button stays disabled because it was disabled before the dialog opened.
        QVERIFY(!price->isEnabled());
    }

    // A question asked over an open dialog (quitting does) goes above it:
    // declining leaves the dialog, what was typed in it and a purchase under
    // way untouched; accepting closes both.
    void questionAboveADialog_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("declined") << "cancel";
        QTest::newRow("escape") << "escape";
        QTest::newRow("accepted") << "accept";
    }
    void questionAboveADialog()
    {
        QFETCH(QString, how);
        Started s;
        ModalHost &host = s.host();
        MainWindow &window = s.app.window();
        auto *view = new QWidget;
        auto *field = new QLineEdit;
        StackView *column = stack(QList<QWidget *>{label(QStringLiteral("购买"), 17, false, UITheme::text()), field}, true, 8);
        pin(column, view);
        host.showModal(view, 430);
        field->setText(QStringLiteral("typed"));
        field->setFocus();
        const int closes = s.doubles.purchases->closes;

        auto answer = ask(host);
        s.app.processEvents();
        // Two layers: modalView stays the dialog, while the question lives in questionView above
        // it.
        QCOMPARE(host.layerCount(), 2);
        QCOMPARE(host.modalView(), view);
        QVERIFY(host.questionView()->isVisible());
        QVERIFY(host.backdrop()->isAncestorOf(window.focusWidget()));
        // The dialog is disabled under the question, so typing or clicks reach only the question.
        QVERIFY(!view->isEnabled()); // under the question, out of reach
        QCOMPARE(s.doubles.purchases->closes, closes);

        if (how == QLatin1String("accept"))
            s.app.click(QStringLiteral("confirm.accept"));
        else if (how == QLatin1String("cancel"))
            s.app.click(QStringLiteral("confirm.cancel"));
        else
            QTest::keyClick(host.backdrop(), Qt::Key_Escape);
        s.app.processEvents();
        const bool accepted = how == QLatin1String("accept");
        QCOMPARE(*answer, std::optional<bool>(accepted));
        QVERIFY(!host.questionView());
        // Only accepting closes the dialog, and with it the purchase; declining leaves the count
        // unchanged.
        QCOMPARE(s.doubles.purchases->closes, closes + (accepted ? 1 : 0));
        if (accepted) {
            QVERIFY(!host.isOpen());
            QVERIFY(window.contentArea()->isEnabled());
        } else {
            QCOMPARE(host.modalView(), view);
            QVERIFY(view->isEnabled());
            QCOMPARE(field->text(), QStringLiteral("typed"));
            // Declining hands the focus back to the field it was taken from.
            QCOMPARE(window.focusWidget(), field);
            QVERIFY(!window.contentArea()->isEnabled());
        }
    }

    // A dialog that closes itself under the question (its download ended)
    // leaves the question up for whoever asked it; the page stays out of
    // reach until the question is answered too.
    void dialogClosingUnderAQuestion()
    {
        Started s;
        ModalHost &host = s.host();
        MainWindow &window = s.app.window();
        QPointer<QWidget> dialog = sized(200, 100);
        host.showModal(dialog, 400);
        auto answer = ask(host);
        s.app.processEvents();
        const int closes = s.doubles.purchases->closes;

        // The dialog under the question closes; after a second it is deleted and the question
        // becomes the only layer, still waiting for its answer.
        host.closeModal(true);
        s.app.advance(1s);
        QCOMPARE(s.doubles.purchases->closes, closes + 1);
        QVERIFY(!dialog);
        QCOMPARE(host.layerCount(), 1);
        QCOMPARE(host.modalView()->objectName(), QStringLiteral("confirm"));
        QVERIFY(!answer->has_value());
        QVERIFY(!window.contentArea()->isEnabled());
        // The backdrop stays enabled so the remaining question can still be answered while the
        // page stays out of reach.
        QVERIFY(host.backdrop()->isEnabled());

        s.app.click(QStringLiteral("confirm.cancel"));
        QCOMPARE(*answer, std::optional<bool>(false));
        QVERIFY(!host.isOpen());
        QVERIFY(window.contentArea()->isEnabled());
    }

    void priceEntryAndPlanTitles()
    {
        Started s;
        s.host().showModal(sized(10, 10), 300);
        // openPricePage closes the open modal, switches to the price page and triggers exactly one
        // price load.
        s.host().openPricePage();
        QVERIFY(!s.host().isOpen());
        QCOMPARE(s.app.controller().state().page, QStringLiteral("price"));
        QCOMPARE(s.doubles.purchases->priceLoads, 1);
        QVERIFY(!s.app.controller().state().priceCatalog); // nothing stored yet

        QCOMPARE(ModalHost::planTitle(QStringLiteral("pro")), QStringLiteral("高级版"));
        QCOMPARE(ModalHost::planTitle(QStringLiteral("std")), QStringLiteral("标准版"));
        QCOMPARE(ModalHost::planTitle(QStringLiteral("basic")), QStringLiteral("基础版"));
        QCOMPARE(ModalHost::planTitle(QStringLiteral("free")), QStringLiteral("免费版"));
        // An unknown plan id comes back unchanged.
        QCOMPARE(ModalHost::planTitle(QStringLiteral("team")), QStringLiteral("team"));
    }
};

QTEST_MAIN(ModalTest)
#include "tst_modal.moc"
