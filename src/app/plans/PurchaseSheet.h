#pragma once

#include "commerce/PaymentMethod.h"
#include "commerce/PaymentQRCode.h"
#include "PaymentWindow.h"
#include "toolkit/PageNotice.h"
#include "toolkit/StackView.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace korvel {

struct AppContext;
class CancelToken;
class ClockTimer;
struct EdgeInsets;

// The modal card through which one plan is bought with one payment method.
// While it is open it holds an operation token of the session gate, starts
// exactly one order (a QR code to scan, or the provider's page in a payment
// window), offers help, and ends on the account page, where the service says
// what was bought. It never decides by itself that a payment succeeded.
//
// Every asynchronous step carries the purchase generation it belongs to; a
// step whose purchase was closed or replaced meanwhile changes nothing.
class PurchaseSheet : public QObject
{
    Q_OBJECT

public:
    // How to reach a person when paying does not work: the customer-service
    // WeChat account (Chinese interface) and the support e-mail address.
    static constexpr const char *serviceWeChat = "KorvelService";
    static constexpr const char *supportEmail = "support@korvel.example";
    static constexpr int sheetWidth = 430;

    explicit PurchaseSheet(AppContext &context, QObject *parent = nullptr);
    ~PurchaseSheet() override;

    // Entry from the price page's payment buttons.
    void showPurchase(const QString &goods, PaymentMethod method);
    // Ends the purchase in progress; the modal host calls it on every close.
    void closePurchase();

    // "已支付，刷新套餐": to the account page, which synchronises.
    void finishPurchaseToAccount();
    // "无法支付".
    void showPaymentHelp();
    // A page of the service itself has loaded in the payment window: the
    // account is checked, under a notice that goes when the check ends or
    // the sheet closes.
    void verifyPurchaseReturn();

    // What the sheet shows, for those who look (tests, the modal host).
    StackView *sheet() const { return m_sheet; }
    bool leaseHeld() const { return m_lease.has_value(); }
    quint64 generation() const { return m_generation; }
    const QString &title() const { return m_title; }
    const std::optional<PaymentQRCode> &paymentQR() const { return m_qr; }
    const QImage &qrImage() const { return m_qrImage; }
    PaymentWindow *paymentWindow() const { return m_paymentWindow; }
    bool paymentOpened() const { return m_paymentOpened; }
    bool paymentAbandoned() const { return m_paymentAbandoned; }
    bool paymentHelp() const { return m_paymentHelp; }
    bool orderRunning() const { return m_work != nullptr; }
    // The shown text of an order that failed (empty while none did).
    const QString &orderFailure() const { return m_orderFailure; }

Q_SIGNALS:
    // The order task has ended (whatever its outcome).
    void orderFinished();
    // A QR picture load has ended.
    void qrLoadFinished();

private:
    void beginPurchase(const QString &goods, PaymentMethod method);
    void fillPurchaseSheet();
    QCoro::Task<void> runOrder(QString token, quint64 generation, PaymentMethod method, QString goods,
                               QString username, std::shared_ptr<CancelToken> cancel);
    QCoro::Task<void> loadQRImage(PaymentQRCode code, quint64 generation);
    void startExpiry(quint64 generation);
    void openPaymentWindow(const QUrl &entry, quint64 generation);
    bool current(quint64 generation) const;
    std::optional<QString> takeOperation();
    // Whether a purchase of `goods` may start: none runs, the catalog has the
    // plan and someone is signed in. Without an account the choice is kept and
    // the account page shown (the sheet closed first when `closeSheet`), so the
    // purchase resumes after sign-in.
    bool mayBuy(const QString &goods, PaymentMethod method, bool closeSheet);
    void toast(const QString &message);
    void addRow(QWidget *content, const EdgeInsets &insets);
    void fillHelp();
    void fillProgress();
    void fillQR();
    static QWidget *spinner();
    // Takes down the notice this sheet raised, if it is still the one shown.
    void withdrawNotice();

    AppContext &m_context;
    std::optional<QString> m_lease;
    quint64 m_generation = 0;
    QString m_title;
    PaymentMethod m_method = PaymentMethod::wechat;
    QPointer<StackView> m_sheet;
    bool m_paymentHelp = false;
    std::shared_ptr<CancelToken> m_work;
    std::optional<PaymentQRCode> m_qr;
    QImage m_qrImage;
    QPointer<PaymentWindow> m_paymentWindow;
    std::unique_ptr<ClockTimer> m_qrExpiration;
    bool m_paymentOpened = false;
    bool m_paymentAbandoned = false;
    QString m_orderFailure;
    std::optional<PageNotice> m_notice; // raised by this sheet
};

} // namespace korvel
