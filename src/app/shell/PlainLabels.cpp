#include "PlainLabels.h"

#include "i18n/Localization.h"
#include "toolkit/TextLine.h"
#include "toolkit/UIFont.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace korvel {

OutsideTextLabel::OutsideTextLabel(const QString &text, Qt::TextElideMode elide, QWidget *parent)
    : ThemedLabel(text, parent), m_elide(elide)
{
}

QSize OutsideTextLabel::sizeHint() const
{
    if (wraps())
        return ThemedLabel::sizeHint();
    if (!m_measured.isValid() || m_measuredText != text() || m_measuredFont != font()) {
        m_measured = ThemedLabel::sizeHint();
        m_measuredText = text();
        m_measuredFont = font();
    }
    return m_measured;
}

void OutsideTextLabel::paintEvent(QPaintEvent *event)
{
    if (wraps()) {
        // Broken between words, never cut: laid out as the toolkit's wrapping labels are.
        ThemedLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    const QFontMetricsF metrics(font());
    const QString shown = TextLine::width(metrics, text()) <= area.width()
                              ? text()
                              : metrics.elidedText(text(), m_elide, TextLine::room(metrics, text(), area).width());
    painter.setPen(color().resolved());
    painter.setFont(font());
    // A lone outside text (a file name) keeps its own direction, placed at the
    // reading edge; a composed line is laid out in the interface's direction
    // with each part kept whole.
    const bool composed = TextLine::isolatedParts(shown) != shown;
    const Qt::LayoutDirection paragraph = composed ? TextLine::direction(shown) : Qt::LeftToRight;
    painter.setLayoutDirection(paragraph);
    const int direction = paragraph == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    QRectF laid;
    painter.drawText(TextLine::room(metrics, shown, area), int(QStyle::visualAlignment(Qt::LeftToRight, alignment())) | Qt::AlignAbsolute | direction | Qt::TextSingleLine,
                     composed ? TextLine::isolatedParts(shown) : TextLine::isolate(shown), &laid);
    TextLine::report(painter, area, laid, shown, text(), paragraph);
}

OutsideTextLabel *plainLabel(const QString &text, double size, bool bold, const ThemeColor &color, Qt::TextElideMode elide)
{
    auto *result = new OutsideTextLabel(text, elide);
    result->setFont(UIFont::system(std::max(size, 12.0), bold ? QFont::DemiBold : QFont::Normal));
    result->setColor(color);
    return result;
}

void alignToReadingEdge(QLabel *label)
{
    // Absolute: the toolkit's text drawing reads a plain right alignment as
    // relative to the interface and would send it back to the left.
    if (Localization::isRightToLeft(Localization::current()))
        label->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
}

} // namespace korvel
