#pragma once

#include "ConnectionPool.h"
#include "CookieJar.h"
#include "HttpMessage.h"
#include "HttpSession.h"
#include "ProfileResponse.h"
#include "RemoteState.h"
#include "UploadSignature.h"
#include "commerce/PaymentMethod.h"
#include "commerce/PaymentNavigation.h"
#include "commerce/PaymentQRCode.h"
#include "foundation/CancelToken.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace korvel {

class PriceCatalog;

// Form fields of a service request. form() orders them by the Unicode scalar
// values of their names, whatever order the map keeps.
using FormFields = QMap<QString, QString>;

// The endpoint that answered a replay-safe request, and its answer.
struct EndpointAnswer
{
    QUrl endpoint;
    QJsonObject object;
};

// A transfer to or from a signed storage address, outside the service's
// session: no cookies, no Referer, no User-Agent of ours.
struct StorageTransfer
{
    QUrl url;
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body;
    QString bodyFile;      // streamed as the body (uploads)
    QString downloadFile;  // receives the body of a 2xx answer (downloads); must not exist
};

// The one client of the enlarging service.
//
// Two endpoints serve the same service: `primary` (the site) and `secondary`
// (the alternate API host). Replay-safe requests go to the preferred one and
// fail over to the other on an availability failure; state-changing requests
// are sent exactly once, to an endpoint a read has just shown to be serving.
// Only the two trusted hosts ever see our cookies.
//
// All operations run on the main thread; the asynchronous ones are coroutines
// that resume there (the endpoint preference therefore needs no lock).
class API : public QObject
{
    Q_OBJECT

public:
    // How long a request may take before it fails as timed out.
    struct Timeouts
    {
        std::chrono::milliseconds service{60000};
        std::chrono::milliseconds storage{120000};
    };

    // Every request is sent once. Replay-safe ones may reuse an idle
    // connection of an earlier one (and their failover asks the other
    // endpoint); the others always get a connection of their own.
    enum class Delivery { once, replaySafe };

    static constexpr int maximumStorageRedirects = 10;

