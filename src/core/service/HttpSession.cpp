#include "HttpSession.h"

#include "NetworkFailures.h"
#include "ServiceSettings.h"
#include "foundation/Files.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace korvel {

namespace {
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Outside the coroutine: GCC 12 cannot keep QStringLiteral's arrays in its frame.
QString readFailure()
{
    return QStringLiteral("无法读取文件");
}

QString writeFailure()
{
    return QStringLiteral("无法写入文件");
}

// The new file a download's body goes to, written with the system's calls so
// that a failure keeps the system's reason (no folder, no space, no right).
class DownloadTarget
{
public:
    explicit DownloadTarget(QString path) : m_path(std::move(path)) {}
    ~DownloadTarget()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DownloadTarget(const DownloadTarget &) = delete;
    DownloadTarget &operator=(const DownloadTarget &) = delete;

    // Creates the file on first use (never replacing one) and appends.
    bool write(const QByteArray &bytes)
    {
        if (m_error != 0)
            return false;
        if (m_fd < 0) {
            m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0)
                return failed();
            m_created = true;
        }
        const char *data = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return failed();
            }
            data += written;
            left -= written;
        }
        return true;
    }
    bool finish()
    {
        if (m_error != 0 || m_fd < 0)
            return m_error == 0;
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0 || failed();
    }
    // Removes the file this download made, if any.
    void discard()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_created)
            files::removeQuietly(m_path);
        m_created = false;
    }
    int error() const { return m_error; }

private:
    bool failed()
    {
        m_error = errno != 0 ? errno : EIO;
        return false;
    }

    QString m_path;
    int m_fd = -1;
    int m_error = 0;
    bool m_created = false;
};

// Qt reports a 4xx/5xx answer as a reply error as well; those are answers.
bool isAnswerError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return error == QNetworkReply::NoError || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}
} // namespace

HttpSession::HttpSession(Redirects redirects, QObject *parent) : QObject(parent), m_redirects(redirects)
{
    m_manager.setCookieJar(nullptr);
    m_manager.setRedirectPolicy(redirects == Redirects::refuse ? QNetworkRequest::ManualRedirectPolicy
                                                               : QNetworkRequest::NoLessSafeRedirectPolicy);
}

QCoro::Task<HttpResponse> HttpSession::perform(HttpRequest request)
{
    ++m_inFlight;
    const auto ended = qScopeGuard([this] { --m_inFlight; });
    QNetworkRequest networkRequest(request.url);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    networkRequest.setSslConfiguration(ServiceSettings::tlsConfiguration());
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                m_redirects == Redirects::refuse ? QNetworkRequest::ManualRedirectPolicy
                                                                 : QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    std::unique_ptr<QFile> upload;
    QNetworkReply *rawReply = nullptr;
    if (!request.bodyFile.isEmpty()) {
        upload = std::make_unique<QFile>(request.bodyFile);
        if (!upload->open(QIODevice::ReadOnly))
            throw FileSystemError(readFailure(), request.bodyFile, ENOENT);
        networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, upload->size());
        rawReply = m_manager.sendCustomRequest(networkRequest, request.method, upload.get());
    } else if (request.hasBody() || !(request.method == "GET" || request.method == "DELETE" || request.method == "HEAD")) {
        rawReply = m_manager.sendCustomRequest(networkRequest, request.method, request.body);
    } else {
        rawReply = m_manager.sendCustomRequest(networkRequest, request.method);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(rawReply);

    // The body of a 2xx answer of a download goes to its file as it arrives.
    // A file that cannot be written stops the transfer; its own error, not a
    // network one, is what the caller gets.
    std::unique_ptr<DownloadTarget> download;
    if (!request.downloadFile.isEmpty()) {
        QNetworkReply *r = reply.get();
        download = std::make_unique<DownloadTarget>(request.downloadFile);
        DownloadTarget *file = download.get();
        auto writeOut = [r, file]() {
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status > 299)
                return;
            if (!file->write(r->readAll()))
                r->abort();
        };
        connect(r, &QNetworkReply::readyRead, r, writeOut);
    }

    // The time-out is for a stalled exchange, not a long one: every bit of
    // progress in either direction starts it again, so a large result that
    // keeps arriving is never cut off.
    bool timedOut = false;
    const std::unique_ptr<ClockTimer> timer = request.timing().createTimer();
    QNetworkReply *r = reply.get();
    connect(timer.get(), &ClockTimer::timeout, r, [r, &timedOut]() {
        timedOut = true;
        r->abort();
    });
    const auto restart = [t = timer.get(), timeout = request.timeout]() { t->start(timeout); };
    // Only bytes that really moved count as progress (Qt also reports 0 of 0).
    const auto onProgress = [restart]() {
        return [restart, last = qint64(0)](qint64 done, qint64) mutable {
            if (done > last) {
                last = done;
                restart();
            }
        };
    };
    connect(r, &QNetworkReply::downloadProgress, timer.get(), onProgress());
    // A body kept in memory has the same limit as on the one-shot path.
    bool tooLarge = false;
    const auto inMemory = [r, toFile = download != nullptr]() {
        const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return !toFile || status < 200 || status > 299;
    };
    const auto overLimit = [r, inMemory, &tooLarge](qint64 size) {
        if (size > maximumAnswerBytes && inMemory()) {
            tooLarge = true;
            r->abort();
        }
    };
    connect(r, &QNetworkReply::metaDataChanged, r, [r, overLimit]() {
        overLimit(r->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(r, &QNetworkReply::downloadProgress, r, [overLimit](qint64 received, qint64) { overLimit(received); });
    connect(r, &QNetworkReply::uploadProgress, timer.get(), onProgress());
    restart();

    co_await qCoro(r).waitForFinished();
    timer->stop();

    if (download && download->error() != 0) {
        download->discard();
        throw FileSystemError(writeFailure(), request.downloadFile, download->error());
    }
    if (timedOut || tooLarge) {
        if (download)
            download->discard();
        throw networkFailures::make(timedOut ? TransportError::Code::timedOut : TransportError::Code::badServerResponse);
    }
    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!isAnswerError(r->error()) || !statusAttribute.isValid()) {
        if (download)
            download->discard();
        throw networkFailures::fromReply(r->error());
    }

    HttpResponse response;
    response.status = statusAttribute.toInt();
    for (const auto &[name, value] : r->rawHeaderPairs())
        response.headers.append({name, value});
    if (download && response.isSuccess()) {
        // An empty body still makes its (empty) file.
        if (!download->write(r->readAll()) || !download->finish()) {
            download->discard();
            throw FileSystemError(writeFailure(), request.downloadFile, download->error());
        }
        response.savedToFile = true;
    } else {
        response.body = r->readAll();
    }
    co_return response;
}

} // namespace korvel
