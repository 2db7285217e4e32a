#include "ChildProcess.h"

#include "Errors.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

// What the child does between fork and exec, prepared by the parent: after a
// fork in a process with threads only async-signal-safe calls may be made, so
// nothing here allocates.
struct Launch
{
    const char *program;
    char *const *argv;
    const char *workingDirectory; // nullptr: the parent's
    int logFd;
    int reportFd; // receives the errno of a failed start; closed by the exec
    pid_t parent;
    int maxDescriptor; // where closing descriptors one by one stops
};

[[noreturn]] void failStart(const Launch &launch, int error)
{
    ssize_t written;
    do {
        written = ::write(launch.reportFd, &error, sizeof error);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

void closeFrom(int first, int last, int maxDescriptor)
{
    if (first > last)
        return;
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), static_cast<unsigned>(last), 0u) == 0)
        return;
#endif
    for (int fd = first; fd <= std::min(last, maxDescriptor); ++fd)
        ::close(fd);
}

[[noreturn]] void startChild(const Launch &launch)
{
    // The calling thread may block signals or a library may have installed
    // handlers; the child starts with a clean slate. Every signal stays
    // blocked (the parent blocked them for the fork) until the handlers are
    // back at their defaults.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
    // The child ends with the program: were it killed, an engine would work
    // on (and hold the data folder) with nobody to take its result. The
    // signal comes when the thread that started the child ends, which is the
    // one that waits for it. A parent gone before this line was never seen.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launch.parent)
        ::_exit(127);

    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0)
        failStart(launch, errno);
    if (input != STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }
    if (::dup2(launch.logFd, STDOUT_FILENO) < 0 || ::dup2(launch.logFd, STDERR_FILENO) < 0)
        failStart(launch, errno);
    if (launch.workingDirectory && ::chdir(launch.workingDirectory) != 0)
        failStart(launch, errno);
    // Descriptors that another library opened without close-on-exec must not
    // reach the child either; only the report pipe stays until the exec.
    closeFrom(STDERR_FILENO + 1, launch.reportFd - 1, launch.maxDescriptor);
    closeFrom(launch.reportFd + 1, INT_MAX, launch.maxDescriptor);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(launch.program, launch.argv, environ);
    failStart(launch, errno);
}

// Blocks every signal of the calling thread while it lives, so that no
// handler runs in a child between fork and exec.
struct SignalsBlocked
{
    sigset_t previous;
    SignalsBlocked()
    {
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
};

// Starts the program; the error of a failed start (the program or the
// working folder missing, not executable) comes back as a number.
int spawn(pid_t &pid, const char *program, char *const *argv, const char *workingDirectory, int logFd)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    struct rlimit limit = {};
    const int maxDescriptor = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1
        : 65535;
    const Launch launch{program, argv, workingDirectory, logFd, report[1], ::getpid(), maxDescriptor};
    int forkError = 0;
    {
        const SignalsBlocked blocked;
        pid = ::fork();
        if (pid == 0)
            startChild(launch);
        if (pid < 0)
            forkError = errno;
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return forkError;
    }
    // The pipe closes without a word when the exec succeeds.
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
        }
        return error != 0 ? error : ECHILD;
    }
    return 0;
}

} // namespace

ChildProcess::ChildProcess(const Options &options)
{
    const QByteArray logPath = options.logPath.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(options.logPath);
    const int logFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.appendToLog ? O_APPEND : O_TRUNC);
    const int logFd = ::open(logPath.constData(), logFlags, 0600);
    if (logFd < 0)
        throw FileSystemError(QStringLiteral("无法写入文件"), QFile::decodeName(logPath), errno);

    const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);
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
        : spawn(pid, program.constData(), argv.data(),
                workingDirectory.isEmpty() ? nullptr : workingDirectory.constData(), logFd);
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
