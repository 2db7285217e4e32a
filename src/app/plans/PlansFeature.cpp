/*
 * Creates the three plan parts as Qt children sharing one AppContext and forwards each Purchases
 * call to one of them; only the price page is offered as a page.
 */
#include "PlansFeature.h"

#include "PricePage.h"
#include "PurchaseSheet.h"
#include "ReceiptViewer.h"

namespace korvel {

PlansFeature::PlansFeature(AppContext &context)
    : m_pricePage(new PricePage(context, this)), m_purchaseSheet(new PurchaseSheet(context, this)),
      m_receiptViewer(new ReceiptViewer(context, this))
{
}

PlansFeature::~PlansFeature() = default;

QList<std::pair<QString, PageRenderer *>> PlansFeature::pages()
{
    // The key is the page name that PricePage::rerender compares with the state's page.
    return {{QStringLiteral("price"), m_pricePage}};
}

void PlansFeature::loadPrices(bool force)
{
    m_pricePage->loadPrices(force);
}

void PlansFeature::showPurchase(const QString &goods, PaymentMethod method)
{
    m_purchaseSheet->showPurchase(goods, method);
}

void PlansFeature::closePurchase()
{
    m_purchaseSheet->closePurchase();
}

void PlansFeature::openReceipt(const QUrl &address)
{
    m_receiptViewer->openReceipt(address);
}

} // namespace korvel
