#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <vector>

namespace korvel {

// A row of widgets that give way in stages when room is short. Each widget
// starts at its width hint (never above its maximum width); a widget may name
// the widths it gives way to, stage by stage. While the row is too narrow,
// the widgets of the first stage shrink together (each by an equal share,
// none below its width for that stage), then those of the next stage, and so
// on. So a row can say which of its parts gives way first: a long reason
// wraps before the state beside it does, and breaks a word inside only once
// the state has wrapped as far as it can. Room to spare goes to the widget
// that takes it. Each widget is centred across the row; the row is laid out
// from the right in a right-to-left interface, its widgets staying in reading
// order as children (Tab and screen readers follow that order).
class YieldingRowLayout : public QLayout
{
    Q_OBJECT

public:
    struct Floor
    {
        int stage;
        int width;
    };

    YieldingRowLayout(QWidget *parent, int spacing);
    ~YieldingRowLayout() override;

    // `floors` in stage order; none: the widget keeps its width hint.
    void addWidget(QWidget *widget, QList<Floor> floors = {}, bool takesSpareRoom = false);

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_entries.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;
    void invalidate() override;

    // The widths the widgets get in a row of `width` (hidden ones get 0), in order.
    std::vector<int> widths(int width) const;

private:
    struct Entry
    {
        QLayoutItem *item;
        QList<Floor> floors;
        bool takesSpare;
        // hint(), kept until the layout is invalidated (a widget whose hint
        // changes invalidates its parent's layout); -1 until asked.
        mutable int hint = -1;
    };
    int hint(const Entry &entry) const;
    int heightAt(const Entry &entry, int width) const;

    std::vector<Entry> m_entries;
    int m_spacing;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable QSize m_sizeHint;    // invalid until asked
    mutable QSize m_minimumSize; // invalid until asked
};

} // namespace korvel
