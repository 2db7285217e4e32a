#pragma once

#include "model/ImageTask.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;

namespace korvel {

class PaintedView;

// The rows of the home list, one card per task with a hairline between
// cards. All rows of the list have one height, so the list knows its full
// height without building a row per task: only the cards in the visible part
// of the scroll area, plus a margin of a screenful above and below, exist as
// widgets. Scrolling builds the cards that come into range and drops those
// that leave it, so a list of 10,000 tasks costs what a screenful costs.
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
    // The height of one card and the distance from one card's top to the next.
    int cardHeight() const { return m_cardHeight; }
    int pitch() const { return m_cardHeight + 1; }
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

    const ImageTask &taskAt(int index) const { return (*m_tasks)[m_positions[size_t(index)]]; }
    void measure();
    int heightOf(QWidget *card) const;
    void applyHeight();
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
    int m_cardHeight = 0;
    bool m_refreshing = false; // a height change resizes and scrolls, which would come back here
    bool m_chainStale = false; // cards were built since the focus chain was put in list order
};

} // namespace korvel
