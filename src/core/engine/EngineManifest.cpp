/*
 * Loads the engine manifest from JSON and writes it back to JSON. The file is either the path
 * named by an environment variable or engine.json in the resources folder. downloadURLs() turns
 * each mirror into a full download address by appending the archive's file name to the mirror's
 * path.
 */
#include "EngineManifest.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Json.h"
#include "foundation/Resources.h"

#include <QJsonArray>

namespace korvel {

namespace {
EngineManifest readManifest(const QString &path)
{
    QByteArray bytes;
    try {
        bytes = files::readAll(path);
    } catch (const FileSystemError &) {
        // Only a FileSystemError from reading is replaced by this message; failures while parsing
        // or reading fields pass through as they are.
        throw KorvelError(QStringLiteral("安装包缺少引擎清单"));
    }
    return EngineManifest::fromJson(json::parseObject(bytes));
}
} // namespace

EngineManifest EngineManifest::bundled()
{
    // A deployment (or the local demo) may name a manifest of its own instead
    // of the one shipped among the resources.
    const QString overridden = qEnvironmentVariable("KORVEL_ENGINE_MANIFEST");
    // An empty variable counts as unset, so the manifest shipped among the resources is used.
    if (!overridden.isEmpty())
        return readManifest(overridden);
    return bundled(resources::directory());
}

EngineManifest EngineManifest::bundled(const QString &resourcesDirectory)
{
    return readManifest(resourcesDirectory + QStringLiteral("/engine.json"));
}

EngineManifest EngineManifest::fromJson(const QJsonObject &object)
{
    const json::ObjectReader reader(object, QStringLiteral("engine"));
    EngineManifest manifest;
    manifest.version = reader.string(QStringLiteral("version"));
    manifest.file = reader.string(QStringLiteral("file"));
    manifest.sha256 = reader.string(QStringLiteral("sha256"));
    manifest.size = reader.integer(QStringLiteral("size"));
    manifest.mirrors = json::stringArray(reader.array(QStringLiteral("mirrors")), reader.pathOf(QStringLiteral("mirrors")));
    return manifest;
}

QJsonObject EngineManifest::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("file"), file},
        {QStringLiteral("sha256"), sha256},
        {QStringLiteral("size"), size},
        {QStringLiteral("mirrors"), QJsonArray::fromStringList(mirrors)},
    };
}

// Mirrors that parseUrl rejects are dropped, so the list may be shorter than mirrors or even
// empty.
QList<QUrl> EngineManifest::downloadURLs() const
{
    QList<QUrl> urls;
    for (const QString &mirror : mirrors) {
        const auto base = json::parseUrl(mirror);
        if (!base)
            continue;
        QUrl url = *base;
        QString path = url.path(QUrl::FullyDecoded);
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        // The path is read fully decoded and set back in decoded mode, so any characters in the
        // file name are encoded exactly once.
        url.setPath(path + file, QUrl::DecodedMode);
        urls.append(url);
    }
    return urls;
}

} // namespace korvel
