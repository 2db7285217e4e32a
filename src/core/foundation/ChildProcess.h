#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <sys/types.h>

namespace korvel {

// One child program, started directly from an argument vector (never through a
// shell), with standard input from /dev/null and standard output and error
// both sent to a log file or to /dev/null. The parent's own descriptors never
// leak into it.
//
// The child ends with this program: it is killed when the thread that started
// it ends (the kernel's parent-death signal, set in the child before its
// exec). posix_spawn cannot ask for that signal, so the child is started the
// way posix_spawn starts one, by a clone of our own that shares this
// process's memory until the exec: a fork would copy the page tables of all
// this process holds (a large image makes every start cost tens of
// milliseconds and stalls the other threads' page faults meanwhile). Every
// caller waits for its child on the thread that started it, so that thread
// outlives the child; a pool thread retires only once idle.
//
// The child is held by a pidfd, so terminate() and kill() can be called from
// any thread at any time: once the child has been reaped its pid may belong to
// another process, but a signal through the pidfd can only reach this child
// (or nobody). QProcess is not used because it is bound to one thread.
class ChildProcess
{
public:
    struct Options
    {
        QString program;          // path of the executable; not searched in PATH
        QStringList arguments;    // argv[1...]
        QString workingDirectory; // empty: the parent's
        QString logPath;          // empty: /dev/null; else created (0600) or truncated
        bool appendToLog = false; // keep what the log already holds
    };

    struct Exit
    {
        int code = 0;           // the exit status, or the signal number when signalled
        bool signalled = false; // ended by a signal (code is the signal)
        bool succeeded() const { return !signalled && code == 0; }
        bool operator==(const Exit &) const = default;
    };

    // Starts the child. Throws FileSystemError: "无法写入文件" when the log
    // cannot be opened (nothing is started then), "无法启动程序" when the
    // program cannot be run (missing, not executable, bad working folder).
    explicit ChildProcess(const Options &options);
    // A child that was never waited for is killed and reaped here, so it can
    // outlive neither its owner nor leave a zombie behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }

    // Blocks until the child has ended and returns how. Any number of threads
    // may wait; all get the same answer.
    Exit wait();
    // Returns at once: the exit when the child has ended, nothing otherwise.
    std::optional<Exit> tryWait();
    // Waits at most `timeout` (real time) for the end.
    std::optional<Exit> waitFor(std::chrono::milliseconds timeout);
    bool isRunning() { return !tryWait().has_value(); }

    // Ask to stop (SIGTERM) / stop now (SIGKILL). Thread-safe; return false
    // when the child had already ended. Never reaches another process.
    bool terminate();
    bool kill();
    bool sendSignal(int signal);

private:
    std::optional<Exit> reap(bool block);
    std::optional<Exit> knownExit();

    pid_t m_pid = -1;
    int m_pidfd = -1;      // -1 when the kernel has no pidfd_open
    QMutex m_stateMutex;   // guards m_exit, and reaping against signalling without a pidfd
    QMutex m_waitMutex;    // one blocking waiter at a time
    std::optional<Exit> m_exit;
};

} // namespace korvel
