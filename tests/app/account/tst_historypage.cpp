/*
 * Tests the history page against a fake account service. Each case loads records into the
 * service's reply pages, signs in through the harness, fetches the history with the app's own
 * refresh, then shows the page and checks labels, row order, the selection bar, the deletion flow
 * and lazy row building. The harness and account server are rebuilt in init and dropped in
 * cleanup, so no state, queued reply or request log carries over between cases. The clock is
 * pinned and the interface language set to Chinese, so day grouping and the literal label texts
 * compared below do not depend on the machine running the tests.
 */
#include "AccountHarness.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "account/HistoryList.h"
#include "account/HistoryPage.h"
#include "account/SessionCache.h"
#include "i18n/Localization.h"
#include "toolkit/ThemedLabel.h"

#include <QScrollBar>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

class HistoryPageTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Wraps the shared fake service with account replies; its pages list is what the history
    // endpoint returns, one entry per page.
    std::unique_ptr<AccountServer> m_server;

    // Reaches through the harness, so it is only usable between init and cleanup while m_h is set.
    HistoryPage &page() { return m_h->feature->historyPage(); }

    // Signed in with the records the service lists now, fetched the real way.
    void signedInWith(const QList<QJsonArray> &records)
    {
        // One page holding every given record; an empty list still leaves one empty page, which
        // the empty-state test relies on.
        m_server->pages = {QJsonArray()};
        for (const QJsonArray &record : records)
            m_server->pages[0].append(record);
        // Account and library are set directly instead of through a sign-in, and the library lives
        // in the account's own directory under the harness root.
        m_h->state.account = Account(QStringLiteral("ann"), 1, 1, {}, Timestamp{});
        m_h->state.library = std::make_shared<Library>(Library::accountDirectory(m_h->root, QStringLiteral("ann")));
        // Awaiting makes the fetched records part of the state before any page is shown.
        await(m_h->feature->refreshOnlineHistory());
        // Toasts raised by the fetch are dropped so tests that count or read notices see only
        // their own.
        m_h->notices.toasts.clear();
    }
    // Collects every themed label's text on the current page; callers only test membership, so the
    // order of the labels does not matter.
    QStringList texts() const
    {
        QStringList list;
        for (ThemedLabel *label : m_h->pages.content()->findChildren<ThemedLabel *>())
            list << label->text();
        return list;
    }
    // Rows are named after the server id with a "server-" prefix; a null result means the row has
    // not been built, which the lazy-list test depends on.
    QWidget *row(const QString &serverID) const
    {
        return m_h->pages.content()->findChild<QWidget *>(QStringLiteral("row:server-") + serverID);
    }

