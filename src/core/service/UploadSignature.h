#pragma once

#include <QString>
#include <QUrl>

namespace korvel {

// The service's answer to an upload signing: where to put the source file, and
// under which address and storage the service will read it back.
struct UploadSignature
{
    QUrl url;        // signed storage address for the HTTP PUT
    QUrl input;      // the address the service reads the uploaded file from
    QString storage; // the storage the service chose; passed back unchanged

    bool operator==(const UploadSignature &) const = default;
};

} // namespace korvel
