#pragma once

#include <QLayout>
#include <QList>
#include <QWidget>

namespace korvel {

// A row of buttons that breaks into lines instead of growing past its width:
// the leading widgets start at the reading edge and the trailing ones end at
// the other edge while everything fits on one line; when it does not, every
// widget takes a line of its own, in reading order, at the same edge as
// before. Translations differ in length by a factor of two or more, so a
// dialog's button row cannot be laid out for one language's widths. Mirrored
// for a right-to-left interface, as the horizontal stacks are.
class WrappingRowLayout : public QLayout
{
    Q_OBJECT

public:
    explicit WrappingRowLayout(QWidget *parent, double spacing, double lineSpacing);
    ~WrappingRowLayout() override;

    void addLeading(QWidget *widget);
    void addTrailing(QWidget *widget);
    // True while the widgets share one line (after the last layout pass).
    bool oneLine() const { return m_oneLine; }

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item;
        bool trailing;
    };
    int arrange(const QRect &rect, bool apply);
    QList<Entry> m_items;
    double m_spacing;
    double m_lineSpacing;
    bool m_oneLine = true;
};

// A widget holding such a row.
QWidget *wrappingRow(const QList<QWidget *> &leading, const QList<QWidget *> &trailing, double spacing = 12,
                     double lineSpacing = 8);

} // namespace korvel
