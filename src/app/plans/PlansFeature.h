#pragma once

#include "shell/Features.h"

#include <QList>
#include <QObject>
#include <QString>

#include <utility>

namespace korvel {

class PricePage;
class PurchaseSheet;
class ReceiptViewer;

// Price catalog, purchases and receipts: the price page, the purchase sheet
// with its payment window, and the receipt window, behind the Purchases
// interface the rest of the window uses.
class PlansFeature : public QObject, public Purchases
{
    Q_OBJECT

public:
    explicit PlansFeature(AppContext &context);
    ~PlansFeature() override;

    // The pages this feature renders: "price".
    QList<std::pair<QString, PageRenderer *>> pages();

    void loadPrices(bool force) override;
    void showPurchase(const QString &goods, PaymentMethod method) override;
    void closePurchase() override;
    void openReceipt(const QUrl &address) override;

    PricePage &pricePage() { return *m_pricePage; }
    PurchaseSheet &purchaseSheet() { return *m_purchaseSheet; }
    ReceiptViewer &receiptViewer() { return *m_receiptViewer; }

private:
    PricePage *m_pricePage;
    PurchaseSheet *m_purchaseSheet;
    ReceiptViewer *m_receiptViewer;
};

} // namespace korvel
