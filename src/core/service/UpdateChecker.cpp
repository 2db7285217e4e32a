/*
 * Checks the update manifests for a newer build. check() tries each manifest location in order,
 * adds a five-minute time slot to its query and fetches it through OneShotExchange, following
 * redirects only to https. It then reads this platform's entry strictly. The first location that
 * yields an answer decides: a build above the current one is offered, anything else is up to date.
 * Any failure at one location moves on to the next, and when none succeeds only the last failure
 * is rethrown.
 */
#include "UpdateChecker.h"

#include "NetworkFailures.h"
#include "OneShotExchange.h"
#include "ServiceSettings.h"
#include "foundation/Json.h"
#include "model/AppVersion.h"

#include <cmath>

namespace korvel {

UpdateCheckError::UpdateCheckError() : KorvelError(QStringLiteral("更新信息无效")) {}

namespace UpdateChecker {

namespace {
struct Entry
{
    QString version;
    qint64 build = 0;
    QStringList downloads;
};

Entry readEntry(const json::ObjectReader &entry)
{
    Entry result;
    result.version = entry.string(QStringLiteral("version"));
    result.build = entry.integer(QStringLiteral("build"));
    result.downloads = json::stringArray(entry.array(QStringLiteral("downloads")), entry.pathOf(QStringLiteral("downloads")));
    return result;
}

// Strict reading: a missing member or one of the wrong type, in any platform's
// entry, fails the manifest; then the schema and this platform's entry decide.
Entry platformEntry(const QJsonObject &manifest, const QString &platform)
{
    const json::ObjectReader reader(manifest);
    const qint64 schema = reader.integer(QStringLiteral("schema"));
    const json::ObjectReader platforms = reader.nested(QStringLiteral("platforms"));
    QMap<QString, Entry> entries;
    for (const QString &key : platforms.object().keys())
        entries.insert(key, readEntry(platforms.nested(key)));
    // The schema and platform are checked only after every entry has been read, so an ill-formed
    // entry of any platform fails the manifest too.
    if (schema != 1 || !entries.contains(platform))
        throw UpdateCheckError();
    return entries.value(platform);
}

// One manifest address asked once: the exchange of our own, never
// QNetworkAccessManager, which sends a GET whose connection drops up to four
// times to the same host before the second location gets its turn. Redirects
// are followed as a browser would, each hop asked once, but only to https.
QCoro::Task<HttpResponse> fetchManifest(HttpRequest request)
{
    // The same request, with its headers, timeout and method, is sent again at each redirect; only
    // its address changes.
    for (int hop = 0;; ++hop) {
        HttpResponse response = co_await OneShotExchange::run(request);
        const int status = response.status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const QByteArray location = response.header("Location");
        if (!redirect || location.isEmpty())
            co_return response;
        // At most maximumRedirects hops are followed; one more redirect response fails the fetch.
        if (hop + 1 > maximumRedirects)
            throw networkFailures::make(TransportError::Code::tooManyRedirects);
        // A relative Location is resolved against the address that answered, not the first one.
        const QUrl next = request.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        if (!next.isValid() || next.scheme() != QLatin1String("https") || next.host().isEmpty())
            throw networkFailures::make(TransportError::Code::unsupportedURL);
        request.url = next;
    }
}

QList<QUrl> usableDownloads(const QStringList &texts)
{
    QList<QUrl> urls;
    for (const QString &text : texts) {
        const std::optional<QUrl> url = json::parseUrl(text);
        // The scheme exactly as written: QUrl would lower-case "HTTPS".
        if (url && text.startsWith(QLatin1String("https:")) && !url->host().isEmpty())
            urls.append(*url);
    }
    return urls;
}
} // namespace

QList<QUrl> endpoints()
{
    return ServiceSettings::updateManifestUrls();
}

QUrl endpointURL(const QUrl &manifest, const Clock &clock)
{
    if (!manifest.isValid() || manifest.isRelative())
        throw UpdateCheckError();
    // floor followed by the modulo adjustment rounds down to a multiple of 300 for negative times
    // too: 1000 gives 900, and -10 gives -300. Every request within the same five-minute window
    // gets the same address.
    const auto seconds = static_cast<qint64>(std::floor(clock.now().unixSeconds()));
    const qint64 slot = seconds - ((seconds % 300) + 300) % 300;
    QUrl url = manifest;
    const QString item = QStringLiteral("t=%1").arg(slot);
    // An existing query is kept, and the slot is appended after "&".
    url.setQuery(manifest.hasQuery() ? manifest.query(QUrl::FullyEncoded) + QLatin1Char('&') + item : item,
                 QUrl::StrictMode);
    if (!url.isValid())
        throw UpdateCheckError();
    return url;
}

QCoro::Task<UpdateAvailability> check(QString platform, qint64 currentBuild, Options options)
{
    const QList<QUrl> locations = options.endpoints.isEmpty() ? endpoints() : options.endpoints;
    // With an empty list of locations, this connection failure is what gets thrown.
    std::exception_ptr failure =
        std::make_exception_ptr(networkFailures::make(TransportError::Code::cannotConnectToHost));

    for (const QUrl &location : locations) {
        try {
            HttpRequest request;
            request.url = endpointURL(location, *options.clock);
            request.timeout = options.timeout;
            request.clock = options.clock;
            request.setHeader("User-Agent", QByteArray(AppVersion::userAgent.data(), AppVersion::userAgent.size()));
            const HttpResponse response = co_await fetchManifest(std::move(request));
            // A non-success status fails this location and moves on to the next.
            if (!response.isSuccess())
                throw networkFailures::make(TransportError::Code::badServerResponse);
            const Entry entry = platformEntry(json::parseObject(response.body), platform);
            const QList<QUrl> downloads = usableDownloads(entry.downloads);
            if (downloads.isEmpty())
                throw UpdateCheckError();
            // Only a strictly higher build is offered; an equal or lower one counts as up to date.
            if (entry.build > currentBuild)
                co_return UpdateAvailability::offer(UpdateInfo{entry.version, entry.build, downloads});
            co_return UpdateAvailability::upToDate();
        } catch (...) {
            // Only the most recent failure is kept; earlier ones are replaced.
            failure = std::current_exception();
        }
    }
    std::rethrow_exception(failure);
}

} // namespace UpdateChecker

} // namespace korvel
