/*
 * Runs one purchase at a time in a modal sheet. showPurchase opens the sheet; beginPurchase takes
 * an operation token (the lease), bumps the generation and starts runOrder, which either fetches a
 * QR code and its picture or opens a PaymentWindow on the service's entry address. Each
 * asynchronous step checks current(generation), so results of a closed or replaced purchase are
 * dropped; closePurchase bumps the generation, cancels the work and closes the window.
 * fillPurchaseSheet rebuilds the whole sheet from the fields after each change, and the lease goes
 * back through closePurchase when no order runs, otherwise through runOrder when it ends.
 */
#include "PurchaseSheet.h"

#include "PaymentBrowser.h"
#include "PaymentWindow.h"
#include "PlanTitle.h"
#include "QRPictureView.h"
#include "WebModule.h"

#include "commerce/PriceCatalog.h"
#include "commerce/WebCopy.h"
#include "foundation/Async.h"
#include "foundation/CancelToken.h"
#include "foundation/Clock.h"
#include "foundation/Errors.h"
#include "i18n/Localization.h"
#include "service/API.h"
#include "session/SessionGate.h"
#include "shell/Features.h"
#include "toolkit/ActionButton.h"
#include "toolkit/BusySpinner.h"
#include "toolkit/Layout.h"
#include "toolkit/PaintedView.h"
#include "toolkit/StackView.h"
#include "toolkit/ThemedLabel.h"
#include "toolkit/UITheme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QUuid>

#include <chrono>
#include <utility>

