/*
 * Shows a rounded preview that reaches its image by one of two paths. A local file is decoded on a
 * dedicated pool, and a QFutureWatcher hands the result back on the widget's thread. Any other
 * address shows a placeholder while a coroutine awaits the cache's bytes. Both paths end in
 * setLoadedImage(), which clears the placeholder, repaints and emits loaded().
 */
#include "Thumbnail.h"

#include "Symbols.h"
#include "UITheme.h"
#include "foundation/Async.h"
#include "foundation/Background.h"
#include "images/ThumbnailCache.h"
#include "images/ThumbnailImage.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <cmath>

namespace korvel {

namespace {
// Decoding source images can take a while; keep it off the main thread and
// away from the pools of long-running work.
QThreadPool &decodePool()
{
    // The pool is created on the first call and reused by every later one.
    static QThreadPool *pool = newDedicatedPool(2);
    return *pool;
}
} // namespace

QCoro::Task<void> Thumbnail::fetchInto(QPointer<Thumbnail> view, QCoro::Task<QByteArray> request)
{
    QByteArray bytes;
    try {
        // An exception from the request means no thumbnail could be had.
        bytes = co_await std::move(request);
    } catch (...) {
        // The placeholder stays.
        if (view)
            Q_EMIT view->loaded();
        co_return;
    }
    // The widget may be destroyed while the request is pending, so the QPointer is checked first.
    // Bytes that are not an image give a null QImage, which paints nothing.
    if (view)
        view->setLoadedImage(QImage::fromData(bytes));
}

Thumbnail::Thumbnail(const QUrl &address, double size, ThumbnailCache *cache, std::optional<QString> identity,
                     QWidget *parent)
    : QWidget(parent)
{
    // The size is rounded to whole pixels, so 47.6 gives a 48 × 48 widget.
    const int side = int(std::lround(size));
    setFixedSize(side, side);
    if (address.isLocalFile()) {
        // Twice the size in points, so the preview is sharp on high-density screens too.
        loadFile(address.toLocalFile(), side * 2);
        return;
    }
    // Without a cache the placeholder stays and loaded() is never emitted.
    m_placeholder = true;
    if (cache)
        detach(fetchInto(QPointer<Thumbnail>(this), cache->data(address, std::move(identity))));
}

void Thumbnail::loadFile(const QString &path, int side)
{
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        // deleteLater() is used because the watcher is still emitting the signal that runs this
        // lambda.
        watcher->deleteLater();
        setLoadedImage(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&decodePool(), ThumbnailImage::fromFile, path, side));
}

void Thumbnail::setLoadedImage(QImage image)
{
    m_image = std::move(image);
    m_placeholder = false;
    update();
    Q_EMIT loaded();
}

void Thumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    if (m_placeholder) {
        // The symbol takes half the width, centred: a 48-pixel view draws it 24 pixels wide at
        // (12, 12).
        const double side = width() * 0.5;
        Symbols::draw(painter, QStringLiteral("photo"),
                      QRectF((width() - side) / 2, (height() - side) / 2, side, side), UITheme::muted().resolved());
        return;
    }
    if (m_image.isNull())
        return;
    // Proportionally scaled to fit, centred.
    const QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // A 200 × 100 image in a 48 × 48 view fits to 48 × 24 and is placed at y = 12.
    const QRectF target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height());
    painter.drawImage(target, m_image);
}

} // namespace korvel
