/*
 * Keeps the server ids of the last history fetch and picks the library's matching tasks. replace()
 * installs a de-duplicated list, remove() prunes it, and records() reads it. The three share only
 * m_serverIDs, which keeps the service's order.
 */
#include "RemoteHistorySnapshot.h"

#include <QSet>

#include <algorithm>

namespace korvel {

void RemoteHistorySnapshot::replace(const QStringList &serverIDs)
{
    // The set gives quick membership tests while the list keeps first-occurrence order, so
    // ["a","b","a"] is stored as ["a","b"].
    QStringList unique;
    QSet<QString> seen;
    for (const QString &id : serverIDs) {
        if (!seen.contains(id)) {
            seen.insert(id);
            unique.append(id);
        }
    }
    m_serverIDs = unique;
}

void RemoteHistorySnapshot::remove(const QStringList &serverIDs)
{
    const QSet<QString> gone(serverIDs.cbegin(), serverIDs.cend());
    m_serverIDs.removeIf([&](const QString &id) { return gone.contains(id); });
}

QList<ImageTask> RemoteHistorySnapshot::records(const QList<ImageTask> &libraryTasks) const
{
    // The ids become a set so each task costs one lookup. Tasks that are not online or have no
    // server id never match.
    const QSet<QString> listed(m_serverIDs.cbegin(), m_serverIDs.cend());
    QList<ImageTask> kept;
    for (const ImageTask &task : libraryTasks) {
        if (task.origin == TaskOrigin::online && task.serverID && listed.contains(*task.serverID))
            kept.append(task);
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const ImageTask &a, const ImageTask &b) { return a.created > b.created; });
    return kept;
}

} // namespace korvel
