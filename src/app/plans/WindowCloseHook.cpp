#include "WindowCloseHook.h"

#include <QEvent>
#include <QWidget>

#include <utility>

namespace korvel {

void WindowCloseHook::watch(QWidget *window)
{
    m_window = window;
    window->installEventFilter(this);
}

bool WindowCloseHook::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        // Taken before it runs, so a callback that closes the window again runs once.
        std::function<void()> callback = std::exchange(m_callback, nullptr);
        if (callback)
            callback();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace korvel
