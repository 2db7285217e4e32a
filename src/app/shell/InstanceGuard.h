#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace korvel {

// One Korvel per data folder. Two copies on one folder would each rewrite the
// whole library from their own memory, and the last save would drop the other
// copy's tasks. So the first start holds an advisory lock (flock) on a file in
// the data folder for as long as it runs, and listens on a local socket in the
// user's runtime folder (named after the folder's canonical path); a later
// start hands its files to that copy and ends. The kernel lets go of the lock
// when its holder ends, however it ends, so a lock nobody holds is free
// whatever the file says; a folder whose lock is held by a copy that cannot be
// reached is refused, never shared. A lock that cannot be taken at all is not
// taken as "free": the files are offered to the socket first, and the folder
// is taken without a lock only when no copy answers there.
class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        primary,      // this process has the folder
        handedOver,   // the running copy took the files; this process ends
        refused,      // another copy holds the folder and does not answer
        unreachable,  // another copy holds the folder, but its socket is not where this start looks
        busy,         // the running copy cannot take files now
        tooManyFiles, // the files are more than one hand-over can carry
        lockUnusable, // the lock file cannot be opened and no copy answers
    };

    // Whether the copy that has the folder takes files now.
    enum class Readiness
    {
        ready,
        busy,     // it cannot now (start-failure page, account change): the later start says so
        quitting, // it is letting go of the folder: the later start waits and takes it over
    };

    struct Options
    {
        // How long a later start keeps trying while the copy holding the
        // folder does not answer (it may be starting) or cannot take files
        // (it is quitting and will let go of the folder).
        std::chrono::milliseconds patience{10000};
        // The lock call, flock(2) when empty (tests stand in for a file
        // system whose locks fail).
        std::function<int(int fd, int operation)> flock;
    };

    static constexpr const char *lockName = "instance.lock";
    // Shown (and written to stderr) when this start cannot go on; {0} is the
    // lock file, {1} the socket looked for.
    static constexpr const char *refusedMessage =
        "另一个 Korvel 正在使用本机记录（锁定文件：{0}），但没有响应。请先退出它，再重新打开。";
    static constexpr const char *unreachableMessage =
        "另一个 Korvel 正在使用本机记录（锁定文件：{0}），但找不到它的通信接口（{1}）。请先退出它，再重新打开。";
    static constexpr const char *busyMessage = "正在运行的 Korvel 暂时无法接收文件。请查看它的窗口，稍后再试。";
    static constexpr const char *tooManyFilesMessage =
        "要交给正在运行的 Korvel 的文件太多。请分几次打开，或在它的窗口中添加。";
    static constexpr const char *unusableLockMessage =
        "无法打开锁定文件（{0}），因此无法确认是否有另一个 Korvel 正在使用本机记录。请检查这个文件，再重新打开。";
    // Written to stderr once when the folder is taken without a lock.
    static constexpr const char *locklessWarning =
        "本机记录所在的文件系统无法锁定文件（锁定文件：{0}）。请不要在另一台电脑上同时使用这份本机记录。";
    // The most a hand-over carries (the paths of about 9,000 files).
    static constexpr qsizetype maximumRequest = 1 << 20;

    explicit InstanceGuard(QString dataRoot);
    InstanceGuard(QString dataRoot, Options options);
    ~InstanceGuard() override;

    // Takes the folder, or hands `files` (local files) to the copy that has it.
    // Blocking; called once, before the event loop runs. Creates the data
    // folder (0700) when it does not exist.
    Claim claim(const QList<QUrl> &files);
    // What to tell the user when a claim ended otherwise than primary or
    // handedOver (translated).
    QString message(Claim claim) const;

    // Asked on the main thread when a later start offers files; absent: quitting.
    std::function<Readiness()> readiness;
    // What the copy that has the folder does with the files of a later start,
    // once that start has confirmed it counts them as handed over (a start
    // that gave up gets nothing imported). Called on the main thread.
    std::function<void(const QList<QUrl> &files)> handOver;
    // Asked once readiness() has said ready, just before "ok" is sent; what it
    // returns is kept until the files have been handed to handOver() or the
    // later start has gone without confirming. The controller holds the
    // account session with it, so that no account change can drop files it
    // has already answered for. A null hold answers as busy. Absent: no hold.
    std::function<std::shared_ptr<void>()> hold;
    // For the quit, once `readiness` no longer answers ready: waits for the
    // confirmation of every hand-over already answered "ok" (no longer than
    // the copy would wait for it anyway), so that their files reach
    // `handOver` before the library is saved for the last time. A start
    // that has gone without confirming gets nothing, as always. Blocking.
    void finishHandOvers();

    const QString &dataRoot() const { return m_root; }
    QString lockPath() const;
    // The socket of the copy that has the folder; empty without a runtime
    // folder. Worked out once: the runtime folder is looked up only the first
    // time.
    QString socketPath() const;
    bool listening() const;
    bool holdsLock() const { return m_locked; }
    // This copy has the folder although its file system could not lock.
    bool lockless() const { return m_lockless; }

private:
    enum class Lock
    {
        acquired,
        held,        // by another process
        unsupported, // the file is open, but the file system cannot lock it
        unopenable,  // the lock file cannot be opened
        noFolder,    // the data folder is missing or not a folder
    };
    enum class Answer
    {
        taken,
        quitting,
        busy,
        absent,   // no socket to connect to, or nobody listening on it
        silent,   // connected, but no answer
        tooLarge, // someone listens, but the request is too large to send
    };

    Lock lock();
    Answer offer(const QByteArray &request, const QDeadlineTimer &deadline) const;
    bool listen();
    void serve(QLocalSocket *socket);
    void answer(QLocalSocket *socket, const QByteArray &request, QDeadlineTimer deadline);

    QString m_root;
    Options m_options;
    mutable QString m_socketPath;
    mutable bool m_socketPathKnown = false;
    int m_lockFd = -1;
    bool m_locked = false;
    bool m_lockless = false;
    QLocalServer *m_server = nullptr;
    // Hand-overs answered "ok" whose confirmation has not been read, with the
    // time after which it is no longer waited for.
    QHash<QLocalSocket *, QDeadlineTimer> m_confirming;
};

} // namespace korvel
