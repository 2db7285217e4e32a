/*
 * Implements one clickable, themed button that draws many different looks (standard, primary,
 * icon, link, navigation, tab, choice, check box, labelled check box, switch), picked by a Style,
 * and runs a stored handler when clicked. Its visual state lives in lazily created
 * InteractionValue animators (hover, press, selection, availability, focus), each of which
 * repaints the button when it changes. paintEvent reads those values, scales the whole drawing for
 * a press, hands off by style to a draw method, then adds the focus ring. parts() computes the
 * rectangles for the mark, icon, title, subtitle and badge, and those rectangles are mirrored for
 * right-to-left languages. Whether the button is on is kept in m_state: it follows Qt's checked
 * state for checkable buttons, and setState sets it directly for non-checkable navigation and tab
 * buttons. The first constructed button installs an accessibility factory, so screen readers get a
 * matching role and their actions go through click().
 */
#include "ActionButton.h"

#include "AccessibleReading.h"
#include "BusySpinner.h"
#include "HoverFeedback.h"
#include "Symbols.h"
#include "TextLine.h"
#include "UIFont.h"
#include "UIMotion.h"
#include "UITheme.h"
#include "i18n/Localization.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace korvel {

namespace {
// A title equal to this glyph makes the style default to icon, gives the button a translated
// "close" label and draws the glyph at 19 px.
const QString closeTitle = QStringLiteral("×");

// What assistive technologies see of a button: Qt's own reading of a
// QAbstractButton (a plain button, or a check box or radio button with its
// checked state), except that a screen reader's toggle is a click. Qt's
// toggle would flip the state past the handler, so a switch would show a
// setting it never made.
class ActionButtonAccessible : public QAccessibleWidget
{
public:
    explicit ActionButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    // Not checkable gives a plain Button. A checkable button that is auto-exclusive or in an
    // exclusive group reads as a RadioButton. Any other checkable button reads as a CheckBox.
    QAccessible::Role role() const override
    {
        if (!button()->isCheckable())
            return QAccessible::Button;
        const bool exclusive = button()->autoExclusive() || (button()->group() && button()->group()->exclusive());
        return exclusive ? QAccessible::RadioButton : QAccessible::CheckBox;
    }

    // Adds the button's own checkable, checked and pressed flags to the generic widget state.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        // A sidebar entry or a tab that is on is the page shown: selected.
        if (const auto *action = qobject_cast<const ActionButton *>(button()); action && showsSelection(*action)) {
            state.selectable = true;
            state.selected = action->state();
        }
        return state;
    }

    // Navigation and tab buttons that are not checkable keep their on state only in m_state (set
    // by setState), so it is reported as "selected" rather than "checked".
    static bool showsSelection(const ActionButton &button)
    {
        return !button.isCheckable() &&
               (button.style() == ActionButton::Style::navigation || button.style() == ActionButton::Style::tab);
    }

    // The accessible name falls back to the visible text when no label has been set, so a titled
    // button needs no extra call.
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName().isEmpty() ? button()->text() : widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    // Exactly one of press or toggle is offered, picked by checkability, and only while enabled.
    // It is listed ahead of the generic actions.
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    // Both actions become click(), which runs nextCheckState and emits clicked, so the handler
    // decides the outcome. On a disabled button they are swallowed instead of being passed to the
    // base class.
    void doAction(const QString &name) override
    {
        if (name == pressAction() || name == toggleAction()) {
            if (widget()->isEnabled())
                button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// Matches by the fully qualified class name. Returning nullptr for anything else lets Qt fall back
// to its other factories.
QAccessibleInterface *buttonAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("korvel::ActionButton") && object && object->isWidgetType())
        return new ActionButtonAccessible(static_cast<QAbstractButton *>(object));
    return nullptr;
}

// Rounded up to whole pixels so that size hints and elision limits never cut off a fraction of the
// last glyph. An empty title measures 0, which layout treats as "no title".
double titleWidth(const QString &title, const QFont &font)
{
    return title.isEmpty() ? 0.0 : std::ceil(TextLine::width(font, title));
}
} // namespace

