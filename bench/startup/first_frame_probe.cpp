// Linked into both programs of the start-up benchmark: once the first window
// has received its first paint, the process ends on the next turn of the event
// loop (after that paint has been flushed), without any teardown.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

namespace {

class FirstFrame : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            // The first widget painted in a shown window: the repaint pass it
            // belongs to finishes (and is flushed) before the timer runs.
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->window()->isVisible()) {
                m_seen = true;
                QTimer::singleShot(0, [] { _exit(0); });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

void installProbe()
{
    qApp->installEventFilter(new FirstFrame(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
