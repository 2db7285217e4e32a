/*
 * Talks to the enlarging service over two endpoints and to signed storage addresses. send builds
 * one request, checks that base and endpoint are trusted, attaches scoped cookies and parses the
 * JSON object; safeRequest wraps it with failover and a 60-second preference for the secondary
 * host kept in m_secondaryUntil. request adds a preflight read before state-changing calls and
 * then the service status check. Storage transfers use a separate cookie-less session and follow
 * redirects by hand, re-checking each target.
 */
#include "API.h"

#include "NetworkFailures.h"
#include "OneShotExchange.h"
#include "ServiceSettings.h"
#include "commerce/PriceCatalog.h"
#include "i18n/Localization.h"
#include "model/AppVersion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

namespace korvel {

namespace {
const QString invalidEndpointMessage = QStringLiteral("无效的 HTTPS API 地址");
const QString invalidFileAddressMessage = QStringLiteral("服务器返回了无效的 HTTPS 文件地址");
// Kept as file constants so the coroutines below can pass them without building QStringLiteral
// values inside their frames.
const QString userPath = QStringLiteral("user");
const QString getMethod = QStringLiteral("GET");
const QString confPath = QStringLiteral("conf");

// Compares by Unicode scalar value rather than UTF-16 unit: U+FF21 sorts before U+1F600 here,
// though its unit 0xFF21 is above that character's leading surrogate 0xD83D.
bool scalarLess(const QString &a, const QString &b)
{
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// Encodes each UTF-8 byte outside the RFC 3986 unreserved set as %XX in upper-case hex, so a space
// gives %20 (never +) and é gives %C3%A9.
QByteArray percentEncoded(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')
            || (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            out += static_cast<char>(byte);
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0f];
        }
    }
    return out;
}

// The scheme exactly as written: QUrl lower-cases it, the rules are case-sensitive.
bool hasExactHttpsScheme(const QString &text)
{
    return text.startsWith(QLatin1String("https:"));
}

// The body of a service answer: JSON whose top level is an object.
QJsonObject answerObject(const QByteArray &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A parse failure carries Qt's message and the byte offset; valid JSON that is an array or a
    // scalar fails separately below.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("JSON %1 @%2").arg(error.errorString(), QString::number(error.offset)));
    if (!document.isObject())
        throw KorvelError(QStringLiteral("服务器响应格式无效"));
    return document.object();
}

bool isSecondary(const QUrl &endpoint)
{
    // Decided by host alone; should both settings name the same host, no endpoint counts as
    // secondary and the secondary preference is never set.
    return endpoint.host() == API::secondary().host() && endpoint.host() != API::primary().host();
}
} // namespace

// The jar accepts cookies only for the trusted hosts; the storage session refuses redirects on its
// own because storageTransfer follows them itself after checking each target.
API::API(QUrl base, const Clock &clock, QObject *parent)
    : QObject(parent), m_base(std::move(base)), m_clock(clock), m_cookies(trustedHosts(), clock),
      m_anonymous(HttpSession::Redirects::refuse)
{
}

API::~API() = default;

QUrl API::primary()
{
    return ServiceSettings::siteUrl();
}

QUrl API::secondary()
{
    return ServiceSettings::apiUrl();
}

const QSet<QString> &API::trustedHosts()
{
    static const QSet<QString> hosts{primary().host().toLower(), secondary().host().toLower()};
    return hosts;
}

bool API::trusted(const QString &address)
{
    // QUrl lower-cases the scheme it stores; the text as written decides.
    return hasExactHttpsScheme(address) && trusted(QUrl(address, QUrl::StrictMode));
}

bool API::trusted(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https"))
        return false;
    if (url.host().isEmpty() || !trustedHosts().contains(url.host()))
        return false;
    if (url.port() != -1 && url.port() != 443)
        return false;
    return url.userInfo().isEmpty();
}

