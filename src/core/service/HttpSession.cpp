#include "HttpSession.h"

#include "NetworkFailures.h"
#include "ServiceSettings.h"
#include "foundation/Files.h"

#include <QCoroNetworkReply>
#include <QFile>
#include <QPointer>

#include <memory>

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
    std::unique_ptr<QFile> download;
    if (!request.downloadFile.isEmpty()) {
        QNetworkReply *r = reply.get();
        QFile *file = nullptr;
        download = std::make_unique<QFile>(request.downloadFile);
        file = download.get();
        auto writeOut = [r, file]() {
            const int status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status < 200 || status > 299)
                return;
            if (!file->isOpen() && !file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                r->abort();
                return;
            }
            const QByteArray bytes = r->readAll();
            if (file->write(bytes) != bytes.size())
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
    connect(r, &QNetworkReply::uploadProgress, timer.get(), onProgress());
    restart();

    co_await qCoro(r).waitForFinished();
    timer->stop();

    if (timedOut) {
        if (download && download->isOpen()) {
            download->close();
            files::removeQuietly(request.downloadFile);
        }
        throw networkFailures::make(TransportError::Code::timedOut);
    }
    const QVariant statusAttribute = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!isAnswerError(r->error()) || !statusAttribute.isValid()) {
        if (download && download->isOpen()) {
            download->close();
            files::removeQuietly(request.downloadFile);
        }
        throw networkFailures::fromReply(r->error());
    }

    HttpResponse response;
    response.status = statusAttribute.toInt();
    for (const auto &[name, value] : r->rawHeaderPairs())
        response.headers.append({name, value});
    if (download && response.isSuccess()) {
        if (!download->isOpen() && !download->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw FileSystemError(writeFailure(), request.downloadFile, EEXIST);
        const QByteArray rest = r->readAll();
        if (download->write(rest) != rest.size() || !download->flush()) {
            download->close();
            files::removeQuietly(request.downloadFile);
            throw FileSystemError(writeFailure(), request.downloadFile, EIO);
        }
        download->close();
        response.savedToFile = true;
    } else {
        response.body = r->readAll();
    }
    co_return response;
}

} // namespace korvel
