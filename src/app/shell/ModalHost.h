#pragma once

#include "Features.h"

#include <QObject>
#include <QPointer>

#include "toolkit/ModalBackdrop.h"
#include "toolkit/StackView.h"

#include <memory>
#include <vector>

class QScrollArea;

namespace korvel {

class ModalBackdrop;
class StackView;

// Shows every dialog of the window the same way: a card over a blurred,
// darkened picture of the window, with a notice slot above the dialog's own
// view. One dialog is shown at a time; showing another replaces it at once,
// and a closing one fades while the next may already be up.
//
// A question (confirm) asked while a dialog is open goes above that dialog
// instead of replacing it: declining it leaves the dialog, and whatever it is
// doing (a purchase, a download), exactly as it was; accepting it closes both.
//
// While a modal is open the page behind it (sidebar, page, sidebar toggle) is
// disabled, so neither the keyboard nor assistive technologies can reach or
// press it; under a question the dialog below is disabled the same way.
class ModalHost : public QObject, public Modal
{
    Q_OBJECT

public:
    static constexpr int confirmWidth = 420;

    explicit ModalHost(AppContext &context, QObject *parent = nullptr);
    ~ModalHost() override;

    void showModal(QWidget *view, int width) override;
    // Closes the dialog (and ends a purchase in progress). A question asked
    // above it stays: whoever asked it is still waiting for the answer.
    void closeModal(bool animated) override;
    bool isOpen() const override { return !m_layers.empty(); }
    // The dialog's view (under a question, the dialog below it).
    QWidget *modalView() const override;
    QCoro::Task<bool> confirm(QString title, QString detail, QString button) override;

    // Closes any modal and shows the price page (with the stored catalog at once).
    void openPricePage();
    // The source-language title of a plan code; unknown codes are their own title.
    static QString planTitle(const QString &code);

    // What is in front: the question when one is asked above a dialog.
    ModalBackdrop *backdrop() const;
    ModalBackdrop *dismissingBackdrop() const;
    StackView *noticeSlot() const;
    // The card the view in front sits in (for layout checks).
    QWidget *card() const;
    // The question shown above a dialog, or null.
    QWidget *questionView() const;
    int layerCount() const { return int(m_layers.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Answer;
    class AnswerAwaiter;
    // One card over the window: the dialog, or a question above it.
    struct Layer
    {
        QPointer<ModalBackdrop> backdrop;
        QPointer<StackView> noticeSlot;
        QPointer<QWidget> view;
        QPointer<QWidget> frame;
        QPointer<QWidget> card;
        QPointer<QWidget> document;
        int width = 0;
        // The question asked in this layer, answered "no" when it closes any other way.
        std::shared_ptr<Answer> answer;
        // A question's: where the keyboard was in the dialog below it.
        QPointer<QWidget> returnFocus;
    };

    static void resolve(const std::shared_ptr<Answer> &answer, bool value);

    QWidget *host() const;
    void pushLayer(QWidget *view, int width, std::shared_ptr<Answer> answer);
    void placeCard(const Layer &layer);
    void placeCards();
    void removeNow(ModalBackdrop *backdrop);
    void fadeOut(ModalBackdrop *backdrop, bool animated);
    void removeFading();
    // Removes the question shown above the dialog; the dialog gets the keyboard back.
    void dropQuestion(bool animated);
    // Keeps the window behind the modals out of reach while any is open.
    void updateReachability();
    void answered(const std::shared_ptr<Answer> &answer, bool value);

    AppContext &m_context;
    std::vector<Layer> m_layers; // bottom first: the dialog, then a question above it
    std::vector<QPointer<ModalBackdrop>> m_dismissing;
    QPointer<QWidget> m_watchedHost;
    // What updateReachability() disabled, to enable again and nothing more.
    std::vector<QPointer<QWidget>> m_disabled;
};

} // namespace korvel
