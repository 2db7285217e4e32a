/*
 * Makes the picture for each payment method's button, always sized as 18 × 18 points: resource
 * PNGs for three methods, a symbol image for Payssion and a letter drawn at run time for YooMoney.
 */
#include "PaymentButtonImage.h"

#include "foundation/Resources.h"
#include "toolkit/Symbols.h"
#include "toolkit/UIFont.h"

#include <QPainter>

namespace korvel {

namespace {
constexpr qreal pictureScale = 2.0; // drawn for high-density screens; buttons scale down

QImage yooMoneyLetter()
{
    QImage image(QSize(18, 18) * pictureScale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pictureScale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = UIFont::system(15, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString letter = QStringLiteral("Ю");
    const QFontMetricsF metrics(font);
    // Centred on the picture's centre by its measured size, not by the font's line box.
    const QRectF bounds = metrics.tightBoundingRect(letter);
    // For the centre at (9, 9): a glyph whose tight box starts at left 1 and is 10 wide gets x = 9
    // − 5 − 1 = 3, so its ink spans 4 to 14; the same is done vertically, where top is negative
    // above the baseline.
    const QPointF origin(9 - bounds.width() / 2 - bounds.left(), 9 - bounds.height() / 2 - bounds.top());
    painter.drawText(origin, letter);
    return image;
}
} // namespace

QImage paymentButtonImage(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::wechat:
    case PaymentMethod::alipay:
    case PaymentMethod::stripe: {
        QImage image(resources::path(QStringLiteral("payments/") + rawValue(method) + QStringLiteral(".png")));
        if (!image.isNull())
            image.setDevicePixelRatio(qMax<qreal>(1.0, image.width() / 18.0));
        return image;
    }
    case PaymentMethod::payssion:
        return Symbols::image(QStringLiteral("globe"), QSizeF(18, 18), Qt::white, pictureScale);
    case PaymentMethod::yoomoney:
        return yooMoneyLetter();
    }
    // Reached by any value the switch does not list; the caller then gets a null image.
    return {};
}

} // namespace korvel
