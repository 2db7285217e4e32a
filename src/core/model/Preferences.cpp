/*
 * Holds the defaults, a derived value and the JSON form of Preferences. The constructor takes the
 * language from Localization. fromJson requires parameters, mode, format, quality, autosave,
 * appearance, language and regionUS and reads every other key as optional. The mode reader also
 * accepts the name "smart", and offlineParallelismValue turns the optional stored count into a
 * usable one.
 */
#include "Preferences.h"

#include "foundation/Errors.h"
#include "foundation/Json.h"
#include "i18n/Localization.h"

#include <algorithm>

namespace korvel {

namespace {
// "smart" is checked before the normal lookup and reads as online; toJson then writes online's own
// name. Any other unknown text throws KorvelError "处理模式无效".
ProcessingMode readMode(const json::ObjectReader &reader)
{
    const QString text = reader.string(QStringLiteral("mode"));
    if (text == QLatin1String("smart"))
        return ProcessingMode::online;
    if (const auto mode = fromRawValue<ProcessingMode>(text))
        return *mode;
    throw KorvelError(QStringLiteral("处理模式无效"));
}
} // namespace

Preferences::Preferences() : language(Localization::defaultLanguage()) {}

// Unset gives 2; a set value is clamped to 1...10, e.g. 0 → 1, 25 → 10, 4 → 4. The stored field
// itself is left as it is.
qint64 Preferences::offlineParallelismValue() const
{
    if (!offlineParallelism)
        return 2;
    return std::clamp<qint64>(*offlineParallelism, 1, 10);
}

QJsonObject Preferences::toJson() const
{
    QJsonObject object{
        {QStringLiteral("parameters"), parameters.toJson()},
        {QStringLiteral("mode"), rawValue(mode)},
        {QStringLiteral("format"), rawValue(format)},
        {QStringLiteral("quality"), quality},
        {QStringLiteral("autosave"), autosave},
        {QStringLiteral("appearance"), appearance},
        {QStringLiteral("language"), language},
        {QStringLiteral("regionUS"), regionUS},
    };
    // Each optional field adds its key only when set, so an unset field has no key and reads back
    // as absent.
    if (lastOutput)
        object.insert(QStringLiteral("lastOutput"), lastOutput->toJson());
    if (outputDirectory)
        object.insert(QStringLiteral("outputDirectory"), json::urlText(*outputDirectory));
    if (collisionPolicy)
        object.insert(QStringLiteral("collisionPolicy"), rawValue(*collisionPolicy));
    if (offlineParallelism)
        object.insert(QStringLiteral("offlineParallelism"), *offlineParallelism);
    if (windowWidth)
        object.insert(QStringLiteral("windowWidth"), *windowWidth);
    if (windowHeight)
        object.insert(QStringLiteral("windowHeight"), *windowHeight);
    if (skippedUpdate)
        object.insert(QStringLiteral("skippedUpdate"), *skippedUpdate);
    if (lastUpdateCheck)
        object.insert(QStringLiteral("lastUpdateCheck"), *lastUpdateCheck);
    return object;
}

Preferences Preferences::fromJson(const json::ObjectReader &reader)
{
    Preferences p;
    p.parameters = Parameters::fromJson(reader.nested(QStringLiteral("parameters")));
    p.mode = readMode(reader);
    p.format = json::caseValue<OutputFormat>(reader, QStringLiteral("format"));
    // The quality is read as a plain number with no range check here, unlike lastOutput, which
    // OutputSettings::fromJson validates.
    p.quality = reader.number(QStringLiteral("quality"));
    if (reader.isPresent(QStringLiteral("lastOutput")))
        p.lastOutput = OutputSettings::fromJson(reader.nested(QStringLiteral("lastOutput")));
    p.autosave = reader.boolean(QStringLiteral("autosave"));
    p.outputDirectory = reader.optionalUrl(QStringLiteral("outputDirectory"));
    p.collisionPolicy = json::optionalCaseValue<FileCollisionPolicy>(reader, QStringLiteral("collisionPolicy"));
    p.appearance = reader.string(QStringLiteral("appearance"));
    p.language = reader.string(QStringLiteral("language"));
    p.regionUS = reader.boolean(QStringLiteral("regionUS"));
    // Read as stored, without clamping; the limits apply only in offlineParallelismValue.
    p.offlineParallelism = reader.optionalInteger(QStringLiteral("offlineParallelism"));
    p.windowWidth = reader.optionalNumber(QStringLiteral("windowWidth"));
    p.windowHeight = reader.optionalNumber(QStringLiteral("windowHeight"));
    p.skippedUpdate = reader.optionalString(QStringLiteral("skippedUpdate"));
    p.lastUpdateCheck = reader.optionalNumber(QStringLiteral("lastUpdateCheck"));
    return p;
}

} // namespace korvel
