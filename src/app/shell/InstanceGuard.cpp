#include "InstanceGuard.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"

#include <QDir>
#include <QFile>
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

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel {

namespace {

// A request is one JSON line, {"files": ["/absolute/path", …], "confirm": true};
// the answer is a line of its own: "ok", "busy" (quitting: the folder is about
// to be let go; the word older copies wait on) or "unavailable" (files cannot
// be taken now). After "ok" a start that still counts the files as handed over
// says so with "ack"; only then are they taken in. A start that gave up in the
// meantime has ended without it, and nothing of it is imported. A request
// without "confirm" (an older start) is taken in at once.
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

// Whether a failed connection means that nobody listens there (no socket
// file, or one that a copy which has ended left behind).
bool nobodyListens(const QLocalSocket &socket)
{
    return socket.error() == QLocalSocket::ServerNotFoundError || socket.error() == QLocalSocket::ConnectionRefusedError;
}

// Whether a copy listens on the socket at `path` (a full queue counts: that
// copy is alive, only busy).
bool accepts(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(connectTimeoutMs)) {
        socket.abort();
        return true;
    }
    return !nobodyListens(socket);
}

QByteArray request(const QList<QUrl> &files)
{
    QJsonArray paths;
    for (const QUrl &file : files)
        if (file.isLocalFile())
            paths.append(file.toLocalFile());
    QByteArray line = QJsonDocument(QJsonObject{{QStringLiteral("files"), paths}, {QStringLiteral("confirm"), true}})
                          .toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

// Reads from `socket` until a whole line has arrived, calling `line` with it
// (without its end) once.
void readLine(QObject *context, QLocalSocket *socket, std::function<void(const QByteArray &)> line)
{
    auto buffer = std::make_shared<QByteArray>();
    auto read = [context, socket, buffer, line = std::move(line)] {
        buffer->append(socket->readAll());
        if (buffer->size() > InstanceGuard::maximumRequest) {
            socket->abort();
            return;
        }
        const qsizetype end = buffer->indexOf('\n');
        if (end < 0)
            return;
        const QByteArray text = buffer->left(end);
        buffer->clear();
        QObject::disconnect(socket, &QLocalSocket::readyRead, context, nullptr);
        line(text);
    };
    QObject::connect(socket, &QLocalSocket::readyRead, context, read);
    if (socket->bytesAvailable() > 0)
        read();
}

} // namespace

InstanceGuard::InstanceGuard(QString dataRoot) : InstanceGuard(std::move(dataRoot), Options()) {}

InstanceGuard::InstanceGuard(QString dataRoot, Options options) : m_root(std::move(dataRoot)), m_options(options) {}

InstanceGuard::~InstanceGuard()
{
    // The socket goes first: a later start that finds the lock free must not
    // find this copy's socket any more.
    if (m_server)
        m_server->close();
    // Closing the file lets go of the lock; the file itself stays, since
    // removing it could let two starts lock two different files.
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString InstanceGuard::lockPath() const { return QDir(m_root).filePath(QString::fromLatin1(lockName)); }

QString InstanceGuard::socketPath() const
{
    if (m_socketPathKnown)
        return m_socketPath;
    m_socketPathKnown = true;
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString key = sha256Hex(canonical(m_root).toUtf8()).left(24);
        m_socketPath = QDir(runtime).filePath(QStringLiteral("korvel-") + key);
    }
    return m_socketPath;
}

bool InstanceGuard::listening() const { return m_server && m_server->isListening(); }

InstanceGuard::Claim InstanceGuard::claim(const QList<QUrl> &files)
{
    try {
        // Private from the start: the library and the session files live here.
        files::makeFolders(m_root, 0700);
    } catch (const Error &) {
        // The library reports what is wrong with the folder.
    }
    const QByteArray line = request(files);
    const QDeadlineTimer deadline(m_options.patience);
    for (;;) {
        const Lock state = lock();
        Answer answer = Answer::absent;
        if (state == Lock::acquired || state == Lock::noFolder) {
            // The usual start (or one the library will refuse: no data
            // folder). A copy that had to run without a lock (its file system
            // could not lock then) may still be listening: it keeps its socket
            // and gets the files.
            if (listen())
                return Claim::primary;
            answer = offer(line, deadline);
        } else {
            // Held by another copy, or cannot be taken at all: either way a
            // copy may be running, and only its socket can tell.
            answer = offer(line, deadline);
            if (answer == Answer::absent && state == Lock::unopenable)
                return Claim::lockUnusable;
            if (answer == Answer::absent && state == Lock::unsupported && listen()) {
                m_lockless = true;
                const QString warning = Localization::text(QString::fromUtf8(locklessWarning),
                                                           {QDir::toNativeSeparators(lockPath())});
                std::fprintf(stderr, "Korvel: %s\n", qPrintable(warning));
                return Claim::primary;
            }
        }
        switch (answer) {
        case Answer::taken:
            return Claim::handedOver;
        case Answer::busy:
            return Claim::busy;
        case Answer::tooLarge:
            return Claim::tooManyFiles;
        case Answer::absent:
        case Answer::silent:
        case Answer::quitting:
            break;
        }
        if (deadline.hasExpired())
            return answer == Answer::absent ? Claim::unreachable : Claim::refused;
        QThread::msleep(retryPauseMs);
    }
}

QString InstanceGuard::message(Claim claim) const
{
    const QString lockFile = QDir::toNativeSeparators(lockPath());
    switch (claim) {
    case Claim::refused:
        return Localization::text(QString::fromUtf8(refusedMessage), {lockFile});
    case Claim::unreachable: {
        const QString socket = socketPath();
        return Localization::text(QString::fromUtf8(unreachableMessage),
                                  {lockFile, socket.isEmpty() ? QStringLiteral("XDG_RUNTIME_DIR") : socket});
    }
    case Claim::busy:
        return Localization::text(QString::fromUtf8(busyMessage));
    case Claim::tooManyFiles:
        return Localization::text(QString::fromUtf8(tooManyFilesMessage));
    case Claim::lockUnusable:
        return Localization::text(QString::fromUtf8(unusableLockMessage), {lockFile});
    case Claim::primary:
    case Claim::handedOver:
        break;
    }
    return {};
}

InstanceGuard::Lock InstanceGuard::lock()
{
    if (m_locked)
        return Lock::acquired;
    if (m_lockFd < 0) {
        const QByteArray path = QFile::encodeName(lockPath());
        // Not inherited by child processes: an engine outliving this copy
        // must not keep the folder locked.
        m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (m_lockFd < 0 && errno == EACCES)
            m_lockFd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        // A folder in its place, a loop of links, no permission: whether
        // another copy holds it cannot be known. Without a data folder at
        // all there is no library to share; the library says what is wrong.
        if (m_lockFd < 0)
            return QFileInfo(m_root).isDir() ? Lock::unopenable : Lock::noFolder;
    }
    const int locked = m_options.flock ? m_options.flock(m_lockFd, LOCK_EX | LOCK_NB)
                                       : ::flock(m_lockFd, LOCK_EX | LOCK_NB);
    if (locked != 0)
        // ENOLCK (a network file system whose lock service is unreachable)
        // and the like say nothing about other copies.
        return errno == EWOULDBLOCK || errno == EINTR ? Lock::held : Lock::unsupported;
    m_locked = true;
    // For people looking at the file; nothing reads it back.
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    const bool noted = ::ftruncate(m_lockFd, 0) == 0 && ::pwrite(m_lockFd, pid.constData(), size_t(pid.size()), 0) > 0;
    Q_UNUSED(noted)
    return Lock::acquired;
}

InstanceGuard::Answer InstanceGuard::offer(const QByteArray &line, const QDeadlineTimer &deadline) const
{
    const QString path = socketPath();
    if (path.isEmpty())
        return Answer::absent;
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectTimeoutMs))
        return nobodyListens(socket) ? Answer::absent : Answer::silent;
    if (line.size() > maximumRequest)
        return Answer::tooLarge;

    socket.write(line);
    // A copy that is still starting answers once its event loop runs.
    const auto remaining = [&deadline] { return int(std::max<qint64>(deadline.remainingTime(), 1000)); };
    if (!socket.waitForBytesWritten(remaining()))
        return Answer::silent;
    QByteArray reply;
    while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(remaining()))
            break;
        reply.append(socket.readAll());
    }
    reply.append(socket.readAll());
    if (reply.startsWith("busy\n"))
        return Answer::quitting;
    if (reply.startsWith("unavailable\n"))
        return Answer::busy;
    if (!reply.startsWith("ok\n"))
        return Answer::silent;
    // From here on this start counts the files as handed over.
    socket.write("ack\n");
    if (!socket.waitForBytesWritten(remaining()) && socket.bytesToWrite() > 0)
        return Answer::silent;
    return Answer::taken;
}

