#include "HomeTaskList.h"

#include "toolkit/HoverFeedback.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace korvel {

namespace {
// Equal texts, told at once when both share one copy (as a kept copy of a
// task's text does until the task is changed).
bool sameText(const QString &a, const QString &b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Without a scroll area (a list shown on its own) this much is built.
constexpr int unscrolledHeight = 1200;
} // namespace

HomeTaskList::HomeTaskList(BuildRow buildRow, RowInputs rowInputs, Source source, QScrollArea *scroll, QWidget *parent)
    : QWidget(parent), m_buildRow(std::move(buildRow)), m_rowInputs(std::move(rowInputs)), m_source(std::move(source)),
      m_scroll(scroll)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    if (m_scroll) {
        m_scroll->viewport()->installEventFilter(this);
        connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &HomeTaskList::refresh);
    }
}

QSize HomeTaskList::sizeHint() const { return QSize(0, height()); }
QSize HomeTaskList::minimumSizeHint() const { return QSize(0, height()); }

void HomeTaskList::refresh()
{
    // Scrolling comes here too: the library may have changed since the last
    // refresh (under a modal nothing is redrawn), so positions are never kept.
    if (m_refreshing) {
        // The list's new height moved the scroll area (its range, its
        // viewport) while this refresh ran: the range is looked at again
        // before it ends.
        m_rangeMoved = true;
        return;
    }
    m_refreshing = true;
    m_rangeMoved = false;
    m_tasks = m_source ? m_source() : nullptr;
    takePositions();
    const int total = count();
    for (Slot &slot : m_slots) {
        if (slot.index >= total || !(taskAt(slot.index) == slot.task) || m_rowInputs(taskAt(slot.index)) != slot.inputs)
            discard(slot);
    }
    std::erase_if(m_slots, [](const Slot &slot) { return slot.index < 0; });
    applyHeights();
    updateVisibleRange();
    for (int pass = 0; m_rangeMoved && pass < 4; ++pass) {
        m_rangeMoved = false;
        updateVisibleRange();
    }
    m_tasks = nullptr;
    m_refreshing = false;
}

void HomeTaskList::takePositions()
{
    // One walk over the library: the home tasks' positions, and for each the
    // kind of its row compared with the one its height was made for.
    m_positions.clear();
    if (!m_tasks) {
        m_reshaped = m_reshaped || !m_entries.empty();
        return;
    }
    const size_t known = m_entries.size();
    for (qsizetype i = 0; i < m_tasks->size(); ++i) {
        const ImageTask &task = (*m_tasks)[i];
        if (!task.inHome)
            continue;
        const size_t at = m_positions.size();
        m_positions.push_back(i);
        if (m_reshaped)
            continue;
        // Another task at the same place with a row of the same kind counts
        // as unchanged: its row's height is that kind's.
        if (at >= known || m_entries[at].source != i) {
            m_reshaped = true;
            continue;
        }
        Entry &entry = m_entries[at];
        if (!entry.kind.matches(task)) {
            entry.kind = Kind::of(task);
            entry.kindHash = entry.kind.hash();
            entry.measured = false;
            const int height = m_kindHeights.value(entry.kindHash, m_estimate);
            if (height != entry.height) {
                entry.height = height;
                if (m_firstStale < 0 || int(at) < m_firstStale)
                    m_firstStale = int(at);
            }
        }
    }
    if (m_positions.size() != known)
        m_reshaped = true;
}

QList<int> HomeTaskList::materialised() const
{
    QList<int> result;
    for (const Slot &slot : m_slots)
        result << slot.index;
    return result;
}

QWidget *HomeTaskList::card(int index) const
{
    for (const Slot &slot : m_slots)
        if (slot.index == index)
            return slot.card;
    return nullptr;
}

QWidget *HomeTaskList::row(int index) const
{
    for (const Slot &slot : m_slots)
        if (slot.index == index)
            return slot.row;
    return nullptr;
}

