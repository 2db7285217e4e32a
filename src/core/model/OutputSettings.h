#pragma once

#include "OutputFormat.h"

#include <QJsonObject>

namespace korvel {

namespace json {
class ObjectReader;
}

// How a result is written out. The plain constructor does not check the quality;
// validate() and reading from JSON do.
struct OutputSettings
{
    OutputFormat format = OutputFormat::original;
    double quality = 0.9; // 0...1, handed to the encoder
    bool dpi300 = false;  // mark the file with 300 pixels per inch

    static const OutputSettings &defaults();

    // The quality passes when it is ±0 or a finite number in (0, 1].
    static bool isValidQuality(double quality);
    // Throws KorvelError "输出质量无效".
    void validate() const;

    // Always all three keys.
    QJsonObject toJson() const;
    // Tolerant: a missing or null "format" reads as png (older files wrote no
    // format for PNG output), "quality" as 0.9, "dpi300" as false. A present value
    // must have the right type and a known case; the quality is validated.
    static OutputSettings fromJson(const json::ObjectReader &reader);

    bool operator==(const OutputSettings &) const = default;
};

} // namespace korvel
