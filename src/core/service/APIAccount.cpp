#include "API.h"

#include "foundation/Json.h"

namespace korvel {

// Kept out of the coroutines below: GCC 12 cannot place QStringLiteral's
// static arrays in a coroutine frame.
namespace {
QString post()
{
    return QStringLiteral("POST");
}

QString userPath()
{
    return QStringLiteral("user");
}

FormFields loginFields(const QString &username, const QString &password, bool registering)
{
    FormFields fields{{QStringLiteral("username"), username}, {QStringLiteral("password"), password}};
    if (!registering)
        fields.insert(QStringLiteral("not_reg"), QStringLiteral("1"));
    return fields;
}

FormFields field(const char *name, const QString &value)
{
    return FormFields{{QString::fromLatin1(name), value}};
}

FormFields regionToggle()
{
    return FormFields{{QStringLiteral("oss_us"), QStringLiteral("1")}};
}

// The region flag after a toggle: a JSON boolean, or the numbers 1 and 0.
std::optional<bool> regionFlag(const QJsonObject &answer)
{
    return lenient::flag(answer.value(QStringLiteral("info")));
}

[[noreturn]] void unreadableRegion()
{
    throw KorvelError(QStringLiteral("服务器区域响应无效"));
}

[[noreturn]] void regionNotSwitched()
{
    throw KorvelError(QStringLiteral("服务器区域没有切换成功"));
}

// The sign-out request for one endpoint: the session's cookies and our
// Referer, but no User-Agent of ours.
HttpRequest logoutRequest(const QUrl &endpoint, const CookieJar &cookies, std::chrono::milliseconds timeout,
                          const Clock &clock)
{
    QUrl address = endpoint;
    QString path = address.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    address.setPath(path + QStringLiteral("logout"));

    HttpRequest request;
    request.url = address;
    request.method = "GET";
    request.timeout = timeout;
    request.clock = &clock;
    request.setHeader("Referer", (API::primary().toString(QUrl::FullyEncoded) + QLatin1Char('/')).toUtf8());
    const QList<QNetworkCookie> scoped = cookies.scopedCookies(address);
    if (!scoped.isEmpty())
        request.setHeader("Cookie", CookieJar::requestHeader(scoped));
    return request;
}
} // namespace

QCoro::Task<void> API::login(QString username, QString password, bool registering)
{
    co_await request(QString::fromLatin1("login"), post(), loginFields(username, password, registering), false);
}

QCoro::Task<void> API::resetPassword(QString email)
{
    // The service takes the address under the name "username".
    co_await request(QString::fromLatin1("reset"), post(), field("username", email), false);
}

QCoro::Task<void> API::changePassword(QString newPassword)
{
    co_await request(userPath(), post(), field("new", newPassword), false);
}

QCoro::Task<void> API::deleteAccount()
{
    co_await request(userPath(), post(), field("delete", QString::fromLatin1("1")), false);
}

// The service keeps one flag per account and "oss_us" toggles it, answering
// the flag as it is afterwards. One toggle too many would leave the account in
// the wrong region, so a second toggle is sent only after a readable first
// answer showed the other region, and there is never a third.
QCoro::Task<void> API::setRegion(bool us)
{
    const QJsonObject first = co_await request(userPath(), post(), regionToggle(), false);
    const std::optional<bool> afterFirst = regionFlag(first);
    if (!afterFirst)
        unreadableRegion();
    if (*afterFirst == us)
        co_return;
    const QJsonObject second = co_await request(userPath(), post(), regionToggle(), false);
    const std::optional<bool> afterSecond = regionFlag(second);
    if (!afterSecond || *afterSecond != us)
        regionNotSwitched();
}

// Signing out must always succeed locally: the answers are not read (no
// status, no cookies, no endpoint preference), failures are ignored, and the
// jar is emptied at the end whatever happened.
//
// Each host is asked once, on a connection of its own: a sign-out whose
// connection drops goes on to the other host rather than to the same one
// again (QNetworkAccessManager would send it up to four times), and an idle
// pooled connection the server may already have given up cannot swallow it.
QCoro::Task<void> API::logout()
{
    const QList<QUrl> endpoints{primary(), secondary()};
    for (const QUrl &endpoint : endpoints) {
        try {
            co_await exchange(logoutRequest(endpoint, m_cookies, m_timeouts.service, m_clock), Delivery::once);
        } catch (...) {
        }
    }
    clearCookies();
}

} // namespace korvel
