#include "service/API.h"

#include "foundation/Json.h"

#include <QUrlQuery>

// The order side of buying a plan. Both orders first choose the endpoint with
// the signed-in user's name, so an order is never placed for an account other
// than the one the user sees; an answer that is not a complete order is never
// retried: the order may exist, and the user is sent to the purchase records.
namespace korvel {

namespace {
void checkGoods(const QString &goods)
{
    if (goods != QLatin1String("basic") && goods != QLatin1String("std") && goods != QLatin1String("pro"))
        throw KorvelError(QStringLiteral("套餐无效"));
}

[[noreturn]] void wrongMethod()
{
    throw KorvelError(QStringLiteral("支付方式无效"));
}

void checkCancelled(const std::shared_ptr<CancelToken> &cancel)
{
    if (cancel)
        cancel->throwIfCancelled();
}

QString orderPath(PaymentMethod method)
{
    return method == PaymentMethod::wechat ? QStringLiteral("xorpay_order") : QStringLiteral("bill");
}

FormFields orderFields(const QString &goods, PaymentMethod method, const QString &username)
{
    if (method == PaymentMethod::wechat)
        return FormFields{{QStringLiteral("goods"), goods}};
    return FormFields{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("g"), goods}, {QStringLiteral("u"), username}};
}

PaymentQRCode qrCode(const QJsonObject &answer, Timestamp now)
{
    const std::optional<QString> qr = lenient::text(answer.value(QLatin1String("qr")));
    const std::optional<QString> payURL = lenient::text(answer.value(QLatin1String("qr_url")));
    if (answer.value(QLatin1String("status")) != QJsonValue(QStringLiteral("ok")) || !qr || !payURL || payURL->isEmpty())
        throw KorvelError(QStringLiteral("创建支付二维码未完成，请核对购买记录"));
    PaymentQRCode code;
    code.imageURL = API::safeRemoteURL(*qr);
    code.payURL = *payURL;
    code.expires = now + PaymentQRCode::lifetimeSeconds;
    return code;
}

QUrl entryAddress(QUrl endpoint, const QString &goods, PaymentMethod method)
{
    QString path = endpoint.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += method == PaymentMethod::stripe ? QStringLiteral("stripe_order") : QStringLiteral("payssion_order");
    endpoint.setPath(path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("goods"), goods);
    if (method == PaymentMethod::yoomoney)
        query.addQueryItem(QStringLiteral("pm_id"), QStringLiteral("yamoney"));
    endpoint.setQuery(query);
    return endpoint;
}
} // namespace

QCoro::Task<PaymentQRCode> API::createQRCode(QString goods, PaymentMethod method, QString username,
                                             std::shared_ptr<CancelToken> cancel)
{
    checkGoods(goods);
    if (!PaymentMethods::nativeQR(method))
        wrongMethod();
    const QUrl endpoint = co_await selectMutationEndpoint(username);
    checkCancelled(cancel);
    const QJsonObject answer =
        co_await send(orderPath(method), endpoint, QString::fromLatin1("GET"), orderFields(goods, method, username));
    co_return qrCode(answer, m_clock.now());
}

QCoro::Task<QUrl> API::paymentEntry(QString goods, PaymentMethod method, std::optional<QString> expectedUsername,
                                    std::shared_ptr<CancelToken> cancel)
{
    checkGoods(goods);
    if (PaymentMethods::nativeQR(method))
        wrongMethod();
    const QUrl endpoint = co_await selectMutationEndpoint(expectedUsername);
    checkCancelled(cancel);
    co_return entryAddress(endpoint, goods, method);
}

// Web views keep cookies by their own rules, so they get copies bound to the
// exact host they came from: no domain (host-only), secure and HTTP-only, and
// none that has already expired. The jar itself is not touched.
QList<BrowserCookie> API::browserCookies() const
{
    QList<BrowserCookie> copies;
    for (const QNetworkCookie &stored : m_cookies.cookies()) {
        const QString host = CookieJar::normalizedDomain(stored);
        if (!trustedHosts().contains(host))
            continue;
        if (!stored.isSessionCookie() && Timestamp::fromDateTime(stored.expirationDate()) <= m_clock.now())
            continue;
        BrowserCookie copy;
        copy.cookie = stored;
        copy.cookie.setDomain(QString());
        copy.cookie.setSecure(true);
        copy.cookie.setHttpOnly(true);
        copy.origin.setScheme(QStringLiteral("https"));
        copy.origin.setHost(host);
        copies.append(copy);
    }
    return copies;
}

} // namespace korvel
