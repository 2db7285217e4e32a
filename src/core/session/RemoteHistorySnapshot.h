#pragma once

#include "library/Library.h"
#include "model/ImageTask.h"

#include <QList>
#include <QStringList>

namespace korvel {

// The server ids the last complete fetch of the online history listed, in the
// service's order. The history page shows the library's tasks that match them.
class RemoteHistorySnapshot
{
public:
    const QStringList &serverIDs() const { return m_serverIDs; }

    // Takes the list with every repeat after the first occurrence dropped.
    void replace(const QStringList &serverIDs);
    // Drops every listed id equal to one of the given ones.
    void remove(const QStringList &serverIDs);
    // The online tasks whose server id is listed, newest first; tasks created
    // at the same moment keep their library order.
    QList<ImageTask> records(const QList<ImageTask> &libraryTasks) const;
    QList<ImageTask> records(const Library &library) const { return records(library.tasks()); }

private:
    QStringList m_serverIDs;
};

} // namespace korvel
