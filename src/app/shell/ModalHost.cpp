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
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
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
    for (const Layer &layer : m_layers)
        resolve(layer.answer, false);
}

QWidget *ModalHost::host() const
{
    QWidget *window = m_context.pages ? m_context.pages->window() : nullptr;
    if (auto *main = qobject_cast<QMainWindow *>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

QWidget *ModalHost::modalView() const { return m_layers.empty() ? nullptr : m_layers.front().view.data(); }

ModalBackdrop *ModalHost::backdrop() const { return m_layers.empty() ? nullptr : m_layers.back().backdrop.data(); }

ModalBackdrop *ModalHost::dismissingBackdrop() const
{
    for (auto it = m_dismissing.rbegin(); it != m_dismissing.rend(); ++it)
        if (*it)
            return *it;
    return nullptr;
}

StackView *ModalHost::noticeSlot() const { return m_layers.empty() ? nullptr : m_layers.back().noticeSlot.data(); }

QWidget *ModalHost::card() const { return m_layers.empty() ? nullptr : m_layers.back().card.data(); }

QWidget *ModalHost::questionView() const { return m_layers.size() > 1 ? m_layers.back().view.data() : nullptr; }

void ModalHost::showModal(QWidget *view, int width)
{
    // A new dialog replaces whatever is on screen, a question above it included.
    dropQuestion(false);
    closeModal(false);
    pushLayer(view, width, nullptr);
}

void ModalHost::pushLayer(QWidget *view, int width, std::shared_ptr<Answer> answer)
{
    QWidget *content = host();
    if (!content || !view) {
        delete view;
        resolve(answer, false);
        return;
    }
    QWidget *focused = content->window()->focusWidget();

    auto *backdrop = new ModalBackdrop(content, content);
    backdrop->setGeometry(content->rect());
    backdrop->setDialogContent(view);
    QPointer<ModalHost> self(this);
    QPointer<ModalBackdrop> weakBackdrop(backdrop);
    backdrop->dismiss = [self, weakBackdrop] {
        if (!self || !weakBackdrop)
            return;
        // Escape or a click beside the card: a question above a dialog is
        // declined and the dialog stays; anything else closes.
        if (self->m_layers.size() > 1 && self->m_layers.back().backdrop == weakBackdrop)
            self->dropQuestion(true);
        else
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
    // Not a stop of its own for Tab: the keyboard goes to the dialog's controls,
    // and the scroll area follows them into view.
    scroll->setFocusPolicy(Qt::NoFocus);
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

    Layer layer;
    layer.backdrop = backdrop;
    layer.noticeSlot = slot;
    layer.view = view;
    layer.frame = frame;
    layer.card = card;
    layer.document = document;
    layer.width = width;
    layer.answer = std::move(answer);
    if (!m_layers.empty())
        layer.returnFocus = focused;
    m_layers.push_back(layer);
    if (m_context.notices)
        m_context.notices->updateNotices();

    backdrop->show();
    backdrop->raise();
    placeCard(m_layers.back());
    frame->show();
    // The keyboard starts in the dialog, on its first control; only then is
    // everything behind it put out of reach (Qt would move a focus it holds
    // on to the next control of the window).
    backdrop->focusFirstControl();
    updateReachability();
    UIMotion::reveal(backdrop, 0);
    UIMotion::reveal(frame, 6);
}

void ModalHost::placeCard(const Layer &layer)
{
    if (!layer.backdrop || !layer.frame || !layer.document)
        return;
    const QRect area = layer.backdrop->rect();
    QLayout *layout = layer.document->layout();
    layout->activate();
    // Content that cannot be narrower than the card (a long unbreakable
    // title) widens the card, within the window, instead of being cut.
    const int wanted = std::max(layer.width, layout->totalMinimumSize().width() + 56);
    const int width = std::max(0, std::min(wanted, area.width() - 40));
    const int inner = std::max(0, width - 56);
    // Measured at the width left beside a vertical scroll bar: a card measured
    // without one can come out a line short once the bar has appeared (its
    // content then wraps into the narrower width), and the bar stays; the
    // card would not grow with a notice laid into it and would hide its own
    // buttons. The line that may be spare this way is cheaper than that.
    int bar = 0;
    if (auto *scroll = qobject_cast<QAbstractScrollArea *>(layer.document->parentWidget()
                                                               ? layer.document->parentWidget()->parentWidget()
                                                               : nullptr))
        bar = scroll->verticalScrollBar()->sizeHint().width();
    const int documentHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(std::max(0, inner - bar))
                                                           : layout->totalSizeHint().height();
    const int height = std::max(0, std::min(std::max(100, documentHeight) + 48, area.height() - 40));
    const QRect cardRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    layer.frame->setGeometry(cardRect.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin));
}

void ModalHost::placeCards()
{
    for (const Layer &layer : m_layers)
        placeCard(layer);
}

bool ModalHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedHost && event->type() == QEvent::Resize) {
        for (const Layer &layer : m_layers)
            if (layer.backdrop)
                layer.backdrop->setGeometry(m_watchedHost->rect());
        for (const QPointer<ModalBackdrop> &backdrop : m_dismissing)
            if (backdrop)
                backdrop->setGeometry(m_watchedHost->rect());
        placeCards();
    } else if (event->type() == QEvent::LayoutRequest &&
               std::any_of(m_layers.cbegin(), m_layers.cend(), [watched](const Layer &layer) { return layer.document == watched; })) {
        // A dialog's content changed size: the card follows on the next turn,
        // once the layout has settled.
        QTimer::singleShot(0, this, &ModalHost::placeCards);
    }
    return false;
}

