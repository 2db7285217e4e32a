/*
 * Shows the current notice as banners, and short-lived toasts, over widgets the host supplies.
 * updateNotices rebuilds both slots from m_notice; a banner's close button clears the notice and
 * rebuilds them. showToast replaces any visible toast, bumps a generation counter and detaches a
 * coroutine. After toastDuration on the clock, that coroutine fades the card out only if it is
 * still current. placeToast positions the card and watches the content area, so later resizes or
 * moves reposition it.
 */
#include "NoticeCenter.h"

#include "NoticeBanner.h"
#include "NoticeHost.h"
#include "StackView.h"
#include "ToastCard.h"
#include "UIMotion.h"
#include "foundation/Async.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"

#include <QEvent>

namespace korvel {

NoticeCenter::NoticeCenter(NoticeHost &host, QObject *parent) : QObject(parent), m_host(host) {}

NoticeCenter::~NoticeCenter() = default;

StackView *NoticeCenter::makeNoticeSlot()
{
    auto *slot = new StackView(Qt::Vertical);
    slot->setAlignment(StackView::Alignment::fill);
    slot->setSpacing(8);
    return slot;
}

// An injected clock wins; without one, the toast timing uses UIMotion's shared clock.
Clock &NoticeCenter::clock() const { return m_clock ? *m_clock : UIMotion::clock(); }

void NoticeCenter::updateNotices()
{
    struct Slot
    {
        StackView *view;
        bool isPage;
    };
    for (const Slot &slot : {Slot{m_host.pageNoticeSlot(), true}, Slot{m_host.modalNoticeSlot(), false}}) {
        if (!slot.view)
            continue;
        // Old banners are removed first, so repeated calls never stack duplicates.
        slot.view->clearArrangedSubviews();
        // On the home page the page slot stays empty while the modal slot still shows the notice.
        if (!m_notice || (slot.isPage && m_host.currentPage() == QLatin1String("home")))
            continue;
        QPointer<NoticeCenter> self(this);
        // The close callback holds a QPointer, so a click after the center is gone does nothing.
        auto *banner = new NoticeBanner(*m_notice, [self] {
            if (!self)
                return;
            self->m_notice.reset();
            self->updateNotices();
        });
        slot.view->addArrangedSubview(banner);
    }
}

void NoticeCenter::showToast(const QString &message, PageNotice::Kind kind)
{
    QWidget *content = m_host.windowContent();
    if (!content)
        return;
    const QString text = L(message);
    if (m_toast) {
        m_toast->hide();
        m_toast->deleteLater();
        m_toast = nullptr;
    }
    ++m_toastGeneration; // the pending expiry of the old toast now does nothing

    auto *card = new ToastCard(text, kind, content);
    m_toast = card;
    placeToast();
    // Showing the card is its announcement: Qt reports the show of a widget
    // to assistive technologies, and for a widget in the alert role screen
    // readers speak its text. (Linux's bridge drops Qt's Alert event.)
    card->show();
    card->raise();
    UIMotion::reveal(card, 4);

    // The coroutine gets QPointers because the center or the card may be deleted during the sleep.
    // The generation is captured now so that a newer toast can be told apart.
    detach(expire(QPointer<NoticeCenter>(this), QPointer<ToastCard>(card), m_toastGeneration, &clock()));
}

QCoro::Task<void> NoticeCenter::expire(QPointer<NoticeCenter> self, QPointer<ToastCard> card, quint64 generation,
                                       Clock *clock)
{
    co_await clock->sleep(toastDuration);
    // Stops unless the center is alive, no newer toast has been shown, and the card is both alive
    // and still current.
    if (!self || self->m_toastGeneration != generation || !card || self->m_toast != card)
        co_return;
    UIMotion::dismiss(card, [self, card] {
        if (card) {
            card->hide();
            card->deleteLater();
        }
        if (self && self->m_toast == card)
            self->m_toast = nullptr;
    });
}

void NoticeCenter::placeToast()
{
    QWidget *content = m_host.windowContent();
    QWidget *area = m_host.contentArea();
    if (!m_toast || !content)
        return;
    if (area != m_watchedArea) {
        if (m_watchedArea)
            m_watchedArea->removeEventFilter(this);
        m_watchedArea = area;
        if (area)
            area->installEventFilter(this);
    }
    const QRect frame = area && content->isAncestorOf(area)
                            ? QRect(area->mapTo(content, QPoint(0, 0)), area->size())
                            : content->rect();
    // The natural width, but leaving at least 40 on each side: with a 600-wide frame and a natural
    // width of 700 the card gets 520, and never below 0.
    const int width = std::max(0, std::min(m_toast->naturalCardWidth(), frame.width() - 80));
    const int height = m_toast->cardHeight(width);
    const int m = ToastCard::shadowMargin;
    const int x = frame.x() + (frame.width() - width) / 2;
    const int y = frame.y() + 26;
    // The widget grows by the shadow margin on every side, so the card body itself starts at x and
    // 26 below the frame's top.
    m_toast->setGeometry(x - m, y - m, width + 2 * m, height + 2 * m);
}

bool NoticeCenter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedArea && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeToast();
    // Returning false lets the watched area still handle its own resize and move.
    return false;
}

} // namespace korvel
