/*
 * Tests the session cache: writing the account and cookie session files only when their content
 * changed, retrying after a failed write, and the paged online-history refresh with its cursors,
 * failures and folding of repeated requests. Each test builds a fresh harness and account server
 * over the reset fake service. signedIn installs an account, a library and a session cookie
 * directly, so the request log holds only the refresh's own requests. Refreshes are awaited, so
 * when they return, the state, files and counters checked afterwards are final.
 */
#include "AccountHarness.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "account/SessionCache.h"
#include "foundation/Async.h"
#include "foundation/Ids.h"

#include <QFileInfo>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

class SessionCacheTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    std::unique_ptr<AccountServer> m_server;

    // Only usable between init and cleanup while the harness exists.
    SessionCache &cache() { return m_h->feature->sessionCache(); }

    // Signed in as "ann" without the sign-in's own requests.
    void signedIn()
    {
        m_h->state.account = Account(QStringLiteral("ann"), 300, 120, {}, Timestamp{});
        m_h->state.library = std::make_shared<Library>(Library::accountDirectory(m_h->root, QStringLiteral("ann")));
        // One session cookie is restored so the cookie export has content to write and to take a
        // digest of.
        m_api->restoreCookies("[{\"name\":\"korvel_sid\",\"value\":\"sid-1\",\"domain\":\"site.korvel.test\",\"path\":\"/\",\"secure\":true}]");
    }

    // The file's modification time moved since `before`.
    static void age(const QString &path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Moving the time an hour back means any later write shows as a changed modification time,
        // even within the same second.
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    static QDateTime modified(const QString &path) { return QFileInfo(path).lastModified(); }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init()
    {
        resetService();
        m_server = std::make_unique<AccountServer>(*m_fake);
        m_h = std::make_unique<Harness>(*m_api, m_clock);
    }

    void cleanup()
    {
        m_h.reset();
        m_server.reset();
    }

    // Each file is written when its content changed, and only then.
    void writesOnlyWhatChanged()
    {
        signedIn();
        const QString accountFile = m_h->sessionFile(QStringLiteral("account"));
        const QString cookieFile = m_h->sessionFile(QStringLiteral("cookies"));
        // Nothing is cached yet, so the first call writes both files.
        cache().cacheSession(std::nullopt);
        QVERIFY(QFileInfo::exists(accountFile) && QFileInfo::exists(cookieFile));
        QCOMPARE(readFile(cookieFile), m_api->exportCookies());
        // The stored digest is the SHA-256 hex of the cookie export; a later call compares against
        // it to decide whether the cookie file is written again.
        QCOMPARE(*m_h->state.cachedCookieDigest, sha256Hex(m_api->exportCookies()));
        age(accountFile);
        age(cookieFile);
        const QDateTime accountTime = modified(accountFile);
        const QDateTime cookieTime = modified(cookieFile);

        // Same report, another moment: nothing written.
        Account later = *m_h->state.account;
        // Only the verification time differs, and the account file stays untouched, so that field
        // does not count as a change.
        later.verifiedAt = Timestamp{123.0};
        cache().cacheSession(later);
        QCOMPARE(modified(accountFile), accountTime);
        QCOMPARE(modified(cookieFile), cookieTime);

        // Another count: the account only.
        later.remain = 119;
        // The count changed, so the account file is written; the cookie digest is unchanged, so
        // the cookie file is not.
        cache().cacheSession(later);
        QVERIFY(modified(accountFile) != accountTime);
        QCOMPARE(modified(cookieFile), cookieTime);

        // Signed out with changed cookies: the cookies still.
        m_h->state.account.reset();
        age(accountFile);
        const QDateTime accountAged = modified(accountFile);
        m_api->clearCookies();
        // Cleared cookies give a new digest, so the cookie file now holds the empty export while
        // the account file stays as aged.
        cache().cacheSession(std::nullopt);
        QCOMPARE(modified(accountFile), accountAged);
        QCOMPARE(readFile(cookieFile), m_api->exportCookies());
    }

    // A store that cannot write throws and keeps the cache fields, so the next call tries again.
    void failedWriteIsRetried()
    {
        signedIn();
        // A directory at the account file's path makes that write fail.
        QVERIFY(QDir().mkpath(m_h->sessionFile(QStringLiteral("account")) + QStringLiteral("/x")));
        // Passes only when the call ended with an error message rather than the no-error text.
        QVERIFY(messageOf([&] { cache().cacheSession(std::nullopt); }) != QLatin1String("(no error)"));
        QVERIFY(!m_h->state.cachedAccount);
        QVERIFY(!m_h->state.cachedCookieDigest); // the cookies were not looked at
        // With the directory gone the same call succeeds and fills both cached fields.
        QVERIFY(QDir(m_h->sessionFile(QStringLiteral("account"))).removeRecursively());
        cache().cacheSession(std::nullopt);
        QVERIFY(m_h->state.cachedAccount && m_h->state.cachedCookieDigest);
    }

    // Three pages by cursor, one merge, one write of each session file.
    void threePages()
    {
        signedIn();
        // 250 records at 100 per page come back as 100, 100 and 50, hence three requests.
        m_server->setHistory(250, 100);
        m_server->remain = 77;
        // One id that is in the history and one that is not; after the merge only the existing one
        // stays selected.
        m_h->state.selected = {QStringLiteral("server-f5"), QStringLiteral("gone")};
        m_h->show(QStringLiteral("history"));
        // Snapshot so the check below proves the whole run caused exactly one render.
        const int renders = m_h->pages.renders;
        // Nothing is merged or stored before the last page is in.
        bool early = false;
        // Called as each page is served; on the third page (index 2) neither the library nor the
        // account file may show any result yet.
        m_server->onPage = [&](int index) {
            if (index == 2)
                early = !m_h->state.library->tasks().isEmpty() ||
                        QFileInfo::exists(m_h->sessionFile(QStringLiteral("account")));
        };
        await(cache().refreshOnlineHistory());
        QVERIFY(!early);

        const QList<RecordedRequest> requests = m_fake->requests();
        QStringList cursors;
        for (const RecordedRequest &request : requests)
            cursors << request.form().value(QStringLiteral("cursor_fid"));
        // The first request has no cursor, and each later one carries the id cursor from the
        // previous reply.
        QCOMPARE(cursors, (QStringList{QString(), QStringLiteral("c1"), QStringLiteral("c2")}));
        QCOMPARE(requests[1].form().value(QStringLiteral("cursor_time")), QStringLiteral("t1"));
        QCOMPARE(m_h->state.library->tasks().size(), 250);
        QCOMPARE(m_h->state.remoteHistory.serverIDs().size(), 250);
        QCOMPARE(m_h->state.account->remain, 77);
        QCOMPARE(m_h->state.selected, QSet<QString>{QStringLiteral("server-f5")});
        QCOMPARE(m_h->pages.renders, renders + 1);
        QVERIFY(QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
        QVERIFY(!m_h->state.syncing);
        QCOMPARE(m_h->gate.operationsOut(), 0);
        QCOMPARE(m_h->scheduler.reconciles, 1);
        QVERIFY(QFileInfo::exists(m_h->state.library->filePath()));
        QCOMPARE(m_h->notices.toasts.size(), 0);
    }

    void failureMergesNothing_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("toast");
        // Each script breaks a different page; the HTML case has no fixed text, so only the prefix
        // of its notice is compared.
        QTest::newRow("html page") << "html" << "";
        QTest::newRow("refused page") << "refused" << "同步未完成：请先登录";
        QTest::newRow("wrong types") << "types" << "同步未完成：账户响应缺少用户名";
        QTest::newRow("other user") << "other" << "同步未完成：登录账户已变化，请重新登录";
        QTest::newRow("repeated cursor") << "repeat" << "同步未完成：记录分页响应重复";
        QTest::newRow("endless cursors") << "endless" << "同步未完成：记录页数超出上限";
        QTest::newRow("account change meanwhile") << "change" << "同步未完成：登录账户已变化，请重新登录";
    }
    // A run that fails anywhere merges nothing, stores nothing and says why.
    void failureMergesNothing()
    {
        QFETCH(QString, script);
        QFETCH(QString, toast);
        signedIn();
        m_server->setHistory(250, 100);
        if (script == QLatin1String("html"))
            m_server->pageReplies.insert(1, FakeReply::text("<!DOCTYPE html><html>oops</html>"));
        if (script == QLatin1String("refused"))
            m_server->pageReplies.insert(2, FakeReply::json(QJsonObject{{"status", "no_login"}}));
        if (script == QLatin1String("types"))
            m_server->pageReplies.insert(2, FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonArray{}}}));
        if (script == QLatin1String("other"))
            m_server->onPage = [this](int index) { m_server->username = index == 2 ? QStringLiteral("bob") : QStringLiteral("ann"); };
        if (script == QLatin1String("repeat"))
            m_server->repeatCursor = true;
        if (script == QLatin1String("endless")) {
            m_server->endlessCursors = true;
            // With cursors that never end, the limit of five stops the run after five page
            // requests.
            cache().setPageLimit(5);
        }
        if (script == QLatin1String("change"))
            m_server->onPage = [this](int index) {
                if (index == 1) {
                    m_h->gate.beginChange(false);
                    m_h->gate.endChange();
                }
            };
        // Copied before the run so the check below proves the account counts were not updated from
        // the failed pages.
        const Account before = *m_h->state.account;
        await(cache().refreshOnlineHistory());
        QCOMPARE(m_h->notices.toasts.size(), 1);
        if (toast.isEmpty())
            QVERIFY(m_h->notices.last().startsWith(QStringLiteral("同步未完成：")));
        else
            QCOMPARE(m_h->notices.last(), toast);
        QVERIFY(m_h->state.library->tasks().isEmpty());
        QVERIFY(!QFileInfo::exists(m_h->state.library->filePath()));
        QVERIFY(m_h->state.remoteHistory.serverIDs().isEmpty());
        QCOMPARE(*m_h->state.account, before);
        QVERIFY(!QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
        QVERIFY(!m_h->state.syncing);
        QCOMPARE(m_h->gate.operationsOut(), 0);
        if (script == QLatin1String("endless"))
            QCOMPARE(m_server->profileRequests(), 5);
    }

    // Requests during a run fold into one more run from the first page; a
    // request during a deletion only marks one as due.
    void requestsFoldIntoOneMoreRun()
    {
        signedIn();
        // 150 records at 100 per page make two pages per run.
        m_server->setHistory(150, 100);
        bool asked = false;
        m_server->onPage = [&](int index) {
            if (index == 1 && !asked) {
                asked = true;
                // Two more requests during the first run's second page fold into one extra run
                // from the first page: 2 + 2 = 4 page requests.
                detach(cache().refreshOnlineHistory());
                detach(cache().refreshOnlineHistory());
            }
        };
        await(cache().refreshOnlineHistory());
        QCOMPARE(m_server->profileRequests(), 4);
        QVERIFY(!m_h->state.refreshPending);

        // While a deletion runs, a refresh sends nothing and only marks one as due, so the count
        // stays at 4.
        m_h->state.deletingHistory = true;
        await(cache().refreshOnlineHistory());
        QVERIFY(m_h->state.refreshPending);
        QCOMPARE(m_server->profileRequests(), 4);
        m_h->state.deletingHistory = false;
    }

    // Tasks without a server id are merged but not listed; a page with a time
    // and no id ends the history.
    void pagesWithoutFullCursorEnd()
    {
        signedIn();
        m_server->setHistory(2, 1);
        // The first page says there is more but gives only a time cursor, so the history ends
        // after this one request.
        m_server->pageReplies.insert(0, FakeReply::json(QJsonObject{{"status", "ok"},
                                                                   {"user", m_server->user()},
                                                                   {"logs", QJsonArray{AccountServer::record(QStringLiteral("only"))}},
                                                                   {"has_next", true},
                                                                   {"next_cursor_time", "t1"}}));
        await(cache().refreshOnlineHistory());
        QCOMPARE(m_server->profileRequests(), 1);
        QCOMPARE(m_h->state.remoteHistory.serverIDs(), QStringList{QStringLiteral("only")});
    }

    // Without an account nothing is asked; during an account change nothing either.
    void nothingToDo()
    {
        // Runs before signedIn, with no account set.
        await(cache().refreshOnlineHistory());
        signedIn();
        QVERIFY(m_h->gate.beginChange(false));
        await(cache().refreshOnlineHistory());
        m_h->gate.endChange();
        // Zero across both calls, and neither case raises a notice.
        QCOMPARE(m_server->profileRequests(), 0);
        QVERIFY(m_h->notices.toasts.isEmpty());
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(SessionCacheTest)
#include "tst_sessioncache.moc"