// The height a style gets when the constructor is given none. Every style not listed here is 36 px
// tall.
double ActionButton::defaultHeight(Style style)
{
    switch (style) {
    case Style::icon: return 28;
    case Style::check: return 18;
    case Style::checkLabel: return 24;
    case Style::toggle: return 20;
    default: return 36;
    }
}

ActionButton::ActionButton(const QString &title, const QString &symbol, bool primary, std::optional<Style> style,
                           std::optional<double> height, std::function<void()> handler, QWidget *parent)
    : QAbstractButton(parent), m_handler(std::move(handler)), m_symbol(symbol)
{
    // A function-local static, so the factory is installed exactly once per process, on the first
    // construction.
    static const bool factoryInstalled = (QAccessible::installFactory(buttonAccessible), true);
    Q_UNUSED(factoryInstalled);
    // An explicit style always wins. Otherwise the primary flag gives primary, the close glyph
    // gives icon, and anything else gives standard.
    m_style = style.value_or(primary ? Style::primary : title == closeTitle ? Style::icon : Style::standard);
    setTitle(title);
    setFocusPolicy(Qt::TabFocus);
    setFont(UIFont::system(13, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The height becomes a fixed widget height. It is also read later by cornerRadius and
    // sizeHint.
    setHeightConstraint(height.value_or(defaultHeight(m_style)));
    // Check boxes and switches are on/off controls whatever click behaviour
    // the page gives them.
    if (m_style == Style::check || m_style == Style::checkLabel || m_style == Style::toggle)
        setCheckable(true);
    // For the icon style this label also becomes the tooltip, since the glyph alone says little.
    if (title == closeTitle)
        setAccessibilityLabel(L(QStringLiteral("关闭")));
    // Mouse, keyboard and accessibility clicks all arrive here, so the handler is called from this
    // one place only.
    connect(this, &QAbstractButton::clicked, this, &ActionButton::clickedByUser);
    claimAccessibleReading<ActionButtonAccessible>(this);
}

ActionButton::~ActionButton() = default;

// Callers pass source strings and the translation happens here. The geometry is refreshed even
// when the text is unchanged.
void ActionButton::setTitle(const QString &source)
{
    const QString translated = L(source);
    if (translated != text())
        setText(translated);
    updateGeometry();
    update();
}

void ActionButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

// Only a repaint is needed: sizeHint does not measure the subtitle or the badge, so neither
// changes the preferred size.
void ActionButton::setSubtitle(const QString &subtitle)
{
    m_subtitle = subtitle;
    update();
}

void ActionButton::setBadge(const QString &badge)
{
    m_badge = badge;
    update();
}

void ActionButton::setImage(const QImage &image)
{
    m_image = image;
    updateGeometry();
    update();
}

void ActionButton::setAlignsIconColumn(bool aligns)
{
    m_alignsIconColumn = aligns;
    updateGeometry();
    update();
}

void ActionButton::setChoiceFilled(bool filled)
{
    m_choiceFilled = filled;
    update();
}

// The size is used by titleFont for choice and labelled check box styles, and by the labelled
// check box's sizeHint, so the geometry is refreshed.
void ActionButton::setChoiceFont(double size)
{
    m_choiceFont = size;
    updateGeometry();
    update();
}

void ActionButton::setCustomColor(std::optional<ThemeColor> color)
{
    m_customColor = std::move(color);
    update();
}

void ActionButton::setCustomFill(std::optional<ThemeColor> color)
{
    m_customFill = std::move(color);
    update();
}

// A value fixes the height at its rounded figure (27.6 gives 28). No value lifts both limits so a
// layout may size the button freely.
void ActionButton::setHeightConstraint(std::optional<double> height)
{
    m_height = height;
    if (height) {
        setFixedHeight(int(std::lround(*height)));
    } else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

// The on state is read before checkability changes and written back afterwards, so switching type
// keeps it. Check, labelled check and switch styles stay checkable even as momentary, and only
// radio turns on auto-exclusivity.
void ActionButton::setButtonType(ButtonType type)
{
    const bool on = state();
    m_type = type;
    const bool inherentlyCheckable = m_style == Style::check || m_style == Style::checkLabel || m_style == Style::toggle;
    setCheckable(type != ButtonType::momentary || inherentlyCheckable);
    setAutoExclusive(type == ButtonType::radio);
    m_state = on;
    if (isCheckable())
        setChecked(on);
}

void ActionButton::setState(bool on)
{
    // For a non-checkable navigation or tab button, an actual change sends a "selected" state
    // change to assistive technology. m_state is set first so a query during the event already
    // sees the new value.
    if (!isCheckable() && m_state != on && (m_style == Style::navigation || m_style == Style::tab)) {
        m_state = on;
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    m_state = on;
    if (isCheckable() && isChecked() != on) {
        // Code may switch off even the checked button of an exclusive set,
        // which a click cannot.
        QButtonGroup *exclusiveGroup = group() && group()->exclusive() ? group() : nullptr;
        // Remembered so that auto-exclusivity can be restored exactly after it is lifted.
        const bool wasAutoExclusive = autoExclusive();
        if (!on) {
            if (exclusiveGroup)
                exclusiveGroup->setExclusive(false);
            setAutoExclusive(false);
        }
        setChecked(on);
        if (!on) {
            if (exclusiveGroup)
                exclusiveGroup->setExclusive(true);
            setAutoExclusive(wasAutoExclusive);
        }
    }
    // Animated only when UIMotion::canAnimate allows it; otherwise the value jumps straight to its
    // end.
    selection().moveTo(on ? 1.0 : 0.0, UIMotion::canAnimate(this));
    update();
}

// What a click does to the checked state; a momentary check box or switch
// leaves it to its handler.
void ActionButton::nextCheckState()
{
    // Qt calls this on every click before clicked is emitted. For momentary, checked stays
    // unchanged even on a checkable check style, and the handler sets it with setState.
    switch (m_type) {
    case ButtonType::momentary: break;
    case ButtonType::toggle: setChecked(!isChecked()); break;
    case ButtonType::radio: setChecked(true); break;
    }
}

// Also reached when an exclusive set switches the button off for another.
void ActionButton::checkStateSet()
{
    // Keeps m_state and the selection animation in step with every change to Qt's checked state,
    // not just the ones made through setState.
    QAbstractButton::checkStateSet();
    m_state = isChecked();
    selection().moveTo(m_state ? 1.0 : 0.0, UIMotion::canAnimate(this));
    update();
}

void ActionButton::setBusy(bool busy)
{
    // Repeated calls with the same value do nothing, so the spinner is never restarted.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // The spinner is created only on the first busy call. While busy, drawStandard stops after the
    // background, so the title and icon make room for it.
    if (busy)
        busyIndicator()->start();
    else if (m_spinner)
        m_spinner->stop();
    update();
}

// A 16 px spinner centred in the button: a 120×36 button places it at (52, 10).
BusySpinner *ActionButton::busyIndicator()
{
    if (!m_spinner) {
        m_spinner = new BusySpinner(this, 16);
        m_spinner->move((width() - 16) / 2, (height() - 16) / 2);
    }
    return m_spinner;
}

void ActionButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // Re-centred on every resize, because the position was computed from the old size.
    if (m_spinner)
        m_spinner->move((width() - 16) / 2, (height() - 16) / 2);
}

void ActionButton::setAccessibilityLabel(const QString &label)
{
    setAccessibleName(label);
    // The label becomes a tooltip only when nothing visible says it already: the button has no
    // text or uses the icon style.
    if (text().isEmpty() || m_style == Style::icon)
        setToolTip(label);
}

// Checked in order: a check box is always 3, any button fixed at 32 px or less is 6, a filled
// choice is 6, and everything else is 8.
double ActionButton::cornerRadius() const
{
    if (m_style == Style::check)
        return 3;
    if (m_height && *m_height <= 32)
        return 6;
    if (m_style == Style::choice && m_choiceFilled)
        return 6;
    return 8;
}

std::unique_ptr<InteractionValue> ActionButton::makeValue(double start)
{
    // The repaint callback holds a QPointer, so an animation step that comes after the button is
    // destroyed does nothing.
    QPointer<ActionButton> self(this);
    return std::make_unique<InteractionValue>(start, [self] {
        if (self)
            self->update();
    });
}

InteractionValue &ActionButton::hover()
{
    if (!m_hover)
        m_hover = makeValue(0);
    return *m_hover;
}

InteractionValue &ActionButton::press()
{
    if (!m_press)
        m_press = makeValue(0);
    return *m_press;
}

// Starts at the current on state, so a button created already on does not animate in.
InteractionValue &ActionButton::selection()
{
    if (!m_selection)
        m_selection = makeValue(state() ? 1 : 0);
    return *m_selection;
}

InteractionValue &ActionButton::availability()
{
    // 1 is full opacity and 0.4 is the dimmed look of a disabled button. Every draw method
    // multiplies its alphas by this value.
    if (!m_availability)
        m_availability = makeValue(isEnabled() ? 1.0 : 0.4);
    return *m_availability;
}

InteractionValue &ActionButton::focusValue()
{
    if (!m_focus)
        m_focus = makeValue(0);
    return *m_focus;
}

HoverFeedback &ActionButton::hoverTracking()
{
    if (!m_hoverTracking) {
        QPointer<ActionButton> self(this);
        // Hover only rises to 1 on an enabled button. Animation needs both the caller's request
        // and the motion setting.
        m_hoverTracking = new HoverFeedback(this, [self](bool hovered, bool animated) {
            if (self)
                self->hover().moveTo(hovered && self->isEnabled() ? 1.0 : 0.0,
                                     animated && UIMotion::canAnimate(self));
        });
    }
    return *m_hoverTracking;
}

void ActionButton::clickedByUser() { invoke(); }

void ActionButton::invoke()
{
    // A disabled button ignores invoke completely, including programmatic calls.
    if (!isEnabled())
        return;
    selection().moveTo(state() ? 1.0 : 0.0, UIMotion::canAnimate(this));
    update();
    // The handler may rebuild the page and delete this button.
    auto handler = m_handler;
    if (handler)
        handler();
}

void ActionButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    const bool enabled = isEnabled();
    const bool animated = UIMotion::canAnimate(this);
    // Enabling or disabling fades the opacity between 1 and 0.4, re-checks hover and drops any
    // press. The pointing-hand cursor is kept only while the button is enabled.
    availability().moveTo(enabled ? 1.0 : 0.4, animated);
    hoverTracking().update(enabled);
    press().moveTo(isDown() && enabled ? 1.0 : 0.0, animated);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    update();
}

bool ActionButton::event(QEvent *event)
{
    // The base class handles the event first and its result is returned unchanged. Showing, hiding
    // or reparenting ask HoverFeedback to re-check the hover, since the pointer may not have
    // moved.
    const bool result = QAbstractButton::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange: hoverTracking().update(isEnabled()); break;
    default: break;
    }
    return result;
}

// The ring marks keyboard focus only: Qt also focuses the first button of a
// window when it opens, and that must not look like a choice the user made.
void ActionButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason: m_keyboardFocus = true; break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason: break; // back to the window: keep what it was
    default: m_keyboardFocus = false; break;
    }
    // Only raised here. After mouse focus the ring stays where focusOutEvent last left it, at 0.
    if (m_keyboardFocus)
        focusValue().moveTo(1, UIMotion::canAnimate(this));
}

void ActionButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    // Losing focus to another window or a popup keeps the keyboard flag, so the ring comes back
    // when focus returns. The ring fades out in every case.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        m_keyboardFocus = false;
    focusValue().moveTo(0, UIMotion::canAnimate(this));
}

// A symbol always counts as an icon, while an image counts for every style except choice.
bool ActionButton::hasIcon() const { return !m_symbol.isEmpty() || (m_style != Style::choice && !m_image.isNull()); }

QFont ActionButton::titleFont() const
{
    // The base size is the font's pixel size, or 12 when the font is sized in points. The close
    // glyph, choice and labelled check styles, and navigation and tab styles then override it.
    double size = font().pixelSize() > 0 ? font().pixelSize() : 12;
    if (m_style == Style::icon && text() == closeTitle)
        size = 19;
    else if (m_style == Style::choice || m_style == Style::checkLabel)
        size = m_choiceFont;
    else if (m_style == Style::navigation || m_style == Style::tab)
        size = 13;
    if (m_style == Style::checkLabel)
        return UIFont::system(size);
    // Medium weight marks an on button or a primary one; a labelled check box keeps normal weight
    // throughout.
    const QFont::Weight weight = state() || m_style == Style::primary ? QFont::Medium : QFont::Normal;
    QFont result = UIFont::system(size, weight);
    if ((m_style == Style::navigation || m_alignsIconColumn) && !text().isEmpty() && width() > 0) {
        // The sidebar and the payment columns have one width for all
        // languages; a title that is a little long in one of them ("Agrandir
        // des images", "ЮMoney" in a narrow window) is set a point or two
        // smaller rather than cut.
        const double room = m_alignsIconColumn ? width() - 14.0 - 28.0 - 8.0
                                               : width() - 2 * 13.0 - (hasIcon() ? iconSize() + iconGap() : 0.0);
        // Shrinks one pixel at a time down to 11 px. Example: a 200 px navigation button has room
        // 200 − 26 − 27 = 147; a title measuring 152 at 13 px is tried at 12 px and kept there if
        // it fits.
        for (double smaller = size - 1; smaller >= 11 && titleWidth(text(), result) > room; --smaller)
            result = UIFont::system(smaller, weight);
    }
    return result;
}

