/*
 * Tests SessionBootstrap::restore, which turns a stored account record and cookie record into a
 * signed-in or guest state on an API object and opens the matching library folder. Each case seeds
 * a FileSessionStore and the folders under a temporary root, runs restore, and checks the library
 * directory, account, session cookie, preferred endpoint and warning. It then checks that every
 * file present before is unchanged. init gives each test an API with a stale cookie and the
 * secondary endpoint remembered, so that a reset by restore is visible.
 */
#include "FakeService.h"
#include "TestSupport.h"
#include "service/API.h"
#include "session/SessionBootstrap.h"
#include "session/SessionStore.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace korvel;
using namespace korvel::test;

namespace {
// The fixed start of every warning; warningCarriesTheFirstFailure shows the failure's message is
// appended right after it with no separator.
const QString warningText = QStringLiteral("无法读取账户记录，已进入未登录状态；原数据保留。");

// A compact serialized Account named Ann, in the form restore reads from the store.
QByteArray accountRecord(const QString &name = QStringLiteral("Ann"))
{
    Account account(name, 100, 40, {}, Timestamp{700000000.0});
    return QJsonDocument(account.toJson()).toJson(QJsonDocument::Compact);
}

// A one-cookie jar record for the secure korvel_sid cookie; the value is inserted as is, so
// callers pass plain text.
QByteArray cookieRecord(const QString &value)
{
    return "[{\"name\":\"korvel_sid\",\"value\":\"" + value.toUtf8()
        + "\",\"domain\":\"site.korvel.test\",\"path\":\"/\",\"secure\":true}]";
}

QString guestFolder(const QString &root)
{
    return Library::accountDirectory(root, std::nullopt);
}

QString annFolder(const QString &root)
{
    return Library::accountDirectory(root, QStringLiteral("Ann"));
}

// Every file below a folder with its bytes, to show nothing was touched.
QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDir dir(root);
    // Hidden entries are included so that leftover temporary files also count as changes.
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = dir.filePath(entry);
        if (QFileInfo(path).isDir()) {
            // Nested files are keyed by their path relative to the root, joined with '/'.
            const QMap<QString, QByteArray> inner = snapshot(path);
            for (auto it = inner.cbegin(); it != inner.cend(); ++it)
                files.insert(entry + QLatin1Char('/') + it.key(), it.value());
        } else {
            files.insert(entry, readFile(path));
        }
    }
    return files;
}
} // namespace

class SessionBootstrapTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<API> m_api;

    QString sessionValue() const
    {
        // The session cookie scoped to the primary endpoint, or an empty string when the jar holds
        // none.
        const QList<QNetworkCookie> cookies = m_api->cookies().scopedCookies(API::primary());
        return cookies.isEmpty() ? QString() : QString::fromUtf8(cookies.first().value());
    }

