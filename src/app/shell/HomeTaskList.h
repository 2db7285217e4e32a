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
// what a screenful costs. Heights and tops are kept while neither the tasks
// nor the width change; before the list's first frame only the cards on
// screen are built, the margins right after it.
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
    int cardHeight(int index) const { return m_entries[size_t(index)].height; }
    // Cards that exist now, by list position.
    QList<int> materialised() const;
    QWidget *card(int index) const;
    QWidget *row(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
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
    // change a line's length by a digit or two, rarely its number of lines),
    // as kept for each position: compared field by field on every refresh,
    // which is far cheaper than hashing it (a hash is made only for a task
    // whose kind changed, to find the height of a row of the same kind). The
    // main button's title is not part of it: its column has one width.
    struct Kind
    {
        int status = -1;
        bool hasError = false;
        QString error;
        qint64 scale = 0;
        int style = 0;
        qint64 noise = 0;
        bool hasOutput = false;
        int format = 0;
        bool dpi300 = false;
        bool operator==(const Kind &) const = default;
        static Kind of(const ImageTask &task);
        bool matches(const ImageTask &task) const;
        size_t hash() const;
    };
    // One position of the list: its task, the kind of its row and its height.
    struct Entry
    {
        qsizetype source = -1; // library position
        QString id;
        Kind kind;
        size_t kindHash = 0;
        int height = 0;
        bool measured = false; // the height of its own built row, not an estimate
    };

    const ImageTask &taskAt(int index) const { return (*m_tasks)[m_positions[size_t(index)]]; }
    int heightOf(QWidget *card) const;
    // Records a built card's height for its position and kind.
    void remember(const Slot &slot, int height);
    // Takes in the positions of the home tasks and which of them changed.
    void takePositions();
    // Heights and tops of every position; false when nothing moved. Only
    // what changed is looked at again.
    bool applyHeights();
    void updateVisibleRange();
    void buildMargins();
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
    std::vector<Entry> m_entries;              // per position
    std::vector<int> m_tops;                   // card top per position, and the list's height at the end
    QHash<size_t, int> m_kindHeights;          // the last height measured for a kind, at m_measuredWidth
    int m_measuredWidth = -1;
    int m_estimate = 0;                        // for a kind never measured: the first card's height
    int m_firstStale = -1;                     // the first position whose top may have moved, or -1
    bool m_reshaped = true;                    // tasks came, went or moved since the heights were made
    bool m_kindsLearned = false;               // a kind's height was measured anew: estimates to update
    bool m_marginsDeferred = true;             // built for the first frame only: the margins come after it
    bool m_refreshing = false; // a height change resizes and scrolls, which would come back here
    bool m_rangeMoved = false; // ... and did, during this refresh
    bool m_chainStale = false; // cards were built since the focus chain was put in list order
};

} // namespace korvel