// 20 px in the aligned payment column, 17 px in the sidebar, 15 px for choice buttons and symbols,
// and 18 px for an image.
double ActionButton::iconSize() const
{
    if (m_alignsIconColumn)
        return 20;
    if (m_style == Style::navigation)
        return 17;
    if (m_style == Style::choice)
        return 15;
    return m_image.isNull() ? 15 : 18;
}

double ActionButton::iconGap() const { return m_style == Style::navigation ? 10 : 8; }

// Laid out left to right, then mirrored as a whole for a right-to-left
// interface language.
ActionButton::Parts ActionButton::parts() const
{
    const double w = width();
    const double h = height();
    Parts parts;
    // Every rectangle goes through TextLine::placed with the button's width, which is where the
    // mirroring happens.
    const auto place = [w](const QRectF &rect) { return TextLine::placed(rect, w); };

    if (m_style == Style::toggle) {
        // Uses the animated selection when it exists, so the knob slides. On a 34 px switch its
        // left edge moves from 2 to 16, keeping a 2 px margin on each side.
        const double s = m_selection ? m_selection->value() : (state() ? 1.0 : 0.0);
        parts.mark = place(QRectF((w - 20) * s + 2, 2, 16, 16));
        return parts;
    }
    if (m_style == Style::checkLabel) {
        // An 18 px box, vertically centred, with the title starting 10 px after it at x = 28.
        parts.mark = place(QRectF(0, (h - 18) / 2, 18, 18));
        const QFontMetricsF metrics(titleFont());
        if (!text().isEmpty())
            parts.title = place(QRectF(28, (h - metrics.height()) / 2, std::max(0.0, w - 28), metrics.height()));
        return parts;
    }
    // A plain check box has no parts; drawStandard draws it straight from the widget's rectangle.
    if (m_style == Style::check)
        return parts;

    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    const double tw = titleWidth(text(), font);
    const double th = metrics.height();
    const double size = iconSize();
    const double gap = iconGap();
    const bool icon = hasIcon();
    // The gap after the icon is only added when there is a title to separate.
    const double leading = icon ? size + (tw > 0 ? gap : 0) : 0;
    double x;
    // Example of the centred case: w = 120, a title of 60 and an icon of 15 + 8 give x = (120 −
    // 83) / 2 = 18.5.
    if (m_alignsIconColumn)
        x = 14;
    else if (m_style == Style::navigation && !text().isEmpty())
        x = 13;
    else
        x = std::max(0.0, (w - (tw + leading)) / 2);
    const bool hasSubtitle = !m_subtitle.isEmpty();
    // With a subtitle the title and icon are pinned near the top rather than centred, leaving room
    // for the subtitle line at y = 32.
    const double titleY = hasSubtitle ? 11 : (h - th) / 2;
    const double iconY = hasSubtitle ? 12 : (h - size) / 2;
    if (icon)
        parts.icon = place(QRectF(x, iconY, size, size));
    const QFontMetricsF small(UIFont::system(10));
    if (tw > 0) {
        // Never past the button's own edge (less the margin it keeps at its
        // start) or into the badge: a title longer than that is elided with
        // an ellipsis instead of being clipped mid-letter.
        const double titleX = icon ? x + size + gap : x;
        // A title that starts at a fixed column keeps a narrower margin at
        // its end than a centred one: a payment button in a narrow column.
        double end = w - (m_style == Style::navigation ? 13 : m_alignsIconColumn ? 8 : std::min(x, 14.0));
        // Stops 6 px before the badge pill, which is the badge text width plus 10 wide and sits 10
        // px from the end edge.
        if (!m_badge.isEmpty())
            end = std::min(end, w - small.horizontalAdvance(m_badge) - 10 - 10 - 6);
        // The width is clamped to between 0 and the title's own width, so a short title keeps its
        // natural width and a long one only gets the room that is left.
        parts.title = place(QRectF(titleX, titleY, std::clamp(end - titleX, 0.0, tw), th));
    }

    if (hasSubtitle)
        parts.subtitle = place(QRectF(43, 32, std::ceil(small.horizontalAdvance(m_subtitle)), small.height()));
    if (!m_badge.isEmpty()) {
        const double pillWidth = small.horizontalAdvance(m_badge) + 10;
        // A pill 16 px tall, vertically centred, 10 px from the end edge.
        parts.badge = place(QRectF(w - pillWidth - 10, (h - 16) / 2, pillWidth, 16));
    }
    return parts;
}

