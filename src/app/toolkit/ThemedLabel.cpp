#include "ThemedLabel.h"

#include "Appearance.h"
#include "UITheme.h"

#include <QPainter>
#include <QStyle>

#include <cmath>

namespace korvel {

ThemedLabel::ThemedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_color(UITheme::text())
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    setText(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    applyColor();
    connect(&Appearance::instance(), &Appearance::changed, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(const ThemeColor &color)
{
    m_color = color;
    applyColor();
}

void ThemedLabel::applyColor()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, m_color.resolved());
    p.setColor(QPalette::Text, m_color.resolved());
    setPalette(p);
    update();
}

void ThemedLabel::setWraps(bool wraps)
{
    setWordWrap(wraps);
    QSizePolicy policy(QSizePolicy::Preferred, wraps ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Label);
    // A wrapping label's height depends on the width it gets.
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    updateGeometry();
}

QSize ThemedLabel::sizeHint() const
{
    if (wordWrap())
        return QLabel::sizeHint();
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))) + m.left() + m.right(),
                 int(std::ceil(metrics.height())) + m.top() + m.bottom());
}

QSize ThemedLabel::minimumSizeHint() const
{
    if (wordWrap())
        return QLabel::minimumSizeHint();
    // Yields width readily (the text is cut at the tail instead).
    return QSize(0, sizeHint().height());
}

void ThemedLabel::paintEvent(QPaintEvent *event)
{
    if (wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.setPen(m_color.resolved());
    painter.setFont(font());
    painter.drawText(area, int(QStyle::visualAlignment(Qt::LeftToRight, alignment())) | Qt::TextSingleLine, shown);
}

} // namespace korvel
