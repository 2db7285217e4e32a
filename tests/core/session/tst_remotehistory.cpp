/*
 * Tests RemoteHistorySnapshot, which keeps an ordered list of server IDs without duplicates and
 * selects matching tasks from a library. The first case covers replace and remove; the second
 * shows which tasks records() returns and in what order.
 */
#include "session/RemoteHistorySnapshot.h"

#include <QTest>

using namespace korvel;

namespace {
// The task's name also forms its CDN address; origin, optional server ID and creation time vary,
// and the remaining fields are fixed.
ImageTask task(const QString &name, TaskOrigin origin, std::optional<QString> serverID, double created)
{
    ImageTask t(name, QUrl(QStringLiteral("https://cdn.example/") + name), 10, 10, 100, Timestamp{created});
    t.origin = origin;
    t.serverID = std::move(serverID);
    return t;
}

QStringList names(const QList<ImageTask> &tasks)
{
    QStringList result;
    for (const auto &t : tasks)
        result.append(t.name);
    return result;
}
} // namespace

class RemoteHistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replaceAndRemoveKeepFirstOccurrences()
    {
        RemoteHistorySnapshot snapshot;
        // The repeated "a" keeps its first position and its later copy is dropped.
        snapshot.replace({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")});
        QCOMPARE(snapshot.serverIDs(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        // Removing an ID that is not listed is a no-op.
        snapshot.remove({QStringLiteral("zz")});
        QCOMPARE(snapshot.serverIDs().size(), 3);
        snapshot.remove({QStringLiteral("b")});
        QCOMPARE(snapshot.serverIDs(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    }

    void recordsPickListedOnlineTasksNewestFirst()
    {
        RemoteHistorySnapshot snapshot;
        snapshot.replace({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")});
        const QList<ImageTask> library = {
            task(QStringLiteral("local-listed"), TaskOrigin::local, QStringLiteral("1"), 50),
            task(QStringLiteral("no-id"), TaskOrigin::online, std::nullopt, 60),
            task(QStringLiteral("old"), TaskOrigin::online, QStringLiteral("2"), 10),
            task(QStringLiteral("tie-first"), TaskOrigin::online, QStringLiteral("3"), 30),
            task(QStringLiteral("unlisted"), TaskOrigin::online, QStringLiteral("9"), 40),
            task(QStringLiteral("tie-second"), TaskOrigin::online, QStringLiteral("4"), 30),
        };
        // Only online tasks whose server ID is listed are returned, so local, ID-less and unlisted
        // tasks drop out. They are sorted newest first, and the tie at 30 keeps library order.
        QCOMPARE(names(snapshot.records(library)),
                 (QStringList{QStringLiteral("tie-first"), QStringLiteral("tie-second"), QStringLiteral("old")}));
    }
};

QTEST_GUILESS_MAIN(RemoteHistoryTest)
#include "tst_remotehistory.moc"
