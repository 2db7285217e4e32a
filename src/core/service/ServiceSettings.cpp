#include "ServiceSettings.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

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

QList<QSslCertificate> readAuthorities(const QString &path, QString *problem)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("cannot be read (%1)").arg(file.errorString());
        return {};
    }
    // A CA bundle is small; anything far larger is not one.
    constexpr qint64 limit = 16 * 1024 * 1024;
    if (file.size() > limit) {
        *problem = QStringLiteral("is too large for a certificate file");
        return {};
    }
    QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(limit), QSsl::Pem);
    certificates.removeIf([](const QSslCertificate &certificate) { return certificate.isNull(); });
    if (certificates.isEmpty())
        *problem = QStringLiteral("holds no PEM certificate");
    return certificates;
}

QSslConfiguration tlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString path = QString::fromLocal8Bit(qgetenv("KORVEL_EXTRA_CA_FILE"));

    static QMutex mutex;
    static QString readPath;
    static QList<QSslCertificate> extra;
    static QList<QSslCertificate> system;
    QMutexLocker lock(&mutex);
    if (path != readPath) {
        readPath = path;
        extra.clear();
        if (!path.isEmpty()) {
            QString problem;
            extra = readAuthorities(path, &problem);
            if (extra.isEmpty()) {
                qWarning("Korvel: the certificate file named by KORVEL_EXTRA_CA_FILE (%s) %s; it is ignored "
                         "and only the usual certificate authorities are trusted.",
                         qPrintable(path), qPrintable(problem));
            }
        }
    }
    if (extra.isEmpty())
        return configuration;

    // An empty list means Qt loads the system's authorities on demand, which
    // stops as soon as the list is set: name them explicitly so they stay trusted.
    QList<QSslCertificate> authorities = configuration.caCertificates();
    if (authorities.isEmpty()) {
        if (system.isEmpty())
            system = QSslConfiguration::systemCaCertificates();
        authorities = system;
    }
    for (const QSslCertificate &certificate : std::as_const(extra)) {
        if (!authorities.contains(certificate))
            authorities.append(certificate);
    }
    configuration.setCaCertificates(authorities);
    return configuration;
}

} // namespace korvel::ServiceSettings
