#pragma once

#include "PaintedView.h"

#include <QList>
#include <QUrl>

#include <functional>

class QMimeData;

namespace korvel {

// A painted view that takes files dragged onto it and hands their addresses
// to its owner. The emphasis ring shows while a drag is over it.
class DropArea : public PaintedView
{
    Q_OBJECT

public:
    DropArea(const ThemeColor &fill, std::optional<ThemeColor> border, double radius, QWidget *parent = nullptr);

    std::function<void(const QList<QUrl> &)> onDrop = [](const QList<QUrl> &) {};

    // The local file addresses of a drop in their order, or an empty list when
    // anything in it is not a local file (text, a web address).
    static QList<QUrl> droppedFiles(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
};

} // namespace korvel
