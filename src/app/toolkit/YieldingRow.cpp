/*
 * Gives each widget of a row a width and places them left to right, centred vertically. widths is
 * the core: every shown widget starts at its capped hint; spare room goes to the first widget that
 * takes it, and a shortfall is removed stage by stage down to the floors. heightForWidth and
 * setGeometry both go through widths, and hints, size hint, minimum size and the last measured
 * height are cached until invalidate clears them.
 */
#include "YieldingRow.h"

#include "TextLine.h"

#include <QWidget>

#include <algorithm>

namespace korvel {

YieldingRowLayout::YieldingRowLayout(QWidget *parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

YieldingRowLayout::~YieldingRowLayout()
{
    for (const Entry &entry : m_entries)
        delete entry.item;
}

void YieldingRowLayout::addWidget(QWidget *widget, QList<Floor> floors, bool takesSpareRoom)
{
    addChildWidget(widget);
    m_entries.push_back({new QWidgetItem(widget), std::move(floors), takesSpareRoom});
    invalidate();
}

void YieldingRowLayout::addItem(QLayoutItem *item)
{
    // Plain items neither yield nor take spare room.
    m_entries.push_back({item, {}, false});
    invalidate();
}

QLayoutItem *YieldingRowLayout::itemAt(int index) const
{
    return index >= 0 && index < count() ? m_entries[size_t(index)].item : nullptr;
}

QLayoutItem *YieldingRowLayout::takeAt(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem *item = m_entries[size_t(index)].item;
    m_entries.erase(m_entries.begin() + index);
    invalidate();
    // The caller owns the returned item.
    return item;
}

void YieldingRowLayout::invalidate()
{
    // Resetting the width key is enough to discard the cached height.
    m_cachedWidth = -1;
    m_sizeHint = QSize();
    m_minimumSize = QSize();
    for (const Entry &entry : m_entries)
        entry.hint = -1;
    QLayout::invalidate();
}

int YieldingRowLayout::hint(const Entry &entry) const
{
    if (entry.hint < 0)
        entry.hint = std::min(entry.item->sizeHint().width(), entry.item->maximumSize().width());
    return entry.hint;
}

int YieldingRowLayout::heightAt(const Entry &entry, int width) const
{
    // Items whose height depends on width, such as wrapping text, are measured at the given width.
    if (entry.item->hasHeightForWidth())
        return entry.item->heightForWidth(width);
    return entry.item->sizeHint().height();
}

std::vector<int> YieldingRowLayout::widths(int width) const
{
    // Hidden items keep width 0 and add no spacing.
    std::vector<int> result(m_entries.size(), 0);
    int shown = 0;
    int used = 0;
    int lastStage = -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (entry.item->isEmpty())
            continue;
        result[i] = hint(entry);
        used += result[i] + (shown++ ? m_spacing : 0);
        for (const Floor &floor : entry.floors)
            lastStage = std::max(lastStage, floor.stage);
    }
    if (used <= width) {
        for (size_t i = 0; i < m_entries.size(); ++i)
            if (m_entries[i].takesSpare && !m_entries[i].item->isEmpty()) {
                const int room = std::min(width - used, m_entries[i].item->maximumSize().width() - result[i]);
                result[i] += std::max(0, room);
                break;
            }
        return result;
    }
    // Stages run from 0 upward; once all floors are reached the row may stay wider than the width.
    for (int stage = 0; stage <= lastStage && used > width; ++stage) {
        // The widgets of this stage share what is missing, each down to its floor.
        for (;;) {
            int yielding = 0;
            for (size_t i = 0; i < m_entries.size(); ++i)
                for (const Floor &floor : m_entries[i].floors)
                    if (floor.stage == stage && result[i] > floor.width && !m_entries[i].item->isEmpty())
                        ++yielding;
            // Stops when the stage's widgets are all at their floors or the row fits.
            if (yielding == 0 || used <= width)
                break;
            // The shortfall is divided rounding up: 25 missing across 2 widgets gives 13 each, the
            // second giving only the 12 still missing.
            const int share = std::max(1, (used - width + yielding - 1) / yielding);
            for (size_t i = 0; i < m_entries.size() && used > width; ++i)
                for (const Floor &floor : m_entries[i].floors)
                    if (floor.stage == stage && result[i] > floor.width && !m_entries[i].item->isEmpty()) {
                        const int given = std::min({share, result[i] - floor.width, used - width});
                        result[i] -= given;
                        used -= given;
                    }
        }
    }
    return result;
}

QSize YieldingRowLayout::sizeHint() const
{
    if (m_sizeHint.isValid())
        return m_sizeHint;
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const Entry &entry : m_entries) {
        if (entry.item->isEmpty())
            continue;
        const int w = hint(entry);
        width += w + (shown++ ? m_spacing : 0);
        height = std::max(height, heightAt(entry, w));
    }
    m_sizeHint = QSize(width, height);
    return m_sizeHint;
}

QSize YieldingRowLayout::minimumSize() const
{
    if (m_minimumSize.isValid())
        return m_minimumSize;
    int width = 0;
    int shown = 0;
    for (const Entry &entry : m_entries) {
        if (entry.item->isEmpty())
            continue;
        // A widget shrinks at most to its last floor, that of its final stage.
        const int w = entry.floors.isEmpty() ? hint(entry) : std::min(hint(entry), entry.floors.last().width);
        width += w + (shown++ ? m_spacing : 0);
    }
    m_minimumSize = QSize(width, heightForWidth(width));
    return m_minimumSize;
}

int YieldingRowLayout::heightForWidth(int width) const
{
    // Only the last width asked is remembered.
    if (width == m_cachedWidth)
        return m_cachedHeight;
    const std::vector<int> given = widths(width);
    int height = 0;
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!m_entries[i].item->isEmpty())
            height = std::max(height, heightAt(m_entries[i], given[i]));
    m_cachedWidth = width;
    m_cachedHeight = height;
    return height;
}

void YieldingRowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const std::vector<int> given = widths(rect.width());
    int x = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries[i];
        if (entry.item->isEmpty())
            continue;
        // Height at the given width, clamped to the row's height, then centred.
        const int height = std::min(rect.height(), std::max(heightAt(entry, given[i]), 0));
        const QRectF box(x, rect.y() + (rect.height() - height) / 2, given[i], height);
        // x counts from the row's own left edge; the box is placed within the row width, then
        // moved to the rect.
        const QRect placed = TextLine::placed(box, rect.width()).toRect().translated(rect.x(), 0);
        entry.item->setGeometry(placed);
        x += given[i] + m_spacing;
    }
}

} // namespace korvel