QUrl API::safeRemoteURL(const QString &text)
{
    // Unlike trusted, the host is not checked against the trusted set; these checks only keep out
    // relative, non-https or credential-carrying addresses.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || !hasExactHttpsScheme(text) || url.host().isEmpty()
        || !url.userInfo().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty())
        throw KorvelError(invalidFileAddressMessage);
    return url;
}

QByteArray API::form(const FormFields &fields)
{
    QList<QPair<QString, QString>> pairs;
    // The sort is needed because QMap orders keys by UTF-16 comparison, which can differ from
    // scalar order. Example: {b: 1, a: x y} gives a=x%20y&b=1; no fields give an empty text.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append({it.key(), it.value()});
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto &a, const auto &b) { return scalarLess(a.first, b.first); });
    QByteArray text;
    for (const auto &[name, value] : pairs) {
        if (!text.isEmpty())
            text += '&';
        text += percentEncoded(name) + '=' + percentEncoded(value);
    }
    return text;
}

bool API::availabilityFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HTTPFailure &failure) {
        // Other statuses, such as 401 or 404, come from an endpoint that is serving, so they
        // return false and cause no failover.
        return failure.status() == 408 || (failure.status() >= 500 && failure.status() <= 599);
    } catch (const TransportError &failure) {
        using Code = TransportError::Code;
        switch (failure.code()) {
        case Code::timedOut:
        case Code::cannotFindHost:
        case Code::cannotConnectToHost:
        case Code::networkConnectionLost:
        case Code::dnsLookupFailed:
        case Code::notConnectedToInternet:
        case Code::secureConnectionFailed:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

QCoro::Task<HttpResponse> API::exchange(HttpRequest request, Delivery delivery)
{
    if (delivery == Delivery::once)
        co_return co_await OneShotExchange::run(std::move(request), nullptr, this);
    co_return co_await OneShotExchange::run(std::move(request), &m_connections, this);
}

QCoro::Task<QJsonObject> API::send(QString path, QUrl endpoint, QString method, FormFields fields, Delivery delivery)
{
    // Both addresses are checked before any bytes go out, so cookies are never attached for an
    // untrusted host.
    if (!trusted(m_base) || !trusted(endpoint))
        throw KorvelError(invalidEndpointMessage);

    QUrl address = endpoint;
    // The endpoint's path is kept as a prefix: an endpoint ending in /api plus the path user gives
    // /api/user.
    QString basePath = address.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    address.setPath(basePath + path);

    const bool queryMethod = method == QLatin1String("GET") || method == QLatin1String("DELETE");
    const QByteArray formText = form(fields);
    if (queryMethod && !fields.isEmpty())
        address.setQuery(QString::fromUtf8(formText), QUrl::StrictMode);

    HttpRequest request;
    request.url = address;
    request.method = method.toUtf8();
    request.timeout = m_timeouts.service;
    request.clock = &m_clock;
    request.setHeader("Referer", (primary().toString(QUrl::FullyEncoded) + QLatin1Char('/')).toUtf8());
    request.setHeader("User-Agent", QByteArray(AppVersion::userAgent.data(), AppVersion::userAgent.size()));
    const QList<QNetworkCookie> scoped = m_cookies.scopedCookies(address);
    if (!scoped.isEmpty())
        request.setHeader("Cookie", CookieJar::requestHeader(scoped));
    if (!queryMethod) {
        request.body = formText;
        request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    }

    const HttpResponse response = co_await exchange(std::move(request), delivery);

    // Cookies of an error answer count too (a 401 may end the session).
    m_cookies.receive(response.headers, address);
    if (!response.isSuccess())
        throw HTTPFailure(response.status);

    co_return answerObject(response.body);
}

void API::rememberEndpoint(const QUrl &endpoint)
{
    // A success at the secondary host prefers it for 60 seconds of uptime; any other endpoint sets
    // 0, which makes preferredEndpoint return primary.
    m_secondaryUntil = isSecondary(endpoint) ? m_clock.uptime() + std::chrono::seconds(60) : std::chrono::milliseconds(0);
}

QUrl API::preferredEndpoint() const
{
    return m_clock.uptime() < m_secondaryUntil ? secondary() : primary();
}

// Trace with primary preferred: primary times out, so secondary is tried, and its answer is
// returned; only if it passes recognizableResponse does secondary become preferred. A failure that
// is not about availability, such as a 401, is rethrown without trying the other endpoint, and a
// failure of the second attempt propagates as is.
QCoro::Task<EndpointAnswer> API::safeRequest(QString path, QString method, FormFields fields)
{
    const QUrl first = preferredEndpoint();
    const QUrl other = isSecondary(first) ? primary() : secondary();

    std::exception_ptr firstFailure;
    try {
        QJsonObject object = co_await send(path, first, method, fields, Delivery::replaySafe);
        // A success at secondary does not restart its 60-second window, so the preference lapses
        // on schedule even while secondary keeps answering.
        if (!isSecondary(first))
            rememberEndpoint(first);
        co_return EndpointAnswer{first, std::move(object)};
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (!availabilityFailure(firstFailure))
        std::rethrow_exception(firstFailure);
    // A failing secondary loses its preference before primary is tried, so the next request starts
    // at primary even if this one fails too.
    if (isSecondary(first))
        rememberEndpoint(primary());

    QJsonObject object = co_await send(path, other, method, fields, Delivery::replaySafe);
    if (recognizableResponse(path, object))
        rememberEndpoint(other);
    co_return EndpointAnswer{other, std::move(object)};
}

namespace {
// Kept out of the coroutines: GCC 12 cannot place QStringLiteral's static
// arrays in a coroutine frame.
FormFields preflightFields()
{
    return FormFields{{QStringLiteral("page_size"), QStringLiteral("1")}};
}

// The preflight answer must look like the service's answer to "user" and,
// when a user is expected, be about that user (exact, case-sensitive).
void checkPreflightAnswer(const QJsonObject &object, const std::optional<QString> &expectedUsername)
{
    const QJsonValue user = object.value(QStringLiteral("user"));
    // Either a user object or a status text makes the answer plausible; an expected username also
    // needs the user object holding exactly that username.
    if (!user.isObject() && !object.value(QStringLiteral("status")).isString())
        throw MutationPreflightFailure(std::make_exception_ptr(KorvelError(QStringLiteral("服务器账户响应格式无效"))));
    if (expectedUsername) {
        const QJsonValue username = user.toObject().value(QStringLiteral("username"));
        if (!user.isObject() || !username.isString() || username.toString() != *expectedUsername)
            throw MutationPreflightFailure(std::make_exception_ptr(KorvelError(QStringLiteral("账户已变化，请重新登录"))));
    }
}
} // namespace

QCoro::Task<QUrl> API::selectMutationEndpoint(std::optional<QString> expectedUsername)
{
    EndpointAnswer answer;
    try {
        answer = co_await safeRequest(userPath, getMethod, preflightFields());
    } catch (...) {
        // Every failure of the read, network or service alike, is wrapped, so callers can tell a
        // failed preflight from a failed mutation.
        throw MutationPreflightFailure(std::current_exception());
    }
    checkPreflightAnswer(answer.object, expectedUsername);
    co_return answer.endpoint;
}

QCoro::Task<QJsonObject> API::request(QString path, QString method, FormFields fields, bool replaySafe)
{
    QJsonObject object;
    if (replaySafe) {
        object = (co_await safeRequest(path, method, fields)).object;
    } else {
        // State-changing calls first read user to pick a serving endpoint, then go out once on a
        // connection of their own with no failover; the status check below covers both branches.
        const QUrl endpoint = co_await selectMutationEndpoint(std::nullopt);
        object = co_await send(path, endpoint, method, fields, Delivery::once);
    }
    checkServiceOutcome(object);
    co_return object;
}

bool API::recognizableResponse(const QString &path, const QJsonObject &object) const
{
    const QJsonValue status = object.value(QStringLiteral("status"));
    // A status text other than ok counts as recognized; an ok status still has to pass the
    // per-path check below.
    if (status.isString() && status.toString() != QLatin1String("ok"))
        return true;
    if (path == QLatin1String("conf")) {
        try {
            // The catalog is built only as a test; any std::exception from it means the answer is
            // not taken as the service's.
            PriceCatalog catalog(object, Localization::current());
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }
    if (path == QLatin1String("user")) {
        const QJsonValue user = object.value(QStringLiteral("user"));
        return user.isObject() && user.toObject().value(QStringLiteral("username")).isString();
    }
    if (path == QLatin1String("api/sign_upload")) {
        return object.value(QStringLiteral("url")).isString() && object.value(QStringLiteral("fileurl")).isString()
            && object.value(QStringLiteral("storage")).isString();
    }
    if (path == QLatin1String("free")) {
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!it.value().isArray() || it.value().toArray().size() < 2)
                return false;
        }
        return true;
    }
    return false;
}

void API::clearCookies()
{
    m_cookies.clear();
    // Dropping the session also drops the secondary preference, so the next request starts at
    // primary.
    rememberEndpoint(primary());
}

QCoro::Task<HttpResponse> API::storageTransfer(StorageTransfer transfer)
{
    HttpRequest request;
    // The first target must pass safeRemoteURL too; a rejected one throws KorvelError before
    // anything is sent.
    request.url = safeRemoteURL(transfer.url.toString(QUrl::FullyEncoded));
    request.method = transfer.method;
    request.headers = transfer.headers;
    request.body = transfer.body;
    request.bodyFile = transfer.bodyFile;
    request.downloadFile = transfer.downloadFile;
    request.timeout = m_timeouts.storage;
    request.clock = &m_clock;

    for (int hop = 0;; ++hop) {
        HttpResponse response = co_await m_anonymous.perform(request);
        const int status = response.status;
        const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        const QByteArray location = response.header("Location");
        // A redirect without Location, or any other status including errors, is returned as the
        // final answer.
        if (!redirect || location.isEmpty())
            co_return response;

        const QUrl next = request.url.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
        try {
            request.url = safeRemoteURL(next.toString(QUrl::FullyEncoded));
        } catch (const KorvelError &) {
            co_return response; // refused: the redirect itself is the answer
        }
        // Trace: hops 0 to 9 follow ten redirects; an eleventh redirect at hop 10 throws
        // tooManyRedirects, unless its target is refused first and that redirect is returned.
        if (hop + 1 > maximumStorageRedirects)
            throw networkFailures::make(TransportError::Code::tooManyRedirects);
        request.removeHeader("Cookie");
        request.removeHeader("Authorization");
        // Like browsers: 303 turns every method but HEAD into a GET; 301 and 302
        // turn a POST into a GET; 307 and 308 repeat the request as it was.
        const bool toGet = (status == 303 && request.method != "HEAD")
            || ((status == 301 || status == 302) && request.method == "POST");
        if (toGet) {
            request.method = "GET";
            request.body.clear();
            // The streamed upload file is dropped with the body so the GET sends nothing;
            // downloadFile is kept for the final answer.
            request.bodyFile.clear();
            request.removeHeader("Content-Type");
        }
    }
}

// The cache is written only after the answer parsed, so a refused answer
// leaves the last good file (and its age) in place.
QCoro::Task<PriceCatalog> API::priceCatalog(std::optional<QString> cacheFile)
{
    const EndpointAnswer answer = co_await safeRequest(confPath, getMethod, {});
    // Building the catalog first means a malformed answer throws before the cache is touched; the
    // language is the one current when the answer arrives.
    PriceCatalog catalog(answer.object, Localization::current());
    if (cacheFile)
        PriceCatalogCache::save(answer.object, *cacheFile);
    co_return catalog;
}

} // namespace korvel
