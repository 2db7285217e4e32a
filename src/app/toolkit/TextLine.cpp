#include "TextLine.h"

#include "i18n/Localization.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>
#include <QStyle>

namespace korvel::TextLine {

namespace {
const QString partSeparator = QStringLiteral(" · ");
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popIsolate = 0x2069;

bool holdsRightToLeft(const QString &text)
{
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL)
            return true;
    }
    return false;
}

int flagsFor(Qt::LayoutDirection paragraph, Qt::Alignment alignment)
{
    // In a right-to-left interface the alignment speaks of the interface's
    // edges (leading is the reading edge, the right one), whatever direction
    // the text itself is laid out in; elsewhere of the text's own. Made
    // absolute so the painter does not flip it a second time.
    const Qt::LayoutDirection edges = interfaceMirrored() ? Qt::RightToLeft : paragraph;
    const Qt::Alignment visual = QStyle::visualAlignment(edges, alignment) | Qt::AlignAbsolute;
    return int(visual) | (paragraph == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
}
} // namespace

Qt::LayoutDirection direction(const QString &text)
{
    if (interfaceMirrored())
        return holdsRightToLeft(text) ? Qt::RightToLeft : Qt::LeftToRight;
    return text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
}

bool interfaceMirrored() { return Localization::isRightToLeft(Localization::current()); }

Qt::LayoutDirection interfaceDirection() { return interfaceMirrored() ? Qt::RightToLeft : Qt::LeftToRight; }

Qt::Alignment leading() { return (interfaceMirrored() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute; }

QRectF placed(const QRectF &rect, double width)
{
    if (!interfaceMirrored())
        return rect;
    return QRectF(width - rect.x() - rect.width(), rect.y(), rect.width(), rect.height());
}

QString isolate(const QString &text) { return QChar(firstStrongIsolate) + text + QChar(popIsolate); }

QString isolatedParts(const QString &text)
{
    if (!text.contains(partSeparator))
        return text;
    QStringList parts = text.split(partSeparator);
    for (QString &part : parts)
        part = isolate(part);
    return parts.join(partSeparator);
}

void draw(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    // Cut at the logical end: in a right-to-left line the ellipsis stands at the left.
    const QString shown = QFontMetricsF(painter.font(), painter.device())
                              .elidedText(text, Qt::ElideRight, box.width(), Qt::TextSingleLine);
    painter.save();
    painter.setLayoutDirection(dir);
    painter.drawText(box, flagsFor(dir, alignment) | Qt::TextSingleLine, isolatedParts(shown));
    painter.restore();
}

void drawWrapped(QPainter &painter, const QRectF &box, Qt::Alignment alignment, const QString &text)
{
    if (text.isEmpty())
        return;
    const Qt::LayoutDirection dir = direction(text);
    painter.save();
    painter.setLayoutDirection(dir);
    painter.drawText(box, flagsFor(dir, alignment) | Qt::TextWordWrap, isolatedParts(text));
    painter.restore();
}

} // namespace korvel::TextLine
