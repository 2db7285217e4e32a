#include "ComparisonTable.h"

#include "PaymentButtonImage.h"
#include "PlanTitle.h"
#include "PriceStatus.h"

#include "i18n/Localization.h"
#include "toolkit/AccessibleTable.h"
#include "toolkit/ActionButton.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// Width weights ×100: the label column is 1.35 times a plan column.
constexpr int labelWeight = 135;
constexpr int columnWeight = 100;

const QStringList &rowLabels()
{
    // Positions 1 to 8 of the catalog's rows; position 0 (the duration) is
    // shown in the header instead.
    static const QStringList labels{QStringLiteral("每月放大数量"), QStringLiteral("放大速度"),
                                    QStringLiteral("服务器"),       QStringLiteral("最大上传大小"),
                                    QStringLiteral("最高放大倍数"), QStringLiteral("本机离线放大"),
                                    QStringLiteral("同时放大多张图片"), QStringLiteral("批量放大")};
    return labels;
}

PaintedView *clearView()
{
    auto *view = new PaintedView(UITheme::clear(), std::nullopt, 0);
    view->setHoverable(false);
    return view;
}

// A cell whose content is centred across it, at least 8 points from each
// side; with `stretch` the content takes the full width between those margins.
PaintedView *centredCell(QWidget *content, bool stretch)
{
    auto *cell = clearView();
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(0);
    if (stretch) {
        layout->addWidget(content, 1, Qt::AlignVCenter);
    } else {
        layout->addStretch(1);
        layout->addWidget(content, 0, Qt::AlignCenter);
        layout->addStretch(1);
    }
    return cell;
}

// The label column's cell: the text 22 points from the leading edge, at least
// 12 from the trailing one.
PaintedView *labelCell(const QString &text)
{
    auto *cell = clearView();
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(22, 0, 12, 0);
    ThemedLabel *caption = label(text, 12, false, UITheme::muted());
    // Longer translations take a second line rather than losing their end.
    caption->setWraps(true);
    // Its height follows the width it gets, or a second line would be laid
    // into a box one line tall.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred, QSizePolicy::Label);
    policy.setHeightForWidth(true);
    caption->setSizePolicy(policy);
    layout->addWidget(caption, 1, Qt::AlignVCenter);
    return cell;
}

// A wrapping cell text of at most three lines.
ThemedLabel *tableText(const QString &text)
{
    ThemedLabel *result = label(text, 12, false, UITheme::text());
    result->setWraps(true);
    result->setAlignment(Qt::AlignCenter);
    result->setMaximumHeight(int(std::ceil(QFontMetricsF(result->font()).lineSpacing() * 3)));
    return result;
}

QWidget *separator()
{
    auto *line = new PaintedView(UITheme::line(), std::nullopt, 0);
    line->setFixedHeight(1);
    return line;
}
} // namespace

ComparisonTable::ComparisonTable(const PriceCatalog &catalog, Purchase purchase, QWidget *parent)
    : QWidget(parent), m_purchase(std::move(purchase))
{
    m_table = stack({}, true, 0);
    m_table->setAlignment(StackView::Alignment::fill);
    m_table->addArrangedSubview(headerRow(catalog));
    m_table->addArrangedSubview(separator());
    for (int position = 1; position <= 8; ++position) {
        m_table->addArrangedSubview(featureRow(catalog, position));
        m_table->addArrangedSubview(separator());
    }
    m_table->addArrangedSubview(paymentRow(catalog));
    // To a screen reader this is a table: plans in columns, benefits in rows,
    // named by the page's heading.
    setAccessibleName(L(QStringLiteral("套餐购买")));
    AccessibleTable::describe(this, m_rows, m_cells, true, true);

    if (m_proHeader) {
        m_highlight = new PaintedView(UITheme::planHighlight(), std::nullopt, 12, this);
        m_highlight->lower();
        m_proHeader->installEventFilter(this);
    }
    pin(m_table, this);
    if (m_highlight)
        m_highlight->lower();
}

int ComparisonTable::paymentRowHeight(int methods)
{
    return std::max(168, methods * 32 + (methods - 1) * 8 + 16);
}

QString ComparisonTable::yuan(double amount)
{
    // Plain decimal digits in every language and at every size: the shortest
    // 'g' form turns 100000 into "1e+05".
    return QStringLiteral("¥") + QLocale::c().toString(amount, 'f', QLocale::FloatingPointShortest);
}

QWidget *ComparisonTable::highlight() const
{
    return m_highlight;
}

QWidget *ComparisonTable::row(QWidget *labelCell, const QList<QWidget *> &cells, int height)
{
    labelCell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    QList<QWidget *> all{labelCell};
    for (QWidget *cell : cells) {
        cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        all << cell;
    }
    StackView *result = stack(all, false, 0);
    m_rows << result;
    m_cells << all;
    result->setAlignment(StackView::Alignment::fill);
    result->setStretchFactor(labelCell, labelWeight);
    for (QWidget *cell : cells)
        result->setStretchFactor(cell, columnWeight);
    // At least the row's own height; taller where a label or a cell needs a
    // third line in a narrow window.
    result->setMinimumHeight(height);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    result->setSizePolicy(policy);
    return result;
}

