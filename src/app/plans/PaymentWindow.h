#pragma once

#include "WindowCloseHook.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace korvel {

class PaymentBrowser;

// The window of a web order: one payment browser in a window of its own.
// `onClose` runs once when the user closes the window; close() by the owner
// ends the browser and closes the window without calling it.
class PaymentWindow : public QObject
{
    Q_OBJECT

public:
    // `title` is shown as it is (the caller translates).
    explicit PaymentWindow(const QString &title, QObject *parent = nullptr);
    ~PaymentWindow() override;

    QWidget *window() const { return m_window; }
    PaymentBrowser *browser() const { return m_browser; }
    void setOnClose(std::function<void()> onClose) { m_closeHook.setCallback(std::move(onClose)); }
    // Shows the window in front of the others.
    void present();
    void close();

private:
    QPointer<QWidget> m_window;
    PaymentBrowser *m_browser = nullptr;
    WindowCloseHook m_closeHook;
};

} // namespace korvel
