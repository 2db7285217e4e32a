/*
 * Lays every held item over the whole container less its own insets, so pinned widgets stack on
 * top of one another rather than side by side. Size hints, minimum sizes and height-for-width all
 * take the largest item plus its insets.
 */
#include "PinLayout.h"

#include <QWidget>

namespace korvel {

PinLayout::PinLayout(QWidget *container) : QLayout(container) { setContentsMargins(0, 0, 0, 0); }

// The layout owns its items and deletes them here; takeAt removes an item without deleting it,
// leaving it to the caller.
PinLayout::~PinLayout()
{
    for (const Entry &e : m_items)
        delete e.item;
}

void PinLayout::addPinned(QWidget *widget, const QMargins &insets)
{
    addChildWidget(widget);
    m_items.push_back({new QWidgetItem(widget), insets});
    invalidate();
}

// Items added through QLayout get no insets and fill the whole rectangle.
void PinLayout::addItem(QLayoutItem *item) { m_items.push_back({item, QMargins()}); }

QLayoutItem *PinLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_items[size_t(index)].item : nullptr;
}

QLayoutItem *PinLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_items[size_t(index)].item;
    m_items.erase(m_items.begin() + index);
    return item;
}

QSize PinLayout::sizeHint() const
{
    QSize size(0, 0);
    for (const Entry &e : m_items)
        if (!e.item->isEmpty())
            size = size.expandedTo(e.item->sizeHint().grownBy(e.insets));
    return size;
}

QSize PinLayout::minimumSize() const
{
    QSize size(0, 0);
    for (const Entry &e : m_items)
        if (!e.item->isEmpty())
            size = size.expandedTo(e.item->minimumSize().grownBy(e.insets));
    return size;
}

void PinLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    for (const Entry &e : m_items) {
        QRect r = rect.marginsRemoved(e.insets);
        // Insets larger than the rectangle would give a negative size, so it is clamped to zero: a
        // 10-wide rectangle with 8 left and 8 right insets yields width 0.
        r.setSize(r.size().expandedTo(QSize(0, 0)));
        e.item->setGeometry(r);
    }
}

bool PinLayout::hasHeightForWidth() const
{
    for (const Entry &e : m_items)
        if (e.item->hasHeightForWidth())
            return true;
    return false;
}

int PinLayout::heightForWidth(int width) const
{
    int height = 0;
    for (const Entry &e : m_items) {
        const int inner = std::max(0, width - e.insets.left() - e.insets.right());
        const int h = e.item->hasHeightForWidth() ? e.item->heightForWidth(inner) : e.item->sizeHint().height();
        height = std::max(height, h + e.insets.top() + e.insets.bottom());
    }
    return height;
}

} // namespace korvel
