/*
 * Builds the account page into a document stack: a centred sign-in form while nobody is signed in,
 * and otherwise a summary card, the account actions, one card per plan and a purchase table.
 * Button presses go to the AccountChanges, PasswordDialogs and SessionCache objects handed in at
 * construction. Each render gives the newly built sign-in or refresh button to those objects, so
 * that a running operation's busy state appears on the button now on screen. Handlers capture
 * widgets through QPointer, because a later render may destroy them.
 */
#include "AccountPage.h"

#include "AccountChanges.h"
#include "AccountLayout.h"
#include "PasswordDialogs.h"
#include "SessionCache.h"

#include "commerce/PaymentNavigation.h"
#include "commerce/WebCopy.h"
#include "foundation/Clock.h"
#include "i18n/Localization.h"
#include "plans/PlanTitle.h"
#include "toolkit/AccessibleTable.h"
#include "toolkit/ActionButton.h"
#include "toolkit/DocumentStack.h"
#include "toolkit/LoginInput.h"
#include "toolkit/StackView.h"
#include "toolkit/TextLine.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/PaintedView.h"
#include "toolkit/UITheme.h"
#include "toolkit/WrappingRow.h"

#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

namespace korvel {

using AccountLayout::container;
using AccountLayout::flexibleSpacer;
using AccountLayout::plainLabel;

namespace {
// Formats the number in the interface locale, with that locale's grouping separators.
QString grouped(qint64 value)
{
    return Localization::locale().toString(value);
}

// Converts the timestamp to local time before formatting, so the shown date follows the user's
// time zone.
QString dateText(const Timestamp &time)
{
    return Localization::locale().toString(time.toDateTime().toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm"));
}

// Centres the sign-in form in the visible page.
class FormHolder : public QWidget
{
public:
    // The grid's single cell centres the form. Its fixed vertical size policy keeps the form at
    // its natural height while fillViewport stretches the holder, which leaves the form in the
    // middle of the visible page. The 24-pixel margins keep space above and below it.
    FormHolder(QWidget *form, QScrollArea *scroll)
    {
        auto *layout = new QGridLayout(this);
        layout->setContentsMargins(0, 24, 0, 24);
        form->setMaximumWidth(360);
        form->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        layout->addWidget(form, 0, 0, Qt::AlignCenter);
        AccountLayout::fillViewport(this, scroll);
    }
};

// Lays its cells out at fixed fractions of the row's width; `boxes` receives
// the cells' boxes in column order.
StackView *fractionRow(const QList<QWidget *> &cells, const QList<int> &weights, QList<QWidget *> &boxes)
{
    // The Ignored horizontal policy and the zero minimum width let the stretch factors alone share
    // out the width, whatever the cells' own size hints are.
    for (QWidget *cell : cells) {
        QWidget *box = container(cell, EdgeInsets{0, 0, 0, 20});
        box->setMinimumWidth(0);
        box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        boxes << box;
    }
    StackView *row = stack(boxes, false, 0);
    // weights needs at least as many entries as cells. With weights 11 and 13, the first two boxes
    // share their space in the ratio 11:13.
    for (int i = 0; i < boxes.size(); ++i)
        row->setStretchFactor(boxes[i], weights[i]);
    return row;
}
} // namespace

AccountPage::AccountPage(AppContext &context, AccountChanges &changes, PasswordDialogs &passwords, SessionCache &cache,
                         QObject *parent)
    : QObject(parent), m_context(context), m_changes(changes), m_passwords(passwords), m_cache(cache)
{
}

ActionButton *AccountPage::loginAction() const
{
    return m_changes.loginAction();
}

// The start is inclusive and the end exclusive, so a plan that ends exactly at now counts as
// expired.
bool AccountPage::validPlan(const Plan &plan, const Timestamp &now)
{
    return plan.start <= now && now < plan.end;
}

// The account in the shared state picks the layout. The scroll area is only used to centre the
// sign-in form.
void AccountPage::render(DocumentStack *page, QScrollArea *scroll)
{
    if (m_context.state.account)
        renderSignedIn(page, *m_context.state.account);
    else
        renderSignedOut(page, scroll);
}

void AccountPage::renderSignedOut(DocumentStack *page, QScrollArea *scroll)
{
    auto *username = new LoginInput(QStringLiteral("邮箱 / 用户名"), AccountLayout::sampleAddress(), false);
    username->setObjectName(QStringLiteral("username"));
    auto *password = new LoginInput(QStringLiteral("密码"), QString(), true);
    password->setObjectName(QStringLiteral("password"));
    auto *signUp = new ActionButton(WebCopy::text(QStringLiteral("reg_new")), {}, false, ActionButton::Style::checkLabel);
    signUp->setButtonType(ActionButton::ButtonType::toggle);
    signUp->setChoiceFont(12);
    signUp->setCustomColor(UITheme::muted());
    signUp->setAccessibilityLabel(L(WebCopy::text(QStringLiteral("reg_new"))));
    signUp->setObjectName(QStringLiteral("signUp"));

    // If a sign-in from an earlier build is still running, the new button starts busy and
    // disabled, so it cannot start a second one.
    const bool authenticating = m_context.state.authenticating;
    auto *signIn = new ActionButton(QStringLiteral("登录"), {}, true, ActionButton::Style::primary, 40.0);
    signIn->setObjectName(QStringLiteral("signIn"));
    signIn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    signIn->setBusy(authenticating);
    signIn->setEnabled(!authenticating);
    m_changes.setLoginAction(signIn);

    // Handlers capture only weak references, because a later render may destroy these widgets
    // while a handler is still stored.
    QPointer<LoginInput> weakUser(username);
    QPointer<LoginInput> weakPassword(password);
    QPointer<ActionButton> weakSwitch(signUp);
    QPointer<ActionButton> weakButton(signIn);
    signIn->setHandler([this, weakUser, weakPassword, weakSwitch] {
        m_changes.signInAction(weakUser, weakPassword, weakSwitch);
        // The press empties the password field: the keyboard waits there for
        // the next try (or in the user-name field while that is empty), not
        // wherever Qt moves a focus the disabled button held.
        if (weakUser && weakPassword && !m_context.state.account)
            (weakUser->field()->text().trimmed().isEmpty() ? weakUser : weakPassword)->field()->setFocus(Qt::OtherFocusReason);
    });
    // The toggle's state switches the main button's title between sign-in and sign-up.
    // signInAction reads the same toggle to decide which of the two runs.
    signUp->setHandler([weakSwitch, weakButton] {
        if (weakSwitch && weakButton)
            weakButton->setTitle(weakSwitch->state() ? QStringLiteral("注册") : QStringLiteral("登录"));
    });
    // Enter in the user-name field moves on to the password. Enter in the password field presses
    // the sign-in button only while it is enabled, so a running sign-in is not started twice.
    username->onSubmit = [weakPassword] {
        if (weakPassword)
            weakPassword->field()->setFocus();
    };
    password->onSubmit = [weakButton] {
        if (weakButton && weakButton->isEnabled())
            weakButton->click();
    };

    auto *forgot = new ActionButton(WebCopy::text(QStringLiteral("reset")), {}, false, ActionButton::Style::link, 32.0,
                                    [this] { m_passwords.resetPasswordForm(); });
    forgot->setObjectName(QStringLiteral("forgotPassword"));

    // Each field is a bold caption at the leading edge, 8 pixels above its input, filling the
    // form's width.
    auto field = [](const QString &title, LoginInput *input) {
        StackView *column = stack({AccountLayout::leading(label(title, 13, true, UITheme::text())), input}, true, 8);
        column->setAlignment(StackView::Alignment::fill);
        return column;
    };
    auto *form = new StackView(Qt::Vertical);
    form->setAlignment(StackView::Alignment::fill);
    form->setSpacing(16);
    form->addArrangedSubview(field(QStringLiteral("邮箱 / 用户名"), username));
    form->addArrangedSubview(field(QStringLiteral("密码"), password));
    form->addArrangedSubview(stack({signUp, flexibleSpacer()}, false, 12));
    form->addArrangedSubview(AccountLayout::verticalGap(2));
    form->addArrangedSubview(signIn);
    auto *forgotRow = stack({forgot, flexibleSpacer()}, false, 0);
    form->addArrangedSubview(forgotRow);
    // The form is fixed at 360 pixels, the same as the maximum FormHolder allows.
    form->setMinimumWidth(0);
    form->setFixedWidth(360);

    // The tab chain starts from the inputs' inner line edits, because those edits take the focus
    // rather than the LoginInput wrappers. The chain follows the on-screen order.
    QWidget::setTabOrder(username->field(), password->field());
    QWidget::setTabOrder(password->field(), signUp);
    QWidget::setTabOrder(signUp, signIn);
    QWidget::setTabOrder(signIn, forgot);
    // The form is part of the page, not a dialog: Tab goes on from its last
    // control to the rest of the window (the sidebar) instead of looping.

    page->addArrangedSubview(new FormHolder(form, scroll));
}

void AccountPage::renderSignedIn(DocumentStack *page, const Account &account)
{
    // One clock reading serves both the count of valid plans and each plan's badge, so the two
    // cannot disagree across a plan boundary.
    const Timestamp now = m_context.clock.now();
    int validPlans = 0;
    for (const Plan &plan : account.plans) {
        if (validPlan(plan, now))
            ++validPlans;
    }

    // Summary card.
    struct Tile
    {
        QString caption;
        QString value;
        int weight;
    };
    // The weights add up to 420, so the user name gets 135/420 of the row (about a third) and the
    // plan count 85/420 (about a fifth).
    const QList<Tile> tiles{
        {QStringLiteral("用户名"), account.username, 135},
        {QStringLiteral("有效套餐"), QString::number(validPlans), 85},
        {QStringLiteral("当前周期额度"), Localization::countText(QStringLiteral("{0} 张"), account.total), 100},
        {QStringLiteral("可用额度"), Localization::countText(QStringLiteral("{0} 张"), account.remain), 100},
    };
    QList<QWidget *> tileViews;
    for (int i = 0; i < tiles.size(); ++i) {
        auto *caption = label(tiles[i].caption, 12, false, UITheme::muted());
        // A quarter of the page is narrow for some languages' captions
        // ("Kontingent in diesem Zeitraum"): they take a second line.
        caption->setWraps(true);
        // Values are shown as they are: the user name is outside text, the counts are already in the interface language.
        ThemedLabel *value = plainLabel(tiles[i].value, 16, true, UITheme::text());
        if (i == 0) {
            // A long e-mail address has no place to break: it is cut, and its tool tip holds it whole.
            value->setProperty(TextLine::elidesOnPurpose, true);
            value->setToolTip(tiles[i].value);
        } else {
            // "12.000 imagens" takes two lines in a narrow window.
            value->setWraps(true);
        }
        auto *texts = stack({AccountLayout::leading(caption), AccountLayout::leading(value)}, true, 10);
        texts->setAlignment(StackView::Alignment::fill);
        auto *tile = new QWidget;
        auto *layout = new QHBoxLayout(tile);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto *box = container(texts, EdgeInsets{21, 23, 21, 23});
        // Each tile except the last gets a one-pixel divider after its texts.
        if (i < 3) {
            auto *divider = new PaintedView(UITheme::line(), std::nullopt, 0);
            divider->setFixedWidth(1);
            // The divider trails the texts: at their left in Arabic, placed
            // there by the row's direction so that the texts stay first.
            layout->setDirection(TextLine::interfaceMirrored() ? QBoxLayout::RightToLeft : QBoxLayout::LeftToRight);
            layout->addWidget(box, 1);
            layout->addWidget(divider, 0);
        } else {
            layout->addWidget(box, 1);
        }
        // The Ignored width policy lets the stretch factors below split the row, instead of the
        // labels' size hints.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        tile->setMinimumWidth(0);
        tileViews << tile;
    }
    StackView *summaryRow = stack(tileViews, false, 0);
    summaryRow->setAlignment(StackView::Alignment::fill);
    for (int i = 0; i < tiles.size(); ++i)
        summaryRow->setStretchFactor(tileViews[i], tiles[i].weight);
    auto *summary = new PaintedView(UITheme::surface(), UITheme::line(), 12);
    summary->setHoverable(true);
    summary->setObjectName(QStringLiteral("summary"));
    pin(summaryRow, summary);
    page->addArrangedSubview(summary);

    // Actions.
    auto *remove = new ActionButton(QStringLiteral("删除账户"), {}, false, ActionButton::Style::link, 32.0,
                                    [this] { m_changes.deleteAccount(); });
    remove->setCustomColor(UITheme::danger());
    remove->setObjectName(QStringLiteral("deleteAccount"));
    auto *refresh = new ActionButton(QStringLiteral("刷新账户"), {}, false, ActionButton::Style::link, 32.0,
                                     [this] { m_cache.syncAccount(); });
    refresh->setObjectName(QStringLiteral("refreshAccount"));
    // The refresh button shows any sync that is already running. It is handed to the cache on
    // every render, so the cache holds the button now on screen.
    refresh->setBusy(m_context.state.syncing);
    refresh->setEnabled(!m_context.state.syncing);
    m_cache.setRefreshButton(refresh);
    auto *upgrade = new ActionButton(QStringLiteral("增加额度"), {}, true, ActionButton::Style::primary, 40.0, [this] {
        // Without a page router in the context, the upgrade button does nothing.
        if (m_context.pages)
            m_context.pages->show(QStringLiteral("price"));
    });
    upgrade->setCustomFill(UITheme::upgrade());
    upgrade->setCustomColor(UITheme::upgradeText());
    upgrade->setObjectName(QStringLiteral("addQuota"));
    auto *change = new ActionButton(QStringLiteral("修改密码"), {}, false, ActionButton::Style::link, 32.0,
                                    [this] { m_passwords.passwordForm(); });
    change->setObjectName(QStringLiteral("changePassword"));
    // Sign-out runs only when the session gate grants the change. Otherwise beginSessionChange has
    // already shown the reason.
    auto *signOut = new ActionButton(QStringLiteral("退出登录"), {}, false, ActionButton::Style::link, 32.0, [this] {
        if (m_changes.beginSessionChange())
            m_changes.logout();
    });
    signOut->setObjectName(QStringLiteral("signOut"));
    // The links go to a line of their own (or one each) when the longer
    // languages would push the last of them out of the page.
    QWidget *actions = wrappingRow({upgrade}, {refresh, change, signOut, remove}, 8, 4);
    actions->setObjectName(QStringLiteral("accountActions"));
    page->addArrangedSubview(container(actions, EdgeInsets{16, 0, 4, 0}));

    // Plans.
    if (!account.plans.isEmpty()) {
        page->addArrangedSubview(container(AccountLayout::leading(label(QStringLiteral("套餐详情"), 13, true, UITheme::text())),
                                           EdgeInsets{29, 0, 15, 0}));
        for (const Plan &plan : account.plans) {
            const bool valid = validPlan(plan, now);
            auto *title = label(planTitle(plan.name), 16, false, UITheme::text());
            auto *badgeText = label(valid ? QStringLiteral("有效") : QStringLiteral("已过期"), 12, true,
                                    valid ? UITheme::accent() : UITheme::muted());
            // A valid plan gets an accent badge on the tint colour. An expired one gets a muted
            // badge on the second surface colour.
            auto *badge = new PaintedView(valid ? UITheme::tint() : UITheme::surface2(), std::nullopt, 12);
            pin(badgeText, badge, EdgeInsets{4, 10, 4, 10});
            badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            auto *header = stack({title, flexibleSpacer(), badge}, false, 12);
            auto *quota = label(Localization::countText(QStringLiteral("{0} 张 / 月"), plan.quota), 13, true, UITheme::text());
            auto *period = label(L(QStringLiteral("有效期    {0} – {1}"), dateText(plan.start), dateText(plan.end)), 12,
                                 false, UITheme::muted());
            QString remaining = L(QStringLiteral("当前周期剩余 {0} 张"), grouped(plan.remaining));
            // The reset time is appended only when the plan has one and its translated line is not
            // empty, separated by four spaces.
            if (plan.nextReset) {
                const QString reset = L(QStringLiteral("额度重置时间    {0}"), dateText(*plan.nextReset));
                if (!reset.isEmpty())
                    remaining += QStringLiteral("    ") + reset;
            }
            auto *remainingLine = plainLabel(remaining, 12, false, UITheme::muted());
            StackView *column = stack({header, AccountLayout::leading(quota), AccountLayout::leading(period),
                                       AccountLayout::leading(remainingLine)},
                                      true, 13);
            column->setAlignment(StackView::Alignment::fill);
            auto *card = new PaintedView(UITheme::surface(), UITheme::line(), 12);
            card->setHoverable(true);
            card->setObjectName(QStringLiteral("plan"));
            pin(column, card, EdgeInsets{20, 23, 20, 23});
            page->addArrangedSubview(card);
            // A 12-pixel gap follows every plan card, the last one included.
            page->addArrangedSubview(AccountLayout::verticalGap(12));
        }
    }

    // Purchases.
    if (!account.purchases.isEmpty()) {
        page->addArrangedSubview(container(AccountLayout::leading(label(QStringLiteral("购买记录"), 13, true, UITheme::text())),
                                           EdgeInsets{29, 0, 15, 0}));
        auto *table = new StackView(Qt::Vertical);
        table->setAlignment(StackView::Alignment::fill);
        table->setSpacing(0);
        table->setObjectName(QStringLiteral("purchases"));
        // The column weights add up to 100, so each one is that column's percent of the spare
        // width. The header row and every purchase row use the same list.
        const QList<int> weights{11, 13, 30, 30, 16};
        QList<QWidget *> headers;
        for (const char *title : {"编号", "商品", "支付时间", "创建时间", "收据"})
            headers << label(QString::fromUtf8(title), 12, true, UITheme::muted());
        // To a screen reader the purchases are a table with a header row.
        QList<QWidget *> rows;
        // tableCells starts with one empty list, which fractionRow fills with the header boxes.
        // Each purchase appends its own list before its row is built, so tableCells[0] is the
        // header and tableCells[n] is the n-th purchase.
        QList<QList<QWidget *>> tableCells(1);
        QWidget *headerRow = container(fractionRow(headers, weights, tableCells.last()), EdgeInsets{12, 0, 14, 0});
        rows << headerRow;
        table->addArrangedSubview(headerRow);
        auto *rule = new PaintedView(UITheme::muted(), std::nullopt, 0);
        rule->setFixedHeight(2);
        table->addArrangedSubview(rule);
        for (const Purchase &purchase : account.purchases) {
            QWidget *receipt;
            // A receipt link is offered only when the purchase has a receipt address that
            // PaymentNavigation accepts. Otherwise the cell shows a dash.
            if (purchase.receipt && PaymentNavigation::canNavigate(*purchase.receipt)) {
                // The address is captured by value, so the handler keeps its own copy after the
                // loop moves on.
                const QUrl address = *purchase.receipt;
                auto *link = new ActionButton(QStringLiteral("收据"), {}, false, ActionButton::Style::link, 32.0, [this, address] {
                    if (m_context.purchases)
                        m_context.purchases->openReceipt(address);
                });
                link->setObjectName(QStringLiteral("receipt"));
                receipt = stack({link, flexibleSpacer()}, false, 0);
            } else {
                receipt = label(QStringLiteral("—"), 12, false, UITheme::muted());
            }
            // The order number and payment time are outside text and go through plainLabel. The
            // plan name goes through planTitle. The creation-time column always shows a dash.
            const QList<QWidget *> cells{plainLabel(purchase.id, 12, false, UITheme::muted()),
                                         label(planTitle(purchase.name), 12, false, UITheme::muted()),
                                         plainLabel(purchase.paid, 12, false, UITheme::muted()),
                                         label(QStringLiteral("—"), 12, false, UITheme::muted()), receipt};
            auto *line = new PaintedView(UITheme::clear(), std::nullopt, 8);
            line->setHoverable(true);
            tableCells.append(QList<QWidget *>());
            pin(fractionRow(cells, weights, tableCells.last()), line, EdgeInsets{16, 0, 16, 0});
            rows << line;
            table->addArrangedSubview(line);
            auto *separator = new PaintedView(UITheme::line(), std::nullopt, 0);
            separator->setFixedHeight(1);
            table->addArrangedSubview(separator);
        }
        // A column is never narrower than its widest cell (a long order number,
        // a long plan name): its share of the width only decides when there
        // is room to spare. Every row gets the same minimums, so the columns
        // still line up.
        for (int column = 0; column < weights.size(); ++column) {
            // Each column takes two passes: the first finds the widest size hint across all rows,
            // and the second sets that width as every box's minimum. Example: a 40-wide header and
            // order numbers 80 and 120 wide give all three boxes a minimum of 120. value(column)
            // yields null for a row with fewer cells, which counts as 0 and is skipped.
            int widest = 0;
            for (const QList<QWidget *> &cells : tableCells)
                widest = std::max(widest, cells.value(column) ? cells[column]->sizeHint().width() : 0);
            for (const QList<QWidget *> &cells : tableCells)
                if (QWidget *box = cells.value(column))
                    box->setMinimumWidth(widest);
        }
        // The table is announced under the same translated title as its section heading.
        table->setAccessibleName(L(QStringLiteral("购买记录")));
        // rows and tableCells are index-aligned with the header first, so the description can pair
        // each row with its cells.
        AccessibleTable::describe(table, rows, tableCells, true, false);
        page->addArrangedSubview(table);
    }
}

} // namespace korvel
