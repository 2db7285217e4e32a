#pragma once

#include <QList>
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

} // namespace korvel::ServiceSettings
