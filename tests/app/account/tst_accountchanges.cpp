/*
 * Drives the account features through the Harness user interface against a fake service: sign-in,
 * sign-up, sign-out, account deletion, password reset and change, and the signed-in account page.
 * Before each test, init resets the fake, builds a fresh AccountServer and Harness, and sets the
 * language to Chinese, so the expected toasts are the Chinese texts. cleanup lets outstanding
 * exchanges finish before it destroys the harness and then the server. Each test acts on widgets
 * found by object name, then polls the harness state (account, authenticating, gate counters,
 * notices) with QTRY until settled() holds. It then checks the recorded requests, the session
 * files on disk and the messages shown.
 */
#include "AccountHarness.h"
#include "ServiceTestCase.h"
#include "TestSupport.h"

#include "account/AccountChanges.h"
#include "account/AccountPage.h"
#include "account/PasswordDialogs.h"
#include "account/SessionCache.h"
#include "i18n/Localization.h"
#include "toolkit/LoginInput.h"
#include "toolkit/ThemedLabel.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {
// The leading and trailing spaces make the password differ from its trimmed form, so the tests can
// prove it is sent and compared exactly as typed.
const QString secret = QStringLiteral(" pass word 1 ");

// Every file under the folder whose bytes hold the text.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    // Returns bare file names, not paths, so a name found in two subfolders appears twice.
    QStringList found;
    // Subdirectories and hidden files are included, so stored session and library files are
    // searched too. A file that cannot be opened is skipped rather than reported.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << QFileInfo(path).fileName();
    }
    return found;
}
} // namespace

// Each test gets a new harness and server from init, so state set by one test does not reach the
// next.
class AccountChangesTest : public ServiceTestCase
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Built over the shared fake service after it is reset. It is destroyed after the harness in
    // cleanup.
    std::unique_ptr<AccountServer> m_server;

    // Types into the sign-in form on screen and presses the button.
    void submit(const QString &name, const QString &password, bool signUp = false)
    {
        // The account page is shown first so that the login widgets exist and find returns them.
        m_h->show(QStringLiteral("account"));
        auto *user = m_h->find<LoginInput>(QStringLiteral("username"));
        auto *pass = m_h->find<LoginInput>(QStringLiteral("password"));
        // On failure QVERIFY returns from submit only. The calling test continues with the failure
        // already recorded.
        QVERIFY(user && pass);
        user->field()->setText(name);
        pass->field()->setText(password);
        // The toggle is pressed before the main button so that one press of the toggle puts the
        // form into sign-up mode. The signUp test shows that a second press switches it back.
        if (signUp)
            m_h->find<ActionButton>(QStringLiteral("signUp"))->click();
        m_h->find<ActionButton>(QStringLiteral("signIn"))->click();
    }

    // Waits both for an account and for the following sync to end, so that later steps start with
    // no sync running.
    void signIn()
    {
        submit(QStringLiteral("ann"), secret);
        QTRY_VERIFY(m_h->state.account.has_value());
        QTRY_VERIFY(!m_h->state.syncing);
    }

    // Used instead of checking the account alone, because a refused attempt also ends without an
    // account. This waits until authentication, the account change and every counted operation
    // have all finished.
    bool settled() const { return !m_h->state.authenticating && !m_h->gate.changing() && m_h->gate.operationsOut() == 0; }

