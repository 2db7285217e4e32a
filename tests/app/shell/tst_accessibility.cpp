#include "AccountFixtures.h"
#include "AppHarness.h"
#include "PagesDoubles.h"
#include "ReadingOrder.h"

#include "i18n/Localization.h"
#include "model/Account.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/LoginInput.h"
#include "toolkit/ModalBackdrop.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace korvel;
using namespace korvel::test;

// The account forms with the whole application behind them (the real account
// feature, modal host and window over the fake service), as a keyboard and a
// screen reader meet them.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    static QLineEdit *field(AppHarness &app, const QString &input)
    {
        auto *box = qobject_cast<LoginInput *>(app.find(input));
        return box ? box->field() : nullptr;
    }

    // Presses Tab where the keyboard is and answers where it went.
    static QWidget *tab(QWidget &window)
    {
        QWidget *from = window.focusWidget();
        if (!from)
            return nullptr;
        QTest::keyClick(from, Qt::Key_Tab);
        return window.focusWidget();
    }

private Q_SLOTS:
    void cleanup() { Localization::setLanguage(QStringLiteral("zh")); }

    // Tab goes through the sign-in form in order and on to the rest of the
    // window (the form is part of the page, not a dialog): from its last
    // control to the sidebar, and round the window back to the user name. A
    // failed sign-in leaves the keyboard in the emptied password field, ready
    // for the next try.
    void signInFormKeyboard()
    {
        AppHarness app;
        AppController &controller = app.start();
        MainWindow &window = app.window();
        window.show(QStringLiteral("account"));
        app.processEvents();
        QLineEdit *username = field(app, QStringLiteral("username"));
        QLineEdit *password = field(app, QStringLiteral("password"));
        QWidget *signUp = app.find(QStringLiteral("signUp"));
        QWidget *signIn = app.find(QStringLiteral("signIn"));
        QWidget *forgot = app.find(QStringLiteral("forgotPassword"));
        username->setFocus(Qt::TabFocusReason);
        for (QWidget *expected : {static_cast<QWidget *>(password), signUp, signIn, forgot})
            QCOMPARE(tab(window), expected);
        QList<QWidget *> beyond;
        for (QWidget *w = tab(window); w && w != username && beyond.size() < 50; w = tab(window))
            beyond << w;
        QCOMPARE(window.focusWidget(), username);
        for (const char *page : {"home", "history", "price", "account", "settings"})
            QVERIFY2(beyond.contains(app.find(QStringLiteral("navigation.") + QLatin1String(page))), page);
        QVERIFY(beyond.contains(window.sidebarToggle()));

        username->setText(QStringLiteral("ann"));
        password->setText(QStringLiteral("secret"));
        signIn->setFocus(Qt::TabFocusReason);
        QTest::keyClick(signIn, Qt::Key_Space);
        QTRY_VERIFY(!controller.state().authenticating);
        QVERIFY(!controller.state().account);
        QVERIFY(password->text().isEmpty());
        QCOMPARE(window.focusWidget(), password);
        QCOMPARE(username->text(), QStringLiteral("ann"));
    }

    // The change-password dialog is a dialog named by its title; its close
    // button is named in the interface language; Tab goes from that button
    // back to the first field; the page behind cannot be pressed meanwhile.
    void passwordDialog()
    {
        AppHarness app;
        app.storeSignedIn(QStringLiteral("ann"));
        auto library = app.openLibrary(QStringLiteral("ann"));
        library->preferences().language = QStringLiteral("en");
        library->save();
        AppController &controller = app.start();
        MainWindow &window = app.window();
        window.show(QStringLiteral("account"));
        app.processEvents();
        app.click(QStringLiteral("changePassword"));
        ModalHost &host = controller.modalHost();
        QVERIFY(host.isOpen());

        QAccessibleInterface *dialog = QAccessible::queryAccessibleInterface(host.backdrop());
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), L(QStringLiteral("修改密码")));
        QVERIFY(dialog->text(QAccessible::Name) != QStringLiteral("修改密码")); // English, not the source text

        auto inputs = host.modalView()->findChildren<LoginInput *>();
        QCOMPARE(inputs.size(), 2);
        auto *close = host.modalView()->findChild<ActionButton *>(QStringLiteral("dialog.close"));
        QCOMPARE(QAccessible::queryAccessibleInterface(close)->text(QAccessible::Name), QStringLiteral("Close"));
        QCOMPARE(window.focusWidget(), inputs[0]->field());
        QCOMPARE(tab(window), inputs[1]->field());
        QVERIFY(qobject_cast<ActionButton *>(tab(window))); // save
        QCOMPARE(tab(window), close);
        QCOMPARE(tab(window), inputs[0]->field());

        // The account page behind is out of reach.
        auto *signOut = window.findChild<ActionButton *>(QStringLiteral("signOut"));
        QVERIFY(!signOut->isEnabled());
        QAccessible::queryAccessibleInterface(signOut)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        app.processEvents();
        QVERIFY(controller.state().account);

        QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
        app.processEvents();
        QVERIFY(!host.isOpen());
        QVERIFY(window.findChild<ActionButton *>(QStringLiteral("signOut"))->isEnabled());
    }

    // Nothing takes the keyboard's focus without a name a screen reader can
    // say (the page's scroll area took a Tab stop of its own), on any page.
    void everyTabStopIsNamed_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("home") << "home" << false;
        QTest::newRow("history") << "history" << false;
        QTest::newRow("price") << "price" << false;
        QTest::newRow("account, signed out") << "account" << false;
        QTest::newRow("account, signed in") << "account" << true;
        QTest::newRow("settings") << "settings" << true;
    }
    void everyTabStopIsNamed()
    {
        QFETCH(QString, page);
        QFETCH(bool, signedIn);
        AppHarness app;
        if (signedIn)
            app.storeSignedIn(QStringLiteral("ann"));
        auto library = app.openLibrary(signedIn ? std::optional<QString>(QStringLiteral("ann")) : std::nullopt);
        library->preferences().language = QStringLiteral("en");
        library->tasks().append(homeTask(QStringLiteral("done"), TaskStatus::complete));
        library->tasks().append(homeTask(QStringLiteral("failed"), TaskStatus::failed));
        library->save();
        app.start();
        MainWindow &window = app.window();
        window.show(page);
        app.processEvents();
        const QList<QWidget *> stops = ReadingOrder::tabStops(window.window());
        QVERIFY(stops.size() > 5);
        for (QWidget *stop : stops) {
            QAccessibleInterface *node = QAccessible::queryAccessibleInterface(stop);
            QVERIFY2(node && !node->text(QAccessible::Name).trimmed().isEmpty(),
                     qPrintable(QStringLiteral("unnamed Tab stop: %1 %2 in %3")
                                    .arg(QString::fromLatin1(stop->metaObject()->className()), stop->objectName(),
                                         stop->parentWidget() ? stop->parentWidget()->objectName() : QString())));
        }
    }

    // The account summary strip is read in the reading direction, each tile's
    // caption before its value: from the right in Arabic.
    void summaryStripFollowsTheReadingDirection_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Arabic") << "ar";
    }
    void summaryStripFollowsTheReadingDirection()
    {
        QFETCH(QString, language);
        AppHarness app;
        app.storeSignedIn(QStringLiteral("ann"));
        auto library = app.openLibrary(QStringLiteral("ann"));
        library->preferences().language = language;
        library->save();
        AppController &controller = app.start();
        controller.state().account = twoPlanAccount(QStringLiteral("ann"), app.clock().now());
        MainWindow &window = app.window();
        window.show(QStringLiteral("account"));
        app.processEvents();
        QWidget *summary = app.find(QStringLiteral("summary"));
        QVERIFY(summary);
        QList<QWidget *> texts;
        for (QLabel *text : summary->findChildren<QLabel *>())
            if (text->isVisibleTo(summary) && !text->text().isEmpty())
                texts << text;
        const QList<QWidget *> read = ReadingOrder::accessibleOrder(summary, texts);
        QCOMPARE(read.size(), texts.size());
        QCOMPARE(read.size(), 8); // four tiles, a caption and a value each
        const bool rtl = language == QLatin1String("ar");
        for (qsizetype i = 0; i < read.size(); i += 2) {
            // The value under its caption, then on to the next tile along the line.
            QVERIFY(read[i + 1]->mapTo(summary, QPoint()).y() > read[i]->mapTo(summary, QPoint()).y());
            if (i > 0)
                QVERIFY2(ReadingOrder::runsInReadingDirection({read[i - 2], read[i]}, rtl),
                         qPrintable(ReadingOrder::names(read).join(QLatin1String(" | "))));
        }
    }

    // The purchases of the account page are a table with a header row.
    void purchasesTable()
    {
        AppHarness app;
        app.storeSignedIn(QStringLiteral("ann"));
        AppController &controller = app.start();
        Account account = *controller.state().account;
        account.purchases = {Purchase{QStringLiteral("1024"), QStringLiteral("pro"), QStringLiteral("2024-03-01 16:30"),
                                      QUrl(QStringLiteral("https://site.korvel.test/receipt/1024"))},
                             Purchase{QStringLiteral("A-7"), QStringLiteral("basic"), QStringLiteral("2023-01-01 09:12"),
                                      std::nullopt}};
        controller.state().account = account;
        app.window().show(QStringLiteral("account"));
        app.processEvents();

        QAccessibleInterface *table = QAccessible::queryAccessibleInterface(app.find(QStringLiteral("purchases")));
        QCOMPARE(table->role(), QAccessible::Table);
        QCOMPARE(table->text(QAccessible::Name), L(QStringLiteral("购买记录")));
        QAccessibleTableInterface *cells = table->tableInterface();
        QCOMPARE(cells->rowCount(), 3);
        QCOMPARE(cells->columnCount(), 5);
        QCOMPARE(table->childCount(), 3);
        QCOMPARE(cells->cellAt(0, 1)->role(), QAccessible::ColumnHeader);
        QCOMPARE(cells->columnDescription(2), L(QStringLiteral("支付时间")));
        QAccessibleInterface *product = cells->cellAt(2, 1);
        QCOMPARE(product->role(), QAccessible::Cell);
        QCOMPARE(product->text(QAccessible::Name), L(QStringLiteral("基础版")));
        QCOMPARE(product->tableCellInterface()->columnHeaderCells().first()->text(QAccessible::Name),
                 L(QStringLiteral("商品")));
        QCOMPARE(cells->cellAt(1, 0)->text(QAccessible::Name), QStringLiteral("1024"));
        // The receipt link is a button inside its cell.
        QAccessibleInterface *receipt = cells->cellAt(1, 4);
        bool hasLink = false;
        for (int i = 0; i < receipt->childCount() && !hasLink; ++i)
            for (QAccessibleInterface *node = receipt->child(i); node; node = node->childCount() ? node->child(0) : nullptr)
                hasLink = hasLink || (node->role() == QAccessible::Button && node->text(QAccessible::Name) == L(QStringLiteral("收据")));
        QVERIFY(hasLink);
    }
};

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