private Q_SLOTS:
    // The fake service is started once for the whole run and only reset between tests.
    void initTestCase() { startFakeService(); }

    void init()
    {
        // Reset comes first so no request log or scripted reply from the previous test reaches the
        // new account server.
        resetService();
        m_server = std::make_unique<AccountServer>(*m_fake);
        m_h = std::make_unique<Harness>(*m_api, m_clock);
        // 2024-03-10 15:00 UTC; the service's times are Beijing time.
        m_clock.setNow(Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 10), QTime(15, 0), Qt::UTC)));
        // Chinese is the reference language, so the literal Chinese texts in the checks are what
        // the labels must show.
        Localization::setLanguage(QStringLiteral("zh"));
    }

    void cleanup()
    {
        // Dropping both lets the next init start from a fresh harness and server.
        m_h.reset();
        m_server.reset();
    }

    // Two empty states: signed out, the prompt's button switches the page to the account page;
    // signed in with no records, the empty text shows and no selection bar is built.
    void emptyStates()
    {
        m_h->show(QStringLiteral("history"));
        QVERIFY(texts().contains(QStringLiteral("登录后查看放大记录")));
        m_h->find<ActionButton>(QStringLiteral("historySignIn"))->click();
        QCOMPARE(m_h->state.page, QStringLiteral("account"));

        // Even with no records this runs a real fetch of one empty page.
        signedInWith({});
        m_h->show(QStringLiteral("history"));
        QVERIFY(texts().contains(QStringLiteral("暂无放大记录")));
        QVERIFY(!m_h->find<QWidget>(QStringLiteral("selectionBar")));
    }

    // Days newest first, today's and yesterday's named.
    void recordsByDay()
    {
        // Given out of date order, so the checks prove the page sorts rather than keeping the
        // service's order. With the clock at 15:00 UTC, 20:00 Beijing time is 12:00 UTC earlier
        // the same day, so the record named today falls on the clock's day.
        signedInWith({AccountServer::record(QStringLiteral("old"), QStringLiteral("success"), QStringLiteral("2024-02-01 20:00:00")),
                      AccountServer::record(QStringLiteral("today"), QStringLiteral("success"), QStringLiteral("2024-03-10 20:00:00")),
                      AccountServer::record(QStringLiteral("yesterday"), QStringLiteral("failed"), QStringLiteral("2024-03-09 20:00:00"))});
        m_h->show(QStringLiteral("history"));
        const QStringList shown = texts();
        QVERIFY(shown.contains(QStringLiteral("今天")));
        QVERIFY(shown.contains(QStringLiteral("昨天")));
        // A smaller y within the content means higher on the page, so these two checks give today
        // above yesterday above the older record.
        QVERIFY(row(QStringLiteral("today"))->mapTo(m_h->pages.content(), QPoint()).y() <
                row(QStringLiteral("yesterday"))->mapTo(m_h->pages.content(), QPoint()).y());
        QVERIFY(row(QStringLiteral("yesterday"))->mapTo(m_h->pages.content(), QPoint()).y() <
                row(QStringLiteral("old"))->mapTo(m_h->pages.content(), QPoint()).y());
        QVERIFY(row(QStringLiteral("old"))->property("history").toBool());
    }

    // A day header names the day, month and year in each interface language,
    // without the weekday and without words that belong to it.
    void dayHeadersWithoutWeekday_data()
    {
        // Every row uses the same date; only the interface language changes, so any difference
        // comes from the catalog's pattern for that language.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zh") << "zh" << "2024年3月10日";
        QTest::newRow("tw") << "tw" << "2024年3月10日";
        QTest::newRow("en") << "en" << "March 10, 2024";
        QTest::newRow("jp") << "jp" << "2024年3月10日";
        QTest::newRow("ru") << "ru" << "10 марта 2024 г.";
        QTest::newRow("tr") << "tr" << "10 Mart 2024";
        QTest::newRow("de") << "de" << "10. März 2024";
        QTest::newRow("id") << "id" << "10 Maret 2024";
        QTest::newRow("ar") << "ar" << "10 مارس 2024"; // Latin digits, as the Arabic catalog writes them
        QTest::newRow("es") << "es" << "10 de marzo de 2024";
        QTest::newRow("pt") << "pt" << "10 de março de 2024";
        QTest::newRow("vi") << "vi" << "10 tháng 3, 2024";
        QTest::newRow("fr") << "fr" << "10 mars 2024";
        QTest::newRow("ms") << "ms" << "10 Mac 2024";
        QTest::newRow("hi") << "hi" << "10 मार्च 2024";
        QTest::newRow("ko") << "ko" << "2024년 3월 10일";
        QTest::newRow("it") << "it" << "10 marzo 2024";
        QTest::newRow("pl") << "pl" << "10 marca 2024";
        QTest::newRow("th") << "th" << "10 มีนาคม 2024";
    }
    void dayHeadersWithoutWeekday()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        ImageTask record;
        // Noon UTC leaves the date unchanged under most time-zone offsets, so the expected day
        // does not depend on where the test runs.
        record.created = Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC));
        Localization::setLanguage(language);
        QCOMPARE(HistoryPage::dayText(record), expected);
        // Chinese is restored before the next data row so a failure in one language does not leak
        // into the next.
        Localization::setLanguage(QStringLiteral("zh"));
    }

    // The bar counts the ticked records; export takes the complete ones,
    // retry the failed and interrupted ones (never the cancelled).
    void selectionBar()
    {
        // Records a, b and d use the default status and c is an error; d is then cancelled
        // locally. Of four ticked, two are complete (a, b) and go to download, one failed (c) goes
        // to retry, and the cancelled d goes to neither: hence 2 and 1 in the button titles.
        signedInWith({AccountServer::record(QStringLiteral("a")), AccountServer::record(QStringLiteral("b")),
                      AccountServer::record(QStringLiteral("c"), QStringLiteral("error")),
                      AccountServer::record(QStringLiteral("d"))});
        // Local task ids are the server id with a "server-" prefix, which is also what the
        // selection holds.
        m_h->state.library->update(QStringLiteral("server-d"), [](ImageTask &task) { task.status = TaskStatus::cancelled; });
        m_h->state.selected = {QStringLiteral("server-a"), QStringLiteral("server-b"), QStringLiteral("server-c"),
                               QStringLiteral("server-d")};
        m_h->show(QStringLiteral("history"));
        QCOMPARE(m_h->find<ThemedLabel>(QStringLiteral("selectionCount"))->text(), QStringLiteral("已选择 4 条记录"));
        auto *download = m_h->find<ActionButton>(QStringLiteral("batchDownload"));
        QCOMPARE(download->title(), QStringLiteral("下载：2 张"));
        // The download button carries the exact ids it will export, so the check does not have to
        // run an export.
        QCOMPARE(download->property("ids").toStringList(), (QStringList{"server-a", "server-b"}));
        auto *retry = m_h->find<ActionButton>(QStringLiteral("retrySelected"));
        QCOMPARE(retry->title(), QStringLiteral("重试失败 · 1 张"));
        retry->click();
        // One retry batch holding only the failed record reaches the scheduler.
        QCOMPARE(m_h->scheduler.retried, QList<QStringList>{QStringList{QStringLiteral("server-c")}});

        // Numbers reach translations through the catalog's patterns.
        Localization::setLanguage(QStringLiteral("en"));
        // Rebuilds the page in the new language without fetching again.
        page().fillHistory();
        const QString english = m_h->find<ThemedLabel>(QStringLiteral("selectionCount"))->text();
        // Only the digit and the absence of the Chinese text are checked, so the test holds
        // whatever the English wording is.
        QVERIFY2(english.contains(QLatin1Char('4')) && !english.contains(QStringLiteral("已选择")), qPrintable(english));
        Localization::setLanguage(QStringLiteral("zh"));

        // With only the cancelled record ticked nothing is retryable, and the retry button is not
        // built at all.
        m_h->state.selected = {QStringLiteral("server-d")};
        page().fillHistory();
        QVERIFY(!m_h->find<ActionButton>(QStringLiteral("retrySelected")));
        m_h->find<ActionButton>(QStringLiteral("clearSelection"))->click();
        QVERIFY(m_h->state.selected.isEmpty());
        QVERIFY(!m_h->find<QWidget>(QStringLiteral("selectionBar")));
    }

    // Confirmed deletion: the service is asked once, the records leave the
    // list and the selection, a local task still waiting for one of them is
    // cancelled, and the history is fetched again.
    void deletion()
    {
        signedInWith({AccountServer::record(QStringLiteral("a")), AccountServer::record(QStringLiteral("b")),
                      AccountServer::record(QStringLiteral("c"))});
        // A local task linked to server record a, still waiting; it must be cancelled when a is
        // deleted.
        ImageTask waiting(QStringLiteral("w.png"), QUrl::fromLocalFile(QStringLiteral("/tmp/w.png")), 1, 1, 1);
        waiting.status = TaskStatus::waiting;
        waiting.serverID = QStringLiteral("a");
        // A copy with its own id, linked to the same record but uploading; deletion must leave it
        // as it is.
        ImageTask uploading = waiting;
        uploading.id = QStringLiteral("up");
        uploading.status = TaskStatus::uploading;
        m_h->state.library->tasks() << waiting << uploading;
        m_h->state.selected = {QStringLiteral("server-a"), QStringLiteral("server-b")};
        m_h->show(QStringLiteral("history"));
        // Without an automatic answer the question stays open until answer() is called, so the
        // test can check that nothing is sent before confirming.
        m_h->modal.autoAnswer.reset();
        m_h->find<ActionButton>(QStringLiteral("deleteSelected"))->click();
        // The question is recorded as title, body and button text joined by a bar.
        QCOMPARE(m_h->modal.questions, QStringList{QStringLiteral("删除所选记录？|将从服务器删除所选放大记录，本机原图和已保存文件会保留。|删除记录")});
        QCOMPARE(m_server->requestsTo("DELETE", QStringLiteral("/free")), 0);
        // The service's pages are replaced before confirming so the fetch after deletion returns
        // only what remains.
        m_server->pages = {QJsonArray{AccountServer::record(QStringLiteral("c"))}};
        // Taken before confirming so the check below proves exactly one refresh followed the
        // deletion.
        const int profiles = m_server->profileRequests();
        m_h->modal.answer(true);
        // The deletion and its refresh run asynchronously; both waits are needed before the state
        // can be read.
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);
        QTRY_VERIFY(!m_h->state.syncing);

        // The request log is filtered by host and path; the ids sent are plain server ids, without
        // the local prefix.
        const QList<RecordedRequest> deletes = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/free"));
        QCOMPARE(deletes.size(), 1);
        QCOMPARE(deletes[0].form().value(QStringLiteral("fids")), QStringLiteral("[\"a\",\"b\"]"));
        QCOMPARE(m_h->state.remoteHistory.serverIDs(), QStringList{QStringLiteral("c")});
        QVERIFY(m_h->state.selected.isEmpty());
        QCOMPARE(m_h->state.library->task(waiting.id)->status, TaskStatus::cancelled);
        QVERIFY(!m_h->state.library->task(waiting.id)->inHome);
        QCOMPARE(m_h->state.library->task(QStringLiteral("up"))->status, TaskStatus::uploading);
        QCOMPARE(m_server->profileRequests(), profiles + 1);
        // Row a left with the re-render while row c was rebuilt from the new fetch.
        QVERIFY(!row(QStringLiteral("a")) && row(QStringLiteral("c")));
        QVERIFY(!m_h->state.deletingHistory);
    }

    // A refused deletion keeps everything; one asked for while a synchronisation
    // runs does nothing, even when the question was answered first.
    void deletionRefusedOrBusy()
    {
        // Here the modal still answers automatically, so the first click goes straight to the
        // request.
        signedInWith({AccountServer::record(QStringLiteral("a")), AccountServer::record(QStringLiteral("b"))});
        m_h->state.selected = {QStringLiteral("server-a")};
        m_h->show(QStringLiteral("history"));
        m_server->replies.insert(QStringLiteral("DELETE /free"), FakeReply::json(QJsonObject{{"status", "fail"}}));
        m_h->find<ActionButton>(QStringLiteral("deleteSelected"))->click();
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);
        // The notice carries the service's own status text after a fixed prefix.
        QCOMPARE(m_h->notices.last(), QStringLiteral("操作未完成：fail"));
        QCOMPARE(m_h->state.remoteHistory.serverIDs().size(), 2);
        QCOMPARE(m_h->state.selected.size(), 1);

        // The log is cleared so the count below sees only the second attempt.
        m_fake->clearLog();
        m_h->modal.autoAnswer.reset();
        m_h->find<ActionButton>(QStringLiteral("deleteSelected"))->click();
        // Syncing starts after the question is asked but before it is answered, so the check that
        // stops the request must run at answer time.
        m_h->state.syncing = true;
        m_h->modal.answer(true);
        // A zero wait lets queued work run, so a request that would be sent is in the log before
        // counting.
        QTest::qWait(0);
        QCOMPARE(m_server->requestsTo("DELETE", QStringLiteral("/free")), 0);
        m_h->state.syncing = false;

        // During an account change: the refusal and nothing sent.
        QVERIFY(m_h->gate.beginChange(false));
        // Called directly, bypassing the button and the question, to reach the account-change
        // check inside the deletion itself.
        await(page().deleteHistoryRecords({QStringLiteral("server-a")}));
        QCOMPARE(m_h->notices.last(), QStringLiteral("正在切换账户，请稍后再试"));
        QCOMPARE(m_server->requestsTo("DELETE", QStringLiteral("/free")), 0);
        m_h->gate.endChange();
    }

    // Thousands of records: only the rows near the visible part exist, and
    // scrolling brings the others.
    void onlyVisibleRowsAreBuilt()
    {
        // Each record is 600 seconds older than the one before, so r0 is newest and r2999 oldest;
        // 3000 × 600 s spans about 20.8 days, giving many day groups.
        QList<QJsonArray> records;
        for (int i = 0; i < 3000; ++i)
            records << AccountServer::record(QStringLiteral("r%1").arg(i), QStringLiteral("success"),
                                             QDateTime(QDate(2024, 3, 10), QTime(20, 0)).addSecs(-i * 600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        signedInWith(records);
        // The window is shown so the viewport has a real size, which the list needs to decide
        // which rows to build.
        m_h->pages.window()->show();
        m_h->show(QStringLiteral("history"));
        // Lets layout and the list's row building run before anything is counted.
        QCoreApplication::processEvents();
        HistoryList *list = page().list();
        QVERIFY(list);
        QVERIFY2(list->materialisedCount() < 60, qPrintable(QString::number(list->materialisedCount())));
        // A height above 3000 × 60 = 180,000 px shows the full height is reserved, averaging more
        // than 60 px per record, even for rows never built.
        QVERIFY(list->height() > 3000 * 60);
        QVERIFY(row(QStringLiteral("r0")));
        QVERIFY(!row(QStringLiteral("r2999")));
        QScrollBar *bar = m_h->pages.scroll()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        QVERIFY(row(QStringLiteral("r2999")));
        QVERIFY(!row(QStringLiteral("r0")));
        QVERIFY(list->materialisedCount() < 60);
        // The last row sits at the bottom of the list.
        QWidget *last = row(QStringLiteral("r2999"));
        // Distance from the last row's bottom edge to the list's bottom in list coordinates; 0 to
        // 39 px means the reserved height ends just under the last row.
        const int gap = list->height() - last->mapTo(list, QPoint(0, last->height())).y();
        QVERIFY2(gap >= 0 && gap < 40, qPrintable(QString::number(gap)));
        // Ticking a record keeps the list and its scroll position; only rows on screen are made again.
        const int value = bar->value();
        m_h->state.selected.insert(QStringLiteral("server-r2999"));
        // Snapshot of the harness's row-build counter, so only rows made by this refill are
        // counted.
        const int built = m_h->rows.built;
        page().fillHistory();
        QCoreApplication::processEvents();
        // The same list object survives the refill instead of being replaced.
        QCOMPARE(page().list(), list);
        QCOMPARE(bar->value(), value);
        QVERIFY(m_h->rows.built - built < 60);
        QVERIFY(m_h->find<QWidget>(QStringLiteral("selectionBar")));
        // Hidden again so the shown window does not affect later tests.
        m_h->pages.window()->hide();
    }
};

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(HistoryPageTest)
#include "tst_historypage.moc"