HomeTaskList::Kind HomeTaskList::Kind::of(const ImageTask &task)
{
    Kind kind;
    kind.status = int(task.status);
    kind.hasError = task.error.has_value();
    if (task.error)
        kind.error = *task.error;
    kind.scale = task.parameters.scale();
    kind.style = int(task.parameters.style());
    kind.noise = task.parameters.noise();
    kind.hasOutput = task.output.has_value();
    const OutputSettings output = task.output.value_or(OutputSettings{});
    kind.format = int(output.format);
    kind.dpi300 = output.dpi300;
    return kind;
}

bool HomeTaskList::Kind::matches(const ImageTask &task) const
{
    if (status != int(task.status) || hasError != task.error.has_value() || scale != task.parameters.scale() ||
        style != int(task.parameters.style()) || noise != task.parameters.noise() ||
        hasOutput != task.output.has_value())
        return false;
    if (task.output && (format != int(task.output->format) || dpi300 != task.output->dpi300))
        return false;
    return !task.error || sameText(error, *task.error);
}

size_t HomeTaskList::Kind::hash() const
{
    return qHashMulti(0, status, hasError, error, scale, style, noise, hasOutput, format, dpi300);
}

HomeTaskList::Slot HomeTaskList::build(int index)
{
    Slot slot;
    slot.index = index;
    slot.task = taskAt(index);
    slot.inputs = m_rowInputs(slot.task);
    auto *card = new PaintedView(UITheme::clear(), std::nullopt, 8, this);
    card->setHoverable(true);
    QWidget *row = m_buildRow(slot.task);
    pin(row, card, EdgeInsets{16, 3, 16, 3});
    card->show();
    card->hoverTracking().update(true);
    slot.card = card;
    slot.row = row;
    m_chainStale = true;
    remember(slot, heightOf(card));
    return slot;
}

void HomeTaskList::discard(Slot &slot)
{
    // Later, not now: the click that changed the list may be running inside this row.
    for (QWidget *view : {static_cast<QWidget *>(slot.card), slot.separator.data()})
        if (view) {
            view->hide();
            view->deleteLater();
        }
    slot.index = -1;
}

void HomeTaskList::remember(const Slot &slot, int height)
{
    if (slot.index < 0 || size_t(slot.index) >= m_entries.size())
        return;
    Entry &entry = m_entries[size_t(slot.index)];
    if (entry.height != height && (m_firstStale < 0 || slot.index < m_firstStale))
        m_firstStale = slot.index;
    entry.height = height;
    entry.measured = true;
    if (auto it = m_kindHeights.find(entry.kindHash); it == m_kindHeights.end() || *it != height) {
        // Rows of this kind not built yet take this height from now on.
        m_kindHeights.insert(entry.kindHash, height);
        m_kindsLearned = true;
    }
    if (m_estimate <= 0) {
        m_estimate = height;
        m_kindsLearned = true;
    }
}