QSize ActionButton::sizeHint() const
{
    // Uses the fixed height when one is set, and the style's default otherwise. The switch ignores
    // it and is always 34×20.
    const auto H = [this](double d) { return int(std::lround(m_height.value_or(d))); };
    switch (m_style) {
    case Style::icon: return QSize(28, H(28));
    case Style::check: return QSize(18, H(28));
    case Style::checkLabel: return QSize(int(titleWidth(text(), UIFont::system(m_choiceFont))) + 28, H(24));
    case Style::toggle: return QSize(34, 20);
    default: break;
    }
    const double w = titleWidth(text(), font());
    double iconSpace = 0;
    // Icon space is the icon plus its gap: 23 is 15 + 8, 26 is 18 + 8, and 28 is 20 + 8 in the
    // aligned column. An icon without a title reserves 19.
    if (hasIcon()) {
        if (m_alignsIconColumn)
            iconSpace = 28;
        else if (w > 0)
            iconSpace = m_style == Style::choice ? 23 : !m_image.isNull() ? 26 : 23;
        else
            iconSpace = 19;
    }
    // Example: a standard button with a 60 px title and a symbol asks for 60 + 23 + 28 = 111 by
    // 36.
    const double margin = m_style == Style::link ? 16 : m_style == Style::tab ? 0 : 28;
    return QSize(int(std::ceil(w + iconSpace + margin)), H(36));
}

