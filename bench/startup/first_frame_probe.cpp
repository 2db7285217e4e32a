// Preloaded (LD_PRELOAD) into the programs the start-up benchmark times, so
// that the real, unchanged program is measured. Once the first window has
// received its first paint, the next turn of the event loop (after that paint
// has been flushed) writes the time to KORVEL_PROBE_OUT and ends the process
// without any teardown. With KORVEL_PROBE_IDLE_MS set, the process first stays
// idle that long and writes its resident memory as well.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

long long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void report(long long frameNs, long long rss)
{
    const char *out = std::getenv("KORVEL_PROBE_OUT");
    if (!out)
        _exit(3);
    if (FILE *file = std::fopen(out, "w")) {
        std::fprintf(file, "%lld %lld\n", frameNs, rss);
        std::fclose(file);
    }
    _exit(0);
}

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
                QTimer::singleShot(0, [] {
                    const long long frame = monotonicNs();
                    const int idle = qEnvironmentVariableIntValue("KORVEL_PROBE_IDLE_MS");
                    if (idle <= 0)
                        report(frame, -1);
                    QTimer::singleShot(idle, [frame] { report(frame, residentKiB()); });
                });
            }
        }
        return false;
    }

private:
    bool m_seen = false;
};

void installProbe()
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        qApp->installEventFilter(new FirstFrame(qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
