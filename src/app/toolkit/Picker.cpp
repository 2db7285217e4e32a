#include "Picker.h"

#include "AccessibleReading.h"
#include "TextLine.h"
#include "UIFont.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace korvel {

namespace {
// What assistive technologies see of a picker: a combo box named by what it
// sets (its row's title, given as the accessible name) whose value is the
// item chosen, with its list as its child. (Qt's own reading on Linux names
// the box by its current item: "English", whatever the row.)
//
// The value is also the box's text. Qt's AT-SPI bridge does not pass a
// combo box's value on, and the list's selection is not offered there
// either, so a screen reader (Orca) that asks a combo box for its value
// falls back to the box's displayed text: without a text, "Language, combo
// box" is all it says while the list is closed.
class PickerAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit PickerAccessible(Picker *picker) : QAccessibleWidget(picker, QAccessible::ComboBox)
    {
        addControllingSignal(QStringLiteral("activated(int)"));
    }

    Picker *picker() const { return static_cast<Picker *>(widget()); }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text: the current item, read only, without a caret or selection.
    QString text(int startOffset, int endOffset) const override
    {
        const QString value = picker()->currentText();
        if (endOffset < 0 || endOffset > value.size())
            endOffset = int(value.size());
        startOffset = std::clamp(startOffset, 0, endOffset);
        return value.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(picker()->currentText().size()); }
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return widget()->accessibleName().isEmpty() ? picker()->currentText() : widget()->accessibleName();
        case QAccessible::Value: return picker()->currentText();
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = picker()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(picker()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == picker()->view() ? 0 : -1;
    }

    // The bridge's "grab focus" is the widget's focus action.
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << showMenuAction() << pressAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &name) override
    {
        if (name != showMenuAction() && name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (!widget()->isEnabled())
            return;
        if (picker()->view()->isVisible())
            picker()->hidePopup();
        else
            picker()->showPopup();
    }
};

QAccessibleInterface *pickerAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("korvel::Picker") && object && object->isWidgetType())
        return new PickerAccessible(static_cast<Picker *>(object));
    return nullptr;
}
} // namespace

Picker::Picker(const QStringList &items, int selected, bool localize, std::function<void(int)> handler, QWidget *parent)
    : QComboBox(parent), m_handler(std::move(handler))
{
    for (const QString &item : items)
        addItem(localize ? L(item) : item);
    setCurrentIndex(selected);
    setFont(UIFont::system(12));
    setFixedWidth(190);
    setFixedHeight(28);
    setCursor(Qt::PointingHandCursor);
    // Not wheel focus: a wheel turned over a page must scroll the page, not
    // change a setting the pointer happens to pass.
    setFocusPolicy(Qt::StrongFocus);
    // Only a choice by the user reports; setting the index from code does not.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (m_handler)
            m_handler(index);
    });

    static const bool factoryInstalled = (QAccessible::installFactory(pickerAccessible), true);
    Q_UNUSED(factoryInstalled);
    // A screen reader chooses an item of the list by selecting it, which Qt's
    // pop-up ignores (it commits on a click or Return). The pointer and the
    // arrow keys move the current item and select it together; a selection
    // that leaves the current item where it was came from elsewhere, and
    // commits the item.
    connect(view()->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        QPointer<Picker> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->commitSelectedItem();
        });
    });
    claimAccessibleReading<PickerAccessible>(this);
}

void Picker::commitSelectedItem()
{
    const QModelIndexList selected = view()->selectionModel()->selectedIndexes();
    if (selected.size() != 1)
        return;
    const int row = selected.first().row();
    if (row == view()->currentIndex().row() || !isEnabled())
        return;
    if (view()->isVisible())
        hidePopup();
    setCurrentIndex(row);
    Q_EMIT activated(row);
}

void Picker::wheelEvent(QWheelEvent *event)
{
    if (!hasFocus()) {
        event->ignore(); // goes on to the scroll area around
        return;
    }
    QComboBox::wheelEvent(event);
}

void Picker::showPopup()
{
    // The list itself is Qt's: it takes the interface language's side.
    view()->setLayoutDirection(TextLine::interfaceDirection());
    QComboBox::showPopup();
}

void Picker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double a = isEnabled() ? 1.0 : 0.4;
    const double w = width();
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(box, UITheme::background().fadedBy(a).resolved());
    const ThemeColor border = hasFocus() ? UITheme::accent().withAlpha(0.55) : UITheme::line();
    painter.strokePath(box, QPen(border.fadedBy(a).resolved(), 1));

    // The chevron pair of a pop-up list at the trailing end.
    const QColor ink = UITheme::muted().fadedBy(a).resolved();
    const double cx = TextLine::placed(QRectF(w - 14.0, 0, 0, 0), w).x();
    const double cy = height() / 2.0;
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawPolyline(QPolygonF({QPointF(cx - 3, cy - 2), QPointF(cx, cy - 5), QPointF(cx + 3, cy - 2)}));
    painter.drawPolyline(QPolygonF({QPointF(cx - 3, cy + 2), QPointF(cx, cy + 5), QPointF(cx + 3, cy + 2)}));

    painter.setPen(UITheme::text().fadedBy(a).resolved());
    painter.setFont(font());
    const QRectF textRect = TextLine::placed(QRectF(10, 0, std::max(0.0, w - 38), height()), w);
    TextLine::draw(painter, textRect, TextLine::leading() | Qt::AlignVCenter, currentText());
}

} // namespace korvel