void ModalHost::updateReachability()
{
    // Out of reach: the window's own children (sidebar, page, sidebar toggle)
    // under any modal, and every dialog below the one in front. Toasts stay:
    // they only speak.
    std::vector<QWidget *> wanted;
    if (QWidget *content = host(); content && !m_layers.empty()) {
        for (QObject *child : content->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || widget->isWindow() || qobject_cast<ModalBackdrop *>(widget) || qobject_cast<ToastCard *>(widget))
                continue;
            wanted.push_back(widget);
        }
        for (size_t i = 0; i + 1 < m_layers.size(); ++i)
            if (m_layers[i].backdrop)
                wanted.push_back(m_layers[i].backdrop);
    }
    std::erase_if(m_disabled, [&wanted](const QPointer<QWidget> &widget) {
        if (!widget)
            return true;
        if (std::find(wanted.cbegin(), wanted.cend(), widget.data()) != wanted.cend())
            return false;
        widget->setEnabled(true);
        return true;
    });
    for (QWidget *widget : wanted) {
        const bool ours = std::any_of(m_disabled.cbegin(), m_disabled.cend(),
                                      [widget](const QPointer<QWidget> &disabled) { return disabled == widget; });
        // A part that was disabled already is not ours to enable later.
        if (ours || !widget->isEnabled())
            continue;
        widget->setEnabled(false);
        m_disabled.emplace_back(widget);
    }
}

void ModalHost::removeNow(ModalBackdrop *backdrop)
{
    if (!backdrop)
        return;
    backdrop->hide();
    backdrop->deleteLater();
}

void ModalHost::removeFading()
{
    for (const QPointer<ModalBackdrop> &backdrop : std::exchange(m_dismissing, {}))
        if (backdrop) {
            releaseFocus(backdrop, host());
            removeNow(backdrop);
        }
}

void ModalHost::fadeOut(ModalBackdrop *backdrop, bool animated)
{
    if (!backdrop)
        return;
    if (!animated) {
        releaseFocus(backdrop, host());
        removeNow(backdrop);
        return;
    }
    backdrop->beginDismissal();
    QPointer<ModalBackdrop> old(backdrop);
    m_dismissing.push_back(old);
    QPointer<ModalHost> self(this);
    QPointer<QWidget> content(host());
    auto finish = [self, old, content] {
        if (old) {
            releaseFocus(old, content);
            old->hide();
            old->deleteLater();
        }
        if (self)
            std::erase_if(self->m_dismissing, [&old](const QPointer<ModalBackdrop> &b) { return !b || b == old; });
    };
    if (UIMotion::canAnimate(backdrop))
        UIMotion::dismiss(backdrop, finish);
    else
        finish();
}

void ModalHost::dropQuestion(bool animated)
{
    if (m_layers.size() < 2)
        return;
    const Layer question = m_layers.back();
    m_layers.pop_back();
    resolve(question.answer, false);
    fadeOut(question.backdrop, animated);
    updateReachability();
    // The dialog below gets the keyboard back where it was.
    const Layer &dialog = m_layers.back();
    if (question.returnFocus && question.returnFocus->isEnabled() && dialog.backdrop &&
        dialog.backdrop->isAncestorOf(question.returnFocus))
        question.returnFocus->setFocus(Qt::OtherFocusReason);
    else if (dialog.backdrop)
        dialog.backdrop->focusFirstControl();
    if (m_context.notices)
        m_context.notices->updateNotices();
}

void ModalHost::closeModal(bool animated)
{
    removeFading();
    if (m_context.purchases)
        m_context.purchases->closePurchase();
    if (m_layers.empty())
        return;
    const Layer dialog = m_layers.front();
    m_layers.erase(m_layers.begin());
    resolve(dialog.answer, false);
    fadeOut(dialog.backdrop, animated);
    updateReachability();
    if (QWidget *content = host(); content && m_layers.empty() && !content->window()->focusWidget())
        content->setFocus(Qt::OtherFocusReason);

    if (m_context.pages) {
        m_context.pages->refreshTaskRows();
        const QString &page = m_context.state.page;
        if ((page == QLatin1String("price") || page == QLatin1String("account")) && m_context.pages->window())
            m_context.pages->render();
    }
}

void ModalHost::answered(const std::shared_ptr<Answer> &answer, bool value)
{
    resolve(answer, value);
    const auto layer = std::find_if(m_layers.cbegin(), m_layers.cend(),
                                    [&answer](const Layer &candidate) { return candidate.answer == answer; });
    if (layer == m_layers.cend())
        return;
    if (layer != m_layers.cbegin()) {
        // A question above a dialog: "no" gives the dialog back untouched;
        // "yes" goes ahead with what was asked, and the dialog closes with it.
        dropQuestion(true);
        if (value)
            closeModal(true);
        return;
    }
    closeModal(true);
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
        if (self)
            self->answered(answer, value);
        else
            resolve(answer, value);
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

    // Asked over an open dialog, the question goes above it (a second one
    // replaces the first); the dialog waits below, untouched.
    dropQuestion(false);
    pushLayer(content, confirmWidth, answer);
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
