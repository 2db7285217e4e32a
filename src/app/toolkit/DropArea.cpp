/*
 * Accepts every drag as a copy and shows the drop highlight while one is over the area, checking
 * the content only when it is dropped. onDrop runs for every drop, with an empty list when the
 * data holds no URLs or any URL that is not a local file; such drops are ignored.
 */
#include "DropArea.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

namespace korvel {

DropArea::DropArea(const ThemeColor &fill, std::optional<ThemeColor> border, double radius, QWidget *parent)
    : PaintedView(fill, std::move(border), radius, parent)
{
    setAcceptDrops(true);
}

QList<QUrl> DropArea::droppedFiles(const QMimeData *data)
{
    if (!data || !data->hasUrls())
        return {};
    const QList<QUrl> urls = data->urls();
    // A single URL that is not a local file rejects the whole drop instead of passing on the local
    // rest.
    for (const QUrl &url : urls)
        if (!url.isLocalFile())
            return {};
    return urls;
}

void DropArea::dragEnterEvent(QDragEnterEvent *event)
{
    // Accepting on enter, whatever the content, keeps the highlight up for anything dragged in.
    setDropHighlighted(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropArea::dragMoveEvent(QDragMoveEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void DropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropHighlighted(false);
    event->accept();
}

void DropArea::dropEvent(QDropEvent *event)
{
    setDropHighlighted(false);
    const QList<QUrl> files = droppedFiles(event->mimeData());
    // Called even with an empty list, before the drop is accepted or ignored.
    onDrop(files);
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace korvel
