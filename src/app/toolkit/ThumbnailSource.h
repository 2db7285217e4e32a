#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

// Where thumbnail views get the preview of an image the service holds: PNG
// bytes of a small thumbnail, keyed by the identity when one is given. The
// thumbnail cache of an open library answers it; the task fails when no
// thumbnail can be had.
class ThumbnailSource
{
public:
    virtual ~ThumbnailSource() = default;
    virtual QCoro::Task<QByteArray> data(QUrl address, std::optional<QString> identity) = 0;
};

} // namespace korvel
