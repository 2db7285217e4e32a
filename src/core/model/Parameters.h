#pragma once

#include "ImageStyle.h"

#include <QJsonObject>

namespace korvel {

namespace json {
class ObjectReader;
}

// How an image is to be enlarged. Every way of making one checks the ranges, so a
// Parameters value always holds a scale of 2, 4, 8 or 16 and a noise level of -1
// to 3; the default-constructed value is the shared default (2, photo, 0).
class Parameters
{
public:
    Parameters() = default;
    // Throws KorvelError "放大参数无效" outside the ranges; no clamping.
    Parameters(qint64 scale, ImageStyle style, qint64 noise);

    static const Parameters &defaults();
    static bool isValid(qint64 scale, qint64 noise);

    qint64 scale() const { return m_scale; }
    ImageStyle style() const { return m_style; }
    qint64 noise() const { return m_noise; }

    // Engine passes, and the scale code the service expects: 2→1, 4→2, 8→3, 16→4.
    qint64 passes() const;
    qint64 onlineScale() const { return passes(); }
    // What one online enlargement costs.
    qint64 onlineCredits() const { return m_scale == 16 ? 2 : 1; }

    QJsonObject toJson() const;
    // The three keys are required; the ranges are checked ("放大参数无效").
    static Parameters fromJson(const json::ObjectReader &reader);

    bool operator==(const Parameters &) const = default;

private:
    qint64 m_scale = 2;
    ImageStyle m_style = ImageStyle::photo;
    qint64 m_noise = 0;
};

} // namespace korvel
