#include "ChildProcess.h"

#include "Errors.h"

#include <QByteArray>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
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

// The child is started the way posix_spawn starts one: clone() with CLONE_VM
// and CLONE_VFORK, so it runs in this process's memory, on a stack of its
// own, and the starting thread sleeps until it has called exec (or given up).
// Nothing of the address space is copied. A fork would copy the page tables
// of everything this process holds (a gigapixel result in the image library
// makes that hundreds of megabytes of tables), taking tens of milliseconds
// per start and stalling every other thread's page faults meanwhile.
// posix_spawn itself cannot set the parent-death signal, hence this code.
//
// The child shares this process's memory while other threads go on running,
// so between clone and exec it makes only system calls, through syscall():
// no allocation, no lock, no handler of ours or of a library (the signals
// stay blocked until every handler is back at its default), nothing a
// sanitizer's interceptor might record. It writes to shared memory only the
// error of a failed start, which the parent reads once it wakes, and the
// starting thread's errno, which nobody reads meanwhile.
struct Launch
{
    const char *program;
    char *const *argv;
    char *const *environment;
    const char *workingDirectory; // nullptr: the parent's
    int logFd;
    pid_t parent;
    int maxDescriptor; // where closing descriptors one by one stops
    int error;         // set by the child when the start fails
};

// The kernel's signal sets: every signal, the C library's own ones included
// (pthread_sigmask would leave those open, and a handler of the C library
// must not run in the child either), and none.
constexpr std::uint64_t kAllSignals = ~std::uint64_t(0);
constexpr std::uint64_t kNoSignals = 0;

// SIG_DFL with no flags and an empty mask is all zeros whatever the
// architecture's layout of the kernel's struct sigaction (handler, flags,
// restorer where there is one, mask), so a zeroed buffer larger than any of
// them serves.
constexpr unsigned long kDefaultDisposition[8] = {};

#define KORVEL_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

[[noreturn]] KORVEL_CHILD_CODE void failStart(Launch *launch, int error)
{
    launch->error = error != 0 ? error : ECHILD;
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// Puts `fd` at `target` for the program: a copy without close-on-exec, or,
// when it is there already, the flag cleared.
KORVEL_CHILD_CODE bool placeAt(int fd, int target)
{
    if (fd == target)
        return ::syscall(SYS_fcntl, target, F_SETFD, 0) == 0;
    return ::syscall(SYS_dup3, fd, target, 0) == target;
}

KORVEL_CHILD_CODE void closeFrom(int first, int maxDescriptor)
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0)
        return;
#endif
    for (int fd = first; fd <= maxDescriptor; ++fd)
        ::syscall(SYS_close, fd);
}

KORVEL_CHILD_CODE int startChild(void *argument)
{
    Launch *launch = static_cast<Launch *>(argument);
    // The calling thread may have signals blocked or a library may have
    // installed handlers (or ignore a signal); the program starts with a clean
    // slate. Every signal stays blocked (the parent blocked them for the
    // start) until the handlers are back at their defaults.
    for (int signal = 1; signal <= 64; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::syscall(SYS_rt_sigaction, signal, kDefaultDisposition, nullptr, sizeof(std::uint64_t));
    }
    // The child ends with the program: were it killed, an engine would work
    // on (and hold the data folder) with nobody to take its result. The
    // signal comes when the thread that started the child ends, which is the
    // one that waits for it; the signal survives the exec. A parent gone
    // before this line was never seen: the child has another parent now.
    ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (static_cast<pid_t>(::syscall(SYS_getppid)) != launch->parent)
        ::syscall(SYS_exit_group, 127);

    const long input = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDONLY);
    if (input < 0)
        failStart(launch, errno);
    if (!placeAt(static_cast<int>(input), STDIN_FILENO))
        failStart(launch, errno);
    if (input != STDIN_FILENO)
        ::syscall(SYS_close, input);
    if (!placeAt(launch->logFd, STDOUT_FILENO) || !placeAt(launch->logFd, STDERR_FILENO))
        failStart(launch, errno);
    if (launch->workingDirectory && ::syscall(SYS_chdir, launch->workingDirectory) != 0)
        failStart(launch, errno);
    // Descriptors that another library opened without close-on-exec must not
    // reach the child either.
    closeFrom(STDERR_FILENO + 1, launch->maxDescriptor);

    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kNoSignals, nullptr, sizeof kNoSignals);
    ::syscall(SYS_execve, launch->program, launch->argv, launch->environment);
    failStart(launch, errno);
}

// Blocks every signal of the calling thread while it lives, so that no
// handler runs in the child, which shares this thread's memory and stack
// state until its exec.
struct SignalsBlocked
{
    std::uint64_t previous = 0;
    SignalsBlocked() { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &kAllSignals, &previous, sizeof previous); }
    ~SignalsBlocked() { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous); }
};

// The child's stack, only used until its exec: a few pages with an
// inaccessible page below, so that an overflow faults instead of writing into
// another mapping.
class ChildStack
{
public:
    static constexpr size_t kUsable = 64 * 1024;

    ChildStack()
    {
        const size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        void *area = ::mmap(nullptr, guard + kUsable, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (area == MAP_FAILED)
            return;
        if (::mprotect(static_cast<char *>(area) + guard, kUsable, PROT_READ | PROT_WRITE) != 0) {
            ::munmap(area, guard + kUsable);
            return;
        }
        m_area = area;
        m_size = guard + kUsable;
    }
    ~ChildStack()
    {
        if (m_area)
            ::munmap(m_area, m_size);
    }
    ChildStack(const ChildStack &) = delete;
    ChildStack &operator=(const ChildStack &) = delete;

    // The stack grows down on every architecture this runs on.
    void *top() const { return m_area ? static_cast<char *>(m_area) + m_size : nullptr; }

private:
    void *m_area = nullptr;
    size_t m_size = 0;
};

// Starts the program; the error of a failed start (the program or the
// working folder missing, not executable) comes back as a number.
int spawn(pid_t &pid, const char *program, char *const *argv, const char *workingDirectory, int logFd)
{
    struct rlimit limit = {};
    const int maxDescriptor = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20)) - 1
        : 65535;
    const ChildStack stack;
    if (!stack.top())
        return errno != 0 ? errno : ENOMEM;
    Launch launch{program, argv, environ, workingDirectory, logFd, ::getpid(), maxDescriptor, 0};
    int cloneError = 0;
    {
        const SignalsBlocked blocked;
        // Returns once the child has called exec or ended.
        pid = ::clone(startChild, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
        if (pid < 0)
            cloneError = errno;
    }
    if (pid < 0)
        return cloneError;
    // A child that could not start wrote its error and ended before clone
    // returned.
    const int error = launch.error;
    if (error != 0) {
        siginfo_t info;
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
        }
        return error;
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
