#include "TextLine.h"

#include "i18n/Localization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

namespace korvel::TextLine {

namespace {
int flagsFor(Qt::LayoutDirection direction, Qt::Alignment alignment)
{
    // Absolute: the alignment is already visual and must not be flipped again.
    const Qt::Alignment visual = QStyle::visualAlignment(direction, alignment) | Qt::AlignAbsolute;
    return int(visual) | (direction == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
}
} // namespace

Qt::LayoutDirection direction(const QString &text)
{
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

bool interfaceMirrored() { return Localization::isRightToLeft(Localization::current()); }

Qt::Alignment leading() { return (interfaceMirrored() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute; }

QRectF placed(const QRectF &rect, double width)
{
    if (!interfaceMirrored())
        return rect;
    return QRectF(width - rect.x() - rect.width(), rect.y(), rect.width(), rect.height());
}

void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    const QString shown = QFontMetricsF(painter.font(), painter.device())
                              .elidedText(text, Qt::ElideRight, box.width(), Qt::TextSingleLine);
    painter.save();
    painter.setLayoutDirection(dir);
    painter.drawText(box, flagsFor(dir, alignment) | Qt::TextSingleLine, shown);
    painter.restore();
}

void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    painter.save();
    painter.setLayoutDirection(dir);
    painter.drawText(box, flagsFor(dir, alignment) | Qt::TextWordWrap, text);
    painter.restore();
}

} // namespace korvel::TextLine
