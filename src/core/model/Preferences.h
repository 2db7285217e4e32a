#pragma once

#include "FileCollisionPolicy.h"
#include "OutputSettings.h"
#include "Parameters.h"
#include "ProcessingMode.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

namespace json {
class ObjectReader;
}

// The settings kept with each library (one per account and one for the guest).
// The owner changes fields in place and saves the library right after.
struct Preferences
{
    // A new record; the language is the first of the system's preferred languages
    // that the interface offers, else "en".
    Preferences();

    Parameters parameters;                 // last confirmed in the enlarge-settings dialog
    ProcessingMode mode = ProcessingMode::online;
    OutputFormat format = OutputFormat::original; // used while lastOutput is absent
    double quality = 0.9;                  // used while lastOutput is absent
    std::optional<OutputSettings> lastOutput;
    bool autosave = false;
    std::optional<QUrl> outputDirectory;   // the automatic-save folder
    std::optional<FileCollisionPolicy> collisionPolicy; // absent means keepBoth
    QString appearance = QStringLiteral("system"); // "system", "light" or "dark"
    QString language;                      // interface language code
    bool regionUS = false;
    std::optional<qint64> offlineParallelism; // read through offlineParallelismValue()
    std::optional<double> windowWidth;
    std::optional<double> windowHeight;
    std::optional<QString> skippedUpdate;  // "<version>#<build>" of a declined update
    std::optional<double> lastUpdateCheck; // seconds since 1970, unlike our other times

    // 2 when unset, else the stored value limited to 1...10.
    qint64 offlineParallelismValue() const;

    QJsonObject toJson() const;
    // Strict reader. "mode" also accepts the older "smart" (read as online); an
    // unknown mode text fails with "处理模式无效".
    static Preferences fromJson(const json::ObjectReader &reader);

    bool operator==(const Preferences &) const = default;
};

} // namespace korvel
