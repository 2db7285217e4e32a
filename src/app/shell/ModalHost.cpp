#include "ModalHost.h"

#include "commerce/PriceCatalog.h"
#include "i18n/Localization.h"
#include "plans/PlanTitle.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/GaussianBlur.h"
#include "toolkit/Layout.h"
#include "toolkit/ModalBackdrop.h"
#include "toolkit/NoticeCenter.h"
#include "toolkit/ToastCard.h"
#include "toolkit/PaintedView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UIMotion.h"
#include "toolkit/UITheme.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

#include <coroutine>

namespace korvel {

namespace {
// Takes back for `content` a focus that `modal` holds, before the modal hides:
// Qt would pass it on as a Tab press, and the next button of the window would
// show the keyboard's focus ring although nobody touched the keyboard.
void releaseFocus(QWidget *modal, QWidget *content)
{
    QWidget *focused = QApplication::focusWidget();
    if (modal && content && focused && (focused == modal || modal->isAncestorOf(focused)))
        content->setFocus(Qt::OtherFocusReason);
}


// Room around the card for its shadow.
constexpr int shadowMargin = 48;
constexpr double cardRadius = 16;

// The card of a modal with its soft shadow. The widget is larger than the card
// by the shadow's margin; a press on that margin counts as outside the card.
class CardFrame : public QWidget
{
public:
    CardFrame(ModalBackdrop *backdrop, QWidget *card) : QWidget(backdrop), m_backdrop(backdrop), m_card(card)
    {
        card->setParent(this);
        setAttribute(Qt::WA_TranslucentBackground);
    }

