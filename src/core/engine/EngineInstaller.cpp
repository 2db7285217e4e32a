#include "EngineInstaller.h"

#include "EngineArchive.h"
#include "LocalEngine.h"
#include "foundation/Background.h"
#include "foundation/CancelToken.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "i18n/Localization.h"
#include "service/NetworkFailures.h"
#include "service/ServiceSettings.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace korvel {

namespace {

// Digests and unpacking block a thread for as long as the archive takes; they
// get a small pool of their own so they never hold up engine runs or imports.
QThreadPool &installerPool()
{
    static QThreadPool *pool = newDedicatedPool(2);
    return *pool;
}

const QStringList kExecutables = {QStringLiteral("waifu2x-ncnn-vulkan"), QStringLiteral("realesrgan-ncnn-vulkan")};

TransportError transportError(QNetworkReply::NetworkError error)
{
    // Our own aborts (refusal, cancel, write failure) are recorded before the
    // reply ends, so an abort found here is the stall time-out's.
    if (error == QNetworkReply::OperationCanceledError)
        return networkFailures::make(TransportError::Code::timedOut);
    return networkFailures::fromReply(error);
}

void setExecutable(const QString &path)
{
    struct stat st{};
    // The file must be there as a plain file; a missing executable is the
    // installation's file-system error.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw FileSystemError(QStringLiteral("无法设置文件权限"), path, errno);
    if (!S_ISREG(st.st_mode))
        throw FileSystemError(QStringLiteral("无法设置文件权限"), path, EINVAL);
    if (::chmod(QFile::encodeName(path).constData(), 0755) != 0)
        throw FileSystemError(QStringLiteral("无法设置文件权限"), path, errno);
}

// Puts `source` at `destination`. An existing installation is swapped out in
// one step and ends up at `source`, where the work folder's clean-up removes
// it; if the swap cannot be made the old installation stays where it was.
void replaceDestination(const QString &source, const QString &destination)
{
    if (!files::exists(destination)) {
        files::moveWithoutReplacing(source, destination);
        return;
    }
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw FileSystemError(QStringLiteral("无法移动文件"), destination, errno);
    // File systems without an exchange: set the old one aside first and put it
    // back when the new one cannot be moved in.
    const QString aside = source + QStringLiteral(".previous");
    files::moveWithoutReplacing(destination, aside);
    try {
        files::moveWithoutReplacing(source, destination);
    } catch (...) {
        try {
            files::moveWithoutReplacing(aside, destination);
        } catch (...) {
        }
        throw;
    }
}

} // namespace

EngineInstaller::EngineInstaller(QString destination, EngineManifest manifest)
    : EngineInstaller(std::move(destination), std::move(manifest), Options{})
{
}

EngineInstaller::EngineInstaller(QString destination, EngineManifest manifest, Options options)
    : m_destination(std::move(destination)), m_manifest(std::move(manifest)), m_options(options)
{
}

EngineInstaller::~EngineInstaller() = default;

bool EngineInstaller::installed() const
{
    return LocalEngine(m_destination).available();
}

QString EngineInstaller::downloadSizeText() const
{
    return Localization::fileSize(m_manifest.size);
}

