/*
 * Virtualises a long history list. Each record becomes an item, preceded by a header item when its
 * day differs from the previous record's. Each item's height is measured once its widget exists
 * and is otherwise estimated from the first header and the first row. relayout turns the heights
 * into cumulative offsets and fixes the widget's own height to the total, so the scroll area
 * scrolls over the whole list. updateVisible keeps widgets only for items within one viewport
 * height of the visible part, making, measuring and placing them, and reruns when a measurement
 * moved the offsets; scrolling, viewport resizes and width changes all lead back to it.
 */
#include "HistoryList.h"

#include <QResizeEvent>

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace korvel {

namespace {
// How far beyond the visible part rows are kept, in viewport heights.
constexpr double margin = 1.0;
// Without a scroll area the first this many pixels are built.
constexpr int unscrolledHeight = 1600;
} // namespace

HistoryList::HistoryList(QList<ImageTask> records, Builders builders, QScrollArea *scroll, QWidget *parent)
    : QWidget(parent), m_records(std::move(records)), m_builders(std::move(builders)), m_scroll(scroll)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // At most two items per record: its header and its row.
    m_items.reserve(size_t(m_records.size()) * 2);
    QDate previousDay;
    for (int i = 0; i < m_records.size(); ++i) {
        const QDate day = m_builders.day(m_records[i]);
        // Only the previous record is compared, so a day that comes back after another day gets a
        // second header.
        if (i == 0 || day != previousDay)
            m_items.push_back({i, true, 0, 0});
        previousDay = day;
        m_items.push_back({i, false, 0, 0});
    }
    // The first header and row give the estimate for all the others; each
    // row's own height replaces it once it has been made.
    for (size_t i = 0; i < m_items.size() && (!m_rowEstimate || !m_headerEstimate); ++i) {
        Item &item = m_items[i];
        int &estimate = item.header ? m_headerEstimate : m_rowEstimate;
        if (estimate)
            continue;
        // Widgets made for measuring stay live; updateVisible either places them or drops them
        // when they are far away.
        QWidget *widget = make(item);
        estimate = heightOf(widget);
        item.measured = estimate;
        m_live.insert(int(i), widget);
    }
    for (Item &item : m_items)
        item.height = item.measured ? item.measured : (item.header ? m_headerEstimate : m_rowEstimate);
    relayout();
    if (m_scroll) {
        // The filter catches viewport resizes; scrollbar movement triggers the same update.
        m_scroll->viewport()->installEventFilter(this);
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateVisible(); });
    }
    updateVisible();
}

QWidget *HistoryList::make(const Item &item)
{
    const ImageTask &record = m_records[item.record];
    QWidget *widget = item.header ? m_builders.header(record) : m_builders.row(record);
    // The taskID property set on rows is what rowFor searches.
    widget->setParent(this);
    if (!item.header)
        widget->setProperty("taskID", record.id);
    widget->show();
    return widget;
}

QWidget *HistoryList::rowFor(const QString &taskID) const
{
    // Only live widgets are searched, so a record scrolled far away gives nullptr.
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        if (!m_items[size_t(it.key())].header && it.value()->property("taskID").toString() == taskID)
            return it.value();
    }
    return nullptr;
}

void HistoryList::relayout()
{
    // One more offset than items, the last being the total: heights 40, 72, 72 give offsets 0, 40,
    // 112, 184.
    m_offsets.resize(m_items.size() + 1);
    int y = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_offsets[i] = y;
        y += m_items[i].height;
    }
    m_offsets[m_items.size()] = y;
    if (y != m_total) {
        m_total = y;
        setFixedHeight(y);
    }
}

void HistoryList::updateVisible()
{
    // m_updating keeps a call made while an update is in progress from starting a second one.
    if (m_updating || m_items.empty())
        return;
    m_updating = true;
    int top = 0;
    int bottom = unscrolledHeight;
    // Without a scroll area, or when the list is not inside its viewport, the first 1600 px are
    // built.
    if (m_scroll && m_scroll->viewport()->isAncestorOf(this)) {
        const int viewport = std::max(1, m_scroll->viewport()->height());
        const int start = mapFrom(m_scroll->viewport(), QPoint(0, 0)).y();
        // E.g. a 600 px viewport whose top lies at list y 1000 keeps items overlapping 400 to
        // 2200.
        top = start - int(viewport * margin);
        bottom = start + viewport + int(viewport * margin);
    }
    // Finds the last item starting at or before top: offsets 0, 40, 112, 184 with top 50 give
    // upper_bound at 112, so item 1. A top above the list gives -1, which is clamped to 0.
    const auto first = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, top) - m_offsets.begin() - 1;
    const size_t from = size_t(std::max<qsizetype>(0, first));

    // Drop what is far away.
    for (auto it = m_live.begin(); it != m_live.end();) {
        const size_t index = size_t(it.key());
        // An item is far when it ends above top or starts below bottom.
        if (m_offsets[index + 1] < top || m_offsets[index] > bottom) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
    // Make what is near, correcting the estimates with each new height.
    bool moved = false;
    // Walks from the first near item until one starts below bottom.
    for (size_t i = from; i < m_items.size() && m_offsets[i] <= bottom; ++i) {
        Item &item = m_items[i];
        QWidget *widget = m_live.value(int(i));
        if (!widget) {
            widget = make(item);
            m_live.insert(int(i), widget);
        }
        if (!item.measured) {
            item.measured = heightOf(widget);
            if (item.measured != item.height) {
                item.height = item.measured;
                // Relayout at once, so the loop's bound and later offsets use the corrected
                // positions.
                relayout();
                moved = true;
            }
        }
    }
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        const size_t index = size_t(it.key());
        // Every live widget is placed at its offset across the full list width.
        const QRect geometry(0, m_offsets[index], width(), m_items[index].height);
        if (it.value()->geometry() != geometry)
            it.value()->setGeometry(geometry);
    }
    m_updating = false;
    // Another pass picks up items that the corrected heights brought into range; it ends because
    // measured items are not measured again.
    if (moved)
        updateVisible();
}

void HistoryList::rebuildRows()
{
    // Heights stay measured, so the new widgets take the old heights without being measured again.
    for (QWidget *widget : std::as_const(m_live)) {
        widget->hide();
        widget->deleteLater();
    }
    m_live.clear();
    updateVisible();
}

bool HistoryList::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        updateVisible();
    // Returning false lets the viewport handle the resize as usual.
    return false;
}

int HistoryList::heightOf(QWidget *widget) const
{
    // A row whose texts wrap (a long detail line in a narrow window) is as
    // tall as the list's width makes it.
    if (width() > 0 && widget->hasHeightForWidth())
        return std::max(1, widget->heightForWidth(width()));
    return std::max(1, widget->sizeHint().height());
}

void HistoryList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->oldSize().width() != width()) {
        // Heights measured at another width no longer hold.
        for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
            Item &item = m_items[size_t(it.key())];
            // Only live items are measured again at the new width.
            item.measured = heightOf(it.value());
            item.height = item.measured;
        }
        relayout();
    }
    updateVisible();
}

} // namespace korvel
