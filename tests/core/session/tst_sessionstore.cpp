/*
 * Tests FileSessionStore, which keeps each named entry as a private file under a root folder, and
 * SessionGate with its OperationToken holder, which keep session changes and running operations
 * apart. The store cases check permission bits with stat, replacement through a temporary file,
 * removal of interrupted saves' leftovers on opening, and failures that leave earlier data as it
 * was. The gate cases check which begin calls are refused while the other side is active, and that
 * tokens are returned on scope exit, on moves and on exceptions.
 */
#include "TestSupport.h"
#include "foundation/Errors.h"
#include "foundation/Ids.h"
#include "session/SessionGate.h"
#include "session/SessionStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace korvel;

namespace {
// Permission bits, including setuid, setgid and sticky; 0 when stat fails, so a missing path never
// matches an expected mode.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}
} // namespace

class SessionStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savesPrivateFilesIntoANewRoot()
    {
        QTemporaryDir dir;
        // Neither "a" nor "Korvel" exists yet, so the save must create both levels.
        const QString root = dir.filePath(QStringLiteral("a/Korvel"));
        FileSessionStore store(root);
        store.save("{\"username\":\"x\"}", QStringLiteral("account"));
        QCOMPARE(modeOf(root), mode_t(0700));
        // The intermediate folder the store created is private too, not only the root.
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("a"))), mode_t(0700));
        // The entry named "account" is stored as session-account.bin.
        const QString file = root + QStringLiteral("/session-account.bin");
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(store.load(QStringLiteral("account")), std::optional<QByteArray>("{\"username\":\"x\"}"));
        // Nothing but the one file: the temporary file was renamed, not left behind.
        QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("session-account.bin")});
    }

    void leavesAnExistingRootAlone()
    {
        QTemporaryDir dir;
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        FileSessionStore store(dir.path());
        // A wider file already there is narrowed by the replacement.
        test::writeFile(store.pathFor(QStringLiteral("cookies")), "old");
        ::chmod(QFile::encodeName(store.pathFor(QStringLiteral("cookies"))).constData(), 0644);
        store.save("new", QStringLiteral("cookies"));
        QCOMPARE(modeOf(dir.path()), mode_t(0755));
        QCOMPARE(modeOf(store.pathFor(QStringLiteral("cookies"))), mode_t(0600));
        QCOMPARE(store.load(QStringLiteral("cookies")), std::optional<QByteArray>("new"));
    }

    // A save killed between writing its temporary copy and renaming it leaves
    // the copy behind; opening the store removes those of its own files only.
    void openingRemovesTemporariesOfInterruptedSaves()
    {
        QTemporaryDir dir;
        const QString uuid = newUuidText();
        // The leftovers the store removes: a hidden copy of one of its own entry files with a UUID
        // and .tmp suffix.
        const QStringList stale{".session-account.bin." + uuid + ".tmp", ".session-cookies.bin." + uuid + ".tmp"};
        // These survive: a temporary of another file, a temporary without a UUID, and a real
        // entry, so both the entry-file prefix and the UUID part must match.
        const QStringList kept{".library.json." + uuid + ".tmp", ".session-account.bin.tmp", "session-cookies.bin"};
        for (const QString &name : stale + kept)
            test::writeFile(dir.filePath(name), "x");
        FileSessionStore store(dir.path());
        QStringList expected = kept;
        expected.sort();
        // Hidden is needed to list the dot files; both lists are sorted by name so that order does
        // not matter.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    void missingAndFailingEntries()
    {
        QTemporaryDir dir;
        FileSessionStore store(dir.path());
        // A missing entry loads as nullopt, and removing it does not throw.
        QCOMPARE(store.load(QStringLiteral("account")), std::nullopt);
        store.remove(QStringLiteral("account"));

        store.save("kept", QStringLiteral("account"));
        store.remove(QStringLiteral("account"));
        QCOMPARE(store.load(QStringLiteral("account")), std::nullopt);

        // A file where the folder should be: the save fails and writes nothing.
        test::writeFile(dir.filePath(QStringLiteral("blocker")), "x");
        FileSessionStore blocked(dir.filePath(QStringLiteral("blocker/Korvel")));
        // The parent cannot be created because a regular file is in the way, so the save throws
        // FileSystemError.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, blocked.save("x", QStringLiteral("account")));
        QCOMPARE(test::readFile(dir.filePath(QStringLiteral("blocker"))), QByteArray("x"));
        // A folder in place of the file: the old entry stays, the save fails.
        QDir().mkpath(store.pathFor(QStringLiteral("cookies")));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.save("x", QStringLiteral("cookies")));
        QCOMPARE(store.load(QStringLiteral("cookies")), std::nullopt);
    }

    void gateKeepsChangesAndWorkApart()
    {
        SessionGate gate;
        // A fresh gate starts at generation 0.
        QCOMPARE(gate.generation(), 0);
        const auto token = gate.beginOperation();
        QVERIFY(token);
        // A change is refused while an operation token is out, and the refusal leaves the gate not
        // changing.
        QVERIFY(!gate.beginChange(false));
        QVERIFY(!gate.changing());
        gate.endOperation(*token);
        // Ending a token twice, or ending one never handed out, is harmless.
        gate.endOperation(*token);
        gate.endOperation(QStringLiteral("never handed out"));
        // With no operations out, beginChange(true) is still refused while beginChange(false) is
        // granted.
        QVERIFY(!gate.beginChange(true));
        QVERIFY(gate.beginChange(false));
        // A second change is refused while one is in progress, and so are new operations.
        QVERIFY(!gate.beginChange(false));
        QCOMPARE(gate.beginOperation(), std::nullopt);
        gate.endChange();
        // Ending a change advances the generation by one.
        QCOMPARE(gate.generation(), 1);
        QVERIFY(gate.beginOperation());
    }

    void tokenHolderReturnsOnEveryPath()
    {
        SessionGate gate;
        {
            OperationToken held(gate);
            QVERIFY(held.held());
            QCOMPARE(gate.operationsOut(), 1);
            // Moving the holder transfers the token: the source no longer holds it and the count
            // stays at 1.
            OperationToken moved(std::move(held));
            QVERIFY(!held.held());
            QCOMPARE(gate.operationsOut(), 1);
        }
        // Leaving the scope returns the token exactly once, even though two holders existed.
        QCOMPARE(gate.operationsOut(), 0);
        try {
            OperationToken held(gate);
            // Unwinding through an exception also returns the token.
            throw KorvelError(QStringLiteral("x"));
        } catch (const KorvelError &) {
        }
        QCOMPARE(gate.operationsOut(), 0);

        QVERIFY(gate.beginChange(false));
        // A holder created during a change holds nothing, and destroying it does not affect the
        // gate.
        OperationToken refused(gate);
        QVERIFY(!refused.held());
        gate.endChange();
    }
};

QTEST_GUILESS_MAIN(SessionStoreTest)
#include "tst_sessionstore.moc"