void ActionButton::paintEvent(QPaintEvent *)
{
    // The press target is refreshed from isDown on every paint instead of in mouse handlers, and a
    // disabled button never looks pressed.
    press().moveTo(isDown() && isEnabled() ? 1.0 : 0.0, UIMotion::canAnimate(this));
    const double a = availability().value();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.save();
    // A full press shrinks the drawing by 2% around its centre, so a 100 px button draws at 98 px.
    const double scale = 1.0 - 0.02 * press().value();
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    switch (m_style) {
    case Style::checkLabel: drawCheckLabel(painter, a); break;
    case Style::toggle: drawToggle(painter, a); break;
    default: drawStandard(painter, a); break;
    }
    painter.restore();

    // The focus ring is drawn outside the press transform: it never shrinks.
    const double f = focusValue().value();
    if (f > 0) {
        // The switch's track has radius 10, so its ring uses 9. Other rings use one less than the
        // shape's radius because they are inset 1.5 px. The ring's opacity reaches at most 0.55.
        const double r = m_style == Style::toggle ? 9 : cornerRadius() - 1;
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), r, r);
        const ThemeColor &c = m_style == Style::primary ? UITheme::primaryText() : UITheme::accent();
        painter.strokePath(ring, QPen(c.withAlpha(f * 0.55).resolved(), 1.5));
    }
}