namespace korvel {

namespace {
// The code's lifetime in seconds scaled to milliseconds for the timer: a lifetime of 300 seconds
// would become 300,000 ms.
constexpr std::chrono::milliseconds qrLifetime{static_cast<long long>(PaymentQRCode::lifetimeSeconds * 1000)};

// Sheet texts are centred and wrap: translations of the longer notes do not
// fit on one line of the card.
ThemedLabel *sheetLabel(const QString &text, double size, const ThemeColor &color)
{
    ThemedLabel *result = label(text, size, false, color);
    result->setWraps(true);
    result->setAlignment(Qt::AlignCenter);
    return result;
}

// Primary buttons get the primary style and the others the standard one; all are 36 high.
ActionButton *sheetButton(const QString &title, bool primary, std::function<void()> handler)
{
    return new ActionButton(title, {}, primary, primary ? ActionButton::Style::primary : ActionButton::Style::standard,
                            36.0, std::move(handler));
}
} // namespace

PurchaseSheet::PurchaseSheet(AppContext &context, QObject *parent) : QObject(parent), m_context(context) {}

// The close callback is emptied first, so deleting the window cannot call back into a sheet that
// is being destroyed.
PurchaseSheet::~PurchaseSheet()
{
    if (m_paymentWindow) {
        m_paymentWindow->setOnClose([] {});
        delete m_paymentWindow.data();
    }
}

// A result belongs to the live purchase only if no close or new purchase has bumped the generation
// since it started and a lease is still held.
bool PurchaseSheet::current(quint64 generation) const
{
    return generation == m_generation && m_lease.has_value();
}

void PurchaseSheet::toast(const QString &message)
{
    if (m_context.notices)
        m_context.notices->showToast(message, PageNotice::Kind::error);
}

// The scheduler's operation is used when there is a scheduler, with no toast on refusal; otherwise
// the session gate is asked, and a refusal is reported as an account switch in progress.
std::optional<QString> PurchaseSheet::takeOperation()
{
    if (m_context.scheduler)
        return m_context.scheduler->operation();
    std::optional<QString> token = m_context.sessionGate.beginOperation();
    if (!token)
        toast(QStringLiteral("正在切换账户，请稍后再试"));
    return token;
}

// Refuses while a lease is held or when the plan is not in the held catalog. Without an account it
// records the intent, shows the account page and refuses; closeSheet says whether the modal must
// be closed first.
bool PurchaseSheet::mayBuy(const QString &goods, PaymentMethod method, bool closeSheet)
{
    if (m_lease)
        return false;
    const std::optional<PriceCatalog> &catalog = m_context.state.priceCatalog;
    if (!catalog || !catalog->plan(goods))
        return false;
    if (!m_context.state.account) {
        if (closeSheet && m_context.modal)
            m_context.modal->closeModal(true);
        // The account page offers sign-in; after it the user comes back to the prices.
        m_context.state.purchaseIntent = std::pair(goods, method);
        if (m_context.pages)
            m_context.pages->show(QStringLiteral("account"));
        return false;
    }
    return true;
}

void PurchaseSheet::showPurchase(const QString &goods, PaymentMethod method)
{
    if (!mayBuy(goods, method, false))
        return;
    // Checked before any sheet is shown, so an account switch in progress leaves no empty modal
    // behind.
    if (m_context.sessionGate.changing()) {
        toast(QStringLiteral("正在切换账户，请稍后再试"));
        return;
    }
    auto *sheet = new StackView(Qt::Vertical);
    sheet->setAlignment(StackView::Alignment::fill);
    sheet->setSpacing(0);
    sheet->setObjectName(QStringLiteral("purchase-sheet"));
    // Showing a modal closes the one on screen, and with it any purchase: the
    // sheet is remembered only after that.
    if (m_context.modal)
        m_context.modal->showModal(sheet, sheetWidth);
    m_sheet = sheet;
    beginPurchase(goods, method);
}

void PurchaseSheet::beginPurchase(const QString &goods, PaymentMethod method)
{
    // Checked again after the sheet is shown; a refusal without an account now also closes that
    // sheet.
    if (!mayBuy(goods, method, true))
        return;
    const std::optional<QString> token = takeOperation();
    if (!token)
        return;
    // From here the lease is held; the token goes back through endOperation either in
    // closePurchase or at the end of the runOrder started below.
    m_lease = token;
    // The new generation tags every callback of this purchase: if it is 5, a close makes it 6 and
    // results tagged 5 are ignored.
    const quint64 generation = ++m_generation;
    m_method = method;
    m_title = L(planTitle(goods)) + QStringLiteral(" · ") + L(PaymentMethods::title(method));
    // The intent is consumed, since the purchase it stood for is now under way.
    m_context.state.purchaseIntent.reset();
    if (m_context.notices) {
        m_context.notices->setNotice(std::nullopt);
        m_context.notices->updateNotices();
    }
    // Reset, so the first fill below shows the order-creation state.
    m_qr.reset();
    m_qrImage = QImage();
    m_paymentOpened = false;
    m_paymentAbandoned = false;
    m_paymentHelp = false;
    m_orderFailure.clear();
    fillPurchaseSheet();

    // A fresh cancel token for this order, which closePurchase cancels; runOrder gets its own
    // shared reference.
    m_work = CancelToken::make();
    // Token, goods and username are passed by value, so the coroutine's arguments stay as they
    // were even when a close changes the sheet's fields.
    detach(runOrder(*token, generation, method, goods, m_context.state.account->username, m_work));
}

QCoro::Task<void> PurchaseSheet::runOrder(QString token, quint64 generation, PaymentMethod method, QString goods,
                                          QString username, std::shared_ptr<CancelToken> cancel)
{
    // The gate and api are taken before the first suspension, so the token can be returned without
    // touching this object once it is gone.
    QPointer<PurchaseSheet> self(this);
    SessionGate *gate = &m_context.sessionGate;
    API *api = &m_context.api;
    try {
        // Methods with a native code show it in the sheet; the others open the service's page in a
        // payment window.
        if (PaymentMethods::nativeQR(method)) {
            PaymentQRCode code = co_await api->createQRCode(goods, method, username, cancel);
            if (self && current(generation)) {
                m_qr = code;
                fillPurchaseSheet();
                // The expiry starts only if the purchase is still current and not cancelled once
                // the picture attempt ends, whether or not the picture loaded.
                co_await loadQRImage(code, generation);
                if (self && !cancel->isCancelled() && current(generation))
                    startExpiry(generation);
            }
        } else {
            const QUrl entry = co_await api->paymentEntry(goods, method, username, cancel);
            if (self && current(generation))
                openPaymentWindow(entry, generation);
        }
    } catch (const std::exception &error) {
        // The order may or may not exist: never create another one unasked.
        // The sheet says so too, instead of "creating order" for ever.
        if (self && current(generation)) {
            // The message keeps the cause and is shown twice: as a toast and, through
            // fillProgress, in red in the sheet.
            m_orderFailure =
                L(QStringLiteral("支付请求未完成：{0}。请先核对购买记录；不会自动重新创建订单。"), L(errorMessage(error)));
            toast(m_orderFailure);
            fillPurchaseSheet();
        }
    }
    // With the object gone no close can return the token, so the coroutine does.
    if (!self) {
        gate->endOperation(token);
        co_return;
    }
    // The open sheet keeps the token; a closed or replaced one left it to us.
    if (generation == m_generation)
        m_work.reset();
    else
        gate->endOperation(token);
    // Emitted on every path except the one where the object is gone.
    Q_EMIT orderFinished();
}

QCoro::Task<void> PurchaseSheet::loadQRImage(PaymentQRCode code, quint64 generation)
{
    QPointer<PurchaseSheet> self(this);
    API *api = &m_context.api;
    // Each download gets its own temporary name, so a reload overlapping an earlier load writes a
    // separate file; the file is removed at the end whatever happened.
    const QString file = QDir::temp().filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png"));
    std::optional<QString> failure;
    try {
        co_await api->download(code.imageURL, QUrl::fromLocalFile(file));
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    }
    if (self) {
        if (failure) {
            if (current(generation))
                toast(*failure);
        } else if (current(generation) && code.expires > m_context.clock.now()) {
            const QImage picture(file);
            if (picture.isNull()) {
                toast(QStringLiteral("二维码图片无效"));
            } else {
                m_qrImage = picture;
                fillPurchaseSheet();
            }
        }
    }
    // Runs even when the object is gone, as it touches only the local path.
    QFile::remove(file);
    if (self)
        Q_EMIT qrLoadFinished();
}

void PurchaseSheet::startExpiry(quint64 generation)
{
    // The code is good for a fixed time from its creation; the picture goes
    // that long after it first loaded, and the sheet then says it expired.
    m_qrExpiration = m_context.clock.createTimer();
    // Assigning m_qrExpiration destroys any earlier timer; the generation check ignores a timeout
    // that outlived its purchase.
    connect(m_qrExpiration.get(), &ClockTimer::timeout, this, [this, generation] {
        if (!current(generation))
            return;
        // Clearing the picture and refilling lets fillQR compare code.expires with the clock; once
        // it is past, the expired text replaces the code.
        m_qrImage = QImage();
        fillPurchaseSheet();
    });
    m_qrExpiration->start(qrLifetime);
}

void PurchaseSheet::openPaymentWindow(const QUrl &entry, quint64 generation)
{
    QString why;
    // With no engine, `why` holds the reason that is shown in the sheet and as a toast.
    WebEngine *engine = WebModule::engine(&why);
    if (!engine) {
        // No window can show the page: the sheet and a toast say why.
        m_orderFailure = why;
        toast(why);
        fillPurchaseSheet();
        return;
    }
    auto *window = new PaymentWindow(*engine, m_context.clock, L(m_title), this);
    m_paymentWindow = window;
    m_paymentOpened = true;
    fillPurchaseSheet();
    const QList<BrowserCookie> cookies = m_context.api.browserCookies();
    QPointer<PurchaseSheet> self(this);
    // A user close frees the window only if it is still the current one; while a lease is held,
    // the sheet then switches to the "page closed" text.
    window->setOnClose([self, window] {
        if (!self)
            return;
        if (self->m_paymentWindow == window) {
            self->m_paymentWindow = nullptr;
            self->m_paymentOpened = false;
            window->deleteLater();
        }
        if (self->m_lease) {
            self->m_paymentAbandoned = true;
            self->fillPurchaseSheet();
        }
    });
    // onReturn checks the account; onError is tied to this generation, so a message from the
    // window of an earlier purchase is dropped.
    window->browser()->open(
        entry, cookies,
        [self] {
            if (self)
                self->verifyPurchaseReturn();
        },
        [self, generation, shown = QPointer<PaymentWindow>(window)](const QString &message) {
            // Shown in the payment window, where the user is looking.
            if (!self || generation != self->m_generation)
                return;
            // A hidden or destroyed window cannot show the toast, so the sheet's notice center
            // takes it.
            if (shown && shown->window() && shown->window()->isVisible())
                shown->showError(message);
            else
                self->toast(message);
        });
    window->present();
}

// The account page is shown before the modal closes; without a modal host closePurchase is called
// directly, and the account is synchronised last.
void PurchaseSheet::finishPurchaseToAccount()
{
    if (!m_lease)
        return;
    if (m_context.pages)
        m_context.pages->show(QStringLiteral("account"));
    if (m_context.modal)
        m_context.modal->closeModal(true);
    else
        closePurchase();
    if (m_context.account)
        m_context.account->syncAccount();
}

void PurchaseSheet::showPaymentHelp()
{
    if (!m_lease)
        return;
    m_paymentHelp = true;
    fillPurchaseSheet();
}

// Raises an info notice while the account synchronises and withdraws it when that synchronisation
// ends, unless the purchase has changed since; without an account service the notice is taken down
// at once.
void PurchaseSheet::verifyPurchaseReturn()
{
    if (!m_lease)
        return;
    if (m_context.notices) {
        m_notice = PageNotice{QStringLiteral("正在核对账户和购买记录，请以服务器返回的套餐为准。"), PageNotice::Kind::info};
        m_context.notices->setNotice(m_notice);
        m_context.notices->updateNotices();
    }
    if (!m_context.account) {
        withdrawNotice();
        return;
    }
    m_context.account->syncAccount();
    // The notice speaks of this check: it goes when the check has ended (a
    // synchronisation already running runs again and ends later), not at the
    // top of whatever dialog opens next. A sheet closed meanwhile took it down.
    QPointer<PurchaseSheet> self(this);
    const quint64 generation = m_generation;
    m_context.account->whenSynchronised([self, generation] {
        if (self && self->m_generation == generation)
            self->withdrawNotice();
    });
}

void PurchaseSheet::withdrawNotice()
{
    // Only the notice this sheet raised, and only while it is still the one shown, is taken down;
    // a newer notice from elsewhere stays.
    const std::optional<PageNotice> raised = std::exchange(m_notice, std::nullopt);
    if (!raised || !m_context.notices || m_context.notices->notice() != raised)
        return;
    m_context.notices->setNotice(std::nullopt);
    m_context.notices->updateNotices();
}

void PurchaseSheet::closePurchase()
{
    // Bumped first, so any result still on its way sees a stale generation.
    ++m_generation;
    withdrawNotice();
    // Read before the reset: a running order returns the lease itself, so the end below must not
    // return it too.
    const bool wasRunning = m_work != nullptr;
    if (m_work) {
        m_work->cancel();
        m_work.reset();
    }
    m_qrExpiration.reset();
    if (m_paymentWindow) {
        PaymentWindow *window = m_paymentWindow;
        m_paymentWindow = nullptr;
        window->setOnClose([] {});
        window->close(); // wipes the browser's website data
        window->deleteLater();
    }
    m_paymentOpened = false;
    m_paymentAbandoned = false;
    m_paymentHelp = false;
    m_orderFailure.clear();
    m_qr.reset();
    m_qrImage = QImage();
    // Forgetting the sheet turns later fills into no-ops.
    m_sheet = nullptr;
    // A running order returns its token itself when it ends.
    if (!wasRunning && m_lease)
        m_context.sessionGate.endOperation(*m_lease);
    m_lease.reset();
}

QWidget *PurchaseSheet::spinner()
{
    auto *holder = new QWidget;
    // 36 high, as the sheet buttons, so the progress row keeps the same height.
    holder->setFixedHeight(36);
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *indicator = new BusySpinner(holder, 20);
    indicator->setObjectName(QStringLiteral("purchase-spinner"));
    layout->addWidget(indicator, 0, Qt::AlignCenter);
    indicator->start();
    return holder;
}

void PurchaseSheet::addRow(QWidget *content, const EdgeInsets &insets)
{
    auto *row = new PaintedView(UITheme::clear(), std::nullopt, 0);
    row->setHoverable(false);
    pin(content, row, insets);
    m_sheet->addArrangedSubview(row);
}

void PurchaseSheet::fillPurchaseSheet()
{
    if (!m_sheet)
        return;
    // Every fill rebuilds all rows from the fields; no widget is kept between fills.
    m_sheet->clearArrangedSubviews();

    // Heading: the title centred between the close button and a spacer as wide.
    auto *spacer = new QWidget;
    // As wide as the close button's 28, so the title sits centred on the sheet.
    spacer->setFixedWidth(28);
    ThemedLabel *heading = label(m_paymentHelp ? QStringLiteral("无法支付") : m_title, 17, false, UITheme::text());
    heading->setObjectName(QStringLiteral("purchase-title"));
    heading->setAlignment(Qt::AlignCenter);
    // An ignored horizontal policy lets a long title shrink instead of widening the row.
    heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QPointer<PurchaseSheet> self(this);
    AppContext *context = &m_context;
    auto *close = new ActionButton(QStringLiteral("×"), {}, false, std::nullopt, 28.0, [context] {
        if (context->modal)
            context->modal->closeModal(true);
    });
    close->setObjectName(QStringLiteral("purchase-close"));
    StackView *headingRow = stack({spacer, heading, close}, false, 0);
    headingRow->setStretchFactor(heading, 1);
    addRow(headingRow, EdgeInsets{0, 0, 14, 0});

    // Help replaces the body; without a code the order progress shows, otherwise the code.
    if (m_paymentHelp)
        fillHelp();
    else if (!m_qr)
        fillProgress();
    else
        fillQR();

    QList<QWidget *> pair;
    if (m_paymentHelp) {
        pair = {sheetButton(QStringLiteral("返回支付"), false,
                                     [self] {
                                         if (self) {
                                             self->m_paymentHelp = false;
                                             self->fillPurchaseSheet();
                                         }
                                     }),
                         sheetButton(QStringLiteral("关闭"), false,
                                     [context] {
                                         if (context->modal)
                                             context->modal->closeModal(true);
                                     })};
    } else {
        pair = {sheetButton(QStringLiteral("已支付，刷新套餐"), true,
                                     [self] {
                                         if (self)
                                             self->finishPurchaseToAccount();
                                     }),
                         sheetButton(QStringLiteral("无法支付"), false,
                                     [self] {
                                         if (self)
                                             self->showPaymentHelp();
                                     })};
    }
    // Two equal halves of the sheet are too narrow for some languages'
    // titles ("Оплачено, обновить тарифы"): the buttons then stand one
    // above the other, each as wide as the sheet.
    const int half = (sheetWidth - 56 - 8) / 2;
    // With a sheetWidth of 400, for example, half is (400 − 56 − 8) / 2 = 168, the 8 being the gap
    // between the buttons; a single button whose hint is wider than 168 stacks both.
    const bool stacked =
        std::any_of(pair.cbegin(), pair.cend(), [half](QWidget *button) { return button->sizeHint().width() > half; });
    StackView *buttons = stack(pair, stacked, 8);
    // Stacked buttons expand to the full width; side by side they share it equally.
    if (stacked)
        for (QWidget *button : pair)
            button->setSizePolicy(QSizePolicy::Expanding, button->sizePolicy().verticalPolicy());
    else
        buttons->setDistribution(StackView::Distribution::fillEqually);
    buttons->setAlignment(StackView::Alignment::fill);
    addRow(buttons, EdgeInsets{m_paymentHelp ? 4.0 : 16.0, 0, 0, 0});
}

void PurchaseSheet::fillHelp()
{
    // Chinese users get the WeChat contact only; every other language gets the e-mail address and
    // a button that opens a mailto address.
    if (Localization::current() == QLatin1String("zh")) {
        addRow(sheetLabel(L(QStringLiteral("如遇支付问题，请添加微信客服 {0}，我们会尽快为您处理。"),
                            QString::fromLatin1(serviceWeChat)),
                          12, UITheme::muted()),
               EdgeInsets{4, 0, 24, 0});
        return;
    }
    addRow(sheetLabel(L(QStringLiteral("如遇支付问题，请发送邮件至 {0}，我们会尽快为您处理。"),
                        QString::fromLatin1(supportEmail)),
                      12, UITheme::muted()),
           EdgeInsets{4, 0, 0, 0});
    auto *mail = new ActionButton(QStringLiteral("发送邮件"), {}, false, ActionButton::Style::link, 32.0, [] {
        QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromLatin1(supportEmail)));
    });
    mail->setObjectName(QStringLiteral("purchase-mail"));
    auto *filler = new QWidget;
    filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    StackView *mailRow = stack({mail, filler}, false, 12);
    mailRow->setStretchFactor(filler, 1);
    addRow(mailRow, EdgeInsets{4, 0, 20, 0});
}

