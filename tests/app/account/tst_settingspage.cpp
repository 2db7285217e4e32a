/*
 * Drives the account settings page through a Harness wired to the fake service. It checks that
 * each row writes the library's preferences file, updates the process-wide Appearance and
 * Localization, respects the session gate's operation tokens and gives screen readers usable
 * pickers. init builds a fresh AccountServer and Harness for every test function and sets Chinese.
 * cleanup drops both and puts back system appearance and Chinese, so these global settings do not
 * leak into the next test. The helpers find controls by the "settings." name plus the row title,
 * and read preferences back from disk.
 */
#include "AccountHarness.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "account/EngineInstallDialog.h"
#include "account/SettingsPage.h"
#include "i18n/Localization.h"
#include "toolkit/Appearance.h"
#include "toolkit/Picker.h"
#include "toolkit/Segments.h"
#include "toolkit/ThemedLabel.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QDir>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

// Each test function gets its own harness and server from init, so state set by one test never
// reaches the next.
class SettingsPageTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    std::unique_ptr<AccountServer> m_server;

    // Returns null when the page has no such row; several tests rely on that to show that a row is
    // hidden.
    template<typename T = QWidget>
    T *control(const QString &title) const
    {
        return m_h->find<T>(QStringLiteral("settings.") + title);
    }
    // Stands in for a user's choice: setCurrentIndex alone does not emit activated, the signal a
    // real choice sends, so it is emitted by hand after the index is set.
    void choose(const QString &title, int index)
    {
        auto *picker = control<Picker>(title);
        QVERIFY2(picker, qPrintable(title));
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    }
    // Builds a second Library on the same directory, so the values come from the saved file and
    // not from the in-memory preferences of state.library.
    Preferences stored() const { return Library(m_h->state.library->directory()).preferences(); }