void ActionButton::drawCheckLabel(QPainter &painter, double a)
{
    const double s = selection().value();
    const Parts layout = parts();
    QPainterPath wash;
    wash.addRoundedRect(QRectF(rect()), 6, 6);
    // A hover wash of 3.5% text colour over the whole row, so the label is part of the target too.
    painter.fillPath(wash, UITheme::text().withAlpha(hover().value() * 0.035 * a).resolved());

    QPainterPath boxPath;
    boxPath.addRoundedRect(layout.mark, 3, 3);
    // The box fill blends from background to accent as the selection grows, while the border
    // switches to accent at once when on.
    painter.fillPath(boxPath, UITheme::background().blended(UITheme::accent(), s).withAlpha(a).resolved());
    painter.strokePath(boxPath, QPen((state() ? UITheme::accent() : UITheme::line()).withAlpha(a).resolved(), 1));
    if (s > 0)
        Symbols::draw(painter, QStringLiteral("checkmark"), layout.mark.adjusted(3, 3, -3, -3),
                      UITheme::primaryText().withAlpha(s * a).resolved());

    // The title turns muted while the button is held down; otherwise it uses the custom colour, or
    // the text colour.
    const ThemeColor &colour = isDown() ? UITheme::muted() : m_customColor ? *m_customColor : UITheme::text();
    painter.setFont(titleFont());
    painter.setPen(colour.withAlpha(a).resolved());
    // The text starts beside the box, on whichever side the box is.
    TextLine::draw(painter, layout.title, TextLine::leading() | Qt::AlignVCenter, text());
}

void ActionButton::drawToggle(QPainter &painter, double a)
{
    const double s = selection().value();
    QPainterPath track;
    // A radius of 10 on a 20 px track makes a pill. The hover overlay on it is 9%.
    track.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(track, UITheme::toggleTrack().blended(UITheme::accent(), s).withAlpha(a).resolved());
    painter.fillPath(track, UITheme::primaryText().withAlpha(hover().value() * 0.09 * a).resolved());
    QPainterPath knobPath;
    knobPath.addEllipse(parts().mark);
    // The knob's colour changes as soon as the state does, while its position follows the
    // selection animation.
    painter.fillPath(knobPath, (state() ? UITheme::primaryText() : UITheme::toggleKnob()).withAlpha(a).resolved());
}

