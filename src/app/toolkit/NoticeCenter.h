#pragma once

#include "PageNotice.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

namespace korvel {

class Clock;
class NoticeHost;
class StackView;
class ToastCard;

// The two ways the interface reports outcomes: a short-lived toast over the
// content area and a lasting notice banner at the top of the current page and
// of an open modal. The application controller owns one and reaches the window
// through a NoticeHost.
class NoticeCenter : public QObject
{
    Q_OBJECT

public:
    // How long a toast stays before it fades, counted from its appearance.
    static constexpr std::chrono::milliseconds toastDuration{800};

    explicit NoticeCenter(NoticeHost &host, QObject *parent = nullptr);
    ~NoticeCenter() override;

    // A vertical slot for notice banners, as pages and modals put at their top.
    static StackView *makeNoticeSlot();

    const std::optional<PageNotice> &notice() const { return m_notice; }
    // Callers re-render the page or call updateNotices() afterwards.
    void setNotice(std::optional<PageNotice> notice) { m_notice = std::move(notice); }
    // Rebuilds both notice slots from the notice; the home page never shows a banner.
    void updateNotices();

    // Shows `message` (a source string or an error's text, translated here) as
    // a toast at once, replacing any current one. Without a window it does nothing.
    void showToast(const QString &message, PageNotice::Kind kind);
    ToastCard *toast() const { return m_toast; }

    // The time source of toast expiry (the motion clock by default).
    void setClock(Clock *clock) { m_clock = clock; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QCoro::Task<void> expire(QPointer<NoticeCenter> self, QPointer<ToastCard> card, quint64 generation,
                                    Clock *clock);
    void placeToast();
    Clock &clock() const;

    NoticeHost &m_host;
    std::optional<PageNotice> m_notice;
    QPointer<ToastCard> m_toast;
    QPointer<QWidget> m_watchedArea;
    quint64 m_toastGeneration = 0;
    Clock *m_clock = nullptr;
};

} // namespace korvel
