#pragma once

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace korvel {

class ThumbnailCache;

// The small rounded preview of a task's image. A file on disk is decoded off
// the main thread at the view's size; an image the service holds shows the
// "photo" symbol until the library's thumbnail cache delivers it (and keeps it
// when the cache fails). Bytes that are not an image leave the view empty.
class Thumbnail : public QWidget
{
    Q_OBJECT

public:
    Thumbnail(const QUrl &address, double size, ThumbnailCache *cache, std::optional<QString> identity = std::nullopt,
              QWidget *parent = nullptr);

    const QImage &image() const { return m_image; }
    bool showsPlaceholder() const { return m_placeholder; }

Q_SIGNALS:
    // The image (or its absence) is final.
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadFile(const QString &path, int side);
    static QCoro::Task<void> fetchInto(QPointer<Thumbnail> view, QCoro::Task<QByteArray> request);
    void setLoadedImage(QImage image);

    QImage m_image;
    bool m_placeholder = false;
};

} // namespace korvel