private Q_SLOTS:
    void initTestCase()
    {
        // Started once for the whole run. init only resets it between tests.
        startFakeService();
    }

    void init()
    {
        // The reset comes before the server and harness are built, so they see a fake with no
        // leftover replies or request log.
        resetService();
        m_server = std::make_unique<AccountServer>(*m_fake);
        m_server->setHistory(3, 100);
        m_h = std::make_unique<Harness>(*m_api, m_clock);
        // Set in every test because languageFollowsLibrary changes the current language.
        Localization::setLanguage(QStringLiteral("zh"));
    }

    void cleanup()
    {
        // Outstanding exchanges are finished while the harness and server still exist to receive
        // their replies.
        settleExchanges(*m_fake, *m_api);
        m_h.reset();
        m_server.reset();
    }

    // The typed name is trimmed, the password is sent as typed; the library of
    // the name the service reports opens with the guest's ready work, and the
    // session is stored.
    void signInSucceeds()
    {
        // ready keeps the status it was constructed with. done is marked complete, so the two
        // tasks test which work moves to the account library.
        ImageTask ready(QStringLiteral("a.png"), QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), 10, 10, 10);
        ImageTask done(QStringLiteral("b.png"), QUrl::fromLocalFile(QStringLiteral("/tmp/b.png")), 10, 10, 10);
        done.status = TaskStatus::complete;
        m_h->state.library->tasks() << ready << done;
        m_h->state.library->save();
        // The guest library pointer is kept to check afterwards that its copy of the ready task
        // left the home view.
        const std::shared_ptr<Library> guest = m_h->state.library;
        // The service reports a name spelled differently from the typed address. The checks below
        // on the library directory and the cached account are made against it.
        m_server->username = QStringLiteral("Ann");

        submit(QStringLiteral("  ann@example.com \n"), secret);
        // Checked right after the click, with no waiting: the sign-in has begun and the password
        // field is already empty.
        QVERIFY(m_h->state.authenticating);
        QVERIFY(m_h->find<LoginInput>(QStringLiteral("password"))->field()->text().isEmpty());
        QTRY_VERIFY(m_h->state.account.has_value());
        QTRY_VERIFY(settled());

        const QList<RecordedRequest> logins = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/login"));
        // Exactly one login request. The username has lost its surrounding spaces and newline,
        // while the password keeps its spaces. not_reg is sent as 1 for sign-in; signUp checks
        // that it is absent.
        QCOMPARE(logins.size(), 1);
        QCOMPARE(logins[0].form().value(QStringLiteral("username")), QStringLiteral("ann@example.com"));
        QCOMPARE(logins[0].form().value(QStringLiteral("password")), secret);
        QCOMPARE(logins[0].form().value(QStringLiteral("not_reg")), QStringLiteral("1"));

        QCOMPARE(m_h->state.library->directory(), Library::accountDirectory(m_h->root, QStringLiteral("ann")));
        QVERIFY(m_h->state.library->task(ready.id));
        QVERIFY(!m_h->state.library->task(done.id));
        // The guest's copy of the moved task is no longer in its home view.
        QVERIFY(!guest->task(ready.id)->inHome);
        QCOMPARE(m_h->state.remoteHistory.serverIDs(), (QStringList{"f0", "f1", "f2"}));
        // One completed account change. Refusals that reached the service also count one, while
        // those stopped before sending count none.
        QCOMPARE(m_h->gate.generation(), 1);
        QVERIFY(QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
        QVERIFY(QFileInfo::exists(m_h->sessionFile(QStringLiteral("cookies"))));
        QCOMPARE(m_h->state.cachedAccount->username, QStringLiteral("Ann"));
        // The synchronisation that follows, then the automatic saves.
        QTRY_COMPARE(m_server->profileRequests(), 2);
        // The scheduler must have reconciled at least once after the sign-in.
        QTRY_VERIFY(m_h->scheduler.reconciles >= 1);
        // The page now shows the account, its button works no more.
        QVERIFY(m_h->find<QWidget>(QStringLiteral("summary")));
        QVERIFY(m_h->find<ActionButton>(QStringLiteral("signIn")) == nullptr);

        // Neither the password nor the session cookie went anywhere else.
        QVERIFY(!m_h->notices.messages().join(QLatin1Char('\n')).contains(secret.trimmed()));
        // No file under the harness folder holds the password bytes, and the session cookie text
        // appears only in the cookie session file.
        QCOMPARE(filesHolding(m_h->dir.path(), secret.toUtf8()), QStringList());
        QCOMPARE(filesHolding(m_h->dir.path(), "session-1"), QStringList{QStringLiteral("session-cookies.bin")});
    }

    // The sent column says whether a login request should reach the service. An empty toast means
    // the message text is not fixed; only its error kind is then checked.
    void signInRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("script"); // what goes wrong
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("sent");
        // Distinctive, so that no message can hold it by chance.
        const QString typed = QStringLiteral("Zq-8 sesame!");
        // A name of only spaces and a tab counts as blank, the same as a missing password, and is
        // refused before any request.
        QTest::newRow("blank name") << "  \t" << typed << "" << "请输入用户名和密码" << false;
        QTest::newRow("no password") << "ann" << "" << "" << "请输入用户名和密码" << false;
        // The running and waiting rows are refused locally because work is still pending, which is
        // why they send nothing.
        QTest::newRow("work running") << "ann" << typed << "running" << "请等待当前任务、保存和同步完成后再更改账户。" << false;
        QTest::newRow("waiting task") << "ann" << typed << "waiting" << "请等待当前任务、保存和同步完成后再更改账户。" << false;
        QTest::newRow("wrong password") << "ann" << typed << "password_error" << "密码错误" << true;
        QTest::newRow("no such user") << "ann" << typed << "not_exist" << "用户不存在" << true;
        QTest::newRow("other refusal") << "ann" << typed << "banned" << "操作未完成：banned" << true;
        // HTML in place of the login reply, and an unreadable profile, end with an error of
        // unfixed text.
        QTest::newRow("html login") << "ann" << typed << "html" << "" << true;
        QTest::newRow("profile unreadable") << "ann" << typed << "profile" << "" << true;
        QTest::newRow("profile wrong types") << "ann" << typed << "types" << "账户响应缺少用户名" << true;
    }
    // Every refusal leaves the guest signed out with nothing stored, the
    // change ended and the form ready again.
    void signInRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, script);
        QFETCH(QString, toast);
        QFETCH(bool, sent);
        // A session restored at launch that the failed attempt must forget.
        m_h->state.cachedAccount = Account(QStringLiteral("ann"), 1, 1, {}, Timestamp{});
        m_h->state.cachedCookieDigest = QStringLiteral("digest");
        writeFile(m_h->sessionFile(QStringLiteral("account")), "{}");
        writeFile(m_h->sessionFile(QStringLiteral("cookies")), "[]");
        // isRunning stands for scheduler activity. The waiting row instead adds a task with
        // waiting status to the library.
        if (script == QLatin1String("running"))
            m_h->scheduler.isRunning = true;
        if (script == QLatin1String("waiting")) {
            ImageTask task(QStringLiteral("a.png"), QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), 1, 1, 1);
            task.status = TaskStatus::waiting;
            m_h->state.library->tasks() << task;
        }
        // These three statuses come back as the login JSON, so the sign-in fails at the first
        // reply.
        if (script == QLatin1String("password_error") || script == QLatin1String("not_exist") || script == QLatin1String("banned"))
            m_server->replies.insert(QStringLiteral("POST /login"), FakeReply::json(QJsonObject{{"status", script}}));
        if (script == QLatin1String("html"))
            m_server->replies.insert(QStringLiteral("POST /login"), FakeReply::text("<html><body>502</body></html>"));
        // The profile and types rows let login succeed and spoil a later page reply instead: HTML
        // with an HTML content type, or JSON whose username is a number.
        if (script == QLatin1String("profile"))
            m_server->pageReplies.insert(0, FakeReply::text("<html>maintenance</html>").header("Content-Type", "text/html"));
        if (script == QLatin1String("types"))
            m_server->pageReplies.insert(0, FakeReply::json(QJsonObject{{"status", "ok"}, {"user", QJsonObject{{"username", 42}}}}));
        // The refusal must leave this exact library object in place, not a reopened copy.
        const std::shared_ptr<Library> guest = m_h->state.library;

        submit(name, password);
        // A toast is awaited first, because settled() can already hold before the attempt has
        // begun.
        QTRY_VERIFY(!m_h->notices.toasts.isEmpty());
        QTRY_VERIFY(settled());
        if (!toast.isEmpty())
            QCOMPARE(m_h->notices.last(), toast);
        QCOMPARE(m_h->notices.toasts.last().kind, PageNotice::Kind::error);
        // Whether any login request was made must match the row's sent column.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/login")) > 0, sent);
        QVERIFY(!m_h->state.account);
        QCOMPARE(m_h->state.library, guest);
        QCOMPARE(m_h->find<LoginInput>(QStringLiteral("password"))->field()->text(), QString());
        QVERIFY(m_h->find<ActionButton>(QStringLiteral("signIn"))->isEnabled());
        // An attempt that reached the service forgets the session restored at launch. The files
        // are deleted, the caches are cleared, and the cookie jar is either empty or holds no
        // session cookie.
        if (sent) {
            QVERIFY(!QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
            QVERIFY(!QFileInfo::exists(m_h->sessionFile(QStringLiteral("cookies"))));
            QVERIFY(!m_h->state.cachedAccount);
            QVERIFY(!m_h->state.cachedCookieDigest);
            QVERIFY(m_api->cookies().exportJson() == QByteArray("[]") || !m_api->exportCookies().contains("korvel_sid"));
            QCOMPARE(m_h->gate.generation(), 1);
        } else {
            // An attempt stopped locally never begins an account change, so the generation stays
            // at zero.
            QCOMPARE(m_h->gate.generation(), 0);
        }
        // No message repeats the password (the row without one has nothing to repeat).
        if (!password.isEmpty())
            QVERIFY(!m_h->notices.messages().join(QLatin1Char('\n')).contains(password));
    }

    // The switch turns the form into a sign-up form.
    void signUp()
    {
        // L() localises the source title, so the comparison holds in whatever language is current.
        m_h->show(QStringLiteral("account"));
        auto *toggle = m_h->find<ActionButton>(QStringLiteral("signUp"));
        auto *button = m_h->find<ActionButton>(QStringLiteral("signIn"));
        // Each press flips the main button's title, so two presses return it to sign-in.
        toggle->click();
        QCOMPARE(button->title(), L(QStringLiteral("注册")));
        toggle->click();
        QCOMPARE(button->title(), L(QStringLiteral("登录")));
        // Passing true presses the toggle once before signing in, so the request goes out as a
        // sign-up without not_reg.
        submit(QStringLiteral("newcomer"), secret, true);
        QTRY_VERIFY(m_h->state.account.has_value());
        const RecordedRequest login = m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/login")).first();
        QVERIFY(!login.form().contains(QStringLiteral("not_reg")));
    }

    // A session file that cannot be written: signed in for this run, told why,
    // and nothing half-written left for the next launch.
    void sessionFileUnwritable()
    {
        // A directory, with a subfolder inside it, is made where the cookie session file would go.
        // Writing that file then fails, and because the directory is not empty it cannot simply be
        // replaced.
        QVERIFY(QDir().mkpath(m_h->sessionFile(QStringLiteral("cookies")) + QStringLiteral("/blocked")));
        submit(QStringLiteral("ann"), secret);
        QTRY_VERIFY(m_h->state.account.has_value());
        QTRY_VERIFY(settled());
        QTRY_VERIFY(!m_h->state.syncing);
        QVERIFY(m_h->state.account);
        QCOMPARE(m_h->state.library->directory(), Library::accountDirectory(m_h->root, QStringLiteral("ann")));
        QVERIFY(!m_h->notices.toasts.isEmpty());
        // The first toast is the storage error raised during the sign-in. The last one comes from
        // the sync that follows.
        QCOMPARE(m_h->notices.toasts.first().kind, PageNotice::Kind::error);
        // The synchronisation that follows tries again and says so too.
        QVERIFY(m_h->notices.last().startsWith(QStringLiteral("同步未完成：")));
        // No cookie digest is kept when the cookies were not stored.
        QVERIFY(!m_h->state.cachedCookieDigest);
        // Even in error messages, the session cookie value is not shown.
        QVERIFY(!m_h->notices.messages().join(QLatin1Char('\n')).contains(QStringLiteral("session-1")));
    }

    // The page rebuilt while a sign-in runs (its sidebar entry pressed
    // again): the new button shows the sign-in and is the one given back when
    // it fails, so Return in the password field signs in again.
    void signInEndsOnTheRebuiltButton()
    {
        // The login reply is held back until releaseStalled, keeping the sign-in in flight.
        m_server->replies.insert(QStringLiteral("POST /login"), FakeReply::stall());
        submit(QStringLiteral("ann"), secret);
        // The request is awaited so that the page is rebuilt only once the sign-in is actually
        // under way.
        QTRY_COMPARE(m_server->requestsTo("POST", QStringLiteral("/login")), 1);
        m_h->show(QStringLiteral("account"));
        // Pending deferred deletions are run so that the old page's widgets are gone and find can
        // only return the rebuilt button.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto *button = m_h->find<ActionButton>(QStringLiteral("signIn"));
        QVERIFY(button);
        QVERIFY(button->isBusy() && !button->isEnabled());
        // The page must hand back the new button as its login action, not the deleted one.
        QCOMPARE(m_h->feature->accountPage().loginAction(), button);

        // After release the attempt ends without an account, and the busy state must be lifted
        // from the rebuilt button.
        m_fake->releaseStalled();
        QTRY_VERIFY(settled());
        QVERIFY(!m_h->state.account);
        QVERIFY(!button->isBusy());
        QVERIFY(button->isEnabled());
        QCOMPARE(button->accessibleDescription(), QString());

        // With the stall removed, the next login gets the normal reply.
        m_server->replies.remove(QStringLiteral("POST /login"));
        m_h->find<LoginInput>(QStringLiteral("username"))->field()->setText(QStringLiteral("ann"));
        auto *password = m_h->find<LoginInput>(QStringLiteral("password"));
        password->field()->setText(secret);
        // Return in the password field must start a sign-in, which makes it the second login
        // request.
        QTest::keyClick(password->field(), Qt::Key_Return);
        QTRY_VERIFY(m_h->state.account.has_value());
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/login")), 2);
    }

    // Sign-out waits for running work; an uncertain task does not hold it.
    void signOut()
    {
        signIn();
        m_h->show(QStringLiteral("account"));
        // Polling counts as running work, so this press is refused with the wait message and the
        // account stays.
        m_h->scheduler.isPolling = true;
        m_h->find<ActionButton>(QStringLiteral("signOut"))->click();
        QCOMPARE(m_h->notices.last(), QStringLiteral("请等待当前任务、保存和同步完成后再更改账户。"));
        QVERIFY(m_h->state.account);

        m_h->scheduler.isPolling = false;
        // An uncertain task, a selection and an open modal are all set up. None of them may block
        // sign-out, and all must be cleared by it.
        ImageTask uncertain(QStringLiteral("u.png"), QUrl::fromLocalFile(QStringLiteral("/tmp/u.png")), 1, 1, 1);
        uncertain.status = TaskStatus::uncertain;
        m_h->state.library->tasks() << uncertain;
        m_h->state.selected.insert(QStringLiteral("server-f0"));
        m_h->modal.showModal(new QWidget, 300);
        const int before = m_h->notices.toasts.size();
        auto *button = m_h->find<ActionButton>(QStringLiteral("signOut"));
        button->click();
        button->click(); // a second press while the first runs
        // The second press adds no toast of its own.
        QCOMPARE(m_h->notices.toasts.size(), before + 1);
        QTRY_VERIFY(!m_h->state.account);
        QTRY_VERIFY(settled());
        QCOMPARE(m_server->requestsTo("GET", QStringLiteral("/logout")), 2); // both endpoints
        // std::nullopt selects the guest library directory.
        QCOMPARE(m_h->state.library->directory(), Library::accountDirectory(m_h->root, std::nullopt));
        QVERIFY(m_h->state.selected.isEmpty());
        QVERIFY(m_h->state.remoteHistory.serverIDs().isEmpty());
        // The queue is cleared once, even though the button was pressed twice.
        QCOMPARE(m_h->scheduler.queueClears, 1);
        QVERIFY(!m_h->modal.isOpen());
        QVERIFY(!QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
        QVERIFY(!QFileInfo::exists(m_h->sessionFile(QStringLiteral("cookies"))));
        QVERIFY(!m_h->state.cachedAccount && !m_h->state.cachedCookieDigest);
        QVERIFY(m_h->find<ActionButton>(QStringLiteral("signIn"))); // the form again
    }

    void deletion_data()
    {
        QTest::addColumn<bool>("confirmed");
        // signedOut says whether the account ends signed out. That happens only when the deletion
        // is confirmed and the service answers ok.
        QTest::addColumn<QString>("status"); // the service's answer to the deletion
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("deleted") << true << "ok" << true;
        QTest::newRow("declined") << false << "ok" << false;
        QTest::newRow("refused") << true << "no_login" << false;
    }
    void deletion()
    {
        QFETCH(bool, confirmed);
        QFETCH(QString, status);
        QFETCH(bool, signedOut);
        signIn();
        m_h->show(QStringLiteral("account"));
        // Without an automatic answer, the confirmation stays pending so the test can check the
        // state before answering.
        m_h->modal.autoAnswer.reset();
        if (status != QLatin1String("ok"))
            m_server->replies.insert(QStringLiteral("POST /user"), FakeReply::json(QJsonObject{{"status", status}}));
        const std::shared_ptr<Library> library = m_h->state.library;
        m_h->find<ActionButton>(QStringLiteral("deleteAccount"))->click();
        QCOMPARE(m_h->modal.questions.size(), 1);
        QVERIFY(m_h->modal.questions[0].startsWith(QStringLiteral("删除账户？|")));
        // No account change begins until the question is answered.
        QVERIFY(!m_h->gate.changing()); // nothing begins before the answer
        m_h->modal.answer(confirmed);
        QTRY_VERIFY(settled());
        // Lets events posted during the final step run before the results are read.
        QTest::qWait(0);
        QCOMPARE(!m_h->state.account, signedOut);
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/user")), confirmed ? 1 : 0);
        // Logout requests go out only when the deletion succeeded.
        QCOMPARE(m_server->requestsTo("GET", QStringLiteral("/logout")), signedOut ? 2 : 0); // both endpoints
        if (!signedOut) {
            QCOMPARE(m_h->state.library, library);
            // A declined or refused deletion keeps both the library and the stored session.
            QVERIFY(QFileInfo::exists(m_h->sessionFile(QStringLiteral("account"))));
        }
        if (status != QLatin1String("ok"))
            QCOMPARE(m_h->notices.last(), QStringLiteral("请先登录"));
    }

    // The interface speaks the language stored with the library that is open.
    void languageFollowsLibrary()
    {
        // The guest library stores German. The account's library is written with French and closed
        // at the end of the block, before sign-in opens it from disk.
        m_h->state.library->preferences().language = QStringLiteral("de");
        m_h->state.library->save();
        Localization::setLanguage(QStringLiteral("de"));
        {
            Library account(Library::accountDirectory(m_h->root, QStringLiteral("ann")));
            account.preferences().language = QStringLiteral("fr");
            account.save();
        }
        const int menus = m_h->pages.menus;
        signIn();
        QCOMPARE(Localization::current(), QStringLiteral("fr"));
        // Switching language rebuilds the menus, which raises the count.
        QVERIFY(m_h->pages.menus > menus);
        m_h->show(QStringLiteral("account"));
        // An account change must be begun before logout is called directly.
        QVERIFY(m_h->feature->changes().beginSessionChange());
        m_h->feature->changes().logout();
        QTRY_VERIFY(!m_h->state.account);
        // Signing out returns to the guest library and its stored language.
        QCOMPARE(Localization::current(), QStringLiteral("de"));
        // Put back to Chinese so the rest of this test's teardown runs in the usual language.
        Localization::setLanguage(QStringLiteral("zh"));
    }

    // The signed-in page from the account: valid plans counted at the moment
    // of building, grouped counts, a receipt link only for a safe address.
    void signedInPage()
    {
        // The two plans meet exactly at now. The one ending at now counts as expired, and the one
        // starting at now as valid, so exactly one of each is shown.
        const Timestamp now = m_clock.now();
        Plan ending;
        ending.name = QStringLiteral("pro");
        ending.start = Timestamp{now.sinceReference - 100};
        ending.end = now; // ends now: expired
        Plan starting = ending;
        starting.name = QStringLiteral("basic");
        starting.start = now; // starts now: valid
        starting.end = Timestamp{now.sinceReference + 100};
        // 12000 images are shown with a thousands separator.
        Account account(QStringLiteral("ann"), 12000, 7, {ending, starting}, now);
        const QUrl receipt(QStringLiteral("https://site.korvel.test/receipt/1"));
        // Only the first purchase has an https address without user information, so it alone gets
        // a receipt button. The http address, the address with a user part and the missing address
        // get none.
        account.purchases = {Purchase{QStringLiteral("1"), QStringLiteral("pro"), QStringLiteral("2024-03-01"), receipt},
                             Purchase{QStringLiteral("2"), QStringLiteral("std"), QStringLiteral("2024-03-02"),
                                      QUrl(QStringLiteral("http://site.korvel.test/receipt/2"))},
                             Purchase{QStringLiteral("3"), QStringLiteral("std"), QStringLiteral("2024-03-03"),
                                      QUrl(QStringLiteral("https://user@pay.example/r"))},
                             Purchase{QStringLiteral("4"), QStringLiteral("free"), QStringLiteral("2024-03-04"), std::nullopt}};
        m_h->state.account = account;
        // A sync in progress must show the refresh button busy and disabled.
        m_h->state.syncing = true;
        m_h->show(QStringLiteral("account"));
        QStringList shown;
        for (ThemedLabel *label : m_h->pages.content()->findChildren<ThemedLabel *>())
            shown << label->text();
        QVERIFY(shown.contains(QStringLiteral("12,000 张")));
        QCOMPARE(shown.count(QStringLiteral("有效")), 1);
        QCOMPARE(shown.count(QStringLiteral("已过期")), 1);
        QVERIFY(shown.contains(QStringLiteral("套餐详情")));
        // Four creation-time dashes plus three receipt dashes make seven.
        QCOMPARE(shown.count(QStringLiteral("—")), 4 + 3); // every creation time, three receipts
        const int validTile = shown.indexOf(QStringLiteral("有效套餐"));
        // A tile's value label directly follows its heading in child order, so the label after the
        // valid-plans heading holds the count 1.
        QCOMPARE(shown.at(validTile + 1), QStringLiteral("1"));
        auto *refresh = m_h->find<ActionButton>(QStringLiteral("refreshAccount"));
        QVERIFY(refresh->isBusy() && !refresh->isEnabled());
        const QList<ActionButton *> receipts = m_h->pages.content()->findChildren<ActionButton *>(QStringLiteral("receipt"));
        QCOMPARE(receipts.size(), 1);
        receipts[0]->click();
        // Pressing the button records the receipt address with the purchases helper.
        QCOMPARE(m_h->purchases.receipts, QList<QUrl>{receipt});
        m_h->find<ActionButton>(QStringLiteral("addQuota"))->click();
        // Adding quota opens the price page and nothing else.
        QCOMPARE(m_h->pages.shown, QStringList{QStringLiteral("price")});

        // Without plans or purchases: no headings for them.
        m_h->state.account = Account(QStringLiteral("ann"), 1, 1, {}, now);
        m_h->state.syncing = false;
        m_h->show(QStringLiteral("account"));
        shown.clear();
        for (ThemedLabel *label : m_h->pages.content()->findChildren<ThemedLabel *>())
            shown << label->text();
        QVERIFY(!shown.contains(QStringLiteral("套餐详情")) && !shown.contains(QStringLiteral("购买记录")));

        // Signed out while a sign-in runs: the button is busy and disabled.
        m_h->state.account.reset();
        // Setting authenticating without any real request shows how the form is built during a
        // sign-in.
        m_h->state.authenticating = true;
        m_h->show(QStringLiteral("account"));
        auto *signIn = m_h->find<ActionButton>(QStringLiteral("signIn"));
        QVERIFY(signIn->isBusy() && !signIn->isEnabled());
        m_h->state.authenticating = false;
    }

    void emailAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "a@b.c" << true;
        // Checked after trimming, so surrounding spaces and newlines still make a valid address.
        QTest::newRow("spaces around") << "  ann@example.com \n" << true;
        QTest::newRow("dots before the at") << "a.b@c.d.e" << true;
        QTest::newRow("no dot after the at") << "ann@example" << false;
        QTest::newRow("space inside") << "an n@example.com" << false;
        QTest::newRow("two at signs") << "a@b@c.d" << false;
        QTest::newRow("empty") << "" << false;
        // An ideographic space inside the address makes it invalid, just as an ordinary space
        // does.
        QTest::newRow("ideographic space inside") << QString::fromUtf8("ann\u3000@example.com") << false;
    }
    void emailAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(PasswordDialogs::isEmailAddress(text), valid);
    }

    // The reset dialog enables its button for an address, sends it trimmed
    // and closes; the answer comes as a toast.
    void passwordReset()
    {
        m_h->show(QStringLiteral("account"));
        m_h->find<ActionButton>(QStringLiteral("forgotPassword"))->click();
        QVERIFY(m_h->modal.isOpen());
        auto *input = m_h->modal.modalView()->findChild<LoginInput *>();
        // The send button is taken as the dialog's last ActionButton.
        auto *send = m_h->modal.modalView()->findChildren<ActionButton *>().last();
        QVERIFY(!send->isEnabled());
        // The address lacks a dot after the at sign, so send stays disabled. Adding .com with
        // trailing spaces makes it valid once trimmed.
        QTest::keyClicks(input->field(), QStringLiteral("ann@example"));
        QVERIFY(!send->isEnabled());
        QTest::keyClicks(input->field(), QStringLiteral(".com  "));
        QVERIFY(send->isEnabled());
        send->click();
        // The dialog closes at the click, before the service answers.
        QVERIFY(!m_h->modal.isOpen());
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("请登陆邮箱查收重置密码邮件"));
        // The address is sent trimmed.
        QCOMPARE(m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/reset")).first().form().value(QStringLiteral("username")),
                 QStringLiteral("ann@example.com"));
        // The reset request must finish before the next part reuses the dialog.
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);

        // Refused by the service: its message.
        m_server->replies.insert(QStringLiteral("POST /reset"), FakeReply::json(QJsonObject{{"status", "not_exist"}}));
        // The dialog is reopened directly through the feature rather than through the page button.
        m_h->feature->passwords().resetPasswordForm();
        QTest::keyClicks(m_h->modal.modalView()->findChild<LoginInput *>()->field(), QStringLiteral("x@y.z"));
        m_h->modal.modalView()->findChildren<ActionButton *>().last()->click();
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("用户不存在"));

        // While a sign-in runs the dialog does not open.
        m_h->modal.closeModal(false);
        m_h->state.authenticating = true;
        // During a sign-in the reset form is not opened at all.
        m_h->feature->passwords().resetPasswordForm();
        QVERIFY(!m_h->modal.isOpen());
        m_h->state.authenticating = false;
    }

    // A new password: the rule, the request, the dialog and the session cache.
    void passwordChange()
    {
        signIn();
        const QString accountFile = m_h->sessionFile(QStringLiteral("account"));
        const QString cookieFile = m_h->sessionFile(QStringLiteral("cookies"));
        // Snapshots taken before the change: the cookie file must change afterwards while the
        // account file's time must not.
        const QByteArray cookiesBefore = readFile(cookieFile);
        const QDateTime accountWritten = QFileInfo(accountFile).lastModified();
        m_h->show(QStringLiteral("account"));
        m_h->find<ActionButton>(QStringLiteral("changePassword"))->click();
        QWidget *dialog = m_h->modal.modalView();
        const QList<LoginInput *> fields = dialog->findChildren<LoginInput *>();
        QCOMPARE(fields.size(), 2);
        ActionButton *save = nullptr;
        // The save button is found by its localised title, because the dialog holds more than one
        // button.
        for (ActionButton *button : dialog->findChildren<ActionButton *>()) {
            if (button->title() == L(QStringLiteral("保存密码")))
                save = button;
        }
        QVERIFY(save);
        // Five characters are too short, and the second pair differs. Both are refused locally,
        // with the first field kept as typed.
        const struct
        {
            QString first, second;
        } refused[] = {{QStringLiteral("12345"), QStringLiteral("12345")}, {QStringLiteral("123456"), QStringLiteral("123457")}};
        for (const auto &attempt : refused) {
            fields[0]->field()->setText(attempt.first);
            fields[1]->field()->setText(attempt.second);
            save->click();
            QCOMPARE(m_h->notices.last(), QStringLiteral("密码至少 6 位，两次输入需一致"));
            QCOMPARE(fields[0]->field()->text(), attempt.first); // kept for correcting
        }
        // No local refusal reached the service.
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/user")), 0);

        // Refused by the service: the dialog stays, emptied.
        m_server->replies.insert(QStringLiteral("POST /user"), FakeReply::json(QJsonObject{{"status", "no_login"}}));
        // Six spaces pass the local length rule, so this attempt reaches the service, which
        // refuses it.
        fields[0]->field()->setText(QStringLiteral("      "));
        fields[1]->field()->setText(QStringLiteral("      "));
        save->click();
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("请先登录"));
        QVERIFY(m_h->modal.isOpen());
        QCOMPARE(fields[0]->field()->text(), QString());

        // Six spaces pass (never trimmed); success stores the new cookie only.
        m_server->replies.remove(QStringLiteral("POST /user"));
        // The log is cleared so that the last recorded request is this successful one.
        m_fake->clearLog();
        fields[0]->field()->setText(QStringLiteral("      "));
        fields[1]->field()->setText(QStringLiteral("      "));
        save->click();
        QTRY_COMPARE(m_h->notices.last(), QStringLiteral("密码已修改"));
        QVERIFY(!m_h->modal.isOpen());
        // The new password is sent as six spaces, untrimmed.
        QCOMPARE(m_fake->requestsTo(QString::fromLatin1(FakeService::siteHost), QStringLiteral("/user")).last().form().value(QStringLiteral("new")),
                 QStringLiteral("      "));
        // Success rewrites the cookie file but not the account file.
        QVERIFY(readFile(cookieFile) != cookiesBefore);
        QCOMPARE(QFileInfo(accountFile).lastModified(), accountWritten);
        QTRY_COMPARE(m_h->gate.operationsOut(), 0);
    }

    // A change of account under way keeps both dialogs from sending.
    void passwordRequestsDuringAccountChange()
    {
        m_h->feature->passwords().resetPasswordForm();
        QTest::keyClicks(m_h->modal.modalView()->findChild<LoginInput *>()->field(), QStringLiteral("a@b.c"));
        // A change begun by hand stands for an account switch in progress.
        QVERIFY(m_h->gate.beginChange(false));
        m_h->modal.modalView()->findChildren<ActionButton *>().last()->click();
        // The reset dialog refuses to send and stays open with the switching message.
        QCOMPARE(m_h->notices.last(), QStringLiteral("正在切换账户，请稍后再试"));
        QVERIFY(m_h->modal.isOpen());
        QCOMPARE(m_server->requestsTo("POST", QStringLiteral("/reset")), 0);
        // The change is ended so that cleanup's settling does not wait on it.
        m_h->gate.endChange();
    }
};

QTEST_MAIN(AccountChangesTest)
#include "tst_accountchanges.moc"