private Q_SLOTS:
    void initTestCase() { startFakeService(); }

    void init()
    {
        resetService();
        m_server = std::make_unique<AccountServer>(*m_fake);
        // The harness is built on the API and manual clock of ServiceTestCase after the server's
        // routes exist.
        m_h = std::make_unique<Harness>(*m_api, m_clock);
        Localization::setLanguage(QStringLiteral("zh"));
    }

    void cleanup()
    {
        // Torn down in reverse order of creation, harness before the server it talks to.
        m_h.reset();
        m_server.reset();
        Appearance::instance().setMode(Appearance::Mode::system);
        Localization::setLanguage(QStringLiteral("zh"));
    }

    // Each row writes its preference and the library file at once.
    void everyRowPersists()
    {
        // A signed-in account is needed for the server-region row, which storedValuesShown shows
        // is absent when signed out.
        m_h->state.account = Account(QStringLiteral("ann"), 1, 1, {}, Timestamp{});
        m_h->dialogs.directory = m_h->root + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(*m_h->dialogs.directory));
        m_h->show(QStringLiteral("settings"));

        choose(QStringLiteral("文件重名时"), 1);
        QCOMPARE(stored().collisionPolicy, FileCollisionPolicy::overwrite);

        // Autosave goes to the scheduler double, which records each requested value; one click
        // asks for true.
        control<ActionButton>(QStringLiteral("完成后自动保存"))->click();
        QCOMPARE(m_h->scheduler.autosaveCalls, QList<bool>{true});
        m_h->pages.render();
        QCOMPARE(control<ThemedLabel>(QStringLiteral("outputDirectory"))->text(), L(QStringLiteral("尚未选择保存目录")));
        control<ActionButton>(QStringLiteral("chooseDirectory"))->click();
        // Choosing a folder completes after the dialog answers, so the check polls the event loop
        // until the file holds it.
        QTRY_VERIFY(stored().outputDirectory.has_value());
        QCOMPARE(QDir(stored().outputDirectory->toLocalFile()).absolutePath(), *m_h->dialogs.directory);
        QVERIFY(control<ThemedLabel>(QStringLiteral("outputDirectory"))->text().endsWith(QStringLiteral("out")));

        // The parallelism row exists only in offline mode, so it is missing before the mode
        // switch.
        QVERIFY(!control(QStringLiteral("并行处理数量")));
        control<Segments>(QStringLiteral("处理模式"))->buttons()[1]->click();
        QCOMPARE(stored().mode, ProcessingMode::offline);
        // No manifest among the resources: the installation cannot start.
        QCOMPARE(m_h->notices.last(), QStringLiteral("安装包缺少引擎清单，请重新下载客户端"));
        QCOMPARE(control<Picker>(QStringLiteral("并行处理数量"))->currentIndex(), 1); // unset shows 2
        // Choices are counted from one: index 4 stores 5, and an unset value displays as index 1,
        // that is 2.
        choose(QStringLiteral("并行处理数量"), 4);
        QCOMPARE(stored().offlineParallelism, std::optional<qint64>(5));

        // Appearance order is follow-system, light, dark, so index 2 stores "dark" and applies it
        // at once.
        choose(QStringLiteral("外观"), 2);
        QCOMPARE(stored().appearance, QStringLiteral("dark"));
        QCOMPARE(Appearance::instance().mode(), Appearance::Mode::dark);

        // Changing the language must rebuild the menus exactly once, so the count is taken
        // beforehand.
        const int menus = m_h->pages.menus;
        choose(QStringLiteral("语言"), 8); // العربية
        QCOMPARE(stored().language, QStringLiteral("ar"));
        QCOMPARE(Localization::current(), QStringLiteral("ar"));
        QCOMPARE(m_h->pages.menus, menus + 1);
        QCOMPARE(control<Picker>(QStringLiteral("语言"))->currentIndex(), 8);

        // The region switch round-trips to the service, hence the polling; afterwards no operation
        // token may still be out.
        choose(QStringLiteral("服务器区域"), 1);
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("服务器区域已保存"));
        QVERIFY(stored().regionUS);
        QCOMPARE(control<Picker>(QStringLiteral("服务器区域"))->currentIndex(), 1);
        QCOMPARE(m_h->gate.operationsOut(), 0);

        // The update feature must hold a pointer to this page's own check button.
        auto *check = m_h->find<ActionButton>(QStringLiteral("settings.checkUpdate"));
        QCOMPARE(m_h->updates.button.data(), check);
        check->click();
        QCOMPARE(m_h->updates.checks, QList<bool>{true});
    }

    // The folder link beside the automatic-save folder takes an operation
    // token like every other folder chooser: refused during an account
    // change, one chooser at a time, and no account change while it is open.
    void folderLinkHoldsTheSession()
    {
        // Autosave is turned on and saved before the page is shown, so the folder link beside it
        // is present.
        m_h->state.library->preferences().autosave = true;
        m_h->state.library->save();
        m_h->dialogs.directory = m_h->root + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(*m_h->dialogs.directory));
        m_h->show(QStringLiteral("settings"));

        // While an account change is under way the chooser must not open any dialog.
        QVERIFY(m_h->gate.beginChange(false));
        control<ActionButton>(QStringLiteral("chooseDirectory"))->click();
        QCOMPARE(m_h->dialogs.titles.size(), 0);
        QCOMPARE(m_h->notices.last(), QStringLiteral("正在切换账户，请稍后再试"));
        QVERIFY(!stored().outputDirectory);
        m_h->gate.endChange();

        // Holding the dialog keeps the first chooser open, so the second click meets a taken token
        // and opens nothing.
        m_h->dialogs.hold = true;
        control<ActionButton>(QStringLiteral("chooseDirectory"))->click();
        control<ActionButton>(QStringLiteral("chooseDirectory"))->click();
        QCOMPARE(m_h->dialogs.titles.size(), 1);
        // An open chooser holds a token, so an account change cannot begin.
        QVERIFY(!m_h->gate.beginChange(false));
        // Answering the held dialog lets the chooser finish, store the folder and hand its token
        // back.
        m_h->dialogs.release();
        QTRY_VERIFY(stored().outputDirectory.has_value());
        QCOMPARE(QDir(stored().outputDirectory->toLocalFile()).absolutePath(), *m_h->dialogs.directory);
        QCOMPARE(m_h->gate.operationsOut(), 0);

        // Asked again afterwards, it opens again.
        control<ActionButton>(QStringLiteral("chooseDirectory"))->click();
        // Dialog titles accumulate over the test: one from before, one from this click.
        QCOMPARE(m_h->dialogs.titles.size(), 2);
        m_h->dialogs.release();
        QCOMPARE(m_h->gate.operationsOut(), 0);
    }

    // A save that fails keeps the value in memory and on the page, with the message.
    void failedSaveKeepsValue()
    {
        m_h->show(QStringLiteral("settings"));
        // A folder at the file's path makes every save of the library fail.
        QVERIFY(QDir().mkpath(m_h->state.library->filePath())); // the file's place is taken by a folder
        choose(QStringLiteral("文件重名时"), 1);
        QCOMPARE(m_h->notices.toasts.size(), 1);
        QCOMPARE(m_h->notices.toasts[0].kind, PageNotice::Kind::error);
        // The failed save still leaves the new value in memory and on the picker.
        QCOMPARE(m_h->state.library->preferences().collisionPolicy, FileCollisionPolicy::overwrite);
        QCOMPARE(control<Picker>(QStringLiteral("文件重名时"))->currentIndex(), 1);
        choose(QStringLiteral("外观"), 1);
        QCOMPARE(m_h->state.library->preferences().appearance, QStringLiteral("light"));
        // Each failed save raises its own error toast, so two saves give two.
        QCOMPARE(m_h->notices.toasts.size(), 2);
    }

    // A refused region switch changes nothing and shows the stored region again.
    void regionRefused()
    {
        m_h->state.account = Account(QStringLiteral("ann"), 1, 1, {}, Timestamp{});
        // A reply with status ok but without the expected region data counts as invalid.
        m_server->replies.insert(QStringLiteral("POST /user"), FakeReply::json(QJsonObject{{"status", "ok"}, {"info", "yes"}}));
        m_h->show(QStringLiteral("settings"));
        choose(QStringLiteral("服务器区域"), 1);
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("服务器区域响应无效"));
        QVERIFY(!m_h->state.library->preferences().regionUS);
        QCOMPARE(control<Picker>(QStringLiteral("服务器区域"))->currentIndex(), 0);
        QCOMPARE(m_h->gate.operationsOut(), 0);

        // During an account change: only the refusal.
        QVERIFY(m_h->gate.beginChange(false));
        // The log is cleared so the request count below covers only the refused attempt.
        m_fake->clearLog();
        choose(QStringLiteral("服务器区域"), 1);
        QCOMPARE(m_h->notices.last(), QStringLiteral("正在切换账户，请稍后再试"));
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/user")), 0);
        m_h->gate.endChange();
    }

    // Stored parallelism against the number shown: unset shows 2, 0 clamps up to 1, 25 clamps down
    // to 10, 7 stays 7.
    void storedValuesShown_data()
    {
        QTest::addColumn<std::optional<qint64>>("parallelism");
        QTest::addColumn<int>("shown");
        QTest::newRow("unset") << std::optional<qint64>() << 2;
        QTest::newRow("zero") << std::optional<qint64>(0) << 1;
        QTest::newRow("too many") << std::optional<qint64>(25) << 10;
        QTest::newRow("seven") << std::optional<qint64>(7) << 7;
    }
    // Out-of-range stored numbers show their nearest choice; an unknown
    // appearance shows "follow the system" and is applied as light.
    void storedValuesShown()
    {
        QFETCH(std::optional<qint64>, parallelism);
        QFETCH(int, shown);
        Preferences &preferences = m_h->state.library->preferences();
        preferences.mode = ProcessingMode::offline;
        preferences.offlineParallelism = parallelism;
        preferences.appearance = QStringLiteral("sepia");
        m_h->show(QStringLiteral("settings"));
        // The picker index is zero-based and the shown number one-based, hence the +1.
        QCOMPARE(control<Picker>(QStringLiteral("并行处理数量"))->currentIndex() + 1, shown);
        QCOMPARE(control<Picker>(QStringLiteral("外观"))->currentIndex(), 0);
        // The unknown "sepia" shows as follow-system, yet applying it sets light.
        m_h->feature->applyAppearance();
        QCOMPARE(Appearance::instance().mode(), Appearance::Mode::light);
        QVERIFY(!control(QStringLiteral("服务器区域"))); // signed out
    }

    // Each picker is named by its row and labelled by the row's title, shows
    // its choice as its value, and commits an item of its open list that a
    // screen reader chooses, as a click would. Pickers speak the interface
    // language, here English.
    void pickersSpeakForTheirRows()
    {
        // Both the stored preference and the live language are set to English so the page builds
        // in English.
        m_h->state.library->preferences().language = QStringLiteral("en");
        Localization::setLanguage(QStringLiteral("en"));
        m_h->show(QStringLiteral("settings"));
        // The window must be visible for the popup list to be shown and for the accessibility
        // checks.
        m_h->pages.window()->show();
        auto *language = control<Picker>(QStringLiteral("语言"));
        QAccessibleInterface *box = QAccessible::queryAccessibleInterface(language);
        QCOMPARE(box->role(), QAccessible::ComboBox);
        QCOMPARE(box->text(QAccessible::Name), L(QStringLiteral("语言")));
        QCOMPARE(box->text(QAccessible::Value), QStringLiteral("English"));
        // The value is also the box's text, which is what reaches a screen
        // reader over AT-SPI (see tst_process); it can take the focus there.
        QVERIFY(box->textInterface());
        // Reading the full character range of the text interface returns the same value as the
        // Value text.
        QCOMPARE(box->textInterface()->text(0, box->textInterface()->characterCount()), QStringLiteral("English"));
        QVERIFY(box->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
        const auto labels = box->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name), L(QStringLiteral("语言")));

        auto *appearance = control<Picker>(QStringLiteral("外观"));
        QAccessibleInterface *appearanceBox = QAccessible::queryAccessibleInterface(appearance);
        // The accessible show-menu action opens the popup as a click would.
        appearanceBox->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
        QVERIFY(appearance->view()->isVisible());
        QVERIFY(appearanceBox->state().expanded);
        QAccessibleInterface *list = appearanceBox->child(0);
        QVERIFY(list && list->tableInterface());
        // Row 2 of the list is dark, matching the appearance order.
        QAccessibleInterface *dark = list->tableInterface()->cellAt(2, 0);
        QCOMPARE(dark->text(QAccessible::Name), L(QStringLiteral("深色")));
        // Toggling the cell commits the choice, stores it and closes the popup.
        dark->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QTRY_COMPARE(stored().appearance, QStringLiteral("dark"));
        QCOMPARE(appearance->currentIndex(), 2);
        QVERIFY(!appearance->view()->isVisible());
        QCOMPARE(appearanceBox->text(QAccessible::Value), L(QStringLiteral("深色")));
        QCOMPARE(appearanceBox->textInterface()->text(0, -1), L(QStringLiteral("深色")));

        // Moving through the open list (pointer, arrow keys) chooses nothing.
        appearance->showPopup();
        // Only the view's highlight moves; no activation is sent.
        appearance->view()->setCurrentIndex(appearance->model()->index(1, 0));
        // Lets any queued handlers run before checking that nothing was stored.
        QCoreApplication::processEvents();
        QVERIFY(appearance->view()->isVisible());
        QCOMPARE(stored().appearance, QStringLiteral("dark"));
        appearance->hidePopup();
    }

    // The page's column fills the page up to 800 points, centred.
    void columnTakesThePageWidth_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::newRow("wide") << 1100;
        QTest::newRow("narrow") << 700;
    }
    void columnTakesThePageWidth()
    {
        QFETCH(int, windowWidth);
        // At 1100 the column is capped at 800; at 700 it takes the whole page width.
        m_h->pages.window()->resize(windowWidth, 700);
        m_h->pages.window()->show();
        m_h->show(QStringLiteral("settings"));
        QCoreApplication::processEvents();
        QWidget *page = m_h->find<QWidget>(QStringLiteral("settings.page"));
        QWidget *column = m_h->find<QWidget>(QStringLiteral("settings.column"));
        QCOMPARE(column->width(), std::min(800, page->width()));
        const int left = column->x();
        // QRect::right() is x + width - 1, so the extra -1 gives the true gap: a 1000-wide page
        // with the column at x 100, width 800 has right() 899 and a gap of 100.
        const int right = page->width() - column->geometry().right() - 1;
        // An odd leftover pixel cannot be split evenly, so the two margins may differ by one.
        QVERIFY2(std::abs(left - right) <= 1, qPrintable(QStringLiteral("%1 / %2").arg(left).arg(right)));
    }

    // Where the engine cannot run: the plain row, no mode choice, no button.
    void unsupportedMachine()
    {
        // The engine double reports that this machine cannot run the engine.
        m_h->engines.supported = false;
        m_h->show(QStringLiteral("settings"));
        QVERIFY(!control(QStringLiteral("处理模式")));
        QVERIFY(!m_h->find<ActionButton>(QStringLiteral("engineButton")));
        bool found = false;
        // Every themed label on the page is searched, since the message is matched only by its
        // text.
        for (ThemedLabel *label : m_h->pages.content()->findChildren<ThemedLabel *>())
            found = found || label->text() == L(QStringLiteral("本机配置不支持离线放大"));
        QVERIFY(found);
    }
};

// Generates main(), which creates the application and runs every private slot as a test.
QTEST_MAIN(SettingsPageTest)
#include "tst_settingspage.moc"
