#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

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
// reached is refused, never shared.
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

    const QString &dataRoot() const { return m_root; }
    QString lockPath() const;
    // The socket of the copy that has the folder; empty without a runtime
    // folder. Worked out once: the runtime folder is looked up only the first
    // time.
    QString socketPath() const;
    bool listening() const;
    bool holdsLock() const { return m_locked; }

private:
    enum class Lock
    {
        acquired,
        held,     // by another process
        unusable, // the folder cannot hold a lock at all
    };
    enum class Answer
    {
        taken,
        quitting,
        busy,
        absent, // no socket to connect to
        silent, // connected, but no answer
    };

    Lock lock();
    Answer offer(const QByteArray &request, const QDeadlineTimer &deadline) const;
    void listen();
    void serve(QLocalSocket *socket);
    void answer(QLocalSocket *socket, const QByteArray &request);

    QString m_root;
    Options m_options;
    mutable QString m_socketPath;
    mutable bool m_socketPathKnown = false;
    int m_lockFd = -1;
    bool m_locked = false;
    QLocalServer *m_server = nullptr;
};

} // namespace korvel
