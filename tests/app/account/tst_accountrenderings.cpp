/*
 * Saves the account, history and settings pages as PNG files for each look row, with a fixed
 * manual clock so the dates shown stay the same. initTestCase prepares rendering and builds the
 * API. pages then makes a fresh Harness per row and applies the look. It saves the signed-out
 * pages first, fills the state through signIn, and saves the signed-in pages. Along the way it
 * checks the settings column's width and centring.
 */
#include "AccountFixtures.h"
#include "Renderings.h"
#include "AccountHarness.h"
#include "TestSupport.h"

#include "account/HistoryPage.h"
#include "i18n/Localization.h"
#include "toolkit/Appearance.h"
#include "toolkit/DesktopSettings.h"
#include "toolkit/MotionTicker.h"
#include "toolkit/UIMotion.h"

#include <QApplication>
#include <QDir>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

// The account, settings and history pages as PNGs in build/renderings, in
// both appearances and in Arabic, for a person to look at.
class AccountRenderingsTest : public QObject
{
    Q_OBJECT

    ManualClock m_clock{at(2024, 3, 10, 15)};
    std::unique_ptr<API> m_api;
    std::unique_ptr<Harness> m_h;

    void signIn()
    {
        // The account gets two purchases, one with an https receipt address and one with an http
        // address.
        Account account = twoPlanAccount(QStringLiteral("ann@example.com"), m_clock.now());
        account.purchases = {Purchase{QStringLiteral("1024"), QStringLiteral("pro"), QStringLiteral("2024-03-01 16:30"),
                                      QUrl(QStringLiteral("https://site.korvel.test/receipt/1024"))},
                             Purchase{QStringLiteral("A-7"), QStringLiteral("basic"), QStringLiteral("2023-01-01 09:12"),
                                      QUrl(QStringLiteral("http://insecure.example/r"))}};
        m_h->state.account = account;
        m_h->state.library = std::make_shared<Library>(Library::accountDirectory(m_h->root, QStringLiteral("ann")));
        QList<ImageTask> &tasks = m_h->state.library->tasks();
        QStringList ids;
        // Twelve tasks cycle through four statuses. i / 4 moves the date back one day every four
        // tasks, and i % 4 moves the hour back within the day. For example, i = 5 is one day
        // before i = 0 and one hour earlier.
        const TaskStatus states[] = {TaskStatus::complete, TaskStatus::failed, TaskStatus::complete, TaskStatus::processing};
        for (int i = 0; i < 12; ++i) {
            ImageTask task(QStringLiteral("IMG_%1.jpg").arg(2040 + i), QUrl(QStringLiteral("https://storage.korvel.test/in/%1.png").arg(i)),
                           4032, 3024, 2500000, at(2024, 3, 10 - i / 4, 11 - i % 4));
            task.origin = TaskOrigin::online;
            task.serverID = QStringLiteral("f%1").arg(i);
            task.status = states[i % 4];
            task.inHome = false;
            tasks << task;
            ids << *task.serverID;
        }
        // The remote history lists all twelve server IDs, and the first two tasks are selected.
        m_h->state.remoteHistory.replace(ids);
        m_h->state.selected = {tasks[0].id, tasks[1].id};
    }

    void save(const QString &name)
    {
        QWidget *window = m_h->pages.window();
        window->show();
        // The window must be exposed before rendering, so the grab captures the painted page.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        m_h->pages.render();
        QVERIFY(saveRendering(grabShown(window), name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(prepareRenderings(m_clock));
        m_api = std::make_unique<API>(API::primary(), m_clock);
    }
    void cleanupTestCase() { restoreLook(); }

    void pages_data()
    {
        // Supplies the dark and language columns fetched in pages.
        addLookRows();
    }
    void pages()
    {
        QFETCH(bool, dark);
        QFETCH(QString, language);
        // A new harness per row, so no state carries over between looks.
        m_h = std::make_unique<Harness>(*m_api, m_clock);
        applyLook(dark, language);

        m_h->state.page = QStringLiteral("account");
        save(QStringLiteral("account-signed-out"));
        m_h->state.page = QStringLiteral("history");
        save(QStringLiteral("history-signed-out"));

        signIn();
        m_h->state.page = QStringLiteral("account");
        save(QStringLiteral("account-signed-in"));
        m_h->state.library->preferences().autosave = true;
        m_h->state.library->preferences().mode = ProcessingMode::offline;
        m_h->state.page = QStringLiteral("settings");
        save(QStringLiteral("settings"));
        // What the picture shows: the settings column as wide as its page (at
        // most 800 points), centred, not a narrow strip in the middle.
        QWidget *settingsPage = m_h->find<QWidget>(QStringLiteral("settings.page"));
        QWidget *column = m_h->find<QWidget>(QStringLiteral("settings.column"));
        QVERIFY(settingsPage && column);
        QVERIFY(settingsPage->width() > 700);
        QCOMPARE(column->width(), std::min(800, settingsPage->width()));
        // Left margin and right margin differ by at most one. geometry().right() is x plus width
        // minus one, hence the extra minus one.
        QVERIFY(std::abs(column->x() - (settingsPage->width() - column->geometry().right() - 1)) <= 1);
        m_h->state.page = QStringLiteral("history");
        save(QStringLiteral("history"));
        // The harness is dropped here, before the next row builds its own.
        m_h.reset();
    }
};

QTEST_MAIN(AccountRenderingsTest)
#include "tst_accountrenderings.moc"
