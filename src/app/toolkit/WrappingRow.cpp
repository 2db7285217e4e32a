/*
 * Lays out leading and trailing widgets on one line when their summed width hints fit, otherwise
 * over several lines. arrange does both jobs: heightForWidth calls it only to measure, setGeometry
 * to place each item, and each box passes through TextLine::placed against the row's width. The
 * layout owns its items; widgets added through it become children of its parent widget.
 */
#include "WrappingRow.h"

#include "TextLine.h"

#include <algorithm>
#include <cmath>

namespace korvel {

WrappingRowLayout::WrappingRowLayout(QWidget *parent, double spacing, double lineSpacing)
    : QLayout(parent), m_spacing(spacing), m_lineSpacing(lineSpacing)
{
    // No margins: arrange uses the whole rect it is given.
    setContentsMargins(0, 0, 0, 0);
}

WrappingRowLayout::~WrappingRowLayout()
{
    for (const Entry &entry : m_items)
        delete entry.item;
}

void WrappingRowLayout::addLeading(QWidget *widget)
{
    // Makes the widget a child of the layout's widget; the QWidgetItem is owned by this layout.
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), false});
    invalidate();
}

void WrappingRowLayout::addTrailing(QWidget *widget)
{
    addChildWidget(widget);
    m_items.append({new QWidgetItem(widget), true});
    invalidate();
}

void WrappingRowLayout::addItem(QLayoutItem *item)
{
    // Items added this way join the leading group.
    m_items.append({item, false});
}

QLayoutItem *WrappingRowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index].item : nullptr;
}

QLayoutItem *WrappingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    // The caller owns the taken item.
    return m_items.takeAt(index).item;
}

QSize WrappingRowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Entry &entry : m_items) {
        if (entry.item->isEmpty())
            continue;
        const QSize hint = entry.item->sizeHint();
        // Spacing is rounded up and counted only between shown items: three items 80 wide with
        // spacing 12 give 264.
        width += hint.width() + (shown++ ? int(std::ceil(m_spacing)) : 0);
        height = std::max(height, hint.height());
    }
    return QSize(width, height);
}

QSize WrappingRowLayout::minimumSize() const
{
    // As narrow as its widest widget: the others go to lines of their own.
    QSize result;
    for (const Entry &entry : m_items)
        if (!entry.item->isEmpty())
            result = result.expandedTo(entry.item->minimumSize());
    return result;
}

int WrappingRowLayout::heightForWidth(int width) const
{
    // arrange is not const, but with apply false it changes nothing.
    return const_cast<WrappingRowLayout *>(this)->arrange(QRect(0, 0, width, 0), false);
}

void WrappingRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int WrappingRowLayout::arrange(const QRect &rect, bool apply)
{
    QList<const Entry *> shown;
    for (const Entry &entry : m_items)
        if (!entry.item->isEmpty())
            shown.append(&entry);
    const bool fits = sizeHint().width() <= rect.width();
    if (apply)
        m_oneLine = fits;
    const auto place = [&](const Entry &entry, QRect box) {
        if (apply)
            entry.item->setGeometry(QRect(TextLine::placed(QRectF(box.translated(-rect.x(), 0)), rect.width())
                                              .toRect()
                                              .translated(rect.x(), 0)));
    };
    if (fits) {
        const int height = sizeHint().height();
        int leading = rect.x();
        int trailing = rect.x() + rect.width();
        for (const Entry *entry : shown)
            if (!entry->trailing) {
                const QSize hint = entry->item->sizeHint();
                place(*entry,
                      QRect(leading, rect.y() + (height - hint.height()) / 2, hint.width(), hint.height()));
                leading += hint.width() + int(std::ceil(m_spacing));
            }
        // Trailing items are walked from the last, so the last one ends at the right edge: in 300
        // with B 100 wide last and A 80 before it, spacing 12, B spans 200 to 300 and A 108 to
        // 188.
        for (auto it = shown.crbegin(); it != shown.crend(); ++it)
            if ((*it)->trailing) {
                const QSize hint = (*it)->item->sizeHint();
                trailing -= hint.width();
                place(**it,
                      QRect(trailing, rect.y() + (height - hint.height()) / 2, hint.width(), hint.height()));
                trailing -= int(std::ceil(m_spacing));
            }
        return height;
    }
    // Each group (leading, trailing) on a line of its own when it fits there,
    // else one widget a line.
    const int spacing = int(std::ceil(m_spacing));
    // Example: in 250, leading 100 and 120 (232 with spacing) share a line; trailing 90 and 200
    // (302) take a line each.
    QList<QList<const Entry *>> lines;
    for (const bool trailing : {false, true}) {
        QList<const Entry *> group;
        int width = 0;
        for (const Entry *entry : shown)
            if (entry->trailing == trailing) {
                width += entry->item->sizeHint().width() + (group.isEmpty() ? 0 : spacing);
                group.append(entry);
            }
        if (group.isEmpty())
            continue;
        if (width <= rect.width())
            lines.append(group);
        else
            for (const Entry *entry : group)
                lines.append({entry});
    }
    int y = rect.y();
    for (const QList<const Entry *> &line : lines) {
        int height = 0;
        int width = 0;
        for (const Entry *entry : line) {
            height = std::max(height, entry->item->sizeHint().height());
            // Widths are clamped to the row, so an item wider than the row is squeezed to it.
            width += std::min(entry->item->sizeHint().width(), rect.width()) + (width ? spacing : 0);
        }
        // Each line holds items of one group only, so its first item says whether it aligns right.
        int x = line.first()->trailing ? rect.x() + rect.width() - width : rect.x();
        for (const Entry *entry : line) {
            const QSize hint = entry->item->sizeHint();
            const int itemWidth = std::min(hint.width(), rect.width());
            place(*entry, QRect(x, y + (height - hint.height()) / 2, itemWidth, hint.height()));
            x += itemWidth + spacing;
        }
        y += height + int(std::ceil(m_lineSpacing));
    }
    return lines.isEmpty() ? 0 : y - rect.y() - int(std::ceil(m_lineSpacing));
}

QWidget *wrappingRow(const QList<QWidget *> &leading, const QList<QWidget *> &trailing, double spacing,
                     double lineSpacing)
{
    auto *row = new QWidget;
    auto *layout = new WrappingRowLayout(row, spacing, lineSpacing);
    for (QWidget *widget : leading)
        layout->addLeading(widget);
    for (QWidget *widget : trailing)
        layout->addTrailing(widget);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height for width lets parent layouts ask the row's height at their width, which grows as it
    // wraps.
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    return row;
}

} // namespace korvel
