#include "StackView.h"

#include "TextLine.h"

namespace korvel {

StackView::StackView(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), m_orientation(orientation),
      m_layout(new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this))
{
    setLayoutDirection(Qt::LeftToRight);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

int StackView::arrangedCount() const { return m_layout->count() - (m_packs ? 1 : 0); }

Qt::Alignment StackView::itemAlignment() const
{
    const bool vertical = m_orientation == Qt::Vertical;
    // Leading is the reading edge: the right one in a right-to-left interface
    // (the stack's own layout direction stays left to right).
    const bool mirrored = TextLine::interfaceMirrored();
    switch (m_alignment) {
    case Alignment::leading: return vertical ? (mirrored ? Qt::AlignRight : Qt::AlignLeft) : Qt::AlignTop;
    case Alignment::center: return vertical ? Qt::AlignHCenter : Qt::AlignVCenter;
    case Alignment::trailing: return vertical ? (mirrored ? Qt::AlignLeft : Qt::AlignRight) : Qt::AlignBottom;
    case Alignment::fill: break;
    }
    return {};
}

void StackView::applyItemOptions(QWidget *view)
{
    m_layout->setAlignment(view, itemAlignment());
    m_layout->setStretchFactor(view, m_distribution == Distribution::fillEqually ? 1 : 0);
    if (m_distribution == Distribution::fillEqually) {
        // Equal shares need every widget to give up its own width preference.
        QSizePolicy policy = view->sizePolicy();
        if (m_orientation == Qt::Horizontal)
            policy.setHorizontalPolicy(QSizePolicy::Ignored);
        else
            policy.setVerticalPolicy(QSizePolicy::Ignored);
        view->setSizePolicy(policy);
    }
}

void StackView::addArrangedSubview(QWidget *view) { insertArrangedSubview(view, arrangedCount()); }

void StackView::insertArrangedSubview(QWidget *view, int index)
{
    m_layout->insertWidget(firstArranged() + std::clamp(index, 0, arrangedCount()), view);
    applyItemOptions(view);
    view->show();
}

void StackView::removeArrangedSubview(QWidget *view) { m_layout->removeWidget(view); }

void StackView::clearArrangedSubviews()
{
    const auto views = arrangedSubviews();
    for (QWidget *view : views) {
        m_layout->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
}

QList<QWidget *> StackView::arrangedSubviews() const
{
    QList<QWidget *> views;
    for (int i = 0; i < m_layout->count(); ++i)
        if (QWidget *w = m_layout->itemAt(i)->widget())
            views.append(w);
    return views;
}

void StackView::setSpacing(double spacing) { m_layout->setSpacing(int(spacing)); }

void StackView::setAlignment(Alignment alignment)
{
    m_alignment = alignment;
    for (QWidget *view : arrangedSubviews())
        applyItemOptions(view);
}

void StackView::setDistribution(Distribution distribution)
{
    m_distribution = distribution;
    for (QWidget *view : arrangedSubviews())
        applyItemOptions(view);
}

void StackView::setPacksToStart(bool packs)
{
    if (packs == m_packs)
        return;
    if (packs) {
        // The space stays at the right edge in both directions (so a packed
        // row keeps to the left, as it always has): after the last widget of
        // a left-to-right row, before the first (layout index 0) of a
        // mirrored one.
        m_layout->insertStretch(m_mirrored ? 0 : -1, 1);
    } else {
        delete m_layout->takeAt(m_mirrored ? 0 : m_layout->count() - 1);
    }
    m_packs = packs;
}

void StackView::setMirrored(bool mirrored)
{
    if (m_orientation != Qt::Horizontal || mirrored == m_mirrored)
        return;
    const bool packs = m_packs;
    setPacksToStart(false);
    m_mirrored = mirrored;
    m_layout->setDirection(mirrored ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
    setPacksToStart(packs);
}

} // namespace korvel