QCoro::Task<void> EngineInstaller::install(Progress progress, std::shared_ptr<CancelToken> cancel)
{
    if (!cancel)
        cancel = CancelToken::make();
    if (m_manifest.downloadURLs().isEmpty())
        throw KorvelError(QStringLiteral("引擎下载地址无效"));

    m_busy = true;
    struct BusyReset
    {
        bool &busy;
        ~BusyReset() { busy = false; }
    } busyReset{m_busy};

    // The work folder lives beside the destination, on its file system, so
    // the finished engine is moved in by a rename and never copied.
    const QString parent = QFileInfo(m_destination).absolutePath();
    files::makeFolders(parent);
    // A work folder still here belongs to an installation whose process ended
    // before it could clean up (a crash, a kill): it holds only downloads.
    auto removeStaleWork = [parent] {
        static const QRegularExpression pattern(QStringLiteral(
            "^\\.korvel-engine-[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        const QDir folder(parent);
        for (const QString &name : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
            if (pattern.match(name).hasMatch())
                QDir(folder.filePath(name)).removeRecursively();
    };
    co_await runInPool(installerPool(), std::move(removeStaleWork));
    const QString work = parent + QStringLiteral("/.korvel-engine-") + newUuidText();
    files::makeFolders(work);

    std::exception_ptr failure;
    try {
        co_await installIn(work, progress, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever happened, the downloads, the unpacked copy and a replaced old
    // installation go with the work folder. A failure to remove is ignored.
    auto removeWork = [work] { QDir(work).removeRecursively(); };
    co_await runInPool(installerPool(), std::move(removeWork));
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> EngineInstaller::installIn(const QString &work, const Progress &progress,
                                             const std::shared_ptr<CancelToken> &cancel)
{
    const QList<QUrl> urls = m_manifest.downloadURLs();
    const QString expected = m_manifest.sha256;
    std::exception_ptr lastError;
    QString archive;
    for (const QUrl &url : urls) {
        // A cancelled installation tries no further mirror.
        cancel->throwIfCancelled();
        try {
            const QString file = co_await download(url, work, progress, cancel);
            auto digestOfFile = [file] { return sha256HexOfFile(file); };
            const QString digest = co_await runInPool(installerPool(), std::move(digestOfFile));
            // Exact text: a manifest digest in upper case never matches.
            if (digest != expected)
                throw KorvelError(QStringLiteral("文件校验失败，请重试"));
            archive = file;
            break;
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    if (archive.isEmpty()) {
        if (lastError)
            std::rethrow_exception(lastError);
        throw KorvelError(QStringLiteral("引擎下载失败，请重试"));
    }
    cancel->throwIfCancelled();

    const QString unpacked = work + QStringLiteral("/engine");
    const QString destination = m_destination;
    auto unpackAndCheck = [archive, unpacked] {
        files::makeFolders(unpacked);
        engineArchive::unpack(archive, unpacked);
        for (const QString &name : kExecutables)
            setExecutable(unpacked + QLatin1Char('/') + name);
        if (!LocalEngine(unpacked).available())
            throw KorvelError(QStringLiteral("引擎文件不完整，请重试"));
    };
    co_await runInPool(installerPool(), std::move(unpackAndCheck));

    // The last moment a cancel can still keep the old installation.
    cancel->throwIfCancelled();
    files::makeFolders(QFileInfo(destination).absolutePath());
    replaceDestination(unpacked, destination);
}

QCoro::Task<QString> EngineInstaller::download(const QUrl &url, const QString &folder, const Progress &progress,
                                               const std::shared_ptr<CancelToken> &cancel)
{
    const QString path = folder + QStringLiteral("/engine-") + newUuidText() + QStringLiteral(".zip");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw FileSystemError(QStringLiteral("无法写入文件"), path, errno ? errno : EIO);

    // One manager per attempt: nothing (cookies, cache, connections) carries
    // over from one mirror to the next. It owns the reply. It goes with
    // deleteLater(): this coroutine resumes inside the reply's finished()
    // signal, and the reply must outlive that emission.
    const std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager *)> manager(
        new QNetworkAccessManager, [](QNetworkAccessManager *m) { m->deleteLater(); });
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(m_options.stallTimeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setSslConfiguration(ServiceSettings::tlsConfiguration());
    QNetworkReply *reply = manager->get(request);
    // The archive goes to disk as it arrives; at most this much waits in memory.
    reply->setReadBufferSize(1 << 20);

    // Shared with the cancel callback, which may outlive this frame by a
    // queued call; everything in it is touched on this thread only.
    struct State
    {
        std::exception_ptr failure;
    };
    const auto state = std::make_shared<State>();

    // The HTTP status, or 0 for a transfer without one (not known yet, or a
    // scheme other than HTTP).
    const auto status = [reply] {
        const QVariant value = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return value.isValid() ? value.toInt() : 0;
    };
    const auto fail = [state, reply](std::exception_ptr error) {
        if (!state->failure)
            state->failure = std::move(error);
        reply->abort();
    };
    const auto refused = [status] {
        const int code = status();
        // Redirects are followed by the manager; only a final answer counts.
        return code != 0 && (code < 200 || code > 399);
    };
    const auto writable = [status] {
        const int code = status();
        return code == 0 || (code >= 200 && code <= 299);
    };
    const auto drain = [&] {
        while (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->read(256 * 1024);
            if (chunk.isEmpty())
                break;
            if (!writable())
                continue; // the body of a redirect or refusal is not the archive
            if (file.write(chunk) != chunk.size()) {
                fail(std::make_exception_ptr(FileSystemError(QStringLiteral("无法写入文件"), path, errno ? errno : EIO)));
                return;
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        if (!state->failure && refused())
            fail(std::make_exception_ptr(KorvelError(QStringLiteral("服务器返回 HTTP %1").arg(status()))));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (!state->failure)
            drain();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        // Only a length the server announced counts: without one the manager
        // still reports the bytes so far as the total when the transfer ends.
        const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (state->failure || total <= 0 || !progress || !writable())
            return;
        progress(std::min(static_cast<double>(received) / static_cast<double>(total), 1.0));
    });
    const int callback = cancel->onCancel([state, reply = QPointer<QNetworkReply>(reply)] {
        // May run on any thread. The reply is looked at only on the thread
        // that runs installations (the application's), where it may already
        // be gone by the time this arrives.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [state, reply] {
            if (!reply || reply->isFinished())
                return;
            if (!state->failure)
                state->failure = std::make_exception_ptr(CancelledError());
            reply->abort();
        }, Qt::QueuedConnection);
    });

    if (!reply->isFinished())
        co_await reply;
    cancel->removeCallback(callback);
    QObject::disconnect(reply, nullptr, nullptr, nullptr);

    if (!state->failure) {
        if (refused())
            state->failure = std::make_exception_ptr(KorvelError(QStringLiteral("服务器返回 HTTP %1").arg(status())));
        else if (reply->error() != QNetworkReply::NoError)
            state->failure = std::make_exception_ptr(transportError(reply->error()));
        else
            drain();
    }
    if (!state->failure && !file.flush())
        state->failure = std::make_exception_ptr(FileSystemError(QStringLiteral("无法写入文件"), path, EIO));
    file.close();
    if (state->failure)
        std::rethrow_exception(state->failure);
    co_return path;
}

} // namespace korvel
