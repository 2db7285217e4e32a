#pragma once

#include "PaintedView.h"

#include <QImage>

#include <functional>

namespace korvel {

// The full-window layer behind a dialog: a blurred, darkened picture of the
// window as it was when the dialog opened. A click on the veil outside the
// dialog card, or Escape, asks the owner to close the dialog; once the dialog
// starts to fade away the backdrop swallows every click and key.
class ModalBackdrop : public PaintedView
{
    Q_OBJECT

public:
    // Blur radius (standard deviation) in points; scaled by the window's pixel ratio.
    static constexpr double blurRadius = 6.0;

    explicit ModalBackdrop(QWidget *background, QWidget *parent = nullptr);

    std::function<void()> dismiss = [] {};

    bool isDismissing() const { return m_dismissing; }
    // Turns the backdrop inert and disables every control inside it.
    void beginDismissal();

    // The blurred snapshot (null when it could not be made; then only the veil shows).
    const QImage &backdrop() const { return m_backdrop; }
    double appliedBlurRadius() const { return m_blurRadius; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QImage m_backdrop;
    double m_blurRadius = blurRadius;
    bool m_dismissing = false;
    QWidget *m_shield = nullptr;
};

} // namespace korvel