bool InstanceGuard::listen()
{
    const QString path = socketPath();
    if (path.isEmpty())
        return true;
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
    // Bound in place, never renamed over the path (which is what Qt's access
    // options do): binding fails while a socket file is there, so a live
    // copy's socket is never replaced, and of two copies binding at once
    // only one gets the name.
    if (!m_server->listen(path) && m_server->serverError() == QAbstractSocket::AddressInUseError) {
        if (accepts(path))
            return false;
        // Nobody listens on it: a copy that ended without removing it.
        QLocalServer::removeServer(path);
        m_server->listen(path);
    }
    if (!m_server->isListening()) {
        qWarning("Korvel: cannot listen on %s: %s", qPrintable(path), qPrintable(m_server->errorString()));
        return true;
    }
    // For this user only (the runtime folder is private as well, and peers
    // are checked as they connect).
    ::chmod(QFile::encodeName(m_server->fullServerName()).constData(), 0600);
    return true;
}

void InstanceGuard::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // A peer that never finishes its request (or its confirmation) is dropped.
    const QDeadlineTimer deadline(requestTimeoutMs);
    QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
    readLine(this, socket, [this, socket, deadline](const QByteArray &request) { answer(socket, request, deadline); });
}

void InstanceGuard::answer(QLocalSocket *socket, const QByteArray &request, QDeadlineTimer deadline)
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
    const Readiness state = readiness ? readiness() : Readiness::quitting;
    if (state != Readiness::ready) {
        socket->write(state == Readiness::quitting ? QByteArrayLiteral("busy\n") : QByteArrayLiteral("unavailable\n"));
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    // Kept until the files are handed on, or the later start has gone.
    auto held = std::make_shared<std::shared_ptr<void>>();
    if (hold && !(*held = hold())) {
        socket->write(QByteArrayLiteral("unavailable\n"));
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    const auto take = [this, socket, files, held] {
        if (handOver)
            handOver(files);
        held->reset();
        socket->disconnectFromServer();
    };
    const bool confirms = document.object().value(QStringLiteral("confirm")).toBool();
    socket->write(QByteArrayLiteral("ok\n"));
    socket->flush();
    if (!confirms) {
        take();
        return;
    }
    // A peer that has gone (or goes before confirming) gets nothing imported.
    m_confirming.insert(socket, deadline);
    const auto gone = [this, socket, held] {
        m_confirming.remove(socket);
        held->reset();
    };
    connect(socket, &QLocalSocket::disconnected, this, gone);
    connect(socket, &QObject::destroyed, this, gone);
    readLine(this, socket, [this, socket, take, held](const QByteArray &confirmation) {
        m_confirming.remove(socket);
        if (confirmation == "ack") {
            take();
        } else {
            held->reset();
            socket->abort();
        }
    });
}

void InstanceGuard::finishHandOvers()
{
    while (!m_confirming.isEmpty()) {
        const auto next = m_confirming.cbegin();
        QLocalSocket *socket = next.key();
        const QDeadlineTimer deadline = next.value();
        // What arrives is read by the socket's own handler, from within the
        // wait; a whole confirmation takes the socket off the list.
        if (socket->state() == QLocalSocket::ConnectedState && !deadline.hasExpired()
            && socket->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
            continue;
        if (m_confirming.remove(socket))
            socket->abort();
    }
}

} // namespace korvel
