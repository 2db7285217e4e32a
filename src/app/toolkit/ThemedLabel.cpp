#include "ThemedLabel.h"

#include "Appearance.h"
#include "TextLine.h"
#include "UIFont.h"
#include "UITheme.h"

#include <QPainter>

#include <cmath>

namespace korvel {

ThemedLabel::ThemedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_color(UITheme::text())
{
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    // Only the families are set: size and weight still come from the parent.
    QFont families;
    families.setFamilies(UIFont::families());
    setFont(families);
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

void ThemedLabel::setKeepsWordsWhole(bool whole)
{
    m_wordsWhole = whole;
    updateGeometry();
    update();
}

int ThemedLabel::heightForWidth(int width) const
{
    if (!wordWrap())
        return QLabel::heightForWidth(width);
    // Measured as paintEvent() lays the text out, or a word broken inside
    // would be given one line too few.
    const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
    const double inner = width - m.left() - m.right();
    return int(std::ceil(TextLine::wrappedSize(font(), text(), inner, m_wordsWhole).height())) + m.top() + m.bottom();
}

const ThemedLabel::Wrapping &ThemedLabel::wrapping() const
{
    // Layouts ask for the sizes again and again; shaping is the dear part.
    if (m_wrapping.text != text() || m_wrapping.font != font() || m_wrapping.wordsWhole != m_wordsWhole ||
        (m_wrapping.line == 0 && !text().isEmpty())) {
        m_wrapping.text = text();
        m_wrapping.font = font();
        m_wrapping.wordsWhole = m_wordsWhole;
        m_wrapping.line = int(std::ceil(TextLine::lineWidth(font(), text(), m_wordsWhole)));
        m_wrapping.word = int(std::ceil(TextLine::widestWord(font(), text(), m_wordsWhole)));
    }
    return m_wrapping;
}

QSize ThemedLabel::sizeHint() const
{
    if (wordWrap()) {
        // As wide as the text on one line: a layout with room to spare gives
        // it that, and the text breaks only where the room runs out. Measured
        // as the line breaker measures, or a word that fits by a fraction of
        // a pixel would be broken inside.
        const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
        const int width = wrapping().line + m.left() + m.right();
        return QSize(width, heightForWidth(width));
    }
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    return QSize(int(std::ceil(TextLine::width(font(), text()))) + m.left() + m.right(),
                 int(std::ceil(metrics.height())) + m.top() + m.bottom());
}

QSize ThemedLabel::minimumSizeHint() const
{
    if (wordWrap()) {
        // Its widest word (narrower, a word would be broken inside), one
        // line high: the height comes from the width the label is given.
        const QMargins m = contentsMargins() + QMargins(margin(), margin(), margin(), margin());
        return QSize(wrapping().word + m.left() + m.right(), heightForWidth(wrapping().line + m.left() + m.right()));
    }
    // Yields width readily (the text is cut at the tail instead).
    return QSize(0, sizeHint().height());
}

void ThemedLabel::paintEvent(QPaintEvent *)
{
    // Painted here in both modes: QLabel would lay the text out in the
    // widget's direction, which is always left to right.
    QPainter painter(this);
    painter.setPen(m_color.resolved());
    const QRect area = contentsRect().marginsRemoved(QMargins(margin(), margin(), margin(), margin()));
    QFont shown = font();
    if (!wordWrap() && m_smallest > 0 && shown.pixelSize() > 0)
        while (shown.pixelSize() > m_smallest && TextLine::width(QFontMetricsF(shown, this), text()) > area.width())
            shown.setPixelSize(shown.pixelSize() - 1);
    painter.setFont(shown);
    if (wordWrap())
        TextLine::drawWrapped(painter, area, alignment(), text(), m_wordsWhole);
    else
        TextLine::draw(painter, area, alignment(), text());
}

} // namespace korvel
