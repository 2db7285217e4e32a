#pragma once

#include "shell/Features.h"

#include <QObject>
#include <QString>

namespace korvel {

class PriceCatalog;

// The "price" page: the plan comparison built from the price catalog, which
// it reads from the cache file "price-catalog.json" in the data root or
// fetches from the service. AppState::priceCatalog is written here.
class PricePage : public QObject, public PageRenderer
{
    Q_OBJECT

public:
    // A cache file younger than this is shown without asking the service.
    static constexpr double freshSeconds = 86400;

    explicit PricePage(AppContext &context, QObject *parent = nullptr);

    // Makes sure a catalog is shown and fresh: reads the cache while no
    // catalog is held and fetches unless a held catalog came from a fresh
    // cache file. At most one fetch runs at a time.
    void loadPrices(bool force);
    bool loading() const { return m_loading; }
    QString cacheFile() const;

    void render(DocumentStack *stack, QScrollArea *scroll) override;
    QWidget *comparisonTable(const PriceCatalog &catalog);

private:
    QCoro::Task<void> fetch();
    void rerender();

    AppContext &m_context;
    bool m_loading = false;
};

} // namespace korvel
