/*
 * Exercises the update schedule against a fake update service whose clock the harness drives: the
 * first automatic check's timing, the daily repeat, throttling after a recent check, manual-check
 * outcomes, the update prompt's buttons, shutdown, and when the prompt is kept back. Each case
 * builds a `Started` fixture, routes a manifest reply for the update host, advances the virtual
 * clock and counts manifest requests. Results are read from the modal host, the notice centre's
 * toast and the library preferences. `Started` installs the doubles and the random source before
 * `start()`, so they are in place before the schedule draws its first wait.
 */
#include "AppHarness.h"
#include "Await.h"
#include "Doubles.h"

#include "i18n/Localization.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "shell/UpdateSchedule.h"
#include "toolkit/ActionButton.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/ThemedLabel.h"

#include <QJsonArray>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
const QString updateHost = QString::fromLatin1(FakeService::updateHost1);
const QString manifestPath = QStringLiteral("/model/update.json");

// Builds a schema-1 manifest whose only platform is Linux, with version "0.3", the given build and
// the download list. The default single address leaves the prompt's alternate button disabled.
FakeReply manifest(qint64 build, const QStringList &downloads = {QStringLiteral("https://dl.korvel.test/k.deb")})
{
    const QJsonObject entry{{"version", "0.3"}, {"build", build}, {"downloads", QJsonArray::fromStringList(downloads)}};
    return FakeReply::json(QJsonObject{{"schema", 1}, {"platforms", QJsonObject{{"linux", entry}}}});
}

// Counts only requests to the first update host on the manifest path. Requests routed to the
// second host are not included.
int manifestRequests() { return AppHarness::service().requestsTo(updateHost, manifestPath).size(); }

// Application fixture for the update cases, with an optional age in seconds for the last
// successful check.
struct Started
{
    AppHarness app;
    Doubles doubles;

    // A positive `lastCheckAgo` backdates the check, and a negative one dates it in the future. It
    // is written to the saved library before `start()`, so the schedule reads it when it starts.
    explicit Started(std::optional<double> lastCheckAgo = std::nullopt)
    {
        doubles.install(app);
        // The longest waits the schedule can draw.
        app.random = [](int bound) { return bound; };
        if (lastCheckAgo) {
            auto library = app.openLibrary();
            library->preferences().lastUpdateCheck = app.clock().now().unixSeconds() - *lastCheckAgo;
            library->save();
        }
        app.start();
    }
    UpdateSchedule &updates() { return app.controller().updates(); }
    ModalHost &host() { return app.controller().modalHost(); }
    Preferences &prefs() { return app.controller().state().library->preferences(); }
    ActionButton *button(const char *name)
    {
        // Returns null when no modal is open, so lookups made after a dismissal can be compared
        // with null.
        return host().modalView() ? host().modalView()->findChild<ActionButton *>(QString::fromLatin1(name)) : nullptr;
    }
    // Waits until the service has seen `count` manifest requests and the schedule is no longer
    // checking. With `count` 0 the first comparison holds straight away.
    void waitForChecks(int count)
    {
        QTRY_COMPARE(manifestRequests(), count);
        QTRY_VERIFY(!updates().checking());
    }
};
} // namespace

class UpdatesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The first check comes 5 to 905 seconds after launch, the next 86,400 to
    // 93,600 seconds later; an automatic check offers a version once.
    void scheduleOnTheClock()
    {
        Started s;
        AppHarness::service().route(updateHost, "GET", manifestPath, manifest(4));
        // One second short of the 905 s first wait, so no request has gone out yet.
        s.app.advance(904s);
        QCOMPARE(manifestRequests(), 0);
        s.app.advance(1s);
        s.waitForChecks(1);
        QVERIFY(s.host().isOpen());
        QCOMPARE(s.host().modalView()->objectName(), QStringLiteral("update"));
        // An automatic offer records "version#build" as skipped and saves it, which the freshly
        // opened library confirms.
        QCOMPARE(s.prefs().skippedUpdate, std::optional<QString>(QStringLiteral("0.3#4")));
        QCOMPARE(s.prefs().lastUpdateCheck, std::optional<double>(s.app.clock().now().unixSeconds()));
        QCOMPARE(s.app.openLibrary()->preferences().skippedUpdate, s.prefs().skippedUpdate);
        s.host().closeModal(false);

        // Counted from the first check: 93,599 s is one second short of the 93,600 s repeat.
        s.app.advance(93599s);
        QCOMPARE(manifestRequests(), 1);
        s.app.advance(1s);
        s.waitForChecks(2);
        QVERIFY(!s.host().isOpen()); // already offered

        // A manual check offers it again.
        await(s.updates().check(true));
        QVERIFY(s.host().isOpen());

        // Quit ends the schedule.
        s.updates().stop();
        // After `stop()`, no further wait fires, so the count stays at the one manual check plus
        // the two automatic ones.
        s.app.advance(100000s);
        QCOMPARE(manifestRequests(), 3);
    }

    // A recent successful check holds automatic checks off; one dated in the
    // future (a clock set back) does not.
    void throttle_data()
    {
        QTest::addColumn<double>("ago");
        QTest::addColumn<int>("automaticChecks");
        // An hour is inside the throttle window, so the 905 s wake-up sends nothing. A day, or a
        // date 500,000 s ahead, lets it through.
        QTest::newRow("checked an hour ago") << 3600.0 << 0;
        QTest::newRow("checked a day ago") << 86400.0 << 1;
        QTest::newRow("checked in the future") << -500000.0 << 1;
    }
    void throttle()
    {
        QFETCH(double, ago);
        QFETCH(int, automaticChecks);
        Started s(ago);
        AppHarness::service().route(updateHost, "GET", manifestPath, manifest(3));
        s.app.advance(905s);
        s.waitForChecks(automaticChecks);
        // A manual check ignores the throttle, so every row ends with exactly one more request.
        await(s.updates().check(true)); // the button always checks
        QCOMPARE(manifestRequests(), automaticChecks + 1);
    }

    // Outcomes of a manual check, with the settings button following it.
    void manualOutcomes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<QString>("toast");
        QTest::newRow("up to date") << 200 << qint64(3) << "已是最新版本";
        QTest::newRow("failed") << 404 << qint64(0) << "操作出错，请重试";
    }
    void manualOutcomes()
    {
        QFETCH(int, status);
        QFETCH(qint64, build);
        QFETCH(QString, toast);
        Started s;
        // Both hosts answer alike, so the outcome does not depend on which host is asked. Only the
        // first host is counted, and it must see one request.
        AppHarness::service().route(updateHost, "GET", manifestPath,
                                    status == 200 ? manifest(build) : FakeReply::withStatus(status));
        AppHarness::service().route(QString::fromLatin1(FakeService::updateHost2), "GET", manifestPath,
                                    status == 200 ? manifest(build) : FakeReply::withStatus(status));
        auto *button = new ActionButton(QStringLiteral("检查更新"));
        // Declared after `s`, so the button is destroyed before the fixture while the schedule may
        // still hold its pointer.
        std::unique_ptr<ActionButton> owner(button);
        s.updates().setSettingsButton(button);
        s.updates().checkForUpdates(true);
        QVERIFY(s.updates().checking());
        QVERIFY(button->isBusy());
        QVERIFY(!button->isEnabled());
        // A second request while one runs does nothing.
        s.updates().checkForUpdates(true);
        QTRY_VERIFY(!s.updates().checking());
        QVERIFY(!button->isBusy());
        QVERIFY(button->isEnabled());
        QCOMPARE(manifestRequests(), 1);
        QVERIFY(s.app.controller().noticeCenter().toast());
        QCOMPARE(s.app.controller().noticeCenter().toast()->text(), L(toast));
        // Only a successful answer stamps the last check. A 404 leaves it empty.
        QCOMPARE(s.prefs().lastUpdateCheck.has_value(), status == 200);
        QVERIFY(!s.host().isOpen());
    }

    void promptButtons_data()
    {
        QTest::addColumn<QStringList>("downloads");
        QTest::addColumn<QString>("press");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("opens");
        const QStringList two{QStringLiteral("https://dl.korvel.test/a.deb"), QStringLiteral("https://mirror.korvel.test/a.deb")};
        QTest::newRow("download") << two << "update.download" << two[0] << true;
        QTest::newRow("alternate address") << two << "update.alternate" << two[1] << true;
        QTest::newRow("never again") << two << "update.skip" << "" << true;
        QTest::newRow("browser refuses") << two << "update.download" << two[0] << false;
    }
    void promptButtons()
    {
        QFETCH(QStringList, downloads);
        QFETCH(QString, press);
        QFETCH(QString, opened);
        QFETCH(bool, opens);
        Started s;
        s.app.openUrlSucceeds = opens;
        // Build 4 against the app's own 0.2 build 3, so the label reads "0.2 (Build 3) → 0.3
        // (Build 4)".
        UpdateInfo info{QStringLiteral("0.3"), 4, {}};
        for (const QString &d : downloads)
            info.downloads << QUrl(d);
        // Presented as automatic, with the application active and no other modal, so it shows at
        // once.
        s.updates().presentUpdate(info, false);
        QVERIFY(s.host().isOpen());
        QCOMPARE(s.host().modalView()->findChild<ThemedLabel *>(QStringLiteral("update.versions"))->text(),
                 QStringLiteral("0.2 (Build 3) → 0.3 (Build 4)"));
        QVERIFY(s.button("update.alternate")->isEnabled());
        // Each press closes the prompt. Download and alternate open the first or second address,
        // skip opens nothing, and a refused open shows a toast.
        s.button(press.toLatin1().constData())->click();
        QVERIFY(!s.host().isOpen());
        QCOMPARE(s.app.openedUrls(), opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});
        QCOMPARE(s.app.controller().noticeCenter().toast() != nullptr, !opens);
    }

    // Quit stops a check under way: its answer, arriving after the shutdown,
    // shows and records nothing.
    void stopCancelsACheckUnderWay_data()
    {
        QTest::addColumn<bool>("manual");
        QTest::newRow("automatic") << false;
        QTest::newRow("manual") << true;
    }
    void stopCancelsACheckUnderWay()
    {
        QFETCH(bool, manual);
        Started s;
        AppHarness::service().route(updateHost, "GET", manifestPath, manifest(4));
        // A manual check starts at once. The automatic case moves only the clock, so the
        // schedule's timer fires but the reply is not processed before `stop()`.
        if (manual)
            s.updates().checkForUpdates(true);
        else
            s.app.clock().advance(905s); // the schedule wakes; the answer is not read yet
        QVERIFY(s.updates().checking());
        s.updates().stop();
        // The request still reaches the service, and the check finishes after `stop()` without
        // showing, toasting or recording anything.
        s.waitForChecks(1);
        QVERIFY(!s.host().isOpen());
        QVERIFY(!s.app.controller().noticeCenter().toast());
        QVERIFY(!s.prefs().lastUpdateCheck);
        QVERIFY(!s.prefs().skippedUpdate);
        // And nothing checks afterwards, not even the button.
        s.updates().checkForUpdates(true);
        QVERIFY(!s.updates().checking());
    }

    // The settings page rebuilt during a check registers a new button; the
    // end of the check restores that one, not the one it started with.
    void rebuiltSettingsButtonIsRestored()
    {
        Started s;
        AppHarness::service().route(updateHost, "GET", manifestPath, manifest(3));
        auto first = std::make_unique<ActionButton>(QStringLiteral("检查更新"));
        s.updates().setSettingsButton(first.get());
        s.updates().checkForUpdates(true);
        QVERIFY(first->isBusy());
        // Destroying the first button mid-check must be tolerated: the schedule has to restore the
        // current button at the end, not this one.
        first.reset();
        auto rebuilt = std::make_unique<ActionButton>(QStringLiteral("检查更新"));
        s.updates().setSettingsButton(rebuilt.get());
        // A button registered while a check runs takes the busy, disabled state at once.
        QVERIFY(!rebuilt->isEnabled());
        QVERIFY(rebuilt->isBusy());
        s.waitForChecks(1);
        QVERIFY(rebuilt->isEnabled());
        QVERIFY(!rebuilt->isBusy());
    }

    // The manifest's version text is shown as it is, placeholders and all.
    void versionTextAsGiven()
    {
        Started s;
        // The version contains `%4` and `%1` and is shown literally. Building the label by
        // substituting into this text would change it.
        s.updates().presentUpdate(UpdateInfo{QStringLiteral("0.3%4 %1"), 4, {QUrl(QStringLiteral("https://dl.korvel.test/a.deb"))}},
                                  false);
        QVERIFY(s.host().isOpen());
        QCOMPARE(s.host().modalView()->findChild<ThemedLabel *>(QStringLiteral("update.versions"))->text(),
                 QStringLiteral("0.2 (Build 3) → 0.3%4 %1 (Build 4)"));
    }

    void promptIsNotShownOverOtherThings()
    {
        Started s;
        const UpdateInfo one{QStringLiteral("0.3"), 4, {QUrl(QStringLiteral("https://dl.korvel.test/a.deb"))}};
        // Inactive application: an automatic offer waits (and is not recorded);
        // a manual one shows.
        s.app.applicationActive = false;
        // While inactive, an automatic offer neither shows nor marks the version skipped, so it
        // can be offered again later.
        s.updates().presentUpdate(one, false);
        QVERIFY(!s.host().isOpen());
        QVERIFY(!s.prefs().skippedUpdate);
        s.updates().presentUpdate(one, true);
        QVERIFY(s.host().isOpen());
        QVERIFY(!s.button("update.alternate")->isEnabled()); // one address only
        // Another dialog is in the way.
        s.host().showModal(new QWidget, 300);
        QPointer<QWidget> other = s.host().modalView();
        s.updates().presentUpdate(one, true);
        QCOMPARE(s.host().modalView(), other.data());
    }
};

QTEST_MAIN(UpdatesTest)
#include "tst_updates.moc"
