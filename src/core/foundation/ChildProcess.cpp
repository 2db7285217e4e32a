#include "ChildProcess.h"

#include "Errors.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace korvel {

namespace {

// Called through syscall() so that the code does not depend on the C library
// having the wrappers; both descriptors come back close-on-exec.
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int pidfdSendSignal(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
#else
    (void)pidfd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

ChildProcess::Exit exitFrom(const siginfo_t &info)
{
    ChildProcess::Exit exit;
    exit.signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    exit.code = info.si_status;
    return exit;
}

// Frees the spawn structures on every path out of the constructor.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

ChildProcess::ChildProcess(const Options &options)
{
    const QByteArray logPath = options.logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(options.logPath);
    const int logFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendToLog ? O_APPEND : O_TRUNC);
    const int logFd = ::open(logPath.constData(), logFlags, 0600);
    if (logFd < 0)
        throw FileSystemError(QStringLiteral("无法写入文件"), QFile::decodeName(logPath), errno);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, logFd, STDERR_FILENO);
    const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, workingDirectory.constData());
    // Descriptors that another library opened without close-on-exec must not
    // reach the child either.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    // The calling thread may block signals or a library may have installed
    // handlers; the child starts with a clean slate.
    sigset_t empty;
    sigemptyset(&empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&setup.attributes, &empty);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = QFile::encodeName(options.program);
    std::vector<QByteArray> arguments;
    arguments.reserve(static_cast<size_t>(options.arguments.size()) + 1);
    arguments.push_back(program);
    for (const QString &argument : options.arguments)
        arguments.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int error = program.isEmpty()
        ? ENOENT
        : posix_spawn(&pid, program.constData(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close(logFd);
    if (error != 0)
        throw FileSystemError(QStringLiteral("无法启动程序"), options.program, error);

    m_pid = pid;
    // Nobody else reaps our children, so the pid still names this child here.
    m_pidfd = openPidfd(pid);
}

ChildProcess::~ChildProcess()
{
    if (!knownExit()) {
        kill();
        wait();
    }
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

std::optional<ChildProcess::Exit> ChildProcess::knownExit()
{
    const QMutexLocker locker(&m_stateMutex);
    return m_exit;
}

// Looks at (block false) or waits for (block true) the child's end without
// reaping it, so that the pid stays ours until reap() records the exit.
// When the system cannot tell (waitid fails for a reason other than an
// interruption: the child was reaped elsewhere, SIGCHLD is ignored), the child
// counts as ended with status -1, a value no real exit has: asking again would
// only fail again, and a waiter would spin for ever.
static std::optional<ChildProcess::Exit> peek(pid_t pid, int pidfd, bool block, bool reap)
{
    siginfo_t info{};
    const int flags = WEXITED | (block ? 0 : WNOHANG) | (reap ? 0 : WNOWAIT);
    for (;;) {
        const int result = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags)
                                      : ::waitid(P_PID, static_cast<id_t>(pid), &info, flags);
        if (result == 0)
            break;
        if (errno != EINTR)
            return ChildProcess::Exit{-1, false};
    }
    if (info.si_pid == 0)
        return std::nullopt; // still running
    return exitFrom(info);
}

std::optional<ChildProcess::Exit> ChildProcess::reap(bool block)
{
    if (auto exit = knownExit())
        return exit;
    if (!peek(m_pid, m_pidfd, block, false))
        return std::nullopt;
    // The child has ended; record and reap it in one step under the state lock,
    // so a signal sent meanwhile without a pidfd still finds the pid ours.
    const QMutexLocker locker(&m_stateMutex);
    if (!m_exit) {
        if (auto exit = peek(m_pid, m_pidfd, false, true))
            m_exit = exit;
    }
    return m_exit;
}

ChildProcess::Exit ChildProcess::wait()
{
    const QMutexLocker locker(&m_waitMutex);
    for (;;) {
        if (auto exit = reap(true))
            return *exit;
    }
}

std::optional<ChildProcess::Exit> ChildProcess::tryWait()
{
    if (auto exit = knownExit())
        return exit;
    // A blocking waiter elsewhere holds the wait lock; only look then, the
    // waiter records the exit.
    if (!m_waitMutex.tryLock()) {
        const QMutexLocker locker(&m_stateMutex);
        if (m_exit)
            return m_exit;
        return peek(m_pid, m_pidfd, false, false);
    }
    const std::optional<Exit> exit = reap(false);
    m_waitMutex.unlock();
    return exit;
}

std::optional<ChildProcess::Exit> ChildProcess::waitFor(std::chrono::milliseconds timeout)
{
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        if (auto exit = tryWait())
            return exit;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (m_pidfd >= 0) {
            // A pidfd becomes readable when its process ends.
            pollfd descriptor{m_pidfd, POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        } else {
            QThread::msleep(static_cast<unsigned long>(std::min<long long>(left.count(), 5)));
        }
    }
}

bool ChildProcess::sendSignal(int signal)
{
    const QMutexLocker locker(&m_stateMutex);
    if (m_exit || peek(m_pid, m_pidfd, false, false))
        return false;
    if (m_pidfd >= 0)
        return pidfdSendSignal(m_pidfd, signal) == 0;
    // Without a pidfd the lock keeps the pid from being reaped (and reused)
    // until the signal is sent.
    return ::kill(m_pid, signal) == 0;
}

bool ChildProcess::terminate()
{
    return sendSignal(SIGTERM);
}

bool ChildProcess::kill()
{
    return sendSignal(SIGKILL);
}

} // namespace korvel
