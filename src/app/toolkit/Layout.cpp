/*
 * Builds the common pieces that pages are made from. stack reverses horizontal rows in a mirrored
 * interface. label translates its text and floors the size. pin reuses or creates the container's
 * PinLayout. emptyState centres its column through a private layout that holds one item.
 * mirrorScrollBar sets the direction on the scroll area only and leaves its document left to
 * right.
 */
#include "Layout.h"

#include "ActionButton.h"
#include "PaintedView.h"
#include "PinLayout.h"
#include "StackView.h"
#include "SymbolImageView.h"
#include "TextLine.h"
#include "ThemedLabel.h"
#include "UIFont.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QEvent>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace korvel {

QMargins EdgeInsets::margins() const
{
    // QMargins takes left, top, right, bottom, unlike the top-first order of EdgeInsets. Each
    // inset rounds to the nearest whole point, halves away from zero, so 2.5 becomes 3.
    return QMargins(int(std::lround(left)), int(std::lround(top)), int(std::lround(right)), int(std::lround(bottom)));
}

const ThemeColor &accentColor()
{
    // The reference is bound once, on the first call; every later call returns that same object.
    static const ThemeColor &accent = UITheme::accent();
    return accent;
}

void mirrorScrollBar(QScrollArea *scroll, QWidget *document)
{
    scroll->setLayoutDirection(TextLine::interfaceDirection());
    document->setLayoutDirection(Qt::LeftToRight);
}

StackView *stack(const QList<QWidget *> &views, bool vertical, double spacing)
{
    auto *result = new StackView(vertical ? Qt::Vertical : Qt::Horizontal);
    // The row is shown reversed, but its widgets stay children in the given
    // order: the focus chain and the accessible children follow the reading
    // order, from the right.
    result->setMirrored(!vertical && TextLine::interfaceMirrored());
    result->setAlignment(vertical ? StackView::Alignment::leading : StackView::Alignment::center);
    result->setSpacing(spacing);
    for (QWidget *view : views)
        result->addArrangedSubview(view);
    return result;
}

ThemedLabel *label(const QString &text, double size, bool bold, const ThemeColor &color)
{
    auto *result = new ThemedLabel(L(text));
    // The floor applies before bold is chosen: a request for 10 gives a 12-point font.
    result->setFont(UIFont::system(std::max(size, 12.0), bold ? QFont::DemiBold : QFont::Normal));
    result->setColor(color);
    return result;
}

void pin(QWidget *view, QWidget *container, const EdgeInsets &insets)
{
    // A container holds one layout, so an existing PinLayout is reused and several views can be
    // pinned into it; a layout of any other kind trips the assertion in debug builds.
    auto *layout = dynamic_cast<PinLayout *>(container->layout());
    if (!layout) {
        Q_ASSERT_X(!container->layout(), "pin", "container already has a layout of another kind");
        layout = new PinLayout(container);
    }
    layout->addPinned(view, insets.margins());
    // A child added to a container that is already visible stays hidden unless it is shown.
    view->show();
}

namespace {
// Keeps the column of an empty state 48 points narrower than its container,
// centred both ways.
class CentredColumnLayout : public QLayout
{
public:
    CentredColumnLayout(QWidget *container, QWidget *column) : QLayout(container), m_item(new QWidgetItem(column))
    {
        setContentsMargins(0, 0, 0, 0);
        addChildWidget(column);
    }
    ~CentredColumnLayout() override { delete m_item; }
    // The layout holds exactly the column's item. Added items are ignored, and takeAt gives
    // nothing back, so the item lives until the destructor deletes it.
    void addItem(QLayoutItem *) override {}
    QLayoutItem *itemAt(int i) const override { return i == 0 ? m_item : nullptr; }
    QLayoutItem *takeAt(int) override { return nullptr; }
    int count() const override { return 1; }
    QSize sizeHint() const override { return m_item->sizeHint() + QSize(48, 0); }
    QSize minimumSize() const override { return QSize(48, m_item->minimumSize().height()); }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        // For a 300 × 200 rect and a column 120 high: w = 252, and the column sits at (24, 40)
        // from the rect's corner.
        const int w = std::max(0, rect.width() - 48);
        // Using the height for the given width lets a wrapping title grow the column downward.
        const int h = m_item->hasHeightForWidth() ? m_item->heightForWidth(w) : m_item->sizeHint().height();
        m_item->setGeometry(QRect(rect.x() + (rect.width() - w) / 2, rect.y() + (rect.height() - h) / 2, w, h));
    }

private:
    QLayoutItem *m_item;
};
} // namespace

PaintedView *emptyState(const QString &symbol, const QString &title, ActionButton *action, double iconScale)
{
    QList<QWidget *> items;
    auto *icon = new SymbolImageView(symbol, UITheme::muted(), 32 * iconScale);
    // At scale 1 the box is 44 points square around a 32-point symbol; at 1.5 it is 66 around 48.
    const int side = int(std::lround(44 * iconScale));
    icon->setFixedSize(side, side);
    // The icon gets an empty accessible name; the title and the button carry the text.
    icon->setAccessibleName(QString());
    items.append(icon);
    if (!title.isEmpty()) {
        ThemedLabel *caption = label(title, 14, false, UITheme::muted());
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption->setWraps(true);
        items.append(caption);
    }
    if (action) {
        // Fixing the width to the button's own hint keeps the centred column from stretching it.
        action->setFixedWidth(action->sizeHint().width());
        items.append(action);
    }
    StackView *column = stack(items, true, 24);
    // Overrides the leading alignment that stack gives vertical stacks.
    column->setAlignment(StackView::Alignment::center);
    // Labels take the column's full width so that long titles wrap inside it.
    for (QWidget *item : column->arrangedSubviews())
        if (qobject_cast<ThemedLabel *>(item))
            static_cast<QBoxLayout *>(column->layout())->setAlignment(item, {});
    auto *container = new PaintedView(UITheme::clear(), std::nullopt, 0);
    // The layout is parented to the container, which it centres the column inside; addChildWidget
    // makes the column the container's child.
    new CentredColumnLayout(container, column);
    return container;
}

} // namespace korvel
