#include "InstanceGuard.h"

#include "foundation/Ids.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace korvel {

namespace {

// A request is one JSON line, {"files": ["/absolute/path", …]}; the answer is
// "ok" or "busy" on a line of its own.
constexpr qsizetype maximumRequest = 1 << 20;
constexpr int requestTimeoutMs = 5000;
constexpr int connectTimeoutMs = 500;
constexpr int retryPauseMs = 100;

QString canonical(const QString &root)
{
    const QFileInfo info(root);
    const QString resolved = info.canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : resolved;
}

// Only a process of this same user may hand files in. The socket lives in the
// user's private runtime folder and is made accessible to the user only; the
// peer's credentials are checked as well.
bool peerIsThisUser(const QLocalSocket *socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace

InstanceGuard::InstanceGuard(QString dataRoot) : InstanceGuard(std::move(dataRoot), Options()) {}

InstanceGuard::InstanceGuard(QString dataRoot, Options options)
    : m_root(std::move(dataRoot)), m_options(options), m_lock(QDir(m_root).filePath(QString::fromLatin1(lockName)))
{
    // Only a dead holder makes a lock stale: a copy that has run for a long
    // time still holds its folder.
    m_lock.setStaleLockTime(0);
}

InstanceGuard::~InstanceGuard()
{
    if (m_server)
        m_server->close();
}

QString InstanceGuard::lockPath() const { return QDir(m_root).filePath(QString::fromLatin1(lockName)); }

QString InstanceGuard::socketPath() const
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    const QString key = sha256Hex(canonical(m_root).toUtf8()).left(24);
    return QDir(runtime).filePath(QStringLiteral("korvel-") + key);
}

bool InstanceGuard::listening() const { return m_server && m_server->isListening(); }

InstanceGuard::Claim InstanceGuard::claim(const QList<QUrl> &files)
{
    QDir().mkpath(m_root);
    const QDeadlineTimer deadline(m_options.patience);
    for (;;) {
        if (offer(files, deadline) == Answer::taken)
            return Claim::handedOver;
        if (m_lock.tryLock(0)) {
            listen();
            return Claim::primary;
        }
        // A folder that cannot hold a lock at all (not writable, not a
        // folder) is not in use by anyone; the library reports what is wrong
        // with it.
        if (m_lock.error() != QLockFile::LockFailedError) {
            listen();
            return Claim::primary;
        }
        if (deadline.hasExpired())
            return Claim::refused;
        QThread::msleep(retryPauseMs);
    }
}

InstanceGuard::Answer InstanceGuard::offer(const QList<QUrl> &files, const QDeadlineTimer &deadline) const
{
    const QString path = socketPath();
    if (path.isEmpty())
        return Answer::none;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs))
        return Answer::none;

    QJsonArray paths;
    for (const QUrl &file : files)
        if (file.isLocalFile())
            paths.append(file.toLocalFile());
    QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("files"), paths}}).toJson(QJsonDocument::Compact);
    request.append('\n');
    socket.write(request);

    // A copy that is still starting answers once its event loop runs.
    const auto remaining = [&deadline] { return int(std::max<qint64>(deadline.remainingTime(), 1000)); };
    if (!socket.waitForBytesWritten(remaining()))
        return Answer::none;
    QByteArray reply;
    while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(remaining()))
            break;
        reply.append(socket.readAll());
    }
    reply.append(socket.readAll());
    if (reply.startsWith("ok\n"))
        return Answer::taken;
    if (reply.startsWith("busy\n"))
        return Answer::busy;
    return Answer::none;
}

void InstanceGuard::listen()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the folder's lock, so a socket file left here is a crashed copy's.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        qWarning("Korvel: cannot listen on %s: %s", qPrintable(path), qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

void InstanceGuard::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that never finishes its request is dropped.
    QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() > maximumRequest) {
            socket->abort();
            return;
        }
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0)
            return;
        const QByteArray request = buffer->left(end);
        buffer->clear();
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
        answer(socket, request);
    });
}

void InstanceGuard::answer(QLocalSocket *socket, const QByteArray &request)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        socket->abort();
        return;
    }
    // The same rule as for the program's own arguments: files that exist,
    // by absolute path.
    QList<QUrl> files;
    const QJsonArray paths = document.object().value(QStringLiteral("files")).toArray();
    for (const QJsonValue &value : paths) {
        const QString path = value.toString();
        if (!path.isEmpty() && QDir::isAbsolutePath(path) && QFileInfo::exists(path))
            files.append(QUrl::fromLocalFile(QDir::cleanPath(path)));
    }
    const bool taken = handOver ? handOver(files) : false;
    socket->write(taken ? QByteArrayLiteral("ok\n") : QByteArrayLiteral("busy\n"));
    socket->flush();
    socket->disconnectFromServer();
}

} // namespace korvel
