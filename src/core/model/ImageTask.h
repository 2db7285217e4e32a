#pragma once

#include "OutputSettings.h"
#include "Parameters.h"
#include "TaskOrigin.h"
#include "TaskStatus.h"
#include "foundation/Timestamp.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace korvel {

namespace json {
class ObjectReader;
}

// One enlargement job. A plain value: the library owns the stored tasks and every
// change becomes permanent through it. Two tasks with the same id are the same task.
struct ImageTask
{
    // Every field at its initial value; id and source empty. Used by code that
    // fills a task field by field (the history reader).
    ImageTask() = default;
    // A newly imported image: a fresh upper-case UUID, default parameters, ready,
    // local, on the home list, created now.
    ImageTask(QString name, QUrl source, qint64 width, qint64 height, qint64 bytes);
    ImageTask(QString name, QUrl source, qint64 width, qint64 height, qint64 bytes, Timestamp created);

    QString id;
    QString name;
    QUrl source; // a local file, or the service's address of an uploaded input
    qint64 width = 0;
    qint64 height = 0;
    qint64 bytes = 0;
    Parameters parameters;
    std::optional<OutputSettings> output; // absent: the library's default applies
    TaskStatus status = TaskStatus::ready;
    TaskOrigin origin = TaskOrigin::local;
    std::optional<QString> serverID;
    std::optional<QUrl> result;       // local result file in the library's results folder
    std::optional<QUrl> remoteResult; // the service's address of the result
    std::optional<QUrl> savedURL;     // the output file last saved for this task
    std::optional<bool> autosaveEligible; // absent counts as yes
    Timestamp created;
    bool inHome = true;
    bool hiddenHistory = false;
    std::optional<QString> error; // source string, possibly followed by a system message

    QJsonObject toJson() const;
    // Strict reader: 12 required keys, 7 optional ones (missing or null = absent).
    // Nothing is repaired here; the library repairs active states after loading.
    static ImageTask fromJson(const json::ObjectReader &reader);

    bool operator==(const ImageTask &) const = default;
};

} // namespace korvel
