#include "ModalBackdrop.h"

#include "AccessibleReading.h"
#include "GaussianBlur.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QTextEdit>
#include <QWindow>

namespace korvel {

namespace {
// Swallows every mouse event over the backdrop while the dialog closes.
class ClickShield : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void wheelEvent(QWheelEvent *event) override { event->accept(); }
};

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QAbstractSlider *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QTextEdit *>(w);
}

void disableControls(QWidget *view)
{
    if (isControl(view))
        view->setEnabled(false);
    for (QObject *child : view->children())
        if (child->isWidgetType())
            disableControls(static_cast<QWidget *>(child));
}

// What assistive technologies see of the backdrop: a modal dialog named by
// its title, not an unnamed panel that happens to hold the focus.
class BackdropAccessible : public QAccessibleWidget
{
public:
    explicit BackdropAccessible(ModalBackdrop *backdrop) : QAccessibleWidget(backdrop, QAccessible::Dialog) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const ModalBackdrop *>(widget())->dialogTitle();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = true;
        return state;
    }
};

QAccessibleInterface *backdropAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("korvel::ModalBackdrop") && object && object->isWidgetType())
        return new BackdropAccessible(static_cast<ModalBackdrop *>(object));
    return nullptr;
}

bool isTabStop(const QWidget *widget, const QWidget *within)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
           widget->isVisibleTo(within) && !widget->focusProxy();
}
} // namespace

ModalBackdrop::ModalBackdrop(QWidget *background, QWidget *parent)
    : PaintedView(ThemeColor::plain(QColor(0, 0, 0, int(0.3 * 255 + 0.5))), std::nullopt, 0, parent)
{
    static const bool factoryInstalled = (QAccessible::installFactory(backdropAccessible), true);
    Q_UNUSED(factoryInstalled);
    // It takes the focus only when given it (a dialog without controls, a
    // closing one): Tab never stops on the veil.
    setFocusPolicy(Qt::ClickFocus);
    if (background && !background->size().isEmpty()) {
        const QWidget *window = background->window();
        const qreal ratio = window && window->windowHandle() ? window->windowHandle()->devicePixelRatio()
                                                             : background->devicePixelRatioF();
        m_blurRadius = blurRadius * ratio;
        const QImage snapshot = background->grab().toImage();
        if (!snapshot.isNull()) {
            // The snapshot has `ratio` pixels per point, so the radius in pixels is the scaled one.
            m_backdrop = gaussianBlurScaled(snapshot, m_blurRadius);
        }
    }
    claimAccessibleReading<BackdropAccessible>(this);
}

void ModalBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_backdrop.isNull())
        painter.drawImage(QRectF(rect()), m_backdrop);
    paintBase(painter);
}

void ModalBackdrop::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_dismissing)
        return;
    // Qt hands a press that a child ignored (a disabled control, a label on the
    // card) on to us: only a press on no child at all is outside the card.
    if (!childAt(event->position().toPoint()) && dismiss)
        dismiss();
}

void ModalBackdrop::keyPressEvent(QKeyEvent *event)
{
    if (m_dismissing) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        if (dismiss)
            dismiss();
        return;
    }
    PaintedView::keyPressEvent(event);
}

void ModalBackdrop::resizeEvent(QResizeEvent *event)
{
    PaintedView::resizeEvent(event);
    if (m_shield)
        m_shield->setGeometry(rect());
}

QString ModalBackdrop::dialogTitle() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    if (!m_content)
        return QString();
    if (!m_content->accessibleName().isEmpty())
        return m_content->accessibleName();
    // Every dialog begins with its heading: the first text it shows.
    for (const QLabel *label : m_content->findChildren<QLabel *>())
        if (!label->text().isEmpty() && label->isVisibleTo(m_content))
            return label->text();
    return QString();
}

QList<QWidget *> ModalBackdrop::tabStops() const
{
    QList<QWidget *> stops;
    for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (isAncestorOf(w) && isTabStop(w, this))
            stops << w;
    return stops;
}

void ModalBackdrop::focusFirstControl()
{
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        setFocus(Qt::OtherFocusReason);
    else
        stops.first()->setFocus(Qt::OtherFocusReason);
}

bool ModalBackdrop::focusNextPrevChild(bool next)
{
    // Tab in the dialog comes here from whichever control has the focus: the
    // focus goes round the dialog's controls and never reaches the page.
    if (m_dismissing)
        return true;
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty()) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    const qsizetype count = stops.size();
    const qsizetype current = stops.indexOf(window()->focusWidget());
    qsizetype target;
    if (current < 0)
        target = next ? 0 : count - 1;
    else
        target = (current + (next ? 1 : count - 1)) % count;
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void ModalBackdrop::beginDismissal()
{
    m_dismissing = true;
    if (!m_shield) {
        m_shield = new ClickShield(this);
        m_shield->setGeometry(rect());
        m_shield->show();
        m_shield->raise();
    }
    setFocus(Qt::OtherFocusReason);
    disableControls(this);
}

} // namespace korvel