void ActionButton::drawStandard(QPainter &painter, double a)
{
    const double w = width();
    const double h = height();
    const double s = selection().value();
    const bool on = state();
    const ThemeColor &accent = UITheme::accent();

    ThemeColor foreground;
    // A custom colour overrides the style's foreground for the icon and title, though a tab that
    // is off still shows muted.
    if (m_customColor) {
        foreground = *m_customColor;
    } else {
        switch (m_style) {
        case Style::primary: foreground = UITheme::primaryText(); break;
        case Style::link: foreground = accent; break;
        case Style::icon: foreground = UITheme::muted(); break;
        case Style::navigation: foreground = on ? accent : UITheme::muted(); break;
        case Style::choice:
            foreground = m_choiceFilled ? (on ? UITheme::text() : UITheme::muted()) : (on ? accent : UITheme::text());
            break;
        default: foreground = UITheme::text(); break;
        }
    }

    std::optional<ThemeColor> fill;
    std::optional<ThemeColor> border;
    switch (m_style) {
    case Style::standard:
        fill = m_customFill.value_or(UITheme::background());
        border = UITheme::line();
        break;
    case Style::primary: fill = m_customFill.value_or(accent); break;
    // A navigation entry fades in its selected fill with the selection. A tab gets no fill, only
    // the 2 px underline drawn further down.
    case Style::navigation: fill = UITheme::selected().withAlpha(s); break;
    case Style::choice:
        if (m_choiceFilled) {
            fill = UITheme::background().withAlpha(s);
        } else {
            fill = UITheme::background().blended(UITheme::tint(), s);
            border = UITheme::line().blended(accent, s);
        }
        break;
    case Style::check:
        fill = UITheme::background().blended(accent, s);
        border = on ? accent : UITheme::line();
        break;
    default: break;
    }

    const double radius = cornerRadius();
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A clear fill is skipped, so link, icon and tab buttons show no background until they are
    // hovered or pressed.
    if (fill && !fill->isClear())
        painter.fillPath(shape, fill->fadedBy(a).resolved());
    const ThemeColor overlay = m_style == Style::primary ? UITheme::primaryText()
                               : m_customColor            ? *m_customColor
                                                          : UITheme::text();
    // Press adds up to 8% and hover up to 5.5% of the overlay colour, both scaled by the opacity.
    painter.fillPath(shape, overlay.withAlpha((press().value() * 0.08 + hover().value() * 0.055) * a).resolved());
    if (border) {
        // A 2 px border marks an on choice only when its font is larger than 15 px.
        const double lineWidth = m_style == Style::choice && on && m_choiceFont > 15 ? 2 : 1;
        painter.strokePath(shape, QPen(border->blended(overlay, hover().value() * 0.25).withAlpha(a).resolved(), lineWidth));
    }
    if (m_style == Style::tab)
        painter.fillRect(QRectF(0, h - 2, w, 2), accent.withAlpha(s * a).resolved());
    // While busy, only the background is drawn; the spinner is a child widget and draws itself.
    if (m_busy)
        return;
    if (m_style == Style::check) {
        if (s > 0)
            Symbols::draw(painter, QStringLiteral("checkmark"), QRectF(rect()).adjusted(3, 3, -3, -3),
                          UITheme::primaryText().withAlpha(a * s).resolved());
        return;
    }

    const Parts layout = parts();
    const ThemeColor titleColour = (m_style == Style::tab && !on ? UITheme::muted() : foreground).withAlpha(a);
    const QColor resolvedTitle = titleColour.resolved();
    if (!layout.icon.isNull()) {
        // An image is drawn as a template, tinted with the title colour, so it follows the theme
        // the same way a symbol does.
        if (m_style != Style::choice && !m_image.isNull())
            Symbols::drawTemplate(painter, m_image, layout.icon, resolvedTitle);
        else
            Symbols::draw(painter, m_symbol, layout.icon, resolvedTitle);
    }
    const QFont font = titleFont();
    painter.setFont(font);
    painter.setPen(resolvedTitle);
    // Wrapping happens only when the title is over its one-line width by more than half a pixel
    // and two lines fit in the button's height; otherwise the title is drawn on one line.
    if (m_style == Style::navigation && TextLine::width(QFontMetricsF(font), text()) > layout.title.width() + 0.5 &&
        2 * QFontMetricsF(font).lineSpacing() <= height()) {
        // A sidebar entry too long for one line even in the smaller size
        // takes two, in the button's height.
        TextLine::drawWrapped(painter, QRectF(layout.title.left(), 0, layout.title.width(), height()),
                              TextLine::leading() | Qt::AlignVCenter, text());
    } else {
        TextLine::draw(painter, layout.title, TextLine::leading() | Qt::AlignTop, text());
    }

    const QFont small = UIFont::system(10);
    if (!layout.subtitle.isNull()) {
        painter.setFont(small);
        painter.setPen(UITheme::muted().resolved());
        TextLine::draw(painter, layout.subtitle, TextLine::leading() | Qt::AlignTop, m_subtitle);
    }
    if (!layout.badge.isNull()) {
        QPainterPath pillPath;
        // The pill is filled with the background colour, and its text is inset 4 px at each side
        // and 2 px from the top.
        pillPath.addRoundedRect(layout.badge, 4, 4);
        painter.fillPath(pillPath, UITheme::background().resolved());
        painter.setFont(small);
        painter.setPen(UITheme::muted().resolved());
        TextLine::draw(painter, layout.badge.adjusted(4, 2, -4, 0), Qt::AlignHCenter | Qt::AlignTop, m_badge);
    }
}

} // namespace korvel
