/*
 * Keeps Parameters within range: the checked constructor throws on anything isValid rejects, and
 * fromJson goes through that constructor, so stored values are checked too.
 */
#include "Parameters.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"

namespace korvel {

bool Parameters::isValid(qint64 scale, qint64 noise)
{
    // Only the four powers of two are scales, e.g. 3 or 32 fail; noise runs from -1 to 3
    // inclusive.
    return (scale == 2 || scale == 4 || scale == 8 || scale == 16) && noise >= -1 && noise <= 3;
}

Parameters::Parameters(qint64 scale, ImageStyle style, qint64 noise) : m_scale(scale), m_style(style), m_noise(noise)
{
    if (!isValid(scale, noise))
        throw KorvelError(QStringLiteral("放大参数无效"));
}

const Parameters &Parameters::defaults()
{
    static const Parameters value(2, ImageStyle::photo, 0);
    return value;
}

qint64 Parameters::passes() const
{
    // The pass count is log2 of the scale: 8 = 2³ gives 3.
    switch (m_scale) {
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    case 16: return 4;
    default: return 0;
    }
}

QJsonObject Parameters::toJson() const
{
    return QJsonObject{
        {QStringLiteral("scale"), m_scale},
        {QStringLiteral("style"), rawValue(m_style)},
        {QStringLiteral("noise"), m_noise},
    };
}

Parameters Parameters::fromJson(const json::ObjectReader &reader)
{
    const qint64 scale = reader.integer(QStringLiteral("scale"));
    const ImageStyle style = json::caseValue<ImageStyle>(reader, QStringLiteral("style"));
    const qint64 noise = reader.integer(QStringLiteral("noise"));
    // A missing key throws from the reader before any range check.
    return Parameters(scale, style, noise);
}

} // namespace korvel
