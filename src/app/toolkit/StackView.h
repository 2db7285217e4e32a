#pragma once

#include <QBoxLayout>
#include <QList>
#include <QWidget>

namespace korvel {

// A row or column of widgets (the toolkit's stack view). Horizontal stacks are
// never mirrored by Qt: right-to-left order is decided once, by the toolkit's
// `stack()` helper, so this widget keeps a left-to-right layout direction.
// A mirrored row shows its widgets from right to left while keeping them in
// their given (reading) order as children, so that the keyboard's Tab and a
// screen reader go through them in the order they are read.
class StackView : public QWidget
{
    Q_OBJECT

public:
    // How arranged widgets sit across the stack's axis. `fill` stretches them
    // to the stack's full breadth.
    enum class Alignment { leading, center, trailing, fill };
    enum class Distribution { natural, fillEqually };

    explicit StackView(Qt::Orientation orientation, QWidget *parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }
    // A horizontal stack placing its first widget at the right edge.
    bool mirrored() const { return m_mirrored; }
    void setMirrored(bool mirrored);
    void addArrangedSubview(QWidget *view);
    void insertArrangedSubview(QWidget *view, int index);
    // Takes the widget out of the arrangement; it stays a child until deleted or re-parented.
    void removeArrangedSubview(QWidget *view);
    // Removes and deletes every arranged widget (later, so a handler that runs inside one can finish).
    void clearArrangedSubviews();
    // In the given order (for a mirrored row, from right to left).
    QList<QWidget *> arrangedSubviews() const;

    double spacing() const { return m_layout->spacing(); }
    void setSpacing(double spacing);
    Alignment alignment() const { return m_alignment; }
    void setAlignment(Alignment alignment);
    Distribution distribution() const { return m_distribution; }
    void setDistribution(Distribution distribution);
    // Leftover space goes after the last widget instead of between widgets.
    void setPacksToStart(bool packs);
    void setContentInsets(const QMargins &insets) { m_layout->setContentsMargins(insets); }
    // A widget with a higher factor takes the stack's spare length first.
    void setStretchFactor(QWidget *view, int factor) { m_layout->setStretchFactor(view, factor); }

protected:
    QBoxLayout *boxLayout() const { return m_layout; }

private:
    Qt::Alignment itemAlignment() const;
    void applyItemOptions(QWidget *view);
    int arrangedCount() const;
    // Layout index of the first arranged widget: the packing stretch of a
    // mirrored row stands before them (at its right edge).
    int firstArranged() const { return m_packs && m_mirrored ? 1 : 0; }

    Qt::Orientation m_orientation;
    QBoxLayout *m_layout;
    Alignment m_alignment = Alignment::fill;
    Distribution m_distribution = Distribution::natural;
    bool m_packs = false;
    bool m_mirrored = false;
};

} // namespace korvel
