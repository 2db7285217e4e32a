#include "ThumbnailCache.h"

#include "ImageCodec.h"
#include "foundation/Async.h"
#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Ids.h"
#include "service/API.h"
#include "service/NetworkFailures.h"
#include "service/ServiceSettings.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroNetworkReply>


#include <algorithm>

namespace korvel {

namespace {

// The service client's check of every remote file address: absolute https with
// a host and without user or password.
bool safeRemote(const QUrl &url)
{
    try {
        API::safeRemoteURL(url.toString(QUrl::FullyEncoded));
        return true;
    } catch (const KorvelError &) {
        return false;
    }
}

void checkAddress(const QUrl &url)
{
    API::safeRemoteURL(url.toString(QUrl::FullyEncoded));
}

TransportError badServerResponse()
{
    return networkFailures::make(TransportError::Code::badServerResponse);
}

TransportError cannotDecode()
{
    return TransportError(TransportError::Code::other, QStringLiteral("缩略图无法解码"));
}

// An image of at most maximumSide pixels a side, by its header alone.
bool validThumbnail(const QByteArray &bytes)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    return reader.canRead() && size.isValid() && size.width() <= ThumbnailCache::maximumSide
        && size.height() <= ThumbnailCache::maximumSide;
}

// Shrinks (never enlarges) the first image, upright, to a PNG. Throws when the
// bytes are not an image.
QByteArray makeThumbnail(const QByteArray &bytes)
{
    const ImageCodec *codec = nullptr;
    try {
        codec = &imageCodec::get();
    } catch (const KorvelError &) {
        // Without the image module the row simply shows no picture.
        throw cannotDecode();
    }
    if (std::optional<QByteArray> png = codec->thumbnail(bytes, ThumbnailCache::maximumSide))
        return *std::move(png);
    throw cannotDecode();
}

// Removes the oldest thumbnails until the folder holds at most `limit` bytes.
void prune(const QString &directory, qint64 limit)
{
    QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                                                          QDir::Unsorted);
    entries.removeIf([](const QFileInfo &info) { return info.suffix() != QLatin1String("png"); });
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() < b.lastModified();
    });
    qint64 total = 0;
    for (const QFileInfo &entry : entries)
        total += entry.size();
    for (const QFileInfo &entry : entries) {
        if (total <= limit)
            break;
        files::removeQuietly(entry.filePath());
        total -= entry.size();
    }
}

// Never stores or sends a cookie.
class NoCookies : public QNetworkCookieJar
{
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QCoro::Task<ThumbnailCache::Answer> networkFetch(QPointer<QNetworkAccessManager> network, QUrl address)
{
    constexpr int maximumRedirects = 16;
    for (int redirects = 0;; ++redirects) {
        if (!network)
            throw CancelledError();
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setTransferTimeout(60'000);
        request.setSslConfiguration(ServiceSettings::tlsConfiguration());
        std::unique_ptr<QNetworkReply> reply(network->get(request));
        QNetworkReply *pending = reply.get();
        co_await pending;
        const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusValue.isValid())
            throw networkFailures::fromReply(reply->error());
        const int status = statusValue.toInt();
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        // A redirect is followed only to an address that passes the same check
        // as the first one; a refused redirect is the final answer.
        if (status >= 300 && status < 400 && target.isValid()) {
            const QUrl next = address.resolved(target);
            if (!safeRemote(next) || redirects >= maximumRedirects)
                co_return ThumbnailCache::Answer{status, {}};
            address = next;
            continue;
        }
        co_return ThumbnailCache::Answer{status, reply->readAll()};
    }
}

} // namespace

