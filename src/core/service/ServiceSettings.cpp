#include "ServiceSettings.h"

#include <QByteArray>

namespace korvel::ServiceSettings {

namespace {
QString setting(const char *name, const char *builtIn)
{
    const QByteArray fromEnvironment = qgetenv(name);
    return QString::fromUtf8(fromEnvironment.isEmpty() ? QByteArray(builtIn) : fromEnvironment).trimmed();
}

// Endpoints are origins: the path is where requests append their own.
QUrl origin(const QString &text)
{
    // QUrl would lower-case a scheme written "HTTPS"; such a setting is not
    // the exact "https" the trust rule asks for, so it gives no address.
    const QString scheme = text.section(QLatin1Char(':'), 0, 0);
    if (scheme != scheme.toLower())
        return QUrl();
    QUrl url(text, QUrl::StrictMode);
    url.setPath(QString());
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}
} // namespace

QUrl siteUrl()
{
    static const QUrl url = origin(setting("KORVEL_SITE_URL", KORVEL_SITE_URL));
    return url;
}

QUrl apiUrl()
{
    static const QUrl url = origin(setting("KORVEL_API_URL", KORVEL_API_URL));
    return url;
}

QList<QUrl> updateManifestUrls()
{
    static const QList<QUrl> urls{
        QUrl(setting("KORVEL_UPDATE_URL_1", KORVEL_UPDATE_URL_1), QUrl::StrictMode),
        QUrl(setting("KORVEL_UPDATE_URL_2", KORVEL_UPDATE_URL_2), QUrl::StrictMode),
    };
    return urls;
}

} // namespace korvel::ServiceSettings
