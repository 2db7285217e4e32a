#pragma once

#include <QImage>
#include <QWidget>

namespace korvel {

// A QR code picture scaled proportionally to a fixed height. Enlarged codes
// keep hard module edges (no smoothing) so scanners read them reliably.
class QRPictureView : public QWidget
{
    Q_OBJECT

public:
    QRPictureView(const QImage &picture, int height, QWidget *parent = nullptr);
    const QImage &picture() const { return m_picture; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_picture;
    int m_height;
};

} // namespace korvel
