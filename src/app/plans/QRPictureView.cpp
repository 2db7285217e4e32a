/*
 * Draws one QR picture at a fixed height, scaled proportionally and centred in the widget, with
 * smoothing only when the picture is shrunk.
 */
#include "QRPictureView.h"

#include <QPainter>

namespace korvel {

QRPictureView::QRPictureView(const QImage &picture, int height, QWidget *parent)
    : QWidget(parent), m_picture(picture), m_height(height)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize QRPictureView::sizeHint() const
{
    if (m_picture.isNull() || m_picture.height() == 0)
        return QSize(m_height, m_height);
    // For example, a 200×100 picture at height 150 gets a width of 300.
    return QSize(qRound(double(m_picture.width()) * m_height / m_picture.height()), m_height);
}

void QRPictureView::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    const QSize size = sizeHint();
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    QPainter painter(this);
    // This compares device pixels. On a 2x screen a 150-high target is 300 pixels, which is more
    // than a 200-pixel picture, so smoothing is off and module edges stay hard.
    const bool enlarging = target.height() * devicePixelRatioF() > m_picture.height();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !enlarging);
    painter.drawImage(target, m_picture);
}

} // namespace korvel
