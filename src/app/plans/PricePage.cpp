/*
 * Shows the plan comparison for the "price" page. loadPrices fills AppState::priceCatalog from the
 * cache file, then starts fetch() unless a held catalog's file is younger than freshSeconds; fetch
 * stores the service's catalog, and rerender rebuilds the page stack only while "price" is on
 * screen and no modal is open. render shows the held catalog as a ComparisonTable, or else a
 * status line, plus a retry button that forces a new fetch once loading has ended.
 */
#include "PricePage.h"

#include "ComparisonTable.h"

#include "commerce/PriceCatalog.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QDir>
#include <QPointer>

namespace korvel {

PricePage::PricePage(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

QString PricePage::cacheFile() const
{
    return QDir(m_context.root).filePath(QString::fromLatin1(PriceCatalogCache::fileName));
}

void PricePage::loadPrices(bool force)
{
    // A fetch in flight ends with its own rerender, so a second call, forced or not, is dropped.
    if (m_loading)
        return;
    if (!m_context.state.priceCatalog)
        m_context.state.priceCatalog = PriceCatalogCache::load(cacheFile(), Localization::current());
    // The freshness shortcut is for a catalog actually held: a young cache
    // file that could not be parsed must not keep the page empty for a day.
    if (!force && m_context.state.priceCatalog) {
        // The age is measured against the clock's current time: a file written 3,600 seconds ago
        // is under the 86,400-second bound, so the page is only rerendered and no request goes
        // out.
        const std::optional<double> age = PriceCatalogCache::age(cacheFile(), m_context.clock.now().unixSeconds());
        // A missing age, like an old file, leads on to a fetch.
        if (age && *age < freshSeconds) {
            rerender();
            return;
        }
    }
    m_loading = true;
    // Rendered before the fetch, so a page without a catalog shows the loading text at once.
    rerender();
    detach(fetch());
}

QCoro::Task<void> PricePage::fetch()
{
    QPointer<PricePage> self(this);
    std::optional<PriceCatalog> catalog;
    QString failure;
    try {
        catalog = co_await m_context.api.priceCatalog(cacheFile());
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    // The page may have been deleted while waiting; then none of its state is touched.
    if (!self)
        co_return;
    m_loading = false;
    // A failed fetch keeps whatever catalog was held; only a page holding none shows the error
    // toast.
    if (catalog) {
        m_context.state.priceCatalog = std::move(catalog);
    } else if (!m_context.state.priceCatalog && m_context.notices) {
        // A catalog already on screen stays without a word.
        m_context.notices->showToast(failure, PageNotice::Kind::error);
    }
    rerender();
}

void PricePage::rerender()
{
    // Only the page on screen is rebuilt, and never under an open dialog.
    if (m_context.state.page != QLatin1String("price") || !m_context.pages || !m_context.pages->window())
        return;
    if (m_context.modal && m_context.modal->isOpen())
        return;
    m_context.pages->render();
}

void PricePage::render(DocumentStack *page, QScrollArea *)
{
    if (const std::optional<PriceCatalog> &catalog = m_context.state.priceCatalog) {
        page->addArrangedSubview(comparisonTable(*catalog));
        return;
    }
    // Without a catalog: a loading text while a fetch runs, otherwise a failure text with a retry
    // button below it.
    ThemedLabel *status = label(m_loading ? QStringLiteral("正在获取实时价格…") : QStringLiteral("暂时无法获取套餐价格"), 14,
                                false, UITheme::text());
    status->setObjectName(QStringLiteral("price-status"));
    page->addArrangedSubview(status);
    if (m_loading)
        return;
    QPointer<PricePage> self(this);
    // The button holds a guarded pointer, so a press after the page is gone does nothing;
    // otherwise it forces a fetch past the freshness check.
    auto *retry = new ActionButton(QStringLiteral("重新获取价格"), {}, false, ActionButton::Style::standard, 36.0, [self] {
        if (self)
            self->loadPrices(true);
    });
    retry->setObjectName(QStringLiteral("price-retry"));
    auto *holder = new PaintedView(UITheme::clear(), std::nullopt, 0);
    holder->setHoverable(false);
    auto *row = stack({retry}, false, 0);
    row->setPacksToStart(true);
    pin(row, holder, EdgeInsets{12, 0, 0, 0});
    page->addArrangedSubview(holder);
}

QWidget *PricePage::comparisonTable(const PriceCatalog &catalog)
{
    AppContext *context = &m_context;
    // The table captures the context, not this page; a chosen plan and method go to the Purchases
    // interface when one is set.
    return new ComparisonTable(catalog, [context](const QString &goods, PaymentMethod method) {
        if (context->purchases)
            context->purchases->showPurchase(goods, method);
    });
}

} // namespace korvel
