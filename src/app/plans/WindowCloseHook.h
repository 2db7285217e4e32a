#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace korvel {

// Runs a callback the first time a watched window closes (its close button,
// the window manager, or close() on it). Later closes call nothing, and
// neither does a close after forget(): an owner that closes the window itself
// forgets first.
class WindowCloseHook : public QObject
{
    Q_OBJECT

public:
    void watch(QWidget *window);
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }
    void forget() { m_callback = nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_callback;
};

} // namespace korvel
