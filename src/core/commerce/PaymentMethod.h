#pragma once

#include "model/RawValue.h"

#include <QList>
#include <QString>

namespace korvel {

// The ways a plan can be paid for. WeChat Pay and Alipay give a QR code the
// service creates at once; the others open the provider's page in the in-app
// payment browser, which creates the order itself.
enum class PaymentMethod {
    wechat,
    alipay,
    stripe,
    payssion,
    yoomoney,
};

QString rawValue(PaymentMethod method);
template<>
std::optional<PaymentMethod> fromRawValue<PaymentMethod>(QStringView text);
template<>
const QList<PaymentMethod> &allCases<PaymentMethod>();

namespace PaymentMethods {

// The method's name in the purchase sheet's heading, a source string for
// Localization::text. YooMoney's name follows the current interface language.
QString title(PaymentMethod method);
// The short text of the method's button on the plan comparison page.
QString buttonTitle(PaymentMethod method);
// True for the methods whose order is a QR code (WeChat Pay and Alipay).
bool nativeQR(PaymentMethod method);
// The methods in button order for an interface language code; YooMoney is
// offered only to the Russian interface. Only the exact codes "zh" and "ru"
// have lists of their own.
QList<PaymentMethod> ordered(const QString &language);

} // namespace PaymentMethods

} // namespace korvel