private Q_SLOTS:
    void initTestCase() { FakeService::configureEnvironment(); }

    void init()
    {
        m_api = std::make_unique<API>();
        // Cookies left from before, so that clearing and keeping can be told apart.
        m_api->restoreCookies(cookieRecord(QStringLiteral("before")));
        // The secondary endpoint is remembered so that a reset back to the primary can be seen
        // after restore.
        m_api->rememberEndpoint(API::secondary());
    }

    void restore_data()
    {
        QTest::addColumn<QString>("account");   // "none", "valid", "damaged"
        QTest::addColumn<QString>("cookies");   // "none", "valid", "damaged"
        QTest::addColumn<bool>("damagedLibrary");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("jar");       // the session cookie afterwards
        QTest::addColumn<bool>("warned");
        QTest::newRow("guest") << "none" << "none" << false << false << "" << false;
        // Without an account the cookie record is not used, so even damaged cookies give no
        // warning, and the jar is cleared.
        QTest::newRow("guest ignores cookies") << "none" << "damaged" << false << false << "" << false;
        QTest::newRow("account and cookies") << "valid" << "valid" << false << true << "stored" << false;
        // An account with no stored cookies signs in and keeps the cookie already in the jar.
        QTest::newRow("account without cookies") << "valid" << "none" << false << true << "before" << false;
        // Any damaged piece, whether account, cookies or the account's library, ends as a guest
        // with a warning and an emptied jar.
        QTest::newRow("damaged account") << "damaged" << "valid" << false << false << "" << true;
        QTest::newRow("damaged cookies") << "valid" << "damaged" << false << false << "" << true;
        QTest::newRow("damaged library") << "valid" << "valid" << true << false << "" << true;
        // A damaged library that belongs to Ann does not matter when no account is stored.
        QTest::newRow("guest beside a damaged library") << "none" << "none" << true << false << "" << false;
    }
    void restore()
    {
        QFETCH(QString, account);
        QFETCH(QString, cookies);
        QFETCH(bool, damagedLibrary);
        QFETCH(bool, signedIn);
        QFETCH(QString, jar);
        QFETCH(bool, warned);

        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("Korvel"));
        FileSessionStore store(root);
        if (account == QLatin1String("valid"))
            store.save(accountRecord(), QStringLiteral("account"));
        if (account == QLatin1String("damaged"))
            store.save("{\"username\":\"Ann\"", QStringLiteral("account"));
        if (cookies == QLatin1String("valid"))
            store.save(cookieRecord(QStringLiteral("stored")), QStringLiteral("cookies"));
        if (cookies == QLatin1String("damaged"))
            store.save("[{\"name\":\"korvel_sid\",\"value\":\"secret-sid\"}]", QStringLiteral("cookies"));
        if (damagedLibrary)
            writeFile(annFolder(root) + QStringLiteral("/library.json"), "{not json");
        // Taken before restore so that any change to existing files, including the damaged
        // library, shows up.
        const QMap<QString, QByteArray> before = snapshot(root);

        const SessionBootstrap::Result result = SessionBootstrap::restore(
            store.load(QStringLiteral("account")), store.load(QStringLiteral("cookies")), *m_api, root);

        // A library is opened on every path, falling back to the guest library on failure.
        QVERIFY(result.library);
        QCOMPARE(result.library->directory(), signedIn ? annFolder(root) : guestFolder(root));
        QCOMPARE(result.account.has_value(), signedIn);
        if (signedIn)
            QCOMPARE(result.account->username, QStringLiteral("Ann"));
        QCOMPARE(sessionValue(), jar);
        // Whenever the jar ends up empty, the preferred endpoint has also been reset to the
        // primary.
        if (jar.isEmpty())
            QCOMPARE(m_api->preferredEndpoint(), API::primary());
        QCOMPARE(result.warning.has_value(), warned);
        if (warned) {
            QVERIFY(result.warning->startsWith(warningText));
            // Longer than the prefix, so a detail of the failure was appended.
            QVERIFY(result.warning->size() > warningText.size());
            QVERIFY(!result.warning->contains(QStringLiteral("secret-sid")));
        }
        // The stored session and the account's library stay as they were; only
        // folders of the opened library may have appeared.
        const QMap<QString, QByteArray> after = snapshot(root);
        // Only files that existed before are compared, so folders and files created by opening the
        // library are allowed.
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QCOMPARE(after.value(it.key()), it.value());
    }

    void warningCarriesTheFirstFailure()
    {
        QTemporaryDir dir;
        const SessionBootstrap::Result result =
            SessionBootstrap::restore(QByteArray("[]"), std::nullopt, *m_api, dir.path());
        try {
            json::parseObject("[]");
            QFAIL("parsed");
        } catch (const Error &error) {
            QCOMPARE(*result.warning, warningText + error.message());
        }
    }

    void failsOnlyWithoutAGuestLibrary()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // A regular file where each library folder should be.
        writeFile(guestFolder(root), "in the way");
        // The guest library cannot be opened, so restore throws instead of returning, and the jar
        // has been cleared anyway.
        QVERIFY_THROWS_EXCEPTION(Error, SessionBootstrap::restore(std::nullopt, std::nullopt, *m_api, root));
        QCOMPARE(sessionValue(), QString());

        writeFile(annFolder(root), "in the way");
        // The stale cookie is put back so that the second throw can be seen to clear the jar as
        // well.
        m_api->restoreCookies(cookieRecord(QStringLiteral("before")));
        QVERIFY_THROWS_EXCEPTION(Error, SessionBootstrap::restore(accountRecord(), cookieRecord(QStringLiteral("x")), *m_api, root));
        QCOMPARE(sessionValue(), QString());
        // The file blocking Ann's folder is left in place, not removed or overwritten.
        QCOMPARE(readFile(annFolder(root)), QByteArray("in the way"));
    }
};

QTEST_GUILESS_MAIN(SessionBootstrapTest)
#include "tst_sessionbootstrap.moc"
