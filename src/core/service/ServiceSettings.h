#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

// The service addresses a deployment provides. Each comes from the build
// settings and can be replaced at run time by an environment variable of the
// same name (KORVEL_SITE_URL, KORVEL_API_URL, KORVEL_UPDATE_URL_1,
// KORVEL_UPDATE_URL_2), for staging and for tests. The values are read once,
// on first use.
namespace korvel::ServiceSettings {

// The service's site address: scheme and host only (a trailing "/" or path in
// the setting is dropped), as every request's Referer and the primary endpoint.
QUrl siteUrl();
// The alternate API address, in the same form.
QUrl apiUrl();
// The two update manifest addresses, in the order they are tried.
QList<QUrl> updateManifestUrls();

// The TLS configuration of every connection Korvel makes (service requests,
// storage transfers, thumbnails, engine downloads): the process default, plus
// the certificate authorities of the PEM file named by KORVEL_EXTRA_CA_FILE
// when that is set. A deployment with its own authority (a staging service, a
// local demo) is trusted this way without touching the system's certificate
// store; verification is never turned off. A file that cannot be read or holds
// no certificate is reported once on stderr and ignored, so only the usual
// authorities are trusted. The variable is looked at on every call and its
// file read again only when the name changes.
QSslConfiguration tlsConfiguration();

// The certificates of a PEM file; empty, with the reason in `problem`, when
// the file cannot be read or holds none.
QList<QSslCertificate> readAuthorities(const QString &path, QString *problem);

} // namespace korvel::ServiceSettings
