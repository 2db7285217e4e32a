/*
 * Builds ImageTask values and converts them to and from the stored JSON object. The shorter
 * constructor takes the creation time from the system clock and forwards to the longer one, which
 * gives the task a new id. toJson always writes the twelve required keys and adds each optional
 * field only when it is set; fromJson reads the same keys back, using optional readers for those
 * seven.
 */
#include "ImageTask.h"

#include "foundation/Clock.h"
#include "foundation/Ids.h"
#include "foundation/Json.h"

namespace korvel {

// Delegating keeps one place that sets the id; the two constructors differ only in where the time
// comes from.
ImageTask::ImageTask(QString name, QUrl source, qint64 width, qint64 height, qint64 bytes)
    : ImageTask(std::move(name), std::move(source), width, height, bytes, Clock::system().now())
{
}

// The id comes from newUuidText; parameters, status, origin, inHome and hiddenHistory keep their
// member defaults.
ImageTask::ImageTask(QString name, QUrl source, qint64 width, qint64 height, qint64 bytes, Timestamp created)
    : id(newUuidText()), name(std::move(name)), source(std::move(source)), width(width), height(height), bytes(bytes),
      created(created)
{
}

QJsonObject ImageTask::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("source"), json::urlText(source)},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("bytes"), bytes},
        {QStringLiteral("parameters"), parameters.toJson()},
        {QStringLiteral("status"), rawValue(status)},
        {QStringLiteral("origin"), rawValue(origin)},
        {QStringLiteral("created"), created.sinceReference},
        {QStringLiteral("inHome"), inHome},
        {QStringLiteral("hiddenHistory"), hiddenHistory},
    };
    // An absent optional field writes no key at all rather than null, so a stored task read back
    // through fromJson has the same fields absent.
    if (output)
        object.insert(QStringLiteral("output"), output->toJson());
    if (serverID)
        object.insert(QStringLiteral("serverID"), *serverID);
    if (result)
        object.insert(QStringLiteral("result"), json::urlText(*result));
    if (remoteResult)
        object.insert(QStringLiteral("remoteResult"), json::urlText(*remoteResult));
    if (savedURL)
        object.insert(QStringLiteral("savedURL"), json::urlText(*savedURL));
    // Written only when set, so stored true and false both survive and a missing key keeps the
    // third state, absent.
    if (autosaveEligible)
        object.insert(QStringLiteral("autosaveEligible"), *autosaveEligible);
    if (error)
        object.insert(QStringLiteral("error"), *error);
    return object;
}

ImageTask ImageTask::fromJson(const json::ObjectReader &reader)
{
    ImageTask task;
    task.id = reader.string(QStringLiteral("id"));
    task.name = reader.string(QStringLiteral("name"));
    task.source = reader.url(QStringLiteral("source"));
    task.width = reader.integer(QStringLiteral("width"));
    task.height = reader.integer(QStringLiteral("height"));
    task.bytes = reader.integer(QStringLiteral("bytes"));
    task.parameters = Parameters::fromJson(reader.nested(QStringLiteral("parameters")));
    // Output stays absent unless the key is present; when read, it goes through
    // OutputSettings::fromJson and so is validated.
    if (reader.isPresent(QStringLiteral("output")))
        task.output = OutputSettings::fromJson(reader.nested(QStringLiteral("output")));
    // Status and origin must be known cases of their enums.
    task.status = json::caseValue<TaskStatus>(reader, QStringLiteral("status"));
    task.origin = json::caseValue<TaskOrigin>(reader, QStringLiteral("origin"));
    task.serverID = reader.optionalString(QStringLiteral("serverID"));
    task.result = reader.optionalUrl(QStringLiteral("result"));
    task.remoteResult = reader.optionalUrl(QStringLiteral("remoteResult"));
    task.savedURL = reader.optionalUrl(QStringLiteral("savedURL"));
    task.autosaveEligible = reader.optionalBoolean(QStringLiteral("autosaveEligible"));
    // The creation time is stored as its sinceReference number and rebuilt from it.
    task.created = Timestamp{reader.number(QStringLiteral("created"))};
    task.inHome = reader.boolean(QStringLiteral("inHome"));
    task.hiddenHistory = reader.boolean(QStringLiteral("hiddenHistory"));
    task.error = reader.optionalString(QStringLiteral("error"));
    return task;
}

} // namespace korvel