bool HomeTaskList::applyHeights()
{
    const int total = count();
    if (m_reshaped) {
        // Tasks came, went or moved: each keeps the height of its own row
        // when its kind is unchanged, the others a row of their kind's.
        QHash<QString, const Entry *> before;
        before.reserve(qsizetype(m_entries.size()));
        for (const Entry &entry : m_entries)
            if (entry.measured)
                before.insert(entry.id, &entry);
        std::vector<Entry> entries(static_cast<size_t>(total));
        for (int index = 0; index < total; ++index) {
            const ImageTask &task = taskAt(index);
            Entry &entry = entries[size_t(index)];
            entry.source = m_positions[size_t(index)];
            entry.id = task.id;
            entry.kind = Kind::of(task);
            entry.kindHash = entry.kind.hash();
            if (const Entry *old = before.value(task.id); old && old->kind == entry.kind) {
                entry.height = old->height;
                entry.measured = true;
            } else {
                entry.height = m_kindHeights.value(entry.kindHash, m_estimate);
            }
        }
        m_entries = std::move(entries);
        m_reshaped = false;
        m_firstStale = 0;
    }
    if (width() != m_measuredWidth) {
        // Heights measured at another width no longer hold.
        m_kindHeights.clear();
        m_estimate = 0;
        m_measuredWidth = width();
        for (Entry &entry : m_entries)
            entry.measured = false;
        for (const Slot &slot : m_slots)
            if (slot.card)
                remember(slot, heightOf(slot.card));
        if (m_estimate <= 0 && total > 0)
            m_slots.insert(m_slots.begin(), build(0)); // the first card gives the estimate
        for (Entry &entry : m_entries)
            if (!entry.measured)
                entry.height = m_kindHeights.value(entry.kindHash, m_estimate);
        m_firstStale = 0;
    } else if (m_estimate <= 0 && total > 0) {
        m_slots.insert(m_slots.begin(), build(0));
        for (Entry &entry : m_entries)
            if (!entry.measured)
                entry.height = m_kindHeights.value(entry.kindHash, m_estimate);
        m_firstStale = 0;
    }
    if (std::exchange(m_kindsLearned, false)) {
        for (int index = 0; index < total; ++index) {
            Entry &entry = m_entries[size_t(index)];
            if (entry.measured)
                continue;
            const int height = m_kindHeights.value(entry.kindHash, m_estimate);
            if (height != entry.height) {
                entry.height = height;
                if (m_firstStale < 0 || index < m_firstStale)
                    m_firstStale = index;
            }
        }
    }
    if (m_firstStale < 0 && m_tops.size() == size_t(total) + 1)
        return false; // nothing moved: the tops stand
    const int from = std::clamp(m_firstStale, 0, total);
    m_tops.resize(size_t(total) + 1);
    int y = from == 0 ? 0 : m_tops[size_t(from) - 1] + m_entries[size_t(from) - 1].height + 1;
    bool moved = false;
    for (int index = from; index < total; ++index) {
        moved = moved || m_tops[size_t(index)] != y;
        m_tops[size_t(index)] = y;
        y += m_entries[size_t(index)].height + 1;
    }
    const int end = total == 0 ? 0 : y - 1;
    moved = moved || m_tops[size_t(total)] != end;
    m_tops[size_t(total)] = end;
    m_firstStale = -1;
    if (height() != end || minimumHeight() != maximumHeight())
        setFixedHeight(end);
    return moved || from < total;
}

std::pair<int, int> HomeTaskList::wantedRange() const
{
    const int total = count();
    if (total == 0 || m_estimate <= 0)
        return {0, -1};
    int top = 0;
    int visible = unscrolledHeight;
    if (m_scroll && m_scroll->viewport()->isAncestorOf(this)) {
        QWidget *viewport = m_scroll->viewport();
        top = mapFrom(viewport, QPoint(0, 0)).y();
        visible = std::max(viewport->height(), 1);
    }
    // Until the list's first frame is shown, only what is on screen is built.
    const int margin = m_marginsDeferred ? 0 : visible;
    const auto starts = m_tops.begin();
    const auto ends = m_tops.begin() + total;
    const int first = int(std::upper_bound(starts, ends, top - margin) - starts) - 1;
    const int last = int(std::upper_bound(starts, ends, top + visible + margin) - starts) - 1;
    return {std::clamp(first, 0, total - 1), std::clamp(last, 0, total - 1)};
}

