/*
 * Tests NoticeCenter, which shows short-lived toast cards and page notice banners for a
 * NoticeHost. Here the host is a fake Window with fixed geometry and switches for whether it has a
 * window and a modal slot. Toasts are placed over the host's content widget, and notices go into
 * the page slot and the modal slot. The tests use a ManualClock and manual ticks, and turn Reduce
 * Motion on for each test, so toasts appear and expire at exact clock times. Deferred deletes are
 * flushed by hand before checking that replaced or closed widgets are gone.
 */
#include "toolkit/ActionButton.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/NoticeBanner.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/NoticeHost.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/ToastCard.h"
#include "toolkit/UIMotion.h"
#include "toolkit/ViewTransition.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include <QAccessible>
#include <QPointer>
#include <QTest>

using namespace korvel;
using namespace std::chrono_literals;

namespace {
// A window with a 200-point sidebar and a content area beside it, and the two notice slots.
class Window : public NoticeHost
{
public:
    // The content is 1000 × 700, and the area starts at x 200 with width 800. The page slot lives
    // inside the area, and the modal slot sits directly on the content.
    Window()
    {
        content.resize(1000, 700);
        area = new QWidget(&content);
        area->setGeometry(200, 0, 800, 700);
        pageSlot = NoticeCenter::makeNoticeSlot();
        pageSlot->setParent(area);
        pageSlot->setGeometry(20, 20, 760, 100);
        modalSlot = NoticeCenter::makeNoticeSlot();
        modalSlot->setParent(&content);
        modalSlot->setGeometry(300, 200, 400, 100);
    }
    // Returns null when hasWindow is false, so the test can act as a host without a window.
    // const_cast lets a const override hand out the member.
    QWidget *windowContent() const override { return hasWindow ? const_cast<QWidget *>(&content) : nullptr; }
    QWidget *contentArea() const override { return area; }
    QString currentPage() const override { return page; }
    StackView *pageNoticeSlot() const override { return pageSlot; }
    // Returns null when modalOpen is false, so the center must cope with having no modal slot.
    StackView *modalNoticeSlot() const override { return modalOpen ? modalSlot : nullptr; }

    QWidget content;
    QWidget *area;
    StackView *pageSlot;
    StackView *modalSlot;
    QString page = QStringLiteral("history");
    bool hasWindow = true;
    bool modalOpen = true;
};

// The shows of toasts with what assistive technologies read of each at that
// moment. Qt reports a widget's show to the platform's accessibility bridge,
// which passes it on as "showing"; the offscreen platform of the tests has no
// bridge, so the show is watched here.
class ShowWatcher : public QObject
{
public:
    struct Show
    {
        QObject *object;
        QAccessible::Role role;
        QString name;
    };
    QList<Show> shows;

    // Records only ToastCard shows, reading role and name at that moment. It returns false so the
    // event still reaches the widget.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ToastCard *>(watched)) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(watched);
            shows.append({watched, iface->role(), iface->text(QAccessible::Name)});
        }
        return false;
    }
};

// Collects cards that are not hidden, including ones only waiting for deferred deletion.
QList<ToastCard *> visibleToasts(QWidget &content)
{
    QList<ToastCard *> shown;
    for (ToastCard *card : content.findChildren<ToastCard *>())
        if (!card->isHidden())
            shown << card;
    return shown;
}
} // namespace

class NoticesTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock;

