#include "ToastCard.h"

#include "GaussianBlur.h"
#include "Layout.h"
#include "PaintedView.h"
#include "TextLine.h"
#include "ThemedLabel.h"
#include "UITheme.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// A toast is an alert to assistive technologies: shown, it is read out.
QAccessibleInterface *alertAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("korvel::ToastCard") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::AlertMessage);
    return nullptr;
}
} // namespace

ToastCard::ToastCard(const QString &text, PageNotice::Kind kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    // Before anything could ask for the card's accessible interface.
    static const bool factoryInstalled = (QAccessible::installFactory(alertAccessible), true);
    Q_UNUSED(factoryInstalled);
    m_card = new PaintedView(PageNotice::fill(kind), std::nullopt, 8, this);
    m_label = korvel::label(text, 13, false, PageNotice::textColor(kind));
    m_label->setAlignment(Qt::AlignCenter);
    pin(m_label, m_card, EdgeInsets{9, 16, 9, 16});
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(text);
}

QString ToastCard::text() const { return m_label->text(); }

int ToastCard::naturalCardWidth() const
{
    // Measured as one line whether or not the label wraps now.
    return int(std::ceil(TextLine::width(QFontMetricsF(m_label->font()), m_label->text()))) + 32;
}

int ToastCard::cardHeight() const { return cardHeight(naturalCardWidth()); }

int ToastCard::cardHeight(int width) const
{
    // A message longer than the window allows breaks into lines (a toast is
    // read once and vanishes: a cut one would be lost).
    const bool wraps = width < naturalCardWidth();
    if (m_label->wraps() != wraps)
        m_label->setWraps(wraps);
    return (wraps ? m_label->heightForWidth(std::max(1, width - 32)) : m_label->sizeHint().height()) + 18;
}

void ToastCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_card->setGeometry(cardRect());
    // The shadow: black at 8 %, blurred by a radius of 10, two points below the card.
    m_shadow = gaussianBlur(shadowShape(size(), cardRect(), 8, 2, 0.08), 5.0);
}

void ToastCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, m_shadow);
}

} // namespace korvel
