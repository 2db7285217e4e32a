#include "Segments.h"

#include "ActionButton.h"
#include "Layout.h"
#include "StackView.h"
#include "UIMotion.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QPointer>

namespace korvel {

namespace {
struct Look
{
    const ThemeColor &background;
    double inset;
    double spacing;
    bool filled;
    double font;
    double height;
};

// Assistive technologies see the row as one group of buttons.
QAccessibleInterface *groupAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("korvel::Segments") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

Look lookOf(Segments::Style style)
{
    switch (style) {
    case Segments::Style::large: return {UITheme::clear(), 0, 8, false, 18, 44};
    case Segments::Style::compact: return {UITheme::clear(), 0, 4, false, 13, 36};
    case Segments::Style::track: break;
    }
    return {UITheme::surface2(), 2, 2, true, 13, 36};
}
} // namespace

Segments::Segments(const QStringList &items, int selected, Style style, const QStringList &symbols,
                   const QString &label, Handler handler, QWidget *parent)
    : PaintedView(lookOf(style).background, std::nullopt, 8, parent), m_selected(selected)
{
    const Look look = lookOf(style);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString symbol = i < symbols.size() ? symbols[i] : QString();
        m_buttons.append(new ActionButton(items[i], symbol, false, ActionButton::Style::choice, look.height));
    }
    static const bool factoryInstalled = (QAccessible::installFactory(groupAccessible), true);
    Q_UNUSED(factoryInstalled);
    if (!label.isEmpty())
        setAccessibleName(L(label));

    StackView *row = stack(QList<QWidget *>(m_buttons.begin(), m_buttons.end()), false, look.spacing);
    row->setDistribution(StackView::Distribution::fillEqually);
    pin(row, this, EdgeInsets{look.inset, look.inset, look.inset, look.inset});

    // One exclusive set of radio buttons, so assistive technologies hear
    // which segment is on.
    auto *group = new QButtonGroup(this);
    group->setExclusive(true);
    QPointer<Segments> self(this);
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        ActionButton *button = m_buttons[i];
        button->setButtonType(ActionButton::ButtonType::radio);
        group->addButton(button, int(i));
        button->setChoiceFilled(style == Style::track);
        button->setChoiceFont(look.font);
        const int index = int(i);
        button->setHandler([self, handler, index] {
            if (!self)
                return;
            const bool accepted = handler ? handler(index) : true;
            if (!self)
                return;
            if (accepted)
                self->m_selected = index;
            self->applySelection();
        });
    }
    applySelection();
}

void Segments::setSelectedSegment(int index)
{
    m_selected = index;
    applySelection();
}

void Segments::applySelection()
{
    // The selected button first: switching it on switches the others off.
    const bool valid = m_selected >= 0 && m_selected < m_buttons.size();
    if (valid)
        m_buttons[m_selected]->setState(true);
    // As in a radio group, Tab enters the row at its selected segment and
    // leaves it from there; the arrow keys move between the segments (Qt's
    // exclusive buttons find their neighbours whatever their focus policy).
    const qsizetype entry = valid ? m_selected : 0;
    for (qsizetype i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setState(i == m_selected);
        m_buttons[i]->setFocusPolicy(i == entry ? Qt::TabFocus : Qt::NoFocus);
    }
}

} // namespace korvel