private Q_SLOTS:
    void initTestCase()
    {
        UIMotion::setClock(&m_clock);
        MotionTicker::instance().setManual(true);
        Localization::setLanguage(QStringLiteral("zh"));
    }
    // Reduce Motion is on for each test, so toasts appear and disappear without fading unless a
    // test turns it back off.
    void init() { DesktopSettings::instance().overrideReduceMotion(true); }

    void toastsReplaceEachOtherAndTimeOut()
    {
        Window window;
        NoticeCenter center(window);
        center.showToast(QStringLiteral("第一条"), PageNotice::Kind::info);
        QPointer<ToastCard> first = center.toast();
        QVERIFY(first);
        m_clock.advance(500ms);
        center.showToast(QStringLiteral("第二条"), PageNotice::Kind::error);
        QPointer<ToastCard> second = center.toast();
        QCOMPARE(visibleToasts(window.content), QList<ToastCard *>{second.data()});
        QCOMPARE(second->text(), QStringLiteral("第二条"));
        QCOMPARE(second->kind(), PageNotice::Kind::error);
        // Running the pending deferred deletes destroys the replaced toast, and the QPointer shows
        // that it is gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);

        // The first toast's expiry comes due and must leave the second alone.
        m_clock.advance(400ms);
        QVERIFY(second && !second->isHidden());
        QCOMPARE(center.toast(), second.data());
        m_clock.advance(399ms);
        QVERIFY(second && !second->isHidden());
        m_clock.advance(1ms);
        QVERIFY(!center.toast());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second);
    }

    void toastSitsOnTheContentAreaAboveEverything()
    {
        Window window;
        window.content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.content));
        // A full-size overlay is added before the toast, yet the toast must still end up as the
        // last child, on top.
        auto *modal = new QWidget(&window.content);
        modal->setGeometry(window.content.rect());
        NoticeCenter center(window);
        const QString longText(400, QChar(u'长'));
        center.showToast(longText, PageNotice::Kind::success);
        ToastCard *card = center.toast();
        QCOMPARE(window.content.children().last(), card);
        // The card is inset by shadowMargin on every side, so the visible box is the geometry
        // without it.
        const QRect box = card->geometry().marginsRemoved(
            QMargins(ToastCard::shadowMargin, ToastCard::shadowMargin, ToastCard::shadowMargin, ToastCard::shadowMargin));
        QCOMPARE(box.top(), 26);
        QCOMPARE(box.width(), 800 - 80);
        // 40 points of margin on each side of the 800-wide area. The box runs from 240 to 959, and
        // QRect::center gives (240 + 959) / 2 = 599.
        QCOMPARE(box.center().x(), 200 + 400 - 1);
        // Too long for one line: it breaks into lines (a toast is read once
        // and vanishes, a cut one would be lost) and the card is as tall as they are.
        QVERIFY(card->label()->wraps());
        // The card fits the wrapped label at the box width less 32, plus 18.
        QVERIFY(box.height() >= card->label()->heightForWidth(box.width() - 32) + 18);
        QVERIFY(box.height() > 3 * QFontMetrics(card->label()->font()).height());

        // Short texts are as wide as they need; the area moving keeps the toast centred.
        center.showToast(QStringLiteral("好"), PageNotice::Kind::info);
        QVERIFY(center.toast()->width() < 200);
        window.area->setGeometry(100, 50, 900, 650);
        // After moving the area, the toast is centred on it again: 100 + 450 − 1, and its top is
        // 26 below the area's new top.
        QCOMPARE(center.toast()->geometry().center().x(), 100 + 450 - 1);
        QCOMPARE(center.toast()->geometry().top() + ToastCard::shadowMargin, 50 + 26);
    }

    // Linux's bridge drops Qt's Alert event but passes on the show of a
    // widget; a screen reader speaks a shown alert, once.
    void toastIsShownAsAnAlert()
    {
        Window window;
        window.content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.content));
        NoticeCenter center(window);
        ShowWatcher watcher;
        // The filter is on the application only around showToast, so only this toast's show is
        // recorded.
        qApp->installEventFilter(&watcher);
        center.showToast(QStringLiteral("已保存"), PageNotice::Kind::success);
        qApp->removeEventFilter(&watcher);

        QCOMPARE(watcher.shows.size(), 1);
        QCOMPARE(watcher.shows[0].object, center.toast());
        QCOMPARE(watcher.shows[0].role, QAccessible::AlertMessage);
        QCOMPARE(watcher.shows[0].name, QStringLiteral("已保存"));
    }

    void toastWithoutAWindowIsDropped()
    {
        // With no window content, the toast is dropped and no card is created.
        Window window;
        window.hasWindow = false;
        NoticeCenter center(window);
        center.showToast(QStringLiteral("无窗口"), PageNotice::Kind::error);
        QVERIFY(!center.toast());
        QVERIFY(window.content.findChildren<ToastCard *>().isEmpty());
    }

    void toastFadesWithMotion()
    {
        DesktopSettings::instance().overrideReduceMotion(false);
        Window window;
        window.content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.content));
        // A second is allowed to pass after exposure, so the toast fades instead of appearing at
        // once.
        m_clock.advance(1s);
        NoticeCenter center(window);
        center.showToast(QStringLiteral("已保存"), PageNotice::Kind::success);
        ToastCard *card = center.toast();
        QCOMPARE(ViewTransition::opacity(card), 0.0);
        QCOMPARE(ViewTransition::offset(card), 4.0);
        m_clock.advance(180ms);
        MotionTicker::instance().tick();
        QCOMPARE(ViewTransition::opacity(card), 1.0);
        // Still current when the fade-out starts. Halfway through the next 180 ms it is partly
        // transparent, and at the end it is gone.
        m_clock.advance(620ms); // 0.8 s after it appeared: the fade-out starts
        QCOMPARE(center.toast(), card);
        m_clock.advance(90ms);
        MotionTicker::instance().tick();
        QVERIFY(ViewTransition::opacity(card) < 1.0 && ViewTransition::opacity(card) > 0.0);
        m_clock.advance(90ms);
        MotionTicker::instance().tick();
        QVERIFY(!center.toast());
    }

    void noticesShowInSlotsExceptOnHome()
    {
        Window window;
        NoticeCenter center(window);
        // With no notice set, the page slot stays empty.
        center.updateNotices();
        QVERIFY(window.pageSlot->arrangedSubviews().isEmpty());

        center.setNotice(PageNotice{QStringLiteral("购买已完成"), PageNotice::Kind::success});
        // On home the page slot stays empty, but the modal slot still shows the notice.
        window.page = QStringLiteral("home");
        center.updateNotices();
        QVERIFY(window.pageSlot->arrangedSubviews().isEmpty());
        QCOMPARE(window.modalSlot->arrangedSubviews().size(), 1);

        window.page = QStringLiteral("account");
        center.updateNotices();
        // Pending deferred deletes run before the slot contents are counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(window.pageSlot->arrangedSubviews().size(), 1);
        QCOMPARE(window.modalSlot->arrangedSubviews().size(), 1);
        auto *banner = qobject_cast<NoticeBanner *>(window.pageSlot->arrangedSubviews().constFirst());
        QVERIFY(banner);
        QCOMPARE(banner->accessibleName(), QStringLiteral("购买已完成"));
        QVERIFY(banner->messageLabel()->wraps());
        QCOMPARE(banner->closeButton()->accessibleName(), L(QStringLiteral("关闭")));
        QCOMPARE(banner->closeButton()->size(), QSize(28, 24));
        // The banner is as wide as its slot.
        window.pageSlot->layout()->activate();
        QCOMPARE(banner->width(), window.pageSlot->width());

        // Closing it in either place clears the notice and both slots.
        banner->closeButton()->click();
        QVERIFY(!center.notice());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(window.pageSlot->arrangedSubviews().isEmpty());
        QVERIFY(window.modalSlot->arrangedSubviews().isEmpty());

        // A missing modal slot is skipped.
        window.modalOpen = false;
        // With modalOpen false the modal slot is null, and updating still fills the page slot.
        center.setNotice(PageNotice{QStringLiteral("提示"), PageNotice::Kind::info});
        center.updateNotices();
        QCOMPARE(window.pageSlot->arrangedSubviews().size(), 1);
    }
};

QTEST_MAIN(NoticesTest)
#include "tst_notices.moc"
