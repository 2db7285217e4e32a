#include "OutputLimits.h"

#include "i18n/Localization.h"

namespace korvel::OutputLimits {

namespace {
// The product of a side and a scale, saturating instead of overflowing: a side
// read from a damaged file must not wrap around below the limit.
bool sideExceeds(qint64 side, qint64 scale)
{
    qint64 product = 0;
    if (__builtin_mul_overflow(side, scale, &product))
        return (side > 0) == (scale > 0);
    return product > webPMaxDimension;
}
} // namespace

bool exceedsWebP(qint64 width, qint64 height, qint64 scale)
{
    return sideExceeds(width, scale) || sideExceeds(height, scale);
}

bool exceedsWebP(qint64 width, qint64 height, qint64 scale, const OutputSettings &output)
{
    return output.format == OutputFormat::webp && exceedsWebP(width, height, scale);
}

QString webPMessage()
{
    return Localization::text(QStringLiteral("WebP 最大支持 16383 像素，请选择 PNG 或 JPG"));
}

} // namespace korvel::OutputLimits