void PurchaseSheet::fillProgress()
{
    // Precedence: a failure beats everything, then an open payment window, then a window the user
    // closed, and otherwise order creation is still running.
    if (!m_orderFailure.isEmpty()) {
        ThemedLabel *failure = sheetLabel(m_orderFailure, 12, UITheme::danger());
        failure->setObjectName(QStringLiteral("purchase-failure"));
        addRow(failure, {});
    } else if (m_paymentOpened) {
        addRow(spinner(), {});
        addRow(sheetLabel(QStringLiteral("支付网页已在大窗口中打开，完成支付后点击下方按钮。"), 12, UITheme::muted()), {});
    } else if (m_paymentAbandoned) {
        addRow(sheetLabel(QStringLiteral("支付网页已关闭，支付结果请以账户记录为准。"), 12, UITheme::muted()), {});
    } else {
        addRow(spinner(), {});
        addRow(sheetLabel(QStringLiteral("正在创建支付订单…"), 13, UITheme::text()), {});
    }
}

void PurchaseSheet::fillQR()
{
    // Copied, so the reload button keeps this code even after m_qr changes.
    const PaymentQRCode code = *m_qr;
    // Expiry is checked against the clock at each fill, so an expired code never shows its
    // picture.
    if (code.expires <= m_context.clock.now()) {
        ThemedLabel *expired = sheetLabel(QStringLiteral("二维码已过期，请关闭后重新获取。"), 13, UITheme::danger());
        expired->setObjectName(QStringLiteral("purchase-expired"));
        addRow(expired, {});
    } else if (!m_qrImage.isNull()) {
        auto *picture = new QRPictureView(m_qrImage, 220);
        picture->setObjectName(QStringLiteral("purchase-qr"));
        addRow(picture, {});
    } else {
        addRow(spinner(), {});
        addRow(sheetLabel(QStringLiteral("正在加载二维码…"), 13, UITheme::text()), {});
        QPointer<PurchaseSheet> self(this);
        auto *reload = sheetButton(QStringLiteral("重新加载二维码"), false, [self, code] {
            // The reload does not restart the expiry.
            if (self)
                detach(self->loadQRImage(code, self->m_generation));
        });
        reload->setObjectName(QStringLiteral("purchase-reload"));
        auto *reloadRow = stack({reload}, false, 0);
        addRow(reloadRow, EdgeInsets{10, 0, 0, 0});
    }
    // Every method other than WeChat Pay gets the Alipay scan hint.
    const QString hint = m_method == PaymentMethod::wechat ? WebCopy::text(QStringLiteral("pay_wechat_mobile"))
                                                           : WebCopy::text(QStringLiteral("alipay_scan"));
    addRow(sheetLabel(hint, 12, UITheme::muted()), EdgeInsets{12, 0, 0, 0});
}

} // namespace korvel