QWidget *ComparisonTable::headerRow(const PriceCatalog &catalog)
{
    QList<QWidget *> cells;
    for (const PriceColumn &column : catalog.columns()) {
        QList<QWidget *> lines;
        lines << label(planTitle(column.goods), 13, true, UITheme::text());
        if (const std::optional<PricePlan> plan = catalog.plan(column.goods)) {
            // A price is shown whole: in a column too narrow for it, smaller.
            ThemedLabel *price = label(yuan(plan->cny), 26, true, UITheme::text());
            price->setShrinksToFit(13);
            lines << price;
        }
        else if (L(planTitle(column.goods)) != L(QStringLiteral("免费")))
            // Where the plan's name already is the word ("Free"), it is said once.
            lines << label(QStringLiteral("免费"), 16, true, UITheme::text());
        lines << label(column.duration(), 12, false, UITheme::muted());
        for (QWidget *line : lines) {
            auto *text = static_cast<ThemedLabel *>(line);
            text->setAlignment(Qt::AlignCenter);
            text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        }
        // A plan's name that is long in some language ("Kostenloser Tarif")
        // takes a second line in a narrow window; the header row has room for it.
        auto *title = static_cast<ThemedLabel *>(lines.first());
        title->setWraps(true);
        QSizePolicy titlePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred, QSizePolicy::Label);
        titlePolicy.setHeightForWidth(true);
        title->setSizePolicy(titlePolicy);
        StackView *content = stack(lines, true, 7);
        content->setAlignment(StackView::Alignment::fill);
        PaintedView *cell = centredCell(content, true);
        cell->setObjectName(QStringLiteral("header-") + column.goods);
        if (column.goods == QLatin1String("pro"))
            m_proHeader = cell;
        cells << cell;
    }
    return row(labelCell(QStringLiteral("套餐权益")), cells, 108);
}

QWidget *ComparisonTable::featureRow(const PriceCatalog &catalog, int position)
{
    QList<QWidget *> cells;
    for (const PriceColumn &column : catalog.columns()) {
        const PriceCell value = position < column.cells.size() ? column.cells[position]
                                                               : PriceCell::text(QStringLiteral("—"));
        QWidget *content = nullptr;
        switch (value.kind()) {
        case PriceCell::Kind::yes:
            content = new PriceStatus(PriceStatus::Kind::yes);
            break;
        case PriceCell::Kind::no:
            content = new PriceStatus(PriceStatus::Kind::no);
            break;
        case PriceCell::Kind::text:
            content = tableText(value.textValue());
            break;
        }
        cells << centredCell(content, value.kind() == PriceCell::Kind::text);
    }
    return row(labelCell(rowLabels().at(position - 1)), cells, 48);
}

QWidget *ComparisonTable::paymentRow(const PriceCatalog &catalog)
{
    QList<QWidget *> cells;
    for (const PriceColumn &column : catalog.columns()) {
        if (column.goods == QLatin1String("free"))
            cells << centredCell(new QWidget, false);
        else
            cells << centredCell(paymentButtons(column.goods), true);
    }
    const int methods = int(PaymentMethods::ordered(Localization::current()).size());
    return row(labelCell(QStringLiteral("购买套餐")), cells, paymentRowHeight(methods));
}

QWidget *ComparisonTable::paymentButtons(const QString &goods)
{
    QList<QWidget *> buttons;
    for (PaymentMethod method : PaymentMethods::ordered(Localization::current())) {
        const QString title = PaymentMethods::buttonTitle(method);
        auto *button = new ActionButton(title, {}, false, ActionButton::Style::standard, 32.0);
        button->setObjectName(QStringLiteral("pay-") + goods + QLatin1Char('-') + rawValue(method));
        // The same buttons stand under every plan: each is named with its plan.
        button->setAccessibilityLabel(L(QStringLiteral("{0} — {1}"), L(title), L(planTitle(goods))));
        button->setImage(paymentButtonImage(method));
        button->setAlignsIconColumn(true);
        button->setCustomFill(UITheme::clear());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumWidth(0);
        // The table may outlive nothing it calls: the handler only holds the
        // callback, which the page made to look its owner up at call time.
        Purchase purchase = m_purchase;
        button->setHandler([purchase, goods, method] {
            if (purchase)
                purchase(goods, method);
        });
        buttons << button;
    }
    StackView *column = stack(buttons, true, 8);
    column->setAlignment(StackView::Alignment::fill);
    return column;
}

bool ComparisonTable::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_proHeader && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeHighlight();
    return QWidget::eventFilter(watched, event);
}

void ComparisonTable::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeHighlight();
}

void ComparisonTable::placeHighlight()
{
    if (!m_highlight || !m_proHeader)
        return;
    const QPoint origin = m_proHeader->mapTo(this, QPoint(0, 0));
    m_highlight->setGeometry(origin.x() + 2, 4, std::max(0, m_proHeader->width() - 4), std::max(0, height() - 4));
}

} // namespace korvel