ThumbnailCache::ThumbnailCache(QString directory, QObject *parent)
    : ThumbnailCache(std::move(directory), Fetch{}, parent)
{
    m_network = new QNetworkAccessManager(this);
    m_network->setCookieJar(new NoCookies(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_fetch = [network = QPointer<QNetworkAccessManager>(m_network)](QUrl address) {
        return networkFetch(network, std::move(address));
    };
}

ThumbnailCache::ThumbnailCache(QString directory, Fetch fetch, QObject *parent)
    : QObject(parent), m_directory(std::move(directory)), m_fetch(std::move(fetch))
{
    m_memory.setMaxCost(memoryLimit);
    m_workers.setMaxThreadCount(2);
    // One reader thread: stored files are looked up in the order of the
    // requests, so requests reach the download slots in that order too.
    m_reader.setMaxThreadCount(1);
}

ThumbnailCache::~ThumbnailCache()
{
    m_reader.waitForDone();
    m_workers.waitForDone();
}

QString ThumbnailCache::key(const QUrl &address, const std::optional<QString> &identity)
{
    const QString text = identity ? *identity : address.toString(QUrl::FullyEncoded);
    return sha256Hex(text.toUtf8());
}

QCoro::Task<QByteArray> ThumbnailCache::data(QUrl address, std::optional<QString> identity)
{
    // Checked first: not even a thumbnail in memory goes out for a bad address.
    checkAddress(address);
    const QString key = ThumbnailCache::key(address, identity);
    if (const QByteArray *bytes = m_memory.object(key))
        co_return *bytes;
    // Temporaries inside a co_await expression are kept out of it throughout:
    // GCC 12 destroys some of them twice.
    if (m_pending.contains(key)) {
        const QFuture<QByteArray> shared = m_pending.value(key);
        co_return co_await shared;
    }

    const QString file = QDir(m_directory).filePath(key + QStringLiteral(".png"));
    QPointer<ThumbnailCache> self(this);
    const QFuture<QByteArray> reading = QtConcurrent::run(&m_reader, [file] {
        QFile input(file);
        if (!input.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray bytes = input.readAll();
        return validThumbnail(bytes) ? bytes : QByteArray();
    });
    const QByteArray stored = co_await reading;
    if (!self)
        throw CancelledError();
    if (!stored.isEmpty()) {
        m_memory.insert(key, new QByteArray(stored), stored.size());
        co_return stored;
    }
    // Another request may have started the download while the file was read.
    if (m_pending.contains(key)) {
        const QFuture<QByteArray> shared = m_pending.value(key);
        co_return co_await shared;
    }

    auto promise = std::make_shared<QPromise<QByteArray>>();
    promise->start();
    const QFuture<QByteArray> future = promise->future();
    m_pending.insert(key, future);
    // Kept alive by the one helper for work nobody awaits: its waiters may all
    // go away, the download still fills the cache and settles the promise.
    detach(download(std::move(address), key, promise));
    co_return co_await future;
}

// Runs to its end whoever waits: it fills the memory cache and clears the
// pending entry before its waiters resume, with or without success.
QCoro::Task<void> ThumbnailCache::download(QUrl address, QString key, std::shared_ptr<QPromise<QByteArray>> promise)
{
    QPointer<ThumbnailCache> self(this);
    std::exception_ptr failure;
    QByteArray png;
    bool holdsSlot = false;
    try {
        co_await acquire();
        if (!self)
            throw CancelledError();
        holdsSlot = true;
        QCoro::Task<Answer> fetching = m_fetch(address);
        const Answer answer = co_await std::move(fetching);
        if (!self)
            throw CancelledError();
        if (answer.status != 200)
            throw badServerResponse();
        const QString directory = m_directory;
        const QString file = QDir(directory).filePath(key + QStringLiteral(".png"));
        // Errors do not cross QtConcurrent with their type; an empty result
        // stands for bytes that are not an image.
        const QFuture<QByteArray> making = QtConcurrent::run(&m_workers, [body = answer.body, directory, file] {
            QByteArray thumbnail;
            try {
                thumbnail = makeThumbnail(body);
            } catch (const TransportError &) {
                return QByteArray();
            }
            // Storing is a courtesy: a folder or file that cannot be written
            // still leaves the caller with its thumbnail.
            try {
                files::makeFolders(directory);
                files::writeAtomically(file, thumbnail);
                prune(directory, diskLimit);
            } catch (const FileSystemError &) {
            }
            return thumbnail;
        });
        png = co_await making;
        if (!self)
            throw CancelledError();
        if (png.isEmpty())
            throw cannotDecode();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (holdsSlot)
            release();
        m_pending.remove(key);
        if (!failure)
            m_memory.insert(key, new QByteArray(png), png.size());
    }
    if (failure)
        promise->setException(failure);
    else
        promise->addResult(png);
    promise->finish();
}

QCoro::Task<void> ThumbnailCache::acquire()
{
    if (m_downloads < downloadSlots) {
        ++m_downloads;
        co_return;
    }
    auto turn = std::make_shared<QPromise<void>>();
    turn->start();
    const QFuture<void> handed = turn->future();
    m_waiting.push_back(std::move(turn));
    co_await handed;
}

void ThumbnailCache::release()
{
    if (m_waiting.empty()) {
        --m_downloads;
        return;
    }
    // The slot passes to the oldest waiter; the count stays.
    const std::shared_ptr<QPromise<void>> next = std::move(m_waiting.front());
    m_waiting.pop_front();
    next->finish();
}

} // namespace korvel
