#pragma once

#include <QCache>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvel {

// PNG thumbnails, at most 128 pixels a side, of images the service holds. Asked
// for an address it answers from memory, then from its folder, and only then
// downloads the image, shrinks it and keeps the result. Requests for one image
// share one download; at most four downloads run at a time, later ones start in
// the order they were asked for.
//
// Lives on one thread (the main thread): its state is only touched between
// suspensions, so it needs no lock. Decoding, file reads and writes run on its
// own worker threads.
class ThumbnailCache : public QObject
{
    Q_OBJECT

public:
    // What a download got: the HTTP status (0 when the answer was not HTTP) and
    // the body. A transport failure is thrown (TransportError).
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };
    using Fetch = std::function<QCoro::Task<Answer>(QUrl)>;

    static constexpr int maximumSide = 128;
    static constexpr int downloadSlots = 4;
    static constexpr qint64 memoryLimit = 16 * 1024 * 1024;
    static constexpr qint64 diskLimit = 64 * 1024 * 1024;

    // Downloads over HTTPS without cookies, credentials or a cache, following
    // only redirects to HTTPS addresses. Touches neither disk nor network yet.
    explicit ThumbnailCache(QString directory, QObject *parent = nullptr);
    // The same with another way to download (tests).
    ThumbnailCache(QString directory, Fetch fetch, QObject *parent = nullptr);
    ~ThumbnailCache() override;

    const QString &directory() const { return m_directory; }

    // PNG bytes of the thumbnail of a remote image. `identity` (for a task with
    // a server id) keys the thumbnail instead of the address. Throws the
    // address check's KorvelError, the download's TransportError, or a
    // TransportError when the answer is not status 200 or not an image.
    QCoro::Task<QByteArray> data(QUrl address, std::optional<QString> identity = std::nullopt);

    // Lower-case hex SHA-256 of the identity, or of the address's text.
    static QString key(const QUrl &address, const std::optional<QString> &identity);

private:
    QCoro::Task<void> download(QUrl address, QString key, std::shared_ptr<QPromise<QByteArray>> promise);
    QCoro::Task<void> acquire();
    void release();

    QString m_directory;
    Fetch m_fetch;
    QNetworkAccessManager *m_network = nullptr;
    QCache<QString, QByteArray> m_memory;
    QHash<QString, QFuture<QByteArray>> m_pending;
    int m_downloads = 0;
    std::deque<std::shared_ptr<QPromise<void>>> m_waiting;
    QThreadPool m_reader;
    QThreadPool m_workers;
};

} // namespace korvel
