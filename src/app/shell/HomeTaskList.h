#pragma once

#include "model/ImageTask.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace korvel {

class PaintedView;

// The rows of the home list, one card per task with a hairline between
// cards. Each card is as tall as its own row: only the cards in the visible
// part of the scroll area, plus a margin of a screenful above and below,
// exist as widgets; the others count with the height their row had when it
// was last built at this width, or, never built, with that of a row of the
// same kind (state, reason, parameters). Scrolling builds the cards that come
// into range and drops those that leave it, so a list of 10,000 tasks costs
// what a screenful costs.
class HomeTaskList : public QWidget
{
    Q_OBJECT

public:
    // `buildRow` makes the row of a task (without its card); `rowInputs` is a
    // short text of whatever else a row shows (parameters taken from the
    // library's settings): a card is rebuilt when its task or that text
    // changed. `source` gives the open library's tasks (null when none is
    // open); the list shows those on the home list, in library order. It is
    // read, never copied whole: a refresh of 10,000 tasks only walks their
    // home flags and compares the few rows on screen.
    using BuildRow = std::function<QWidget *(const ImageTask &)>;
    using RowInputs = std::function<QString(const ImageTask &)>;
    using Source = std::function<const QList<ImageTask> *()>;

    HomeTaskList(BuildRow buildRow, RowInputs rowInputs, Source source, QScrollArea *scroll, QWidget *parent = nullptr);

    // Takes in the library's current tasks. Cards whose task and inputs are
    // unchanged stay as they are (with their loaded thumbnails); the others
    // are rebuilt; the list's height follows the number of tasks.
    void refresh();

    // Tasks on the list as of the last refresh or scroll.
    int count() const { return int(m_positions.size()); }
    // Where the card of a list position starts, and its height (the hairline
    // below it is not counted).
    int top(int index) const { return m_tops[size_t(index)]; }
    int cardHeight(int index) const { return m_heights[size_t(index)]; }
    // Cards that exist now, by list position.
    QList<int> materialised() const;
    QWidget *card(int index) const;
    QWidget *row(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Slot
    {
        int index = -1;
        QPointer<PaintedView> card;
        QPointer<QWidget> row;
        QPointer<QWidget> separator;
        ImageTask task;
        QString inputs;
    };

    // What a row's height depends on besides its width (its file's numbers
    // change a line's length by a digit or two, rarely its number of lines).
    static size_t kind(const ImageTask &task);
    struct Measured
    {
        int height = 0;
        size_t kind = 0;
    };

    const ImageTask &taskAt(int index) const { return (*m_tasks)[m_positions[size_t(index)]]; }
    int heightOf(QWidget *card) const;
    // Records a built card's height for its task and kind.
    void remember(const Slot &slot, int height);
    // Heights and tops of every position; false when nothing moved.
    bool applyHeights();
    void updateVisibleRange();
    std::pair<int, int> wantedRange() const;
    void place(Slot &slot);
    Slot build(int index);
    static void discard(Slot &slot);
    void orderFocusChain();

    BuildRow m_buildRow;
    RowInputs m_rowInputs;
    Source m_source;
    QPointer<QScrollArea> m_scroll;
    const QList<ImageTask> *m_tasks = nullptr; // valid during refresh() only
    std::vector<qsizetype> m_positions;        // library positions of the home tasks
    std::vector<Slot> m_slots;                 // sorted by index
    std::vector<int> m_heights;                // card height per position
    std::vector<int> m_tops;                   // card top per position, and the list's height at the end
    QHash<QString, Measured> m_measured;       // by task id, at m_measuredWidth
    QHash<size_t, int> m_kindHeights;          // the last height measured for a kind, at m_measuredWidth
    int m_measuredWidth = -1;
    int m_estimate = 0;                        // for a kind never measured: the first card's height
    bool m_refreshing = false; // a height change resizes and scrolls, which would come back here
    bool m_chainStale = false; // cards were built since the focus chain was put in list order
};

} // namespace korvel
