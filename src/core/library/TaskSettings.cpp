#include "TaskSettings.h"

#include "foundation/Errors.h"
#include "foundation/Files.h"
#include "foundation/Json.h"

#include <QDir>
#include <QJsonDocument>

namespace korvel {

QString TaskSettings::filePath(const QString &root)
{
    return QDir(root).filePath(QStringLiteral("last-task-settings.json"));
}

TaskSettings TaskSettings::load(const QString &root, const TaskSettings &fallback)
{
    const QString path = filePath(root);
    if (!files::exists(path))
        return fallback;
    const json::ObjectReader reader(json::parseObject(files::readAll(path)));
    TaskSettings settings;
    settings.parameters = Parameters::fromJson(reader.nested(QStringLiteral("parameters")));
    settings.output = OutputSettings::fromJson(reader.nested(QStringLiteral("output")));
    settings.output.validate();
    return settings;
}

void TaskSettings::save(const QString &root) const
{
    // Parameters are checked when they are made and cannot hold invalid ranges;
    // the quality is the one thing left to check.
    output.validate();
    // The data folder, when this is the first thing written there: private,
    // as the one-copy lock makes it.
    files::makeFolders(root, 0700);
    const QJsonObject object{
        {QStringLiteral("parameters"), parameters.toJson()},
        {QStringLiteral("output"), output.toJson()},
    };
    files::writeAtomically(filePath(root), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void TaskSettings::migrate(const QString &root, const TaskSettings &legacy)
{
    if (files::exists(filePath(root)))
        return;
    legacy.save(root);
}

} // namespace korvel
