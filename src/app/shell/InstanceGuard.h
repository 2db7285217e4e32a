#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QLockFile>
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
// copy's tasks. So the first start holds a lock file in the data folder and
// listens on a local socket in the user's runtime folder (named after the
// folder's canonical path); a later start hands its files to that copy and
// ends. A folder whose lock is held by a copy that cannot be reached is
// refused, never shared. A lock left by a copy that crashed is taken over.
class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        primary,    // this process has the folder
        handedOver, // the running copy took the files; this process ends
        refused,    // another copy holds the folder and does not answer
    };

    struct Options
    {
        // How long a later start keeps trying while the copy holding the
        // folder does not answer (it may be starting) or cannot take files
        // (it is quitting and will let go of the folder).
        std::chrono::milliseconds patience{10000};
    };

    static constexpr const char *lockName = "instance.lock";
    // Shown (and written to stderr) when the folder is refused.
    static constexpr const char *refusedMessage = "另一个 Korvel 正在使用本机记录，但没有响应。请先退出它，再重新打开。";

    explicit InstanceGuard(QString dataRoot);
    InstanceGuard(QString dataRoot, Options options);
    ~InstanceGuard() override;

    // Takes the folder, or hands `files` (local files) to the copy that has it.
    // Blocking; called once, before the event loop runs.
    Claim claim(const QList<QUrl> &files);

    // What the copy that has the folder does with the files of a later start;
    // false while it cannot take them (it is quitting). Called on the main
    // thread from the event loop.
    std::function<bool(const QList<QUrl> &files)> handOver;

    const QString &dataRoot() const { return m_root; }
    QString lockPath() const;
    // The socket of the copy that has the folder; empty without a runtime folder.
    QString socketPath() const;
    bool listening() const;

private:
    enum class Answer
    {
        taken,
        busy,
        none,
    };

    Answer offer(const QList<QUrl> &files, const QDeadlineTimer &deadline) const;
    void listen();
    void serve(QLocalSocket *socket);
    void answer(QLocalSocket *socket, const QByteArray &request);

    QString m_root;
    Options m_options;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace korvel
