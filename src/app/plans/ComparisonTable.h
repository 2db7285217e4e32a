#pragma once

#include "commerce/PaymentMethod.h"
#include "commerce/PriceCatalog.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace korvel {

class PaintedView;
class StackView;

// The plan comparison of the price page: a header row with each plan's title,
// price and duration, eight feature rows, and a row of payment buttons under
// each paid plan. The "pro" column stands on a rounded highlight panel.
//
// Columns share the width 1.35 : 1 : 1 : 1 : 1 (labels, then the catalog's
// columns). Rows are horizontal stacks, so the Arabic interface mirrors them.
class ComparisonTable : public QWidget
{
    Q_OBJECT

public:
    using Purchase = std::function<void(const QString &goods, PaymentMethod method)>;

    ComparisonTable(const PriceCatalog &catalog, Purchase purchase, QWidget *parent = nullptr);

    // The height of the payment row for `methods` buttons.
    static int paymentRowHeight(int methods);
    // "¥" and the amount in its plain decimal text, whatever the language.
    static QString yuan(double amount);

    QWidget *highlight() const;
    QWidget *proHeader() const { return m_proHeader; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *headerRow(const PriceCatalog &catalog);
    QWidget *featureRow(const PriceCatalog &catalog, int position);
    QWidget *paymentRow(const PriceCatalog &catalog);
    QWidget *row(QWidget *labelCell, const QList<QWidget *> &cells, int height);
    QWidget *paymentButtons(const QString &goods);
    void placeHighlight();

    Purchase m_purchase;
    StackView *m_table = nullptr;
    PaintedView *m_highlight = nullptr;
    QPointer<QWidget> m_proHeader;
    // Row widgets and their cells in logical column order (labels first).
    QList<QWidget *> m_rows;
    QList<QList<QWidget *>> m_cells;
};

} // namespace korvel
