#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace korvel {

// SIGTERM (a logout, `kill`), SIGINT (Ctrl+C in a terminal) and SIGHUP (the
// terminal closed) ask the program to end. The handler only writes the
// signal's number into a pipe, the one thing it may safely do; the event loop
// reads it there and emits `received`, so the program can end the way a quit
// does: saving, cancelling and letting go of its data folder. A signal that
// was ignored when the program started (nohup, a background job) stays
// ignored. One instance per process; the signals get their earlier handling
// back when it goes.
class QuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    // Whether the handlers are in place (false when the pipe could not be made).
    bool installed() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signal);

private:
    void drain();

    int m_read = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace korvel