    QRect cardRect() const
    {
        return rect().marginsRemoved(QMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_card->setGeometry(cardRect());
        // Black at 16 %, blurred by a radius of 35, 14 points below the card.
        m_shadow = gaussianBlurScaled(shadowShape(size(), cardRect(), cardRadius, 14, 0.16), 35.0 / 2);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, m_shadow);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (cardRect().contains(event->position().toPoint()) || !m_backdrop || m_backdrop->isDismissing())
            return;
        if (m_backdrop->dismiss)
            m_backdrop->dismiss();
    }

private:
    QPointer<ModalBackdrop> m_backdrop;
    QWidget *m_card;
    QImage m_shadow;
};

} // namespace

// The state of one confirmation: its answer once given, and the coroutine
// waiting for it.
struct ModalHost::Answer
{
    std::optional<bool> value;
    std::coroutine_handle<> waiter;
};

class ModalHost::AnswerAwaiter
{
public:
    explicit AnswerAwaiter(std::shared_ptr<Answer> answer) : m_answer(std::move(answer)) {}
    bool await_ready() const noexcept { return m_answer->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { m_answer->waiter = waiter; }
    bool await_resume() const noexcept { return m_answer->value.value_or(false); }

private:
    std::shared_ptr<Answer> m_answer;
};

void ModalHost::resolve(const std::shared_ptr<Answer> &answer, bool value)
{
    if (!answer || answer->value)
        return;
    answer->value = value;
    if (auto waiter = std::exchange(answer->waiter, {})) {
        // The answer usually comes from a click on a button that closing the
        // modal is about to delete: the asker goes on once that handler is done.
        QTimer::singleShot(0, [waiter] { waiter.resume(); });
    }
}

ModalHost::ModalHost(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

ModalHost::~ModalHost()
{
    resolve(std::exchange(m_answer, {}), false);
}

QWidget *ModalHost::host() const
{
    QWidget *window = m_context.pages ? m_context.pages->window() : nullptr;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

QWidget *ModalHost::card() const { return m_card; }

void ModalHost::showModal(QWidget *view, int width)
{
    closeModal(false);
    QWidget *content = host();
    if (!content || !view) {
        delete view;
        return;
    }

    auto *backdrop = new ModalBackdrop(content, content);
    backdrop->setGeometry(content->rect());
    QPointer<ModalHost> self(this);
    backdrop->dismiss = [self] {
        if (self)
            self->closeModal(true);
    };

    auto *card = new PaintedView(UITheme::background(), UITheme::line(), cardRadius);
    auto *frame = new CardFrame(backdrop, card);

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setBackgroundRole(QPalette::NoRole);
    scroll->viewport()->setAutoFillBackground(false);
    pin(scroll, card, EdgeInsets{24, 28, 24, 28});

    auto *document = new DocumentStack;
    document->setSpacing(12);
    document->setAlignment(StackView::Alignment::fill);
    document->setAutoFillBackground(false);
    StackView *slot = NoticeCenter::makeNoticeSlot();
    document->addArrangedSubview(slot);
    document->addArrangedSubview(view);
    scroll->setWidget(document);
    mirrorScrollBar(scroll, document);
    document->installEventFilter(this);

    if (m_watchedHost != content) {
        if (m_watchedHost)
            m_watchedHost->removeEventFilter(this);
        m_watchedHost = content;
        content->installEventFilter(this);
    }

    m_modal = backdrop;
    m_noticeSlot = slot;
    m_view = view;
    m_frame = frame;
    m_card = card;
    m_document = document;
    m_width = width;
    if (m_context.notices)
        m_context.notices->updateNotices();

    backdrop->show();
    backdrop->raise();
    placeCard();
    frame->show();
    backdrop->setFocus(Qt::OtherFocusReason);
    UIMotion::reveal(backdrop, 0);
    UIMotion::reveal(frame, 6);
}

void ModalHost::placeCard()
{
    if (!m_modal || !m_frame || !m_document)
        return;
    const QRect area = m_modal->rect();
    const int width = std::max(0, std::min(m_width, area.width() - 40));
    const int inner = std::max(0, width - 56);
    QLayout *layout = m_document->layout();
    layout->activate();
    const int documentHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(inner)
                                                           : layout->totalSizeHint().height();
    const int height = std::max(0, std::min(std::max(100, documentHeight) + 48, area.height() - 40));
    const QRect cardRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    m_frame->setGeometry(cardRect.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin));
}

bool ModalHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedHost && event->type() == QEvent::Resize) {
        for (ModalBackdrop *backdrop : {m_modal.data(), m_dismissing.data()})
            if (backdrop)
                backdrop->setGeometry(m_watchedHost->rect());
        placeCard();
    } else if (watched == m_document && event->type() == QEvent::LayoutRequest) {
        // The dialog's content changed size: the card follows on the next turn,
        // once the layout has settled.
        QTimer::singleShot(0, this, &ModalHost::placeCard);
    }
    return false;
}

void ModalHost::removeNow(ModalBackdrop *backdrop)
{
    if (!backdrop)
        return;
    backdrop->hide();
    backdrop->deleteLater();
}

void ModalHost::closeModal(bool animated)
{
    if (m_dismissing) {
        releaseFocus(m_dismissing, host());
        removeNow(m_dismissing);
        m_dismissing = nullptr;
    }
    QPointer<ModalBackdrop> old = m_modal;
    if (m_context.purchases)
        m_context.purchases->closePurchase();
    m_modal = nullptr;
    m_noticeSlot = nullptr;
    m_view = nullptr;
    m_frame = nullptr;
    m_card = nullptr;
    m_document = nullptr;
    resolve(std::exchange(m_answer, {}), false);
    if (!old)
        return;

    if (!animated) {
        releaseFocus(old, host());
        removeNow(old);
    } else {
        old->beginDismissal();
        m_dismissing = old;
        QPointer<ModalHost> self(this);
        QPointer<QWidget> content(host());
        auto finish = [self, old, content] {
            if (old) {
                releaseFocus(old, content);
                old->hide();
                old->deleteLater();
            }
            if (self && self->m_dismissing == old)
                self->m_dismissing = nullptr;
        };
        if (UIMotion::canAnimate(old))
            UIMotion::dismiss(old, finish);
        else
            finish();
    }
    if (QWidget *content = host(); content && !content->window()->focusWidget())
        content->setFocus(Qt::OtherFocusReason);

    if (m_context.pages) {
        m_context.pages->refreshTaskRows();
        const QString &page = m_context.state.page;
        if ((page == QLatin1String("price") || page == QLatin1String("account")) && m_context.pages->window())
            m_context.pages->render();
    }
}

QCoro::Task<bool> ModalHost::confirm(QString title, QString detail, QString button)
{
    auto answer = std::make_shared<Answer>();

    ThemedLabel *heading = label(title, 16, true, UITheme::text());
    heading->setWraps(true);
    ThemedLabel *text = label(detail, 13, false, UITheme::muted());
    text->setWraps(true);
    auto *gap = new QWidget;
    gap->setFixedHeight(8);

    QPointer<ModalHost> self(this);
    auto answerWith = [self, answer](bool value) {
        resolve(answer, value);
        if (self && self->m_answer == answer) {
            self->m_answer.reset();
            self->closeModal(true);
        }
    };
    auto *cancel = new ActionButton(QStringLiteral("取消"), {}, false, std::nullopt, std::nullopt,
                                    [answerWith] { answerWith(false); });
    cancel->setObjectName(QStringLiteral("confirm.cancel"));
    auto *accept = new ActionButton(button, {}, true, std::nullopt, std::nullopt, [answerWith] { answerWith(true); });
    accept->setObjectName(QStringLiteral("confirm.accept"));
    auto *space = new QWidget;
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    StackView *buttons = stack({space, cancel, accept}, false, 8);

    StackView *content = stack({heading, text, gap, buttons}, true, 8);
    content->setAlignment(StackView::Alignment::fill);
    content->setObjectName(QStringLiteral("confirm"));

    showModal(content, confirmWidth);
    if (m_modal)
        m_answer = answer;
    else
        resolve(answer, false);
    co_return co_await AnswerAwaiter(answer);
}

void ModalHost::openPricePage()
{
    if (m_context.pages)
        m_context.pages->show(QStringLiteral("price"));
}

QString ModalHost::planTitle(const QString &code)
{
    return korvel::planTitle(code);
}

} // namespace korvel
