#include "QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <optional>
#include <utility>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace korvel {

namespace {

constexpr std::array<int, 3> handled{SIGTERM, SIGINT, SIGHUP};

// Written by the handler; a plain int is all an async-signal handler may read.
volatile sig_atomic_t writeEnd = -1;

// What each signal did before, to give it back; empty where it was left alone.
std::array<std::optional<struct sigaction>, handled.size()> previous;

void onSignal(int signal)
{
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to end; losing this one changes nothing.
    const ssize_t written = ::write(writeEnd, &number, 1);
    (void)written;
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = ends[0];
    writeEnd = ends[1];
    m_notifier = new QSocketNotifier(qintptr(m_read), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);

    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handled.size(); ++i) {
        struct sigaction before{};
        if (::sigaction(handled[i], nullptr, &before) != 0)
            continue;
        // Ignored when the program started (nohup: SIGHUP; a job started in
        // the background by a shell: SIGINT): whoever started it asked for
        // that, so it stays ignored.
        if (before.sa_handler == SIG_IGN)
            continue;
        if (::sigaction(handled[i], &action, nullptr) == 0)
            previous[i] = before;
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < handled.size(); ++i)
        if (const std::optional<struct sigaction> before = std::exchange(previous[i], std::nullopt))
            ::sigaction(handled[i], &*before, nullptr);
    delete m_notifier;
    const int write = writeEnd;
    writeEnd = -1;
    ::close(write);
    ::close(m_read);
}

void QuitSignals::drain()
{
    unsigned char numbers[64];
    for (;;) {
        const ssize_t count = ::read(m_read, numbers, sizeof numbers);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(numbers[i]);
    }
}

} // namespace korvel
