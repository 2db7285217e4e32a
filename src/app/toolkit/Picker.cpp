#include "Picker.h"

#include "TextLine.h"
#include "UIFont.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

namespace korvel {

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
    view()->setLayoutDirection(TextLine::interfaceMirrored() ? Qt::RightToLeft : Qt::LeftToRight);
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
