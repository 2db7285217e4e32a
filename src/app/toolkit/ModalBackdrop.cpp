#include "ModalBackdrop.h"

#include "GaussianBlur.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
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
} // namespace

ModalBackdrop::ModalBackdrop(QWidget *background, QWidget *parent)
    : PaintedView(ThemeColor::plain(QColor(0, 0, 0, int(0.3 * 255 + 0.5))), std::nullopt, 0, parent)
{
    setFocusPolicy(Qt::StrongFocus);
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
