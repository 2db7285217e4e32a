/*
 * Checks and converts OutputSettings. fromJson fills each missing key with a default and then
 * validates, so a stored quality outside the range throws instead of being kept.
 */
#include "OutputSettings.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"

#include <cmath>

namespace korvel {

const OutputSettings &OutputSettings::defaults()
{
    static const OutputSettings value;
    return value;
}

bool OutputSettings::isValidQuality(double quality)
{
    // Quality 0 (either sign) passes by the first test; 0.5 and 1.0 pass; 1.5, negative values,
    // NaN and infinity fail.
    return quality == 0.0 || (std::isfinite(quality) && quality > 0.0 && quality <= 1.0);
}

void OutputSettings::validate() const
{
    if (!isValidQuality(quality))
        throw KorvelError(QStringLiteral("输出质量无效"));
}

QJsonObject OutputSettings::toJson() const
{
    return QJsonObject{
        {QStringLiteral("format"), rawValue(format)},
        {QStringLiteral("quality"), quality},
        {QStringLiteral("dpi300"), dpi300},
    };
}

OutputSettings OutputSettings::fromJson(const json::ObjectReader &reader)
{
    OutputSettings settings;
    // A missing format reads as png, not as the struct's default, original.
    settings.format = json::optionalCaseValue<OutputFormat>(reader, QStringLiteral("format")).value_or(OutputFormat::png);
    settings.quality = reader.optionalNumber(QStringLiteral("quality")).value_or(0.9);
    settings.dpi300 = reader.optionalBoolean(QStringLiteral("dpi300")).value_or(false);
    settings.validate();
    return settings;
}

} // namespace korvel
