#include "AppHarness.h"

#include "i18n/Localization.h"
#include "model/Account.h"
#include "shell/MainWindow.h"
#include "shell/ModalHost.h"
#include "toolkit/ActionButton.h"
#include "toolkit/LoginInput.h"
#include "toolkit/ModalBackdrop.h"

#include <QAccessible>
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

    // Tab goes round the sign-in form and back to the user name, never off
    // to the scroll area around it. A failed sign-in leaves the keyboard in
    // the emptied password field, ready for the next try.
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
        for (QWidget *expected : {static_cast<QWidget *>(password), signUp, signIn, forgot, static_cast<QWidget *>(username)})
            QCOMPARE(tab(window), expected);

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
