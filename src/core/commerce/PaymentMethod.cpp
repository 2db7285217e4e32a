/*
 * Maps each payment method to its wire name and its display texts. The names table is the single
 * source for rawValue, fromRawValue and allCases, so allCases lists the methods in the table's
 * order. title and buttonTitle pick a text per method, with YooMoney's name chosen by the current
 * interface language, and ordered gives the button list for a language.
 */
#include "PaymentMethod.h"

#include "WebCopy.h"
#include "i18n/Localization.h"

#include <utility>

namespace korvel {

namespace {
// A method without an entry here gets an empty raw value, is never produced by fromRawValue and is
// left out of allCases.
const std::pair<PaymentMethod, QLatin1String> names[] = {
    {PaymentMethod::wechat, QLatin1String("wechat")},
    {PaymentMethod::alipay, QLatin1String("alipay")},
    {PaymentMethod::stripe, QLatin1String("stripe")},
    {PaymentMethod::payssion, QLatin1String("payssion")},
    {PaymentMethod::yoomoney, QLatin1String("yoomoney")},
};

QString yooMoneyName()
{
    // Only the exact code "ru" gets the Cyrillic spelling; any other code, "ru-RU" included, gets
    // the Latin one.
    return Localization::current() == QLatin1String("ru") ? QStringLiteral("ЮMoney") : QStringLiteral("YooMoney");
}
} // namespace

QString rawValue(PaymentMethod method)
{
    for (const auto &[item, text] : names)
        if (item == method)
            return text;
    return {};
}

template<>
std::optional<PaymentMethod> fromRawValue<PaymentMethod>(QStringView text)
{
    // Matching is exact and case-sensitive: "Stripe" gives nullopt, "stripe" gives
    // PaymentMethod::stripe.
    for (const auto &[item, name] : names)
        if (text == name)
            return item;
    return std::nullopt;
}

template<>
const QList<PaymentMethod> &allCases<PaymentMethod>()
{
    // Built once on the first call and returned by reference, so every caller shares one list.
    static const QList<PaymentMethod> cases = [] {
        QList<PaymentMethod> list;
        for (const auto &entry : names)
            list.append(entry.first);
        return list;
    }();
    return cases;
}

namespace PaymentMethods {

QString title(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::wechat: return WebCopy::text(QStringLiteral("buy_wechatalipay"));
    case PaymentMethod::alipay: return WebCopy::text(QStringLiteral("buy_alipay"));
    case PaymentMethod::stripe: return WebCopy::text(QStringLiteral("buy_stripe"));
    case PaymentMethod::payssion: return WebCopy::text(QStringLiteral("more_pay"));
    case PaymentMethod::yoomoney: return yooMoneyName();
    }
    // Reached only for a value outside the enum, such as one cast from an integer; it gives an
    // empty title.
    return {};
}

QString buttonTitle(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::wechat: return QStringLiteral("微信");
    case PaymentMethod::alipay: return QStringLiteral("支付宝");
    case PaymentMethod::stripe: return QStringLiteral("Stripe");
    case PaymentMethod::payssion: return QStringLiteral("更多");
    case PaymentMethod::yoomoney: return yooMoneyName();
    }
    // As in title, a value outside the enum gives an empty text.
    return {};
}

bool nativeQR(PaymentMethod method)
{
    return method == PaymentMethod::wechat || method == PaymentMethod::alipay;
}

QList<PaymentMethod> ordered(const QString &language)
{
    using M = PaymentMethod;
    if (language == QLatin1String("zh"))
        return {M::wechat, M::alipay, M::stripe, M::payssion};
    if (language == QLatin1String("ru"))
        return {M::yoomoney, M::stripe, M::wechat, M::alipay, M::payssion};
    // Every other code, "en" and "zh-CN" included, gets Stripe first and no YooMoney.
    return {M::stripe, M::wechat, M::alipay, M::payssion};
}

} // namespace PaymentMethods

} // namespace korvel
