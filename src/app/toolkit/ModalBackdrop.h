#pragma once

#include "PaintedView.h"

#include <QImage>
#include <QPointer>

#include <functional>

namespace korvel {

// The full-window layer behind a dialog: a blurred, darkened picture of the
// window as it was when the dialog opened. A click on the veil outside the
// dialog card, or Escape, asks the owner to close the dialog; once the dialog
// starts to fade away the backdrop swallows every click and key.
//
// To assistive technologies the backdrop is the dialog: a modal window named
// by the dialog's title (the first text of its content). Tab and Shift+Tab
// go round the dialog's own controls and never leave it for the page behind.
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

    // The dialog's own view; its first text names the dialog.
    void setDialogContent(QWidget *content) { m_content = content; }
    QWidget *dialogContent() const { return m_content; }
    // The dialog's name: the accessible name when one is set, else the first
    // text shown in its content.
    QString dialogTitle() const;
    // The controls Tab stops at, in focus-chain order.
    QList<QWidget *> tabStops() const;
    // Gives the keyboard focus to the dialog's first control (the backdrop
    // itself when it has none).
    void focusFirstControl();

    // The blurred snapshot (null when it could not be made; then only the veil shows).
    const QImage &backdrop() const { return m_backdrop; }
    double appliedBlurRadius() const { return m_blurRadius; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QImage m_backdrop;
    double m_blurRadius = blurRadius;
    bool m_dismissing = false;
    QWidget *m_shield = nullptr;
    QPointer<QWidget> m_content;
};

} // namespace korvel
