#pragma once

#include "Features.h"

#include <QObject>
#include <QPointer>

#include "toolkit/ModalBackdrop.h"
#include "toolkit/StackView.h"

#include <memory>

class QScrollArea;

namespace korvel {

class ModalBackdrop;
class StackView;

// Shows every dialog of the window the same way: a card over a blurred,
// darkened picture of the window, with a notice slot above the dialog's own
// view. At most one modal is shown; showing another replaces it at once, and
// a closing one fades while the next may already be up.
class ModalHost : public QObject, public Modal
{
    Q_OBJECT

public:
    static constexpr int confirmWidth = 420;

    explicit ModalHost(AppContext &context, QObject *parent = nullptr);
    ~ModalHost() override;

    void showModal(QWidget *view, int width) override;
    void closeModal(bool animated) override;
    bool isOpen() const override { return !m_modal.isNull(); }
    QWidget *modalView() const override { return m_view; }
    QCoro::Task<bool> confirm(QString title, QString detail, QString button) override;

    // Closes any modal and shows the price page (with the stored catalog at once).
    void openPricePage();
    // The source-language title of a plan code; unknown codes are their own title.
    static QString planTitle(const QString &code);

    ModalBackdrop *backdrop() const { return m_modal; }
    ModalBackdrop *dismissingBackdrop() const { return m_dismissing; }
    StackView *noticeSlot() const { return m_noticeSlot; }
    // The card the view sits in (for layout checks).
    QWidget *card() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer;
    class AnswerAwaiter;
    static void resolve(const std::shared_ptr<Answer> &answer, bool value);

    QWidget *host() const;
    void placeCard();
    void removeNow(ModalBackdrop *backdrop);

    AppContext &m_context;
    QPointer<ModalBackdrop> m_modal;
    QPointer<ModalBackdrop> m_dismissing;
    QPointer<StackView> m_noticeSlot;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_frame;
    QPointer<QWidget> m_card;
    QPointer<QWidget> m_document;
    QPointer<QWidget> m_watchedHost;
    int m_width = 0;
    // The question of the modal on screen, answered "no" when it closes any other way.
    std::shared_ptr<Answer> m_answer;
};

} // namespace korvel
