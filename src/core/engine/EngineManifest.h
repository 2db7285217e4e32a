#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace korvel {

// The deployment's description of the engine archive: which file to fetch,
// from where, and the digest it must have. Shipped as "engine.json" among the
// application's resources; without it the application offers no installer.
struct EngineManifest
{
    QString version;    // names the installation folder under "Engine"
    QString file;       // the archive's file name, appended to each mirror
    QString sha256;     // 64 lower-case hexadecimal digits, compared as exact text
    qint64 size = 0;    // bytes; shown to the user, never compared with the download
    QStringList mirrors; // base addresses, tried in order

    // Reads "engine.json" from the resources folder. A missing or unreadable
    // file throws KorvelError "安装包缺少引擎清单"; a file that is not a valid
    // manifest throws its DecodingError.
    static EngineManifest bundled(const QString &resourcesDirectory);
    // The same from the application's resources folder, or from the file named
    // by KORVEL_ENGINE_MANIFEST when that is set.
    static EngineManifest bundled();

    // All five keys are required with their JSON types; unknown keys are ignored.
    static EngineManifest fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    // One archive address per mirror that parses as an absolute address, with
    // `file` appended as the last path component; in the order of `mirrors`.
    QList<QUrl> downloadURLs() const;

    friend bool operator==(const EngineManifest &, const EngineManifest &) = default;
};

} // namespace korvel
