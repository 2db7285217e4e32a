#pragma once

#include "PaintedView.h"

#include <functional>
#include <memory>

class QLineEdit;

namespace korvel {

// The text box of the account forms: a 40-point rounded card holding one
// borderless field (plain or secure), with its own animated focus ring. It
// reports every edit and turns Return into a submit.
class LoginInput : public PaintedView
{
    Q_OBJECT

public:
    LoginInput(const QString &title, const QString &placeholder, bool secure, QWidget *parent = nullptr);
    ~LoginInput() override;

    QLineEdit *field() const { return m_field; }
    std::function<void(const QString &)> onChange;
    std::function<void()> onSubmit;

    double focusAmount();
    QSize sizeHint() const override { return QSize(280, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    InteractionValue &focusValue();
    void updateFocus();
    void applyColors();

    QLineEdit *m_field;
    std::unique_ptr<InteractionValue> m_focus;
};

} // namespace korvel