    // `base` is the site address the service's relative addresses resolve against.
    explicit API(QUrl base = primary(), const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~API() override;

    static QUrl primary();
    static QUrl secondary();
    // The hosts of primary and secondary, lower case.
    static const QSet<QString> &trustedHosts();

    // True when the address may carry the service's requests and cookies:
    // scheme exactly "https", a trusted host, port absent or 443, no user or password.
    // QUrl keeps its scheme in lower case whatever was written, so wherever the
    // address is text, the text overload decides (it sees "HTTPS:" as written).
    static bool trusted(const QUrl &url);
    static bool trusted(const QString &address);
    // An address the service handed out (file, storage, payment page): must be
    // absolute https with a host and without user or password. Any host passes.
    // Throws KorvelError "服务器返回了无效的 HTTPS 文件地址".
    static QUrl safeRemoteURL(const QString &text);
    // The form text of the fields (sorted names, strict percent-encoding).
    static QByteArray form(const FormFields &fields);
    // True when the error means the endpoint is not serving (408, 5xx, and the
    // transport failures of an unreachable or broken connection).
    static bool availabilityFailure(std::exception_ptr error);
    // Throws the service's refusal when "status" is a text other than "ok".
    static void checkServiceOutcome(const QJsonObject &object);

    const QUrl &base() const { return m_base; }
    void setTimeouts(Timeouts timeouts) { m_timeouts = timeouts; }
    const Timeouts &timeouts() const { return m_timeouts; }

    // One HTTP exchange with one endpoint; returns the answer's JSON object.
    // No failover, no look at "status". Throws KorvelError "无效的 HTTPS API 地址"
    // before anything is sent when the endpoint is not trusted.
    QCoro::Task<QJsonObject> send(QString path, QUrl endpoint, QString method, FormFields fields = {},
                                  Delivery delivery = Delivery::once);
    // A replay-safe request with failover to the other endpoint.
    QCoro::Task<EndpointAnswer> safeRequest(QString path, QString method, FormFields fields = {});
    // The endpoint a state-changing request goes to; throws only MutationPreflightFailure.
    QCoro::Task<QUrl> selectMutationEndpoint(std::optional<QString> expectedUsername = std::nullopt);
    // A service request whose "status" is checked: replay-safe ones fail over,
    // the others are sent exactly once after selectMutationEndpoint().
    QCoro::Task<QJsonObject> request(QString path, QString method, FormFields fields, bool replaySafe);
    // True when an answer of the fall-back endpoint is the service's own answer for the path.
    bool recognizableResponse(const QString &path, const QJsonObject &object) const;

    // A transfer to or from a signed storage address, without cookies. A
    // redirect is followed (without Cookie and Authorization headers) only to
    // an address safeRemoteURL() accepts; a refused redirect is the final answer.
    QCoro::Task<HttpResponse> storageTransfer(StorageTransfer transfer);

    // The price catalog ("conf") in the current interface language; a good
    // answer is also written to `cacheFile` when given.
    QCoro::Task<PriceCatalog> priceCatalog(std::optional<QString> cacheFile);

    // Account (APIAccount.cpp). Each is a state-changing request sent once
    // (logout aside); failures are those of request().
    //
    // Signs in, or signs up when `registering`; the session cookie arrives with the answer.
    QCoro::Task<void> login(QString username, QString password, bool registering);
    QCoro::Task<void> resetPassword(QString email);
    // Never fails: "logout" to primary, then secondary, errors ignored, then
    // the jar is cleared.
    QCoro::Task<void> logout();
    QCoro::Task<void> changePassword(QString newPassword);
    QCoro::Task<void> deleteAccount();
    // Toggles the account's storage region until it is the US one when `us`
    // (at most two toggles). Throws KorvelError "服务器区域响应无效" or
    // "服务器区域没有切换成功" beside the failures of request().
    QCoro::Task<void> setRegion(bool us);

    // The account and one page of its history (APIProfile.cpp); the first
    // page unless both cursors are given.
    QCoro::Task<ProfileResponse> profile(std::optional<QString> cursorTime, std::optional<QString> cursorID);

    // Tasks (APITasks.cpp).
    //
    // The service's state words: "new" waiting, "process" processing,
    // "success" complete, anything else failed (exact, case-sensitive).
    static TaskStatus status(const QString &word);
    // The image type of a lower-cased extension ("image/png" for unknown ones).
    static QString imageType(const QString &extension);
    // The "conf" text of a task creation: compact, sorted keys, "/" as "\/".
    static QByteArray taskDescription(const ImageTask &task, const QUrl &input, const QString &storage);
    QCoro::Task<UploadSignature> signUpload(ImageTask task, std::optional<QString> storage);
    // Puts the local file to the signed address, streamed from disk.
    QCoro::Task<void> upload(QUrl file, UploadSignature signature);
    // Creates the service task; returns its id. Sent once, never repeated.
    QCoro::Task<QString> createTask(ImageTask task, QUrl input, QString storage);
    QCoro::Task<QHash<QString, RemoteState>> poll(QStringList serverIDs);
    QCoro::Task<void> retry(QStringList serverIDs);
    QCoro::Task<void> deleteHistory(QStringList serverIDs);
    // Fetches a file the service handed out into `destination`, which must not
    // exist. The body goes to a temporary file beside it that is moved into
    // place only after a 2xx answer, its data flushed before the move and
    // its folder after it (on worker threads), so a caller that records the
    // file afterwards never names one a power cut could leave empty. On
    // every failure nothing is left behind.
    QCoro::Task<void> download(QUrl remote, QUrl destination);

    // Payment orders (commerce/Payments.cpp). The goods code is "basic",
    // "std" or "pro"; `cancel` is checked after the endpoint is chosen, before
    // anything state-changing is sent.
    QCoro::Task<PaymentQRCode> createQRCode(QString goods, PaymentMethod method, QString username,
                                            std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<QUrl> paymentEntry(QString goods, PaymentMethod method, std::optional<QString> expectedUsername,
                                   std::shared_ptr<CancelToken> cancel = {});
    // Host-only, secure, HTTP-only copies of the live session cookies for a web view.
    QList<BrowserCookie> browserCookies() const;

    // Cookies.
    CookieJar &cookies() { return m_cookies; }
    const CookieJar &cookies() const { return m_cookies; }
    // Empties the jar and makes primary the preferred endpoint again.
    void clearCookies();
    QByteArray exportCookies() const { return m_cookies.exportJson(); }
    // Throws DecodingError (and keeps the jar) for bytes that are not an array of records.
    void restoreCookies(const QByteArray &bytes) { m_cookies.restore(bytes); }

    // The endpoint preference.
    void rememberEndpoint(const QUrl &endpoint);
    QUrl preferredEndpoint() const;
    // Signed-storage transfers still under way.
    int transfersInFlight() const { return m_anonymous.inFlight(); }

private:
    QCoro::Task<HttpResponse> exchange(HttpRequest request, Delivery delivery);

    QUrl m_base;
    const Clock &m_clock;
    Timeouts m_timeouts;
    CookieJar m_cookies;
    // Until when (system uptime) the secondary endpoint is preferred; 0: primary.
    std::chrono::milliseconds m_secondaryUntil{0};
    // Signed-storage transfers (uploads streamed from disk, downloads to disk).
    HttpSession m_anonymous;
    ConnectionPool m_connections;
};

} // namespace korvel