void HomeTaskList::updateVisibleRange()
{
    if (!m_tasks)
        return;
    // Each pass builds the cards of the range; their measured heights move
    // the cards after them, which may call for another range.
    for (int pass = 0; pass < 4; ++pass) {
        const auto [first, last] = wantedRange();
        std::vector<Slot> kept;
        for (Slot &slot : m_slots) {
            if (slot.index >= first && slot.index <= last)
                kept.push_back(std::move(slot));
            else
                discard(slot);
        }
        std::vector<Slot> next;
        next.reserve(size_t(std::max(0, last - first + 1)));
        std::sort(kept.begin(), kept.end(), [](const Slot &a, const Slot &b) { return a.index < b.index; });
        auto existing = kept.begin();
        for (int index = first; index <= last; ++index) {
            if (existing != kept.end() && existing->index == index) {
                next.push_back(std::move(*existing));
                ++existing;
            } else {
                next.push_back(build(index));
            }
        }
        m_slots = std::move(next);
        if (!applyHeights())
            break;
    }
    for (Slot &slot : m_slots)
        place(slot);
    // Only new cards can be out of place.
    if (std::exchange(m_chainStale, false))
        orderFocusChain();
}

void HomeTaskList::orderFocusChain()
{
    // Cards join the window's focus chain when they are built, which follows
    // the scrolling (say rows 0 to 11, then 34 to 51, then 14 to 31): Tab
    // must go down the list instead, so the controls of every card are put in
    // list order right after the last control before the list.
    QList<QWidget *> stops;
    for (const Slot &slot : m_slots) {
        if (!slot.card)
            continue;
        for (QWidget *widget : slot.card->findChildren<QWidget *>())
            if (widget->focusPolicy() & Qt::TabFocus)
                stops << widget;
    }
    if (stops.isEmpty())
        return;
    QWidget *previous = nullptr;
    for (QWidget *w = previousInFocusChain(); w && w != this; w = w->previousInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && !isAncestorOf(w) && w->window() == window()) {
            previous = w;
            break;
        }
    }
    for (QWidget *stop : std::as_const(stops)) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

void HomeTaskList::place(Slot &slot)
{
    const int y = top(slot.index);
    const int height = cardHeight(slot.index);
    if (slot.card)
        slot.card->setGeometry(0, y, width(), height);
    const bool separated = slot.index < count() - 1;
    if (separated && !slot.separator) {
        auto *line = new PaintedView(UITheme::line(), std::nullopt, 0, this);
        line->show();
        slot.separator = line;
    } else if (!separated && slot.separator) {
        slot.separator->hide();
        slot.separator->deleteLater();
        slot.separator = nullptr;
    }
    if (slot.separator)
        slot.separator->setGeometry(0, y + height, width(), 1);
}

int HomeTaskList::heightOf(QWidget *card) const
{
    if (width() > 0 && card->hasHeightForWidth())
        return std::max(1, card->heightForWidth(width()));
    return std::max(1, card->sizeHint().height());
}

void HomeTaskList::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_marginsDeferred)
        return;
    // The first frame is out: the screenfuls above and below come next, so
    // that scrolling finds them built.
    m_marginsDeferred = false;
    QTimer::singleShot(0, this, &HomeTaskList::buildMargins);
}

void HomeTaskList::buildMargins()
{
    // Only while the rows on screen are what the library holds: a change the
    // page has not shown yet (a dialog is open) waits for its refresh, which
    // builds the margins too.
    const QList<ImageTask> *tasks = m_source ? m_source() : nullptr;
    if (!tasks)
        return;
    for (const Slot &slot : m_slots) {
        if (size_t(slot.index) >= m_positions.size() || m_positions[size_t(slot.index)] >= tasks->size())
            return;
        const ImageTask &task = (*tasks)[m_positions[size_t(slot.index)]];
        if (!task.inHome || !(task == slot.task) || m_rowInputs(task) != slot.inputs)
            return;
    }
    refresh();
}

void HomeTaskList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width() || event->size().height() != event->oldSize().height())
        refresh();
}

bool HomeTaskList::eventFilter(QObject *watched, QEvent *event)
{
    // The event type first: other events also arrive while the scroll area is
    // being destroyed, when it must not be touched as a scroll area any more.
    if (event->type() == QEvent::Resize && m_scroll && watched == m_scroll->viewport())
        refresh();
    return QWidget::eventFilter(watched, event);
}

} // namespace korvel
