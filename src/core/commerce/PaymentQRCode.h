#pragma once

#include "foundation/Timestamp.h"

#include <QString>
#include <QUrl>

namespace korvel {

// A QR-code order the service created. The code is valid for a fixed five
// minutes from creation; a new code needs a new order.
struct PaymentQRCode
{
    static constexpr double lifetimeSeconds = 300;

    QUrl imageURL;  // the QR picture; a checked https address
    QString payURL; // the order's payment address; kept with the order, never shown
    Timestamp expires;

    bool operator==(const PaymentQRCode &) const = default;
};

} // namespace korvel
