/*
 * A card-shaped text box. The constructor styles a borderless QLineEdit inside the painted card,
 * follows appearance changes through applyColors, and filters the field's own events. Focus
 * changes, and clicks anywhere on the card, move a lazily created InteractionValue toward 1 or 0.
 * paintEvent draws a two-stroke accent ring whose opacity follows that value. Return or Enter in
 * the field runs onSubmit, and the key does not reach the field.
 */
#include "LoginInput.h"

#include "Appearance.h"
#include "UIFont.h"
#include "UIMotion.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace korvel {

LoginInput::LoginInput(const QString &title, const QString &placeholder, bool secure, QWidget *parent)
    : PaintedView(UITheme::surface(), UITheme::line(), 8, parent), m_field(new QLineEdit(this))
{
    setHoverable(true);
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setAutoFillBackground(false);
    m_field->setFont(UIFont::system(14));
    if (secure) {
        m_field->setEchoMode(QLineEdit::Password);
        // A password is never offered to the clipboard or the input method's memory.
        m_field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    }
    m_field->setPlaceholderText(L(placeholder));
    m_field->setAccessibleName(L(title));
    applyColors();
    connect(&Appearance::instance(), &Appearance::changed, this, &LoginInput::applyColors);
    // textEdited fires only for edits by the user, not for setText, so text set in code is not
    // reported to onChange.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (onChange)
            onChange(text);
    });
    // The filter sees the field's focus and key events before the field handles them.
    m_field->installEventFilter(this);

    setFixedHeight(40);
    // Focus given to the card, by Tab or by code, passes to the field.
    setFocusProxy(m_field);
}

LoginInput::~LoginInput() = default;

void LoginInput::applyColors()
{
    QPalette p = m_field->palette();
    // A transparent base lets the card's painted surface and border show through the field.
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, UITheme::text().resolved());
    p.setColor(QPalette::PlaceholderText, UITheme::muted().resolved());
    m_field->setPalette(p);
}

InteractionValue &LoginInput::focusValue()
{
    // Made on first use. The callback holds a QPointer, so a step that arrives after the input is
    // gone requests no repaint.
    if (!m_focus) {
        QPointer<LoginInput> self(this);
        m_focus = std::make_unique<InteractionValue>(0.0, [self] {
            if (self)
                self->update();
        });
    }
    return *m_focus;
}

double LoginInput::focusAmount() { return focusValue().value(); }

// Targets 1 while the field holds focus and 0 otherwise; canAnimate decides whether the ring eases
// or jumps.
void LoginInput::updateFocus() { focusValue().moveTo(m_field->hasFocus() ? 1.0 : 0.0, UIMotion::canAnimate(this)); }

bool LoginInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut: updateFocus(); break;
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && onSubmit) {
                auto submit = onSubmit; // the form may rebuild and delete this input
                submit();
                return true;
            }
            break;
        }
        default: break;
        }
    }
    return PaintedView::eventFilter(watched, event);
}

void LoginInput::mousePressEvent(QMouseEvent *event)
{
    // A press anywhere on the card, including the 16-point margins beside the field, focuses the
    // field. The ring is updated here directly as well.
    m_field->setFocus(Qt::MouseFocusReason);
    updateFocus();
    event->accept();
}

void LoginInput::resizeEvent(QResizeEvent *event)
{
    PaintedView::resizeEvent(event);
    // 16 points in from each side, 22 high, centred vertically.
    m_field->setGeometry(16, (height() - 22) / 2, std::max(0, width() - 32), 22);
}

void LoginInput::paintEvent(QPaintEvent *event)
{
    PaintedView::paintEvent(event);
    const double f = focusValue().value();
    // With no focus amount left, only the base card is drawn.
    if (f <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    // Inset by 1.5 so that the 3-wide stroke stays inside the widget; the radius of 7 sits just
    // within the card's 8.
    ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 7, 7);
    // Both strokes scale with f: a wide halo at 6% and a fine line at 55% of the accent's alpha,
    // so at f = 0.5 the line stands at 27.5%.
    painter.strokePath(ring, QPen(UITheme::accent().withAlpha(f * 0.06).resolved(), 3));
    painter.strokePath(ring, QPen(UITheme::accent().withAlpha(f * 0.55).resolved(), 1.5));
}

} // namespace korvel
