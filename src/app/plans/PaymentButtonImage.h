#pragma once

#include "commerce/PaymentMethod.h"

#include <QImage>

namespace korvel {

// The picture in a payment method's button: our own pictures for WeChat Pay,
// Alipay and Stripe ("payments/<method>.png" among the resources; a null image
// when the file cannot be read), the globe symbol for Payssion and a drawn
// letter "Ю" for YooMoney. Buttons draw pictures as templates in their title
// colour, so only the shape (alpha) of each picture counts.
QImage paymentButtonImage(PaymentMethod method);

} // namespace korvel
